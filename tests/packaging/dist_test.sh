#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `netvane.sh dist`: the release tarball of the last commit, named by the version, everything git
# has and nothing else under one netvane-VERSION/ folder, the commit's time written into it (a
# build from it has no git), the same bytes when made twice.
# Usage: dist_test.sh SOURCE_DIR VERSION
set -uo pipefail
src=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
if ! git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  echo "SKIPPED: $src is not a git checkout (a release tarball is made from one)"
  exit 77
fi
make() {  # folder: the tarball's path, from the last line the command prints
  NV_DIST_DIR=$1 bash "$src/scripts/netvane.sh" dist 2>"$work/err" | tail -n 1
}
out=$(make "$work/one")
[ "$out" = "$work/one/netvane-$version.tar.xz" ] || fail "dist printed '$out' ($(cat "$work/err"))"
[ -f "$out" ] || { echo "FAIL: no tarball"; exit 1; }
again=$(make "$work/two")
cmp -s "$out" "$again" || fail "two tarballs of one commit differ"

tar -tJf "$out" | sed -n "s|^netvane-$version/||p" | grep -v '/$' | grep . | sort >"$work/listed"
[ "$(tar -tJf "$out" | grep -vc "^netvane-$version/")" -eq 0 ] || fail "entries outside netvane-$version/"
git -C "$src" ls-tree -r --name-only HEAD | sort >"$work/git"
diff "$work/git" "$work/listed" >"$work/diff" || fail "the tarball is not the commit's tree: $(head -n 20 "$work/diff")"
for f in LICENSE NEWS CMakeLists.txt debian/control debian/changelog; do
  grep -qx "$f" "$work/listed" || fail "the tarball lacks $f"
done
tar -xJf "$out" -C "$work" "netvane-$version/packaging/source-date"
date=$(cat "$work/netvane-$version/packaging/source-date")
[ "$date" = "$(git -C "$src" log -1 --format=%ct)" ] || fail "packaging/source-date is '$date', not the commit's time"

[ "$fails" -eq 0 ] && echo "PASS: $(basename "$out"), $(wc -l <"$work/listed") files"
exit $((fails > 0))
