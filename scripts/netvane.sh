#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One command for each set-up task on a fresh Debian 12 machine:
#   scripts/netvane.sh run    install, build, make the demo capture, start netvane on it
#   scripts/netvane.sh test   install, build, run the whole test suite
#   scripts/netvane.sh bench  install, build (release), run the benchmarks
#   scripts/netvane.sh package  install, build, make the Debian package (its path is the last line)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
MODE=${1:-}
case "$MODE" in run|test|bench|package) ;; *) echo "usage: $0 run|test|bench|package" >&2; exit 2 ;; esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

install_packages() {
  local pkgs count installed
  pkgs=$(grep -v '^#' scripts/packages.txt | tr '\n' ' ')
  count=$(echo $pkgs | wc -w)
  # Skip apt when everything is there already (repeated runs, offline machines).
  installed=$(dpkg-query -W -f='${db:Status-Status}\n' $pkgs 2>/dev/null | grep -c '^installed$' || true)
  if [ "$installed" -ne "$count" ]; then
    # A machine that has just booted may still be running its own apt jobs:
    # wait for their lock instead of failing.
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends $pkgs
  fi
}

JOBS=${NV_JOBS:-$(nproc)}  # NV_JOBS=N limits parallel jobs on a shared machine
configure() {
  local dir=$1 type=$2
  shift 2
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@"
}
build() {
  configure "$@"
  cmake --build "$1" -j"$JOBS"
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
    bash "$ROOT/scripts/check-packages.sh" "$ROOT/build" "$ROOT/scripts/packages.txt"
    build "$ROOT/build" RelWithDebInfo
    cd "$ROOT/build"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" --timeout 600
    ;;
  package)
    # The program alone (no tests or benchmarks), with Debian's hardening flags, stripped by
    # CPack; Depends from dpkg-shlibdeps.
    # (-Werror=... dropped: a warning must not stop the package where it does not stop the build.)
    flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1" | sed 's/-Werror=[^ ]*//g'; }
    build "$ROOT/build-package" RelWithDebInfo -DNV_BUILD_TESTS=OFF -DNV_BUILD_BENCH=OFF \
      -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)"
    rm -f "$ROOT"/build-package/netvane_*.deb
    (cd "$ROOT/build-package" && cpack -G DEB -B "$ROOT/build-package" >&2)
    ls "$ROOT"/build-package/netvane_*_amd64.deb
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
