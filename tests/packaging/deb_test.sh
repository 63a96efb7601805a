#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as a user gets it: built with CPack from this build, its control data and
# contents checked, unpacked into a scratch root and its programs run from there.
# Usage: deb_test.sh BUILD_DIR VERSION NETVANE_REPORT_OF_THE_BUILD
set -uo pipefail
build=$1 version=$2 built_report=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
arch=$(dpkg --print-architecture)
missing=""
for tool in cpack dpkg-shlibdeps file man appstreamcli lintian; do
  command -v "$tool" >/dev/null || missing+=" $tool"
done
if [ -n "$missing" ]; then
  echo "SKIPPED: not installed:$missing (scripts/packages.txt installs them)"
  exit 77
fi

if ! (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
deb=$work/out/netvane_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$work/out"; echo "FAIL: no $(basename "$deb")"; exit 1; }

# --- control data
[ "$(dpkg-deb -f "$deb" Package)" = netvane ] || fail "Package is not netvane"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is $(dpkg-deb -f "$deb" Version), not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for d in 'libc6 (>=' 'libqt6widgets6 (>=' 'libqt6charts6 (>=' 'libpcap0.8 (>=' 'libsqlite3-0 (>=' 'libc-ares2 (>=' \
         adduser libcap2-bin; do
  grep -qF "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for s in postinst postrm; do
  [ "$(stat -c %a "$work/control/$s" 2>/dev/null)" = 755 ] || fail "control $s missing or not mode 755"
done

# --- contents: owned by root, nothing set-user-id, every file a user expects
dpkg-deb -c "$deb" >"$work/contents"
awk '$2 != "root/root"' "$work/contents" | grep -q . && fail "files not owned by root: $(awk '$2 != "root/root"' "$work/contents")"
grep -E '^...[sS]|^......[sS]' "$work/contents" && fail "set-user-id or set-group-id files in the package"
expected="usr/bin/netvane usr/bin/netvane-report usr/bin/netvane-demo-capture usr/lib/netvane/netvane-capture
usr/share/applications/netvane.desktop usr/share/mime/packages/netvane.xml
usr/share/metainfo/org.netvane.Netvane.metainfo.xml usr/share/icons/hicolor/scalable/apps/netvane.svg
usr/share/man/man1/netvane.1.gz usr/share/man/man1/netvane-report.1.gz usr/share/man/man1/netvane-demo-capture.1.gz
usr/share/bash-completion/completions/netvane-report usr/share/doc/netvane/copyright usr/share/doc/netvane/changelog.gz"
for size in 16 22 24 32 48 64 128 256; do expected+=" usr/share/icons/hicolor/${size}x${size}/apps/netvane.png"; done
for f in $expected; do
  grep -qE " \./$f\$" "$work/contents" || fail "the package lacks /$f"
done

root=$work/root
dpkg -x "$deb" "$root"
# Each PNG is as large as the folder it is in says (width and height from the IHDR chunk).
for size in 16 22 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/netvane.png
  [ -f "$png" ] || continue
  wh=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$wh" = "${size}x${size}" ] || fail "${size}x${size}/apps/netvane.png is $wh"
done
grep -qx 'Exec=netvane %f' "$root/usr/share/applications/netvane.desktop" || fail "the desktop entry does not start netvane"
grep -q 'application/x-netvane-document' "$root/usr/share/mime/packages/netvane.xml" || fail "no MIME type"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.netvane.Netvane.metainfo.xml" >"$work/as.log" 2>&1 ||
  fail "appstreamcli validate: $(cat "$work/as.log")"

# --- the unpacked programs run (no private libraries: the engine is linked in)
out=$("$root/usr/bin/netvane-report" --version 2>&1)
[ "$out" = "netvane-report $version" ] || fail "installed netvane-report --version: $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/netvane" --version 2>&1)
[ "$out" = "netvane $version" ] || fail "installed netvane --version: $out"
"$root/usr/bin/netvane-demo-capture" --seed 1 -o "$work/demo.pcapng" || fail "installed netvane-demo-capture failed"
report_of() {  # name, program: the demo capture's host table
  NETVANE_HOME= "$2" --replay "$work/demo.pcapng" --home "$work/home" --table host --numeric \
    >"$work/$1.tsv" 2>"$work/$1.err" || fail "$2 --replay failed: $(cat "$work/$1.err")"
}
report_of installed "$root/usr/bin/netvane-report"
report_of built "$built_report"
rows=$(wc -l <"$work/installed.tsv")
[ "$rows" -gt 5 ] || fail "installed netvane-report wrote $rows rows of the demo capture"
cmp -s "$work/installed.tsv" "$work/built.tsv" || fail "the installed netvane-report's host table differs from the build's"

# --- man pages render without warnings, at the width of a terminal
for page in netvane netvane-report netvane-demo-capture; do
  MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" >"$work/man.out" 2>"$work/man.err"
  [ -s "$work/man.err" ] && fail "man $page: $(cat "$work/man.err")"
  grep -q '^NAME' "$work/man.out" || fail "man $page rendered no NAME section"
done

# --- lintian: no errors
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
  fail "lintian: $(grep -E '^E:' "$work/lintian.log" || cat "$work/lintian.log")"
grep -E '^(E|W):' "$work/lintian.log"

[ "$fails" -eq 0 ] && echo "PASS: $(basename "$deb") builds, unpacks and runs"
exit $((fails > 0))
