#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/check-packages.sh on a small made-up build folder: a list without libqt6opengl6-dev
# fails and names it with the file that needs it; a file no package owns is named; a virtual
# name is named; the full list passes.
# Usage: package_check_test.sh CHECK_SCRIPT
set -uo pipefail
check=$1
arch_dir=/usr/lib/$(gcc -print-multiarch)
for f in "$arch_dir/cmake/Qt6OpenGL/Qt6OpenGLConfig.cmake" "$arch_dir/libpcap.so" "$arch_dir/libsqlite3.so"; do
  [ -e "$f" ] || { echo "SKIPPED: $f is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

mkdir -p "$work/build" "$work/src" "$work/opt"
touch "$work/opt/libhandmade.so"
cat >"$work/build/CMakeCache.txt" <<CACHE
CMAKE_HOME_DIRECTORY:INTERNAL=$work/src
Qt6OpenGL_DIR:PATH=$arch_dir/cmake/Qt6OpenGL
Unused_DIR:PATH=Unused_DIR-NOTFOUND
CACHE
cat >"$work/build/build.ninja" <<NINJA
build app: CXX_EXECUTABLE_LINKER__app main.o
  LINK_LIBRARIES = src/libours.a  $arch_dir/libpcap.so  -lsqlite3  -pthread
NINJA
printf '%s\n' '# comment' qt6-base-dev libpcap-dev >"$work/without.txt"

out=$(bash "$check" "$work/build" "$work/without.txt" 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "without libqt6opengl6-dev and libsqlite3-dev: exit $rc, not 1: $out"
grep -q "does not install libqt6opengl6-dev, which the build uses for: $arch_dir/cmake/Qt6OpenGL/Qt6OpenGLConfig.cmake" <<<"$out" ||
  fail "libqt6opengl6-dev and its config file not named: $out"
grep -q "does not install libsqlite3-dev, which the build uses for: $arch_dir/libsqlite3.so" <<<"$out" ||
  fail "-lsqlite3 not traced to libsqlite3-dev: $out"
grep -q libpcap <<<"$out" && fail "libpcap named though the list installs it: $out"

# A library from outside any package (built by hand, copied in) is named too.
sed -i "s|-pthread|$work/opt/libhandmade.so|" "$work/build/build.ninja"
printf '%s\n' qt6-base-dev libqt6opengl6-dev libpcap-dev libsqlite3-dev >"$work/with.txt"
out=$(bash "$check" "$work/build" "$work/with.txt" 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "a library no package owns: exit $rc, not 1: $out"
grep -q "not from any Debian package: $work/opt/libhandmade.so" <<<"$out" || fail "the hand-made library not named: $out"

sed -i "s| $work/opt/libhandmade.so||" "$work/build/build.ninja"
out=$(bash "$check" "$work/build" "$work/with.txt" 2>&1); rc=$?
[ "$rc" -eq 0 ] || fail "the full list: exit $rc: $out"

printf '%s\n' qt6-base-dev no-such-package-anywhere >"$work/bad.txt"
out=$(bash "$check" "$work/build" "$work/bad.txt" 2>&1); rc=$?
[ "$rc" -ne 0 ] && grep -q 'no-such-package-anywhere' <<<"$out" || fail "a list apt cannot install: exit $rc: $out"

# A virtual name (qt6-svg-dev provides libqt6svg6-dev) installs, but dpkg never calls it
# installed, so the set-up would run apt every time: named.
if apt-cache showpkg libqt6svg6-dev 2>/dev/null | sed -n '/^Reverse Provides/,$p' | grep -q qt6-svg-dev; then
  printf '%s\n' qt6-base-dev libqt6opengl6-dev libpcap-dev libsqlite3-dev libqt6svg6-dev >"$work/virtual.txt"
  out=$(bash "$check" "$work/build" "$work/virtual.txt" 2>&1); rc=$?
  [ "$rc" -eq 1 ] || fail "a virtual name: exit $rc, not 1: $out"
  grep -q "'libqt6svg6-dev' in $work/virtual.txt is not a package of its own" <<<"$out" || fail "the virtual name not named: $out"
fi

[ "$fails" -eq 0 ] && echo "PASS: the package check"
exit $((fails > 0))
