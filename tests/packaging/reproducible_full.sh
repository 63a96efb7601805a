#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Two complete builds of the last commit with dpkg-buildpackage, compiled from scratch (no
# ccache), at different paths, times, time zones, umasks and locales: every .deb the same byte
# for byte. Too slow for the test suite (two builds of the whole tree); run it by hand:
#   bash tests/packaging/reproducible_full.sh [JOBS]
# Prints the packages' sha256 sums; exits 1 when the builds differ (diffoscope shows where).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${1:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One commit for both builds, whatever happens to the checkout meanwhile.
rev=$(git -C "$src" rev-parse HEAD)
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
# The date of the build is the last commit's, as `netvane.sh package` gives it.
SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct "$rev")
export SOURCE_DATE_EPOCH

build() {  # folder, umask, time zone, locale
  mkdir -p "$1"
  git -C "$src" archive --format=tar --prefix="netvane-$version/" "$rev" | tar -x -C "$1"
  (umask "$2" && cd "$1/netvane-$version" &&
   env TZ="$3" LC_ALL="$4" LANG="$4" CCACHE_DISABLE=1 DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
     dpkg-buildpackage -us -uc -b >"$1/build.log" 2>&1) || { tail -n 40 "$1/build.log"; exit 1; }
  (cd "$1" && sha256sum ./*.deb)
}
start=$(date +%s)
build "$work/one" 0022 UTC C.UTF-8 >"$work/one.sha256"
mid=$(date +%s)
build "$work/two/a/much/longer/path" 0002 America/St_Johns POSIX >"$work/two.sha256"
end=$(date +%s)
cat "$work/one.sha256"
echo "commit $rev; builds took $((mid - start)) s and $((end - mid)) s"
if cmp -s "$work/one.sha256" "$work/two.sha256"; then
  echo "PASS: $(wc -l <"$work/one.sha256") packages, byte-identical"
else
  diff "$work/one.sha256" "$work/two.sha256" || true
  echo "FAIL: the two builds differ (compare them with diffoscope)"
  trap - EXIT
  echo "kept: $work"
  exit 1
fi
