#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One command for each set-up task on a fresh Debian 12 machine:
#   scripts/netvane.sh run    install, build, make the demo capture, start netvane on it
#   scripts/netvane.sh test   install, build, run the whole test suite
#   scripts/netvane.sh bench  install, build (release), run the benchmarks
#   scripts/netvane.sh package  install, build the Debian packages with dpkg-buildpackage (their
#                               paths are the last lines)
#   scripts/netvane.sh dist     the release tarball of the last commit, from git archive (its
#                               path is the last line)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
MODE=${1:-}
case "$MODE" in run|test|bench|package|dist) ;; *) echo "usage: $0 run|test|bench|package|dist" >&2; exit 2 ;; esac

# The version is the project's; the date of everything built is the last commit's.
version() { sed -n 's/^project(netvane VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt"; }
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$ROOT" rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

if [ "$MODE" = dist ]; then
  # Needs nothing installed but git and xz: the committed tree, never the working one.
  v=$(version)
  dir=${NV_DIST_DIR:-$ROOT/dist}  # NV_DIST_DIR=DIR writes it elsewhere
  mkdir -p "$dir"
  out=$(cd "$dir" && pwd)/netvane-$v.tar.xz
  git -C "$ROOT" archive --format=tar --prefix="netvane-$v/" HEAD | xz -9 -T1 >"$out.tmp"
  mv "$out.tmp" "$out"
  echo "$out"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The test command is quiet: each step's output goes to a log under build/logs,
# printed only when the step fails (CI shows nothing but this script's output).
QUIET=0
if [ "$MODE" = test ]; then QUIET=1; fi
LOGS=$ROOT/build/logs
say() { if [ "$QUIET" -eq 1 ]; then echo "netvane.sh: $*"; fi; }
# step NAME LOG COMMAND...: runs the command, its output in LOG when quiet.
step() {
  local name=$1 log=$2
  shift 2
  if [ "$QUIET" -eq 0 ]; then
    "$@"
    return
  fi
  mkdir -p "$(dirname "$log")"
  if ! "$@" >"$log" 2>&1; then
    echo "netvane.sh: $name failed; its output ($log):"
    # A failed build: from ninja's first FAILED line, where the error is.
    if grep -q '^FAILED: ' "$log"; then sed -n '/^FAILED: /,$p' "$log" | head -n 400; else tail -n 400 "$log"; fi
    exit 1
  fi
}

install_packages() {
  local pkgs count installed
  pkgs=$(grep -v '^#' scripts/packages.txt | tr '\n' ' ')
  count=$(echo $pkgs | wc -w)
  # Skip apt when everything is there already (repeated runs, offline machines).
  installed=$(dpkg-query -W -f='${db:Status-Status}\n' $pkgs 2>/dev/null | grep -c '^installed$' || true)
  if [ "$installed" -ne "$count" ]; then
    say "installing $((count - installed)) of $count packages (logs: build/logs/apt*.log)"
    # A machine that has just booted may still be running its own apt jobs:
    # wait for their lock instead of failing.
    step "apt-get update" "$LOGS/apt.log" $SUDO apt-get -o DPkg::Lock::Timeout=600 update
    step "apt-get install" "$LOGS/apt-install.log" $SUDO env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends $pkgs
  else
    say "all $count packages installed"
  fi
}

JOBS=${NV_JOBS:-$(nproc)}  # NV_JOBS=N limits parallel jobs on a shared machine
configure() {
  local dir=$1 type=$2
  shift 2
  step configure "$LOGS/configure.log" cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@"
}
build() {
  configure "$@"
  say "building (log: build/logs/build.log)"
  step build "$LOGS/build.log" cmake --build "$1" -j"$JOBS"
}

install_packages
case "$MODE" in
  run)
    build "$ROOT/build" RelWithDebInfo
    demo="$ROOT/build/demo.pcapng"
    "$ROOT/build/tools/demo_capture/netvane-demo-capture" --seed 1 -o "$demo"
    exec "$ROOT/build/src/netvane" --replay "$demo" --loop
    ;;
  test)
    # A package this machine has but the list does not install fails here, before the build.
    configure "$ROOT/build" RelWithDebInfo
    step "package check" "$LOGS/check-packages.log" \
      bash "$ROOT/scripts/check-packages.sh" "$ROOT/build" "$ROOT/scripts/packages.txt"
    build "$ROOT/build" RelWithDebInfo
    cd "$ROOT/build"
    # Passing tests say nothing; a failing one shows its output and a line of its own, and
    # the summary comes last (scripts/test-summary.py). ctest's own lines stay in the log.
    say "running the tests"
    status=0
    QT_QPA_PLATFORM=offscreen ctest -j"$JOBS" --timeout 600 >"$ROOT/build/test-output.log" 2>&1 || status=$?
    (cd "$ROOT" && python3 scripts/test-summary.py build/test-output.log build) || status=1
    exit "$status"
    ;;
  package)
    # The source tree's debian/ with Debian's default flags, the tests a buildd can run, and
    # dpkg-buildpackage's own checks; the .debs land in build-package/.
    v=$(version)
    debv=$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version)
    [ "$debv" = "$v" ] || { echo "debian/changelog is at $debv, the project at $v" >&2; exit 1; }
    out=$ROOT/build-package
    rm -rf "$out"
    mkdir -p "$out"
    # A copy of the committed tree, so that the build sees neither stale build dirs nor
    # uncommitted files, and dpkg-buildpackage leaves its results beside it.
    git -C "$ROOT" archive --format=tar --prefix="netvane-$v/" HEAD | tar -x -C "$out"
    (cd "$out/netvane-$v" && DEB_BUILD_OPTIONS="parallel=$JOBS ${DEB_BUILD_OPTIONS:-}" \
      dpkg-buildpackage -us -uc -b >&2)
    ls "$out"/*.deb
    ;;
  bench)
    build "$ROOT/build-release" Release
    for b in "$ROOT"/build-release/bench/*/bench_* "$ROOT"/build-release/bench/gui/*/bench_*; do
      [ -f "$b" ] && [ -x "$b" ] || continue
      echo "== $(basename "$b")"
      "$b" --benchmark_min_time=0.5
    done
    ;;
esac
