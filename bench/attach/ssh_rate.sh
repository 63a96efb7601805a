#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A desktop attached over ssh to a probe fed at rising rates. nv-flood
# pushes minimum-size frames into a veth pair; netvane-probe captures the
# other end (through the capture helper) and serves its attach socket;
# Debian's sshd, in a namespace of its own with this script's keys, hands
# two desktops (netvane-report --probe: console and matrix) in a fourth
# namespace to netvane-probe --attach. For each rate: frames that arrived on
# the probe's interface, frames the probe counted (its console, as the
# desktop shows it), log entries the desktop got (the matrix's packets) and
# what the desktop says never arrived. Needs root.
#
#   bash bench/attach/ssh_rate.sh [BUILD_DIR] [SECONDS_PER_RATE] [RATE...]
#
# BUILD_DIR defaults to build-release; rates default to 100k 250k 500k and 0
# (as fast as the sender goes).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
B=$(cd "${1:-$ROOT/build-release}" && pwd) || exit 2
SECS=${2:-5}
shift $(($# > 2 ? 2 : $#))
RATES=("$@")
[ ${#RATES[@]} -gt 0 ] || RATES=(100000 250000 500000 0)
REPORT=$B/src/report/netvane-report
PROBE=$B/src/probe/netvane-probe
FLOOD=$B/bench/live/nv-flood
HELPER=$B/src/capture/helper/netvane-capture
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 2; }
for f in "$REPORT" "$PROBE" "$FLOOD" "$HELPER" /usr/sbin/sshd; do [ -x "$f" ] || { echo "$f is missing" >&2; exit 2; }; done
export NETVANE_CAPTURE_HELPER=$HELPER

. "$ROOT/bench/live/veth_pair.sh" nvas
SSHD_NS=nvash$$
DESK_NS=nvasd$$
ssh_cleanup() {
  local ns
  for ns in "$SSHD_NS" "$DESK_NS"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
  veth_cleanup
}
trap ssh_cleanup EXIT
ip netns add "$SSHD_NS" && ip netns add "$DESK_NS" || exit 2
ip link add nvash$$ netns "$SSHD_NS" type veth peer name nvasd$$ netns "$DESK_NS" || exit 2
ip -n "$SSHD_NS" addr add 10.84.0.1/24 dev nvash$$
ip -n "$DESK_NS" addr add 10.84.0.2/24 dev nvasd$$
for ns in "$SSHD_NS" "$DESK_NS"; do ip -n "$ns" link set lo up; done
ip -n "$SSHD_NS" link set nvash$$ up
ip -n "$DESK_NS" link set nvasd$$ up

ssh-keygen -q -t ed25519 -N '' -f "$WORK/host_key" && ssh-keygen -q -t ed25519 -N '' -f "$WORK/client_key" || exit 2
echo "command=\"$PROBE --attach --attach-socket $WORK/attach.sock\",restrict $(cat "$WORK/client_key.pub")" >"$WORK/authorized_keys"
echo "10.84.0.1 $(cat "$WORK/host_key.pub")" >"$WORK/known_hosts"
cat >"$WORK/sshd_config" <<CONF
ListenAddress 10.84.0.1
HostKey $WORK/host_key
AuthorizedKeysFile $WORK/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
PidFile none
CONF
ip netns exec "$SSHD_NS" unshare --mount --propagation private sh -c \
  "mount -t tmpfs nvsshd /run && mkdir -m 0755 /run/sshd && exec /usr/sbin/sshd -D -e -f $WORK/sshd_config" \
  >"$WORK/sshd.log" 2>&1 &
wait_for "$WORK/sshd.log" "Server listening" 30 || { echo "sshd did not start" >&2; cat "$WORK/sshd.log" >&2; exit 2; }

ip netns exec "$RX" "$PROBE" --interface "$IF_RX" --home "$WORK/probe-home" --attach-socket "$WORK/attach.sock" \
  --syslog off 2>"$WORK/probe.log" &
ppid=$!
wait_for "$WORK/probe.log" "capturing on" 30 || { echo "the probe did not start" >&2; cat "$WORK/probe.log" >&2; exit 2; }
export NETVANE_SSH="ssh -F /dev/null -i $WORK/client_key -o IdentitiesOnly=yes -o UserKnownHostsFile=$WORK/known_hosts"

echo "load: $(uptime | sed 's/.*load average/load average/'); $(nproc) cores; ${SECS} s per rate; $(ssh -V 2>&1)"
printf "%-8s %11s %11s %11s %11s %11s %9s %s\n" "rate/s" "reached/s" "arrived" "probe" "desktop" "never got" "desk/prb" \
  "stream"
for rate in "${RATES[@]}"; do
  for t in console matrix; do
    : >"$WORK/$t.err"
    ip netns exec "$DESK_NS" "$REPORT" --probe ssh://root@10.84.0.1 --seconds $((SECS + 4)) --table "$t" --numeric \
      --format csv --home "$WORK/desk-$t" >"$WORK/$t.csv" 2>"$WORK/$t.err" &
    eval "pid_$t=\$!"
  done
  if ! wait_for "$WORK/console.err" "capturing on" 30 || ! wait_for "$WORK/matrix.err" "capturing on" 30; then
    echo "$rate: a desktop did not attach within 30 s" >&2
    cat "$WORK/console.err" "$WORK/matrix.err" >&2
    continue
  fi
  before=$(rx_packets)
  bytes_before=$(ip netns exec "$DESK_NS" cat /sys/class/net/nvasd$$/statistics/rx_bytes)
  timeout -k 5 $((SECS + 30)) ip netns exec "$TX" "$FLOOD" "$IF_TX" "$rate" "$SECS" 4 >"$WORK/flood.out" 2>&1 ||
    echo "    (the sender failed: $(cat "$WORK/flood.out"))" >&2
  wait "$pid_console" "$pid_matrix"
  arrived=$(($(rx_packets) - before))
  stream=$(($(ip netns exec "$DESK_NS" cat /sys/class/net/nvasd$$/statistics/rx_bytes) - bytes_before))
  reached=$(grep -oE '[0-9]+ frames/s' "$WORK/flood.out" | grep -oE '^[0-9]+' || echo "?")
  probe=$(awk -F, '$1 == "Packets" && $2 == "Total" {print $3; exit}' "$WORK/console.csv")
  desk=$(awk -F, 'NR > 1 {n += $3} END {print n + 0}' "$WORK/matrix.csv")
  never=$(grep -oE '[0-9]+ log entr[a-z]+ of the probe never arrived' "$WORK/matrix.err" | grep -oE '^[0-9]+' || echo 0)
  ratio=$(awk -v d="$desk" -v p="${probe:-0}" 'BEGIN {printf "%.4f", p ? d / p : 0}')
  # Both desktops' streams share the link: per desktop, per frame.
  per=$(awk -v s="$stream" -v d="$desk" 'BEGIN {printf "%.1f B/frame", d ? s / 2 / d : 0}')
  printf "%-8s %11s %11s %11s %11s %11s %9s %s\n" "$([ "$rate" = 0 ] && echo top || echo "$rate")" "$reached" \
    "$arrived" "${probe:-?}" "$desk" "$never" "$ratio" "$per"
  grep -ihE "warning|error|fail|cut" "$WORK/console.err" "$WORK/matrix.err" | sed 's/^/    desktop: /'
done
kill -TERM "$ppid"
wait "$ppid"
grep -iE "warning" "$WORK/probe.log" | sed 's/^/    probe: /'
