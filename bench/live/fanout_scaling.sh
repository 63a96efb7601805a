#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Capture spread over cores: nv-flood sends minimum-size frames as fast as it
# can into a veth; netvane-report captures the other end with N capture
# sockets (--capture-sockets N, a reading thread each in the capture helper),
# the report and its helper confined to N cores with taskset. Frames/s =
# frames counted / seconds sent. For comparison, fanout_probe (N threads in
# this process, each parsing and counting its own socket's frames, no
# helper) on the same cores. Needs root.
#
#   bash bench/live/fanout_scaling.sh [BUILD_DIR] [SECONDS] [CORES...]
#
# CORES defaults to 1 2 4; the sender gets the cores after them (NV_SENDERS
# threads, default 4).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
B=${1:-$ROOT/build-release}
SECS=${2:-5}
shift $(($# > 2 ? 2 : $#))
CORES=("$@")
[ ${#CORES[@]} -gt 0 ] || CORES=(1 2 4)
REPORT=$B/src/report/netvane-report
FLOOD=$B/bench/live/nv-flood
PROBE=$B/bench/live/fanout_probe
HELPER=$B/src/capture/helper/netvane-capture
SENDERS=${NV_SENDERS:-4}

[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 2; }
for f in "$REPORT" "$FLOOD" "$PROBE" "$HELPER"; do [ -x "$f" ] || { echo "$f is not built" >&2; exit 2; }; done
export NETVANE_CAPTURE_HELPER=$HELPER
. "$(dirname "$0")/veth_pair.sh" spdf

max=0
for c in "${CORES[@]}"; do ((c > max)) && max=$c; done
last=$(($(nproc) - 1))
send_cpus="$max-$((max + SENDERS - 1 > last ? last : max + SENDERS - 1))"
echo "load: $(uptime | sed 's/.*load average/load average/'); $(nproc) cores; sender on cores $send_cpus;" \
  "$SECS s per run"
printf "%-6s %-22s %12s %12s %12s %10s\n" cores what arrived counted frames/s kdrop
for c in "${CORES[@]}"; do
  cpus="0-$((c - 1))"
  : >"$WORK/err"
  ip netns exec "$RX" taskset -c "$cpus" "$REPORT" --interface "$IF_RX" --seconds $((SECS + 60)) --table console \
    --format csv --home "$WORK/home" --capture-sockets "$c" >"$WORK/csv" 2>"$WORK/err" &
  rpid=$!
  wait_for "$WORK/err" "capturing on" 30 || { echo "the capture did not start" >&2; cat "$WORK/err" >&2; exit 1; }
  before=$(rx_packets)
  ip netns exec "$TX" taskset -c "$send_cpus" "$FLOOD" "$IF_TX" 0 "$SECS" "$SENDERS" >"$WORK/flood" 2>&1
  sleep 2
  arrived=$(($(rx_packets) - before))
  kill -TERM "$rpid"
  for ((i = 0; i < 300; i++)); do kill -0 "$rpid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$rpid" 2>/dev/null
  wait "$rpid" 2>/dev/null
  got=$(awk -F, '$1 == "Packets" && $2 == "Total" {print $3; exit}' "$WORK/csv")
  kd=$(grep -oE "kernel dropped [0-9]+" "$WORK/err" | grep -oE "[0-9]+" || echo 0)
  printf "%-6s %-22s %12s %12s %12.0f %10s\n" "$c" "netvane-report" "$arrived" "${got:-?}" \
    "$(awk -v g="${got:-0}" -v s="$SECS" 'BEGIN {print g / s}')" "$kd"
  # The probe reads while the sender runs; it prints its own rate.
  ip netns exec "$TX" taskset -c "$send_cpus" "$FLOOD" "$IF_TX" 0 $((SECS + 2)) "$SENDERS" >/dev/null 2>&1 &
  fpid=$!
  sleep 1
  ip netns exec "$RX" taskset -c "$cpus" "$PROBE" "$IF_RX" "$SECS" "$c" | tail -n +2 | while read -r n frames rate drops; do
    printf "%-6s %-22s %12s %12s %12s %10s\n" "$c" "fanout_probe ($n thr)" "-" "$frames" "$rate" "$drops"
  done
  wait "$fpid" 2>/dev/null
done
