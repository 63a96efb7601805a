#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` would install, read from the generated install scripts: this build's
# and a headless configuration's (-DNV_BUILD_GUI=OFF, configured here, not built). Nothing is
# installed twice; a headless install has the programs without a display and no desktop entry,
# MIME type, icon or AppStream file.
# Usage: install_rules_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Each installed path, DESTINATION/name, one a line (RENAME honoured).
installed() {
  find "$1" -name cmake_install.cmake -print0 | xargs -0 cat | tr '\n' ' ' | grep -oE 'file\(INSTALL [^)]*\)' |
    while read -r rule; do
      dest=$(sed -E 's/.*DESTINATION "([^"]*)".*/\1/' <<<"$rule")
      rename=$(sed -nE 's/.*RENAME "([^"]*)".*/\1/p' <<<"$rule")
      files=$(sed -E 's/.* FILES (.*)\)$/\1/; s/ (RENAME|PERMISSIONS|OPTIONAL|MESSAGE_NEVER).*//' <<<"$rule" | grep -oE '"[^"]*"' | tr -d '"')
      for f in $files; do
        echo "${dest#\$\{CMAKE_INSTALL_PREFIX\}/}/${rename:-$(basename "$f")}"
      done
    done | sort
}

if ! cmake -S "$src" -B "$work/headless" -G Ninja -DNV_BUILD_GUI=OFF -DNV_BUILD_TESTS=OFF -DNV_BUILD_BENCH=OFF \
     >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  echo "FAIL: the headless configuration fails"
  exit 1
fi
installed "$work/headless" >"$work/headless.list"
installed "$build" >"$work/full.list"

for f in bin/netvane-report bin/netvane-demo-capture bin/netvane-probe lib/netvane/netvane-capture \
         share/man/man1/netvane-report.1.gz share/man/man8/netvane-probe.8.gz share/man/man5/netvane-probe.conf.5.gz \
         share/bash-completion/completions/netvane-report; do
  grep -qx "$f" "$work/headless.list" || fail "a headless install lacks $f"
done
grep -E '^(bin/netvane|share/(applications|mime|icons|metainfo)/.*|share/man/man1/netvane\.1\.gz)$' "$work/headless.list" &&
  fail "a headless install has the desktop program's files"
for f in bin/netvane share/applications/netvane.desktop share/icons/hicolor/scalable/apps/netvane.svg \
         share/icons/hicolor/48x48/apps/netvane.png share/metainfo/org.netvane.Netvane.metainfo.xml; do
  grep -qx "$f" "$work/full.list" || fail "this build's install lacks $f"
done
for list in headless full; do
  twice=$(uniq -d "$work/$list.list")
  [ -z "$twice" ] || fail "the $list install installs twice: $twice"
done
[ "$fails" -eq 0 ] && echo "PASS: $(wc -l <"$work/full.list") files installed, $(wc -l <"$work/headless.list") headless"
exit $((fails > 0))
