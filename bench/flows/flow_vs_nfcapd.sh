#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The flow collector beside nfcapd (nfdump) on the same stream, in one run:
# nv-netflow-flood sends NetFlow v5 (one packet a record) from THREADS
# senders as fast as they go for SECONDS over the loopback of a network
# namespace of our own; netvane-report --flows counts the packets of its
# Traffic Matrix rows, nfcapd stores the flows and nfdump counts them. Each
# collector takes ROUNDS runs, alternately. Loss = records sent - counted.
# NV_REPORT_BEFORE=PATH adds the runs of another netvane-report build (an
# earlier one, to compare) in the same rounds.
#
#   bash bench/flows/flow_vs_nfcapd.sh [BUILD_DIR] [SECONDS] [THREADS] [ROUNDS]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
B=${1:-$ROOT/build-release}
SECS=${2:-5}
THREADS=${3:-4}
ROUNDS=${4:-3}
REPORT=$B/src/report/netvane-report
FLOOD=$B/bench/flows/nv-netflow-flood
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 2; }
for f in "$REPORT" "$FLOOD"; do [ -x "$f" ] || { echo "$f is not built" >&2; exit 2; }; done
for p in nfcapd nfdump; do command -v $p >/dev/null || { echo "$p is not installed (nfdump)" >&2; exit 2; }; done
NS=nvfl$$
# nfcapd stores every flow it takes (LZ4-compressed here): in memory where
# /dev/shm is, rather than filling a disk at millions of flows a second.
SCRATCH=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && SCRATCH=/dev/shm
WORK=$(mktemp -d "$SCRATCH/nv-flows.XXXXXX")
cleanup() {
  ip netns pids "$NS" 2>/dev/null | xargs -r kill -9 2>/dev/null
  ip netns del "$NS" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
ip netns add "$NS" || exit 2
ip -n "$NS" link set lo up
in_ns() { ip netns exec "$NS" "$@"; }
wait_for() {  # file, text, seconds
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
# The UDP port's receive queue is empty (the collector has read everything).
queue_empty() {
  local hex
  hex=$(printf '%04X' "$1")
  ! in_ns awk -v p=":$hex" '$2 ~ p"$" { split($5, q, ":"); if (q[2] != "00000000") found = 1 } END { exit !found }' \
    /proc/net/udp
}

echo "load: $(uptime | sed 's/.*load average/load average/'); $(nproc) cores; $SECS s a run, $THREADS sender threads," \
  "NetFlow v5, 30 records a datagram"
printf "%-6s %-15s %12s %12s %12s %8s %13s  %s\n" round collector sent counted lost "lost %" "counted/s" notes
REPORTS=("$REPORT")
[ -n "${NV_REPORT_BEFORE:-}" ] && REPORTS+=("$NV_REPORT_BEFORE")
for ((r = 1; r <= ROUNDS; r++)); do
 for rep in "${REPORTS[@]}"; do
  label=netvane-report
  [ "$rep" = "$REPORT" ] || label="report before"
  : >"$WORK/err"
  in_ns "$rep" --flows udp:9995 --seconds $((SECS + 3)) --table matrix --numeric --format csv \
    --home "$WORK/home" >"$WORK/csv" 2>"$WORK/err" &
  rpid=$!
  wait_for "$WORK/err" "capturing on" 30 || { echo "the report did not start" >&2; cat "$WORK/err" >&2; exit 1; }
  sent=$(in_ns "$FLOOD" 127.0.0.1 9995 "$SECS" "$THREADS" | sed -n 's/^sent \([0-9]*\) records.*/\1/p')
  wait "$rpid"
  got=$(awk -F, 'NR > 1 {n += $3} END {print n + 0}' "$WORK/csv")
  notes=$(grep -E "warning" "$WORK/err" | sed 's/netvane-report: warning: //' | head -2 | tr '\n' ' ')
  awk -v r="$r" -v l="$label" -v s="$sent" -v g="$got" -v t="$SECS" -v n="$notes" 'BEGIN {
    printf "%-6s %-15s %12d %12d %12d %7.2f%% %13.0f  %s\n", r, l, s, g, s - g, (s ? 100 * (s - g) / s : 0), g / t, n }'
 done

  # nfcapd
  rm -rf "$WORK/nf"
  mkdir -p "$WORK/nf"
  in_ns nfcapd -D -y -t 3600 -P "$WORK/nfcapd.pid" -w "$WORK/nf" -b 127.0.0.1 -p 9996 -B 8000000 >"$WORK/nf.log" 2>&1
  for ((i = 0; i < 100; i++)); do in_ns grep -q ":270C " /proc/net/udp && break; sleep 0.05; done
  sent=$(in_ns "$FLOOD" 127.0.0.1 9996 "$SECS" "$THREADS" | sed -n 's/^sent \([0-9]*\) records.*/\1/p')
  for ((i = 0; i < 600; i++)); do queue_empty 9996 && break; sleep 0.05; done
  kill -TERM "$(cat "$WORK/nfcapd.pid")" 2>/dev/null
  for ((i = 0; i < 600; i++)); do [ -e "$WORK/nfcapd.pid" ] || break; sleep 0.05; done
  got=$(nfdump -R "$WORK/nf" -I 2>/dev/null | awk '$1 == "Packets:" {n += $2} END {print n + 0}')
  rm -rf "$WORK/nf"
  awk -v r="$r" -v s="$sent" -v g="$got" -v t="$SECS" 'BEGIN {
    printf "%-6s %-15s %12d %12d %12d %7.2f%% %13.0f\n", r, "nfcapd", s, g, s - g, (s ? 100 * (s - g) / s : 0), g / t }'
done
