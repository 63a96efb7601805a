#!/bin/bash
# The program's traffic-log drain at a live rate: log_drain_bench (the
# application object with a Traffic Matrix window open, through the capture
# helper) on one end of a veth, nv-flood pushing minimum-size frames into the
# other for SECONDS. Prints what the program counted and whether its traffic
# log dropped anything. Needs root.
#
#   bash bench/live/program_drain.sh [BUILD_DIR] [SECONDS] [RATE]   (RATE 0: as fast as it goes)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
B=${1:-$ROOT/build-release}
SECS=${2:-60}
RATE=${3:-1488000}
BENCH=$B/bench/gui/app/log_drain_bench
FLOOD=$B/bench/live/nv-flood
HELPER=$B/src/capture/helper/netvane-capture
SENDERS=${NV_SENDERS:-8}
TX=spddtx$$
RX=spddrx$$
WORK=$(mktemp -d /tmp/nv-drain.XXXXXX)
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 2; }
for f in "$BENCH" "$FLOOD" "$HELPER"; do [ -x "$f" ] || { echo "$f is not built" >&2; exit 2; }; done
export NETVANE_CAPTURE_HELPER=$HELPER
cleanup() {
  for ns in "$TX" "$RX"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
ip netns add "$TX" && ip netns add "$RX" || exit 2
for ns in "$TX" "$RX"; do
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
done
IF_TX=spdd-tx$$
IF_RX=spdd-rx$$
ip link add "$IF_TX" netns "$TX" type veth peer name "$IF_RX" netns "$RX" || exit 2
ip -n "$TX" link set "$IF_TX" up
ip -n "$RX" link set "$IF_RX" up
rx_packets() { ip netns exec "$RX" cat /sys/class/net/"$IF_RX"/statistics/rx_packets; }

echo "load: $(uptime | sed 's/.*load average/load average/'); $(nproc) cores; $SECS s at ${RATE} frames/s offered" \
  "($SENDERS sender threads)"
ip netns exec "$RX" "$BENCH" $((SECS + 4)) >"$WORK/out" 2>"$WORK/err" &
bpid=$!
for ((i = 0; i < 600; i++)); do grep -q "^ready" "$WORK/out" && break; sleep 0.05; done
grep -q "^ready" "$WORK/out" || { echo "the program did not start" >&2; cat "$WORK/err" >&2; exit 1; }
before=$(rx_packets)
timeout -k 5 $((SECS + 30)) ip netns exec "$TX" "$FLOOD" "$IF_TX" "$RATE" "$SECS" "$SENDERS"
for ((i = 0; i < 600; i++)); do kill -0 "$bpid" 2>/dev/null || break; sleep 0.1; done
kill -9 "$bpid" 2>/dev/null
wait "$bpid" 2>/dev/null
echo "arrived on the interface: $(($(rx_packets) - before)) frames"
cat "$WORK/out"
grep -iE "warning|error" "$WORK/err" | head -5
