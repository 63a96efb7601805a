#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# netvane-probe.service: systemd-analyze verify finds nothing to say, the offline security
# review's exposure stays low, and the unit keeps the capture rights with the helper alone (no
# ambient capabilities, no NoNewPrivileges, which would stop the helper's file capabilities, a
# bounding set of the helper's two). The sysusers file makes the probe's user, and leaves the
# netvane group to netvane-capture.
# Usage: probe_unit_test.sh UNIT SYSUSERS NETVANE_PROBE_OF_THE_BUILD
set -uo pipefail
unit=$1 sysusers=$2 probe=$(realpath "$3")
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

key() { sed -n "s/^$1=//p" "$unit"; }
[ "$(key User)" = netvane-probe ] || fail "User is '$(key User)'"
[ "$(key StateDirectory)" = netvane-probe ] || fail "StateDirectory is '$(key StateDirectory)'"
grep -q '^AmbientCapabilities=$' "$unit" || fail "AmbientCapabilities is not emptied"
[ "$(key CapabilityBoundingSet)" = "CAP_NET_RAW CAP_NET_ADMIN" ] ||
  fail "the bounding set is '$(key CapabilityBoundingSet)', not the helper's two"
grep -qiE '^NoNewPrivileges=(yes|true|1|on)' "$unit" && fail "NoNewPrivileges would stop the helper's capabilities"
for k in ProtectSystem=strict ProtectHome=yes PrivateTmp=yes; do
  grep -qx "$k" "$unit" || fail "$k is missing"
done
grep -q '^WantedBy=multi-user.target$' "$unit" || fail "no [Install] target to enable it for"
grep -q "^ExecStart=/usr/bin/netvane-probe " "$unit" || fail "ExecStart does not run /usr/bin/netvane-probe"

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is not installed (apt-get install systemd)"
  [ "$fails" -eq 0 ] || exit 1
  exit 77
fi
# The program where the unit expects it is this build's (verify checks that it is there).
sed "s|/usr/bin/netvane-probe|$probe|" "$unit" >"$work/netvane-probe.service"
out=$(systemd-analyze verify --man=no "$work/netvane-probe.service" 2>&1); rc=$?
[ "$rc" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify ($rc): $out"
security=$(systemd-analyze security --offline=yes "$work/netvane-probe.service" 2>&1)
exposure=$(sed -n 's/.*Overall exposure level for netvane-probe.service: \([0-9.]*\).*/\1/p' <<<"$security")
echo "systemd-analyze security --offline=yes: exposure $exposure"
[ -n "$exposure" ] || fail "no exposure figure: $security"
awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 3.0) }' || fail "exposure $exposure is above 3.0"

if command -v systemd-sysusers >/dev/null; then
  mkdir -p "$work/root/etc"
  systemd-sysusers --root="$work/root" "$(realpath "$sysusers")" >/dev/null 2>&1 || fail "systemd-sysusers refuses $sysusers"
  grep -q '^netvane-probe:x:[0-9]*:[0-9]*:[^:]*:/var/lib/netvane-probe:/usr/sbin/nologin$' "$work/root/etc/passwd" ||
    fail "no netvane-probe user: $(cat "$work/root/etc/passwd")"
  grep -qE '^netvane:' "$work/root/etc/group" && fail "the sysusers file makes the netvane group (netvane-capture's)"
fi

[ "$fails" -eq 0 ] && echo "PASS: the unit verifies, exposure $exposure, the helper alone may hold capture rights"
exit $((fails > 0))
