#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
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
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 2; }
for f in "$BENCH" "$FLOOD" "$HELPER"; do [ -x "$f" ] || { echo "$f is not built" >&2; exit 2; }; done
export NETVANE_CAPTURE_HELPER=$HELPER
. "$(dirname "$0")/veth_pair.sh" spdd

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
