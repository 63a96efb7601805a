#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The packages installed for real, in a root of the test's own: this system under an overlay
# whose changes go to a scratch folder, in a mount namespace of its own (deb_test.sh runs this
# under `unshare -m`), so dpkg, debconf, the groups and the capabilities are real and the system
# itself is left alone. Capture rights by the answers given, an administrator's override, a
# user's group called netvane, install, reinstall, upgrade, remove and purge.
# Usage (as root, in a private mount namespace): install_test.sh WORK VERSION NEXT_VERSION [SYSTEM]
#   WORK/debs/*.deb at VERSION, WORK/up/*.deb at NEXT_VERSION; SYSTEM is the system the overlay
#   covers (default /; tests/packaging/debootstrap_check.sh gives a fresh debootstrapped one)
set -uo pipefail
work=$1 version=$2 next=$3 system=${4:-/}
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
helper=/usr/lib/netvane/netvane-capture
conf=/etc/netvane/capture-helper.conf
pkgs="netvane netvane-tools netvane-capture"

ovl=$work/overlay
mkdir -p "$ovl/upper" "$ovl/work" "$ovl/root"
if ! mount -t overlay overlay -o "lowerdir=$system,upperdir=$ovl/upper,workdir=$ovl/work" "$ovl/root" 2>"$work/mount.err"; then
  echo "SKIPPED (installation): cannot mount an overlay of / here: $(cat "$work/mount.err")"
  exit 0
fi
r=$ovl/root
mount --rbind /dev "$r/dev" && mount -t proc proc "$r/proc" && mount -t tmpfs tmpfs "$r/run" ||
  { echo "FAIL: cannot mount /dev, /proc and /run in the overlay"; exit 1; }
# The packages, where the system sees them.
mkdir -p "$r/tmp/nv-debs"
mount --bind "$work" "$r/tmp/nv-debs" || { echo "FAIL: cannot show $work in the overlay"; exit 1; }
arch=$(dpkg --print-architecture)
old() { echo "/tmp/nv-debs/debs/${1}_${version}_$arch.deb"; }
new() { echo "/tmp/nv-debs/up/${1}_${next}_$arch.deb"; }
# Everything below runs in the overlay, as dpkg run by an administrator would.
inroot() { chroot "$r" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
run() {  # what, command...: its output inroot $out, its status inroot $status
  local what=$1
  shift
  out=$(inroot "$@" 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "$what: exit $status: $out"
}
answer() {  # question, true|false
  echo "netvane-capture netvane-capture/$1 boolean $2" | inroot debconf-set-selections || fail "debconf-set-selections $1"
}
helper_is() {  # what, owner:group mode, capabilities ("" for none)
  local got caps
  got=$(inroot stat -c '%U:%G %a' "$helper")
  [ "$got" = "$2" ] || fail "$1: the helper is $got, not $2"
  caps=$(inroot getcap "$helper" | sed 's/^[^ ]* *//')
  [ "$caps" = "$3" ] || fail "$1: the helper's capabilities are '$caps', not '$3'"
}
conf_value() { inroot sed -n "s/^$1=//p" "$conf"; }
group_gid() { inroot getent group netvane | cut -d: -f3; }

# A clean start: no netvane group, no answers from an earlier run.
inroot getent group netvane >/dev/null && inroot delgroup --quiet netvane >/dev/null 2>&1
inroot sh -c 'echo PURGE | debconf-communicate netvane-capture' >/dev/null 2>&1

# --- 1. first installation, the default answers: nobody but root captures
run "first installation" dpkg -i "$(old netvane-capture)" "$(old netvane-tools)" "$(old netvane)"
helper_is "default answers" "root:root 755" ""
[ -z "$(group_gid)" ] || fail "default answers: a netvane group was made"
[ "$(conf_value AllowResets)" = 0 ] || fail "default answers: AllowResets is '$(conf_value AllowResets)', not 0"
# The AppArmor profile, and the empty file of local additions it includes.
apparmor=/etc/apparmor.d/usr.lib.netvane.netvane-capture
inroot test -f "$apparmor" || fail "no AppArmor profile $apparmor"
inroot test -f "/etc/apparmor.d/local/${apparmor##*/}" || fail "no local additions file for the AppArmor profile"
# Only the helper may ever hold capabilities: none of the other files does.
caps=$(inroot sh -c "dpkg -L $pkgs | while read -r f; do [ -f \"\$f\" ] && getcap \"\$f\"; done")
[ -z "$caps" ] || fail "files with capabilities after a default installation: $caps"
# The desktop offers capture files to Netvane (the shared-mime-info and Wireshark types).
if inroot sh -c 'command -v xdg-mime && command -v update-desktop-database' >/dev/null; then
  for type in application/vnd.tcpdump.pcap application/x-pcapng; do
    got=$(inroot xdg-mime query default "$type" 2>&1)
    [ "$got" = netvane.desktop ] || fail "xdg-mime query default $type: '$got'"
  done
else
  fail "xdg-mime or update-desktop-database missing (packages xdg-utils, desktop-file-utils)"
fi

# --- 2. the administrator allows capture: the system group and the helper's rights
answer allow-capture true
run "reconfigure, capture allowed" dpkg-reconfigure netvane-capture
gid=$(group_gid)
[ -n "$gid" ] && [ "$gid" -lt 1000 ] || fail "capture allowed: the netvane group is '$gid', not a system group"
helper_is "capture allowed" "root:netvane 750" "cap_net_admin,cap_net_raw=eip"
caps=$(inroot sh -c "dpkg -L $pkgs | while read -r f; do [ -f \"\$f\" ] && getcap \"\$f\"; done")
[ "$caps" = "$helper cap_net_admin,cap_net_raw=eip" ] || fail "files with capabilities: $caps"

# AllowResets follows its own answer; the helper's other keys, other sections and comments stay.
inroot sh -c "printf '# kept\n[Capture]\nMaxHelpersPerUser=3\nRingMiB=64\n[Other]\nAllowResets=7\n' >$conf"
answer allow-resets true
run "reconfigure, resets allowed" dpkg-reconfigure netvane-capture
expected='# kept
[Capture]
MaxHelpersPerUser=3
RingMiB=64
AllowResets=1
[Other]
AllowResets=7'
[ "$(inroot cat "$conf")" = "$expected" ] || fail "resets allowed: $conf is: $(inroot cat "$conf")"
# An administrator's edit of the file is the answer from then on.
inroot sed -i 's/^AllowResets=1$/AllowResets=0/' "$conf"
run "reconfigure after an edit" dpkg-reconfigure netvane-capture
[ "$(inroot sed -n '5p' "$conf")" = AllowResets=0 ] || fail "the edit was not kept: $(inroot cat "$conf")"
[ "$(inroot debconf-show netvane-capture | sed -n 's/^. netvane-capture\/allow-resets: //p')" = false ] ||
  fail "debconf did not take the edited AllowResets"

# --- 3. reinstallation and upgrade keep the rights
run "reinstallation" dpkg -i "$(old netvane-capture)"
helper_is "reinstallation" "root:netvane 750" "cap_net_admin,cap_net_raw=eip"
run "upgrade" dpkg -i "$(new netvane-capture)" "$(new netvane-tools)" "$(new netvane)"
for p in $pkgs; do
  v=$(inroot dpkg-query -W -f='${Version} ${db:Status-Status}' "$p")
  [ "$v" = "$next installed" ] || fail "upgrade: $p is '$v'"
done
helper_is "upgrade" "root:netvane 750" "cap_net_admin,cap_net_raw=eip"
[ "$(group_gid)" = "$gid" ] || fail "upgrade: the group changed from $gid to $(group_gid)"

# --- 4. an administrator's override wins: owner and mode theirs, no capabilities, a note
run "statoverride" dpkg-statoverride --update --add root netvane 0710 "$helper"
run "reinstallation under an override" dpkg -i "$(new netvane-capture)"
helper_is "override" "root:netvane 710" ""
grep -q "dpkg-statoverride" <<<"$out" || fail "override: nothing said: $out"

# --- 5. removal keeps the group, the override and the answers; purge removes them
run "removal" dpkg -r $pkgs
[ "$(group_gid)" = "$gid" ] || fail "removal took the group"
inroot test -f "$conf" || fail "removal took $conf"
run "purge" dpkg -P $pkgs
[ -z "$(group_gid)" ] || fail "purge left the netvane group"
inroot test -e "$conf" && fail "purge left $conf"
inroot test -e /etc/netvane && fail "purge left /etc/netvane"
inroot test -e "$apparmor" && fail "purge left the AppArmor profile"
inroot test -e "/etc/apparmor.d/local/${apparmor##*/}" && fail "purge left the local AppArmor additions file"
inroot dpkg-statoverride --list | grep -q netvane && fail "purge left an override: $(inroot dpkg-statoverride --list | grep netvane)"
run "dpkg -l after the purge" dpkg -l
run "dpkg --audit after the purge" dpkg --audit
[ -z "$out" ] || fail "dpkg --audit: $out"
[ -z "$(inroot debconf-show netvane-capture 2>/dev/null)" ] || fail "purge left the debconf answers"

# --- 6. a user's personal group called netvane gets no capture rights, and is not removed
run "a user group" addgroup --quiet --gid 2345 netvane
answer allow-capture true
run "installation beside a user group" dpkg -i "$(old netvane-capture)"
helper_is "user group" "root:root 755" ""
grep -q "not a system group" <<<"$out" || fail "user group: nothing said: $out"
run "purge beside a user group" dpkg -P netvane-capture
[ "$(group_gid)" = 2345 ] || fail "purge removed the user's group netvane"

[ "$fails" -eq 0 ] && echo "PASS: install, reinstall, upgrade, override, remove, purge, a user's group"
exit $((fails > 0))
