#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The maintainer scripts of netvane-capture, run without root: the system commands they call are
# replaced by ones that log their arguments, debconf by answers kept in files. Capture rights by
# the answer, the group and an override; AllowResets written into the helper's file with its
# other lines kept; purge removing the overrides that name the group, then the group.
# (install_test.sh, run by the debian_package test as root, does the same with the real commands.)
# Usage: maintainer_scripts_test.sh DEBIAN_DIR
set -uo pipefail
dir=$1
helper=/usr/lib/netvane/netvane-capture
conf=/etc/netvane/capture-helper.conf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

for s in config postinst postrm; do
  f=$dir/netvane-capture.$s
  sh -n "$f" || fail "$s is not valid sh"
  [ -x "$f" ] || fail "$s is not executable"
done
grep -qxF "helper=$helper" "$dir/netvane-capture.postinst" || fail "postinst does not name $helper"

# shims: every command logs "name args"; getent, dpkg-statoverride and setcap answer as told.
mkdir -p "$work/bin"
for c in addgroup delgroup groupdel chown setcap getent dpkg-statoverride; do
  cat >"$work/bin/$c" <<SHIM
#!/bin/sh
echo "$c \$*" >>"$work/log"
case "$c" in
  getent) [ -e "$work/gid" ] && echo "netvane:x:\$(cat "$work/gid"):" ;;
  addgroup) echo 120 >"$work/gid" ;;
  dpkg-statoverride) [ "\$1" = --list ] && [ -e "$work/overrides" ] && grep "\${2:-}" "$work/overrides" ;;
  setcap) [ ! -e "$work/setcap-fails" ] ;;
esac
SHIM
  chmod +x "$work/bin/$c"
done
# debconf: db_get answers from $work/answer-QUESTION (default false); the rest is logged.
cat >"$work/confmodule" <<CONF
db_get() { RET=\$(cat "$work/answer-\${1#netvane-capture/}" 2>/dev/null || echo false); }
db_set() { echo "db_set \$*" >>"$work/log"; }
db_input() { echo "db_input \$*" >>"$work/log"; }
db_go() { :; }
db_purge() { :; }
CONF

# run SCRIPT ARGS...: the script with the helper and its file at scratch paths; log and stderr kept.
fake=$work/root$helper
fconf=$work/root$conf
run() {
  local script=$1
  shift
  sed -e "s|$helper|$fake|g" -e "s|$conf|$fconf|g" -e "s|/usr/share/debconf/confmodule|$work/confmodule|" \
      -e '/^#DEBHELPER#$/d' "$dir/netvane-capture.$script" >"$work/$script"
  : >"$work/log"
  PATH="$work/bin:/usr/bin:/bin" sh "$work/$script" "$@" 2>"$work/err"
  status=$?
  log=$(grep -v -e '^getent' -e '^dpkg-statoverride --list' -e 'capture-helper.conf' "$work/log")
}
expect_log() {  # case, expected log lines
  [ "$log" = "$2" ] || { fail "$1: the scripts ran"; echo "$log" | sed 's/^/     /'; echo "   instead of"; echo "$2" | sed 's/^/     /'; }
}
said() { grep -q "$2" "$work/err" || fail "$1: nothing said about '$2': $(cat "$work/err")"; }
answer() { echo "$2" >"$work/answer-$1"; }
reset() { rm -f "$work"/gid "$work"/overrides "$work"/answer-* "$work/setcap-fails" "$fconf"; }

mkdir -p "$(dirname "$fake")"
touch "$fake"
withheld="chown root:root $fake
setcap -r $fake"
granted="chown root:netvane $fake
setcap cap_net_raw,cap_net_admin=eip $fake"

# --- postinst: capture rights by the answer, the group and an override
reset
run postinst configure
[ "$status" -eq 0 ] || fail "default answer: postinst exits $status"
expect_log "default answer (no capture)" "$withheld"
[ "$(stat -c %a "$fake")" = 755 ] || fail "default answer: helper mode $(stat -c %a "$fake")"

answer allow-capture true
run postinst configure
expect_log "capture allowed, no group yet" "addgroup --quiet --system netvane
$granted"
[ "$(stat -c %a "$fake")" = 750 ] || fail "capture allowed: helper mode $(stat -c %a "$fake")"
run postinst configure
expect_log "capture allowed, the system group there" "$granted"

echo 1001 >"$work/gid"
run postinst configure
[ "$status" -eq 0 ] || fail "user group: postinst exits $status"
expect_log "a user's group called netvane" "$withheld
db_input high netvane-capture/group-is-user-group"
said "user group" "not a system group"

echo 120 >"$work/gid"
echo "root netvane 0710 $fake" >"$work/overrides"
run postinst configure
expect_log "an administrator's override" ""
said "override" "dpkg-statoverride"
rm "$work/overrides"

touch "$work/setcap-fails"
run postinst configure
[ "$status" -eq 0 ] || fail "setcap failing: postinst exits $status"
said "setcap failing" "setcap"
rm "$work/setcap-fails"

rm "$fake"
run postinst configure
[ "$status" -eq 0 ] || fail "no helper: postinst exits $status"
expect_log "no helper" ""
said "no helper" "is not installed"
touch "$fake"

for arg in abort-upgrade abort-remove; do
  run postinst "$arg"
  expect_log "postinst $arg" ""
done

# --- AllowResets in the helper's file: (answer, file before, file after); other lines kept.
nl=$'\n'
cases=(
  "true|<none>|# Read by the capture helper (netvane-capture). AllowResets is kept by${nl}# debconf: dpkg-reconfigure netvane-capture, or edit it here.${nl}[Capture]${nl}AllowResets=1"
  "false|[Capture]${nl}AllowResets=1${nl}RingMiB=8|[Capture]${nl}AllowResets=0${nl}RingMiB=8"
  "true|# mine${nl}[Capture]${nl}MaxHelpersPerUser=2|# mine${nl}[Capture]${nl}MaxHelpersPerUser=2${nl}AllowResets=1"
  "true|[Capture]${nl}RingMiB=8${nl}[Other]${nl}AllowResets=0|[Capture]${nl}RingMiB=8${nl}AllowResets=1${nl}[Other]${nl}AllowResets=0"
  "true|[Other]${nl}X=1|[Other]${nl}X=1${nl}[Capture]${nl}AllowResets=1"
  "false|[Capture]${nl}AllowResets=1${nl}AllowResets=1|[Capture]${nl}AllowResets=0"
)
for c in "${cases[@]}"; do
  ans=${c%%|*} rest=${c#*|}
  before=${rest%%|*} after=${rest#*|}
  reset
  answer allow-resets "$ans"
  mkdir -p "$(dirname "$fconf")"
  [ "$before" = "<none>" ] || printf '%s\n' "$before" >"$fconf"
  run postinst configure
  got=$(cat "$fconf" 2>/dev/null)
  [ "$got" = "$after" ] || fail "AllowResets=$ans over '$before': the file is '$got', not '$after'"
  [ "$(stat -c %a "$fconf")" = 644 ] || fail "$conf is mode $(stat -c %a "$fconf")"
  ls "$(dirname "$fconf")" | grep -v "^$(basename "$fconf")\$" | grep -q . && fail "a temporary file was left beside $conf"
done

# --- config: an edit of the file is the answer from then on
for v in 0:false 1:true; do
  reset
  printf '[Capture]\nAllowResets=%s\n' "${v%%:*}" >"$fconf"
  run config configure
  grep -qx "db_set netvane-capture/allow-resets ${v#*:}" <<<"$log" || fail "config with AllowResets=${v%%:*}: $log"
done
reset
run config configure
expect_log "config, capture not allowed" "db_input high netvane-capture/allow-capture"
answer allow-capture true
run config configure
expect_log "config, capture allowed" "db_input high netvane-capture/allow-capture
db_input high netvane-capture/allow-resets"

# --- postrm: purge removes the file, the overrides naming the system group, then the group
reset
echo 120 >"$work/gid"
mkdir -p "$(dirname "$fconf")"
echo "[Capture]" >"$fconf"
printf 'root netvane 0710 %s\nroot staff 0755 /usr/bin/other\nroot netvane 0750 /usr/local/bin/x\n' "$fake" >"$work/overrides"
run postrm remove
expect_log "postrm remove" ""
[ -f "$fconf" ] || fail "remove took $conf"
run postrm purge
[ "$status" -eq 0 ] || fail "purge: postrm exits $status"
expect_log "purge" "dpkg-statoverride --remove $fake
dpkg-statoverride --remove /usr/local/bin/x
delgroup --quiet --system netvane"
[ -e "$fconf" ] && fail "purge left $conf"
[ -e "$(dirname "$fconf")" ] && fail "purge left $(dirname "$conf")"
echo 1001 >"$work/gid"
run postrm purge
expect_log "purge beside a user's group called netvane" ""
rm "$work/gid"
run postrm purge
expect_log "purge without the group" ""

[ "$fails" -eq 0 ] && echo "PASS: maintainer scripts"
exit $((fails > 0))
