#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The capture helper's AppArmor profile: apparmor_parser takes it (without
# loading anything into the kernel), with and without the local additions
# file dh_apparmor makes, and it confines the helper where the package puts
# it, reading the configuration the helper reads.
# Usage: apparmor_test.sh PROFILE HELPER_PATH CONFIG_PATH
set -u
profile=$1 helper=$2 config=$3
parser=$(command -v apparmor_parser || true)
if [ -z "$parser" ]; then
  echo "SKIPPED: apparmor_parser is not installed (apt-get install apparmor)"
  exit 77
fi
if [ ! -d /etc/apparmor.d/abstractions ]; then
  echo "SKIPPED: no AppArmor abstractions in /etc/apparmor.d"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() { # what, command...
  local what=$1; shift
  if ! out=$("$@" 2>&1); then echo "FAIL: $what: $out"; fail=1; fi
}
check "the profile" "$parser" -Q -K -I /etc/apparmor.d "$profile"
mkdir -p "$tmp/local"
printf '  /tmp/nv-local-addition r,\n' > "$tmp/local/$(basename "$profile")"
check "the profile with a local addition" "$parser" -Q -K -I "$tmp" -I /etc/apparmor.d "$profile"
# The parser does refuse what is wrong, so the passes above mean something.
sed 's/^  capability net_raw,/  capability net_raw, bogus/' "$profile" > "$tmp/broken"
if "$parser" -Q -K -I /etc/apparmor.d "$tmp/broken" >/dev/null 2>&1; then
  echo "FAIL: a broken copy of the profile was accepted"
  fail=1
fi
grep -q "^profile netvane-capture $helper {" "$profile" || { echo "FAIL: the profile does not attach to $helper"; fail=1; }
grep -q "^  $config r,"  "$profile" || { echo "FAIL: the profile does not let the helper read $config"; fail=1; }
grep -q "include if exists <local/$(basename "$profile")>" "$profile" || { echo "FAIL: no local include"; fail=1; }
[ $fail = 0 ] && echo "PASS: $profile"
exit $fail
