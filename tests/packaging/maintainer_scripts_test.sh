#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The maintainer scripts, run with the system commands they call replaced by ones that log their
# arguments: the group is made and removed, and the capture helper, and nothing else, gets the
# group, mode 0750 and the capabilities.
# Usage: maintainer_scripts_test.sh PACKAGING_DEBIAN_DIR
set -uo pipefail
dir=$1
helper=/usr/lib/netvane/netvane-capture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

for s in postinst postrm; do
  sh -n "$dir/$s" || fail "$s is not valid sh"
  [ -x "$dir/$s" ] || fail "$s is not executable"
  grep -qxF "helper=$helper" "$dir/postinst" || fail "postinst does not name $helper"
done

# shims: every command logs "name args"; getent, dpkg-statoverride and setcap answer as told.
mkdir -p "$work/bin"
for c in addgroup delgroup groupdel chown chmod setcap getent dpkg-statoverride; do
  cat >"$work/bin/$c" <<SHIM
#!/bin/sh
echo "$c \$*" >>"$work/log"
case "$c" in
  getent) [ -e "$work/group-exists" ] ;;
  dpkg-statoverride) [ -e "$work/override" ] ;;
  setcap) [ ! -e "$work/setcap-fails" ] ;;
esac
SHIM
  chmod +x "$work/bin/$c"
done

# run SCRIPT ARGS...: the script with the helper at a scratch path; log and stderr kept.
fake=$work/root$helper
run() {
  local script=$1
  shift
  sed "s|$helper|$fake|g" "$dir/$script" >"$work/$script"
  : >"$work/log"
  PATH="$work/bin:/usr/bin:/bin" sh "$work/$script" "$@" 2>"$work/err"
  status=$?
  log=$(grep -v -e '^getent' -e '^dpkg-statoverride' "$work/log")
}
expect_log() {  # case, expected log lines
  [ "$log" = "$2" ] || { fail "$1: the scripts ran"; echo "$log" | sed 's/^/     /'; echo "   instead of"; echo "$2" | sed 's/^/     /'; }
}

mkdir -p "$(dirname "$fake")"
touch "$fake"

run postinst configure
[ "$status" -eq 0 ] || fail "first install: postinst exits $status"
expect_log "first install" "addgroup --quiet --system netvane
chown root:netvane $fake
chmod 0750 $fake
setcap cap_net_raw,cap_net_admin=eip $fake"

touch "$work/group-exists" "$work/override"
run postinst configure
expect_log "upgrade, the administrator overrides the helper's mode" "setcap cap_net_raw,cap_net_admin=eip $fake"
rm "$work/override"

touch "$work/setcap-fails"
run postinst configure
[ "$status" -eq 0 ] || fail "setcap failing: postinst exits $status"
grep -q 'setcap' "$work/err" || fail "setcap failing: nothing said: $(cat "$work/err")"
rm "$work/setcap-fails"

rm "$fake"
run postinst configure
[ "$status" -eq 0 ] || fail "no helper: postinst exits $status"
expect_log "no helper" ""
grep -qF "$fake is not installed" "$work/err" || fail "no helper: nothing said: $(cat "$work/err")"

for arg in abort-upgrade abort-remove; do
  run postinst "$arg"
  expect_log "postinst $arg" ""
done

run postrm remove
expect_log "postrm remove" ""
run postrm purge
[ "$status" -eq 0 ] || fail "purge: postrm exits $status"
expect_log "purge" "delgroup --quiet --system netvane"
rm "$work/group-exists"
run postrm purge
expect_log "purge without the group" ""

[ "$fails" -eq 0 ] && echo "PASS: maintainer scripts"
exit $((fails > 0))
