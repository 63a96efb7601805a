#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian packages as debian/ makes them, from this build: dpkg-buildpackage with the build
# stage already done (dh skips it when debian/debhelper-build-stamp names every package), so the
# tree is compiled once. Their control data, their split and contents, lintian, the unpacked
# programs, and - as root - installing, reinstalling, upgrading, removing and purging them in a
# root of the test's own (an overlay of this system in a private mount namespace). Made twice, at
# two paths, umasks and time zones, the packages are the same byte for byte.
# Usage: deb_test.sh SOURCE_DIR BUILD_DIR VERSION NETVANE_REPORT_OF_THE_BUILD
set -uo pipefail
src=$1 build=$2 version=$3 built_report=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
if [ -n "${NV_TESTS_UNPRIVILEGED:-}" ]; then
  echo "SKIPPED: NV_TESTS_UNPRIVILEGED is set: a package build does not package itself again"
  exit 77
fi
missing=""
for tool in dpkg-buildpackage dh po2debconf dpkg-shlibdeps file man appstreamcli lintian; do
  command -v "$tool" >/dev/null || missing+=" $tool"
done
if [ -n "$missing" ]; then
  echo "SKIPPED: not installed:$missing (scripts/packages.txt installs them)"
  exit 77
fi
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_GNU_TYPE)

# --- pack DIR UMASK TZ: the source tree in DIR, its folders seen through links, with a debian/ of
# its own (dh writes into it) and the build as dh's build folder; the packages land in DIR.
pack() {
  local out=$1 tree=$1/netvane-$version entry
  mkdir -p "$tree"
  for entry in "$src"/* "$src"/.[!.]*; do
    [ -e "$entry" ] || continue
    case "$(basename "$entry")" in debian|.git|build*|obj-*) continue ;; esac
    # Files copied (dh_installdocs would ship a link as a link), folders linked.
    if [ -d "$entry" ]; then ln -s "$entry" "$tree/$(basename "$entry")"; else cp -a "$entry" "$tree/"; fi
  done
  cp -a "$src/debian" "$tree/debian"
  ln -s "$build" "$tree/obj-$triplet"
  packages=$(cd "$tree" && dh_listpackages)
  printf '%s\n' $packages >"$tree/debian/debhelper-build-stamp"
  if ! (umask "$2" && cd "$tree" && TZ=$3 SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null || echo 1767225600) \
        dpkg-buildpackage -b -nc -us -uc >"$out/build.log" 2>&1); then
    tail -n 60 "$out/build.log"
    echo "FAIL: dpkg-buildpackage could not make the packages"
    exit 1
  fi
}
pack "$work/a" 0022 UTC
# The same again elsewhere, under another umask and time zone, a moment later: byte for byte the same.
pack "$work/b/elsewhere" 0002 Pacific/Chatham
(cd "$work/a" && sha256sum *.deb) >"$work/a.sha256"
(cd "$work/b/elsewhere" && sha256sum *.deb) >"$work/b.sha256"
[ "$(wc -l <"$work/a.sha256")" -ge 6 ] || fail "the first build made only: $(cat "$work/a.sha256")"
cmp -s "$work/a.sha256" "$work/b.sha256" ||
  fail "two builds of the packages differ: $(diff "$work/a.sha256" "$work/b.sha256")"

deb() { echo "$work/a/${1}_${version}_${arch}.deb"; }
for p in $packages; do
  [ -f "$(deb "$p")" ] || fail "no $(basename "$(deb "$p")")"
  [ -f "$(deb "$p-dbgsym")" ] || fail "no debug symbols package $p-dbgsym"
done
[ "$fails" -eq 0 ] || { ls "$work/a"; exit 1; }
[ "$(echo $packages)" = "netvane-capture netvane-tools netvane" ] || fail "the packages are: $packages"

# --- control data: the desktop program depends on the other two; they need no Qt.
for p in $packages; do
  [ "$(dpkg-deb -f "$(deb "$p")" Version)" = "$version" ] || fail "$p: Version is not $version"
done
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
for d in 'libqt6widgets6 (>=' 'libqt6charts6 (>=' "netvane-capture (= $version)" "netvane-tools (= $version)"; do
  grep -qF "$d" <<<"$(depends netvane)" || fail "netvane: Depends lacks $d: $(depends netvane)"
done
for d in 'libc6 (>=' 'libpcap0.8 (>=' debconf adduser libcap2-bin; do
  grep -qF "$d" <<<"$(depends netvane-capture)" || fail "netvane-capture: Depends lacks $d: $(depends netvane-capture)"
done
for d in 'libsqlite3-0 (>=' 'libpcap0.8 (>=' "netvane-capture (= $version)"; do
  grep -qF "$d" <<<"$(depends netvane-tools)" || fail "netvane-tools: Depends lacks $d: $(depends netvane-tools)"
done
for p in netvane-capture netvane-tools; do
  grep -qi 'qt' <<<"$(depends "$p")" && fail "$p depends on Qt: $(depends "$p")"
done
dpkg-deb -e "$(deb netvane-capture)" "$work/control"
for s in config postinst postrm templates; do
  [ -f "$work/control/$s" ] || fail "netvane-capture has no $s"
done
grep -q '^Template: netvane-capture/allow-capture' "$work/control/templates" || fail "no capture question"
grep -qx /etc/apparmor.d/usr.lib.netvane.netvane-capture "$work/control/conffiles" || fail "the AppArmor profile is no conffile"
dpkg-deb -e "$(deb netvane-tools)" "$work/control-tools"
grep -qx /etc/netvane/probe.conf "$work/control-tools/conffiles" || fail "probe.conf is no conffile"
# The probe's service is installed disabled (enabled again only where the administrator had
# enabled it) and never started by the package.
grep -q "deb-systemd-helper update-state 'netvane-probe.service'" "$work/control-tools/postinst" ||
  fail "netvane-tools' postinst does not register the unit without enabling it"
grep -q "was-enabled 'netvane-probe.service'" "$work/control-tools/postinst" ||
  fail "netvane-tools' postinst enables the probe's service unasked"
grep -q 'deb-systemd-invoke' "$work/control-tools/postinst" && fail "netvane-tools' postinst starts the probe's service"
grep -q 'apparmor_parser' "$work/control/postinst" || fail "postinst does not load the AppArmor profile"

# --- contents: owned by root, nothing set-user-id, each file in the package it belongs to.
for p in $packages; do
  dpkg-deb -c "$(deb "$p")" >"$work/$p.contents"
  awk '$2 != "root/root"' "$work/$p.contents" | grep -q . && fail "$p: files not owned by root"
  grep -E '^...[sS]|^......[sS]' "$work/$p.contents" && fail "$p: set-user-id or set-group-id files"
  grep -E '^d' "$work/$p.contents" | grep -v '^drwxr-xr-x' && fail "$p: directories not 0755"
done
declare -A expected=(
  [netvane-capture]="usr/lib/netvane/netvane-capture etc/apparmor.d/usr.lib.netvane.netvane-capture
                     usr/share/doc/netvane-capture/README.Debian
                     usr/share/doc/netvane-capture/copyright"
  [netvane-tools]="usr/bin/netvane-report usr/bin/netvane-demo-capture usr/share/man/man1/netvane-report.1.gz
                   usr/share/man/man1/netvane-demo-capture.1.gz usr/share/bash-completion/completions/netvane-report
                   usr/share/doc/netvane-tools/copyright usr/share/doc/netvane-tools/NEWS.gz
                   usr/bin/netvane-probe usr/share/man/man8/netvane-probe.8.gz
                   usr/share/man/man5/netvane-probe.conf.5.gz etc/netvane/probe.conf
                   lib/systemd/system/netvane-probe.service usr/lib/sysusers.d/netvane-probe.conf"
  [netvane]="usr/bin/netvane usr/share/applications/netvane.desktop usr/share/metainfo/org.netvane.Netvane.metainfo.xml
             usr/share/icons/hicolor/scalable/apps/netvane.svg usr/share/man/man1/netvane.1.gz
             usr/share/doc/netvane/copyright usr/share/doc/netvane/changelog.gz"
)
for size in 16 22 24 32 48 64 128 256; do expected[netvane]+=" usr/share/icons/hicolor/${size}x${size}/apps/netvane.png"; done
for p in $packages; do
  for f in ${expected[$p]}; do
    grep -qE " \./$f\$" "$work/$p.contents" || fail "$p lacks /$f"
  done
done
grep -h 'usr/share/mime' "$work"/*.contents && fail "a package ships a MIME type of its own"
# A file in two packages could not be installed.
awk '$1 !~ /^d/ { print $NF }' "$work"/*.contents | sort | uniq -d | grep . && fail "files in two packages"

root=$work/root
for p in $packages; do dpkg -x "$(deb "$p")" "$root"; done
# Each PNG is as large as the folder it is in says (width and height from the IHDR chunk).
for size in 16 22 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/netvane.png
  [ -f "$png" ] || continue
  wh=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$wh" = "${size}x${size}" ] || fail "${size}x${size}/apps/netvane.png is $wh"
done
desktop=$root/usr/share/applications/netvane.desktop
grep -qx 'Exec=netvane %f' "$desktop" || fail "the desktop entry does not start netvane on a file"
grep -qx 'MimeType=application/vnd.tcpdump.pcap;application/x-pcapng;' "$desktop" || fail "the desktop entry's types"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" >"$work/dfv.log" 2>&1 || fail "desktop-file-validate: $(cat "$work/dfv.log")"
fi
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

# --- lintian on every package: no error, and no warning but the hardening ones (this build is
# not made with Debian's flags; `bash scripts/netvane.sh package` is).
changes=$work/a/netvane_${version}_${arch}.changes
lintian --pedantic -I --tag-display-limit 0 "$changes" >"$work/lintian.log" 2>&1
grep -E '^(E|W): ' "$work/lintian.log" | grep -vE '^W: [^ ]+: hardening-' >"$work/lintian.bad"
[ -s "$work/lintian.bad" ] && fail "lintian: $(cat "$work/lintian.bad")"

# --- install, reinstall, upgrade, remove, purge, as root in a root of the test's own
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED (installation): needs root for a root of its own"
elif ! unshare -m true 2>/dev/null; then
  echo "SKIPPED (installation): no mount namespaces here"
else
  # The upgrade: the same packages one version up.
  next=$version+1
  mkdir -p "$work/up"
  for p in $packages; do
    dpkg-deb -R "$(deb "$p")" "$work/up-$p"
    sed -i -e "s/^Version: .*/Version: $next/" -e "s/(= $version)/(= $next)/g" "$work/up-$p/DEBIAN/control"
    dpkg-deb -b --root-owner-group "$work/up-$p" "$work/up/${p}_${next}_${arch}.deb" >/dev/null
  done
  mkdir -p "$work/debs"
  cp "$(deb netvane-capture)" "$(deb netvane-tools)" "$(deb netvane)" "$work/debs/"
  unshare -m --propagation private bash "$(dirname "$0")/install_test.sh" "$work" "$version" "$next"
  rc=$?
  [ "$rc" -eq 0 ] || fail "installation in a root of its own (install_test.sh) failed"
fi

grep -E '^(I|P): ' "$work/lintian.log" | sed 's/^/lintian /'
[ "$fails" -eq 0 ] && echo "PASS: $(echo $packages) build, unpack, install and run"
exit $((fails > 0))
