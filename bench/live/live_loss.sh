#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Live capture loss at rising rates. nv-flood (PACKET_MMAP transmit rings,
# several threads) pushes minimum-size frames into one end of a veth pair
# from a sending namespace; in the capturing namespace netvane-report (the
# console table, through the capture helper) and `tcpdump -w /dev/null`
# capture the other end at the same time. Loss = frames that arrived on the
# interface (its rx_packets) - frames counted, for each; the report's own
# warning says whether its traffic log dropped anything. Needs root.
#
#   bash bench/live/live_loss.sh [BUILD_DIR] [SECONDS_PER_RATE] [RATE...]
#
# BUILD_DIR defaults to build-release; rates default to 100k 200k 400k 800k
# 1.2M 1.488M frames/s and 0 (as fast as the sender goes: the machine's
# limit). NV_SOCKETS=N passes --capture-sockets N to the report;
# NV_SENDERS=N sets the sender's threads (default 4).
#
# Every step has a deadline: a capture that does not start, a report that
# does not end or a sender that does not return is reported and the run goes
# on (the first version waited for them without one and could hang).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
B=${1:-$ROOT/build-release}
SECS=${2:-5}
shift $(($# > 2 ? 2 : $#))
RATES=("$@")
[ ${#RATES[@]} -gt 0 ] || RATES=(100000 200000 400000 800000 1200000 1488000 0)
REPORT=$B/src/report/netvane-report
FLOOD=$B/bench/live/nv-flood
HELPER=$B/src/capture/helper/netvane-capture
SENDERS=${NV_SENDERS:-4}
SOCKETS=${NV_SOCKETS:-}
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 2; }
if ! command -v tcpdump >/dev/null; then
  echo "tcpdump is missing; installing it for this benchmark (apt-get install tcpdump)" >&2
  apt-get install -y --no-install-recommends tcpdump >/dev/null || { echo "cannot install tcpdump" >&2; exit 2; }
fi
for f in "$REPORT" "$FLOOD" "$HELPER"; do [ -x "$f" ] || { echo "$f is not built" >&2; exit 2; }; done
export NETVANE_CAPTURE_HELPER=$HELPER

. "$(dirname "$0")/veth_pair.sh" spdl

# Waits for process $1 at most $2 seconds, then kills it (9) and says so.
reap() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    kill -0 "$1" 2>/dev/null || { wait "$1" 2>/dev/null; return 0; }
    sleep 0.1
  done
  echo "    ($3 did not end within $2 s; killed)" >&2
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 1
}

echo "load: $(uptime | sed 's/.*load average/load average/'); $(nproc) cores; ${SECS} s per rate;" \
  "sender threads $SENDERS; capture sockets ${SOCKETS:-1}"
printf "%-10s %12s %12s %12s %9s %12s %9s %8s %s\n" "rate/s" "reached/s" "arrived" "netvane" "lost" "tcpdump" "lost" \
  "nv kdrop" "traffic log"
for rate in "${RATES[@]}"; do
  : >"$WORK/report.err"
  : >"$WORK/tcpdump.err"
  # Started directly (ip netns exec becomes the program), not through a
  # shell function, whose subshell would be what $! names.
  ip netns exec "$RX" "$REPORT" --interface "$IF_RX" --seconds $((SECS + 60)) --table console --format csv --home "$WORK/home" \
    ${SOCKETS:+--capture-sockets "$SOCKETS"} >"$WORK/report.csv" 2>"$WORK/report.err" &
  rpid=$!
  ip netns exec "$RX" tcpdump -n -i "$IF_RX" -w /dev/null -B 262144 2>"$WORK/tcpdump.err" &
  tpid=$!
  if ! wait_for "$WORK/report.err" "capturing on" 30 || ! wait_for "$WORK/tcpdump.err" "listening on" 30; then
    echo "$rate: a capture did not start within 30 s" >&2
    cat "$WORK/report.err" "$WORK/tcpdump.err" >&2
    kill -9 "$rpid" "$tpid" 2>/dev/null
    continue
  fi
  before=$(rx_packets)
  timeout -k 5 $((SECS + 30)) ip netns exec "$TX" "$FLOOD" "$IF_TX" "$rate" "$SECS" "$SENDERS" >"$WORK/flood.out" 2>&1 ||
    echo "    (the sender failed: $(cat "$WORK/flood.out"))" >&2
  # What the kernel queued is read within a read timeout; give it two.
  sleep 2
  arrived=$(($(rx_packets) - before))
  reached=$(grep -oE '[0-9]+ frames/s' "$WORK/flood.out" | grep -oE '^[0-9]+' || echo "?")
  # TERM, not INT: a background job of a script ignores SIGINT, and the first
  # version of this script waited for ever on a tcpdump that did.
  kill -TERM "$rpid" "$tpid" 2>/dev/null
  reap "$rpid" 30 netvane-report
  reap "$tpid" 30 tcpdump
  nv=$(awk -F, '$1 == "Packets" && $2 == "Total" {print $3; exit}' "$WORK/report.csv")
  td=$(grep -oE '^[0-9]+ packets captured' "$WORK/tcpdump.err" | grep -oE '^[0-9]+')
  kdrop=$(grep -oE "kernel dropped [0-9]+" "$WORK/report.err" | grep -oE "[0-9]+" || echo 0)
  if grep -q "dropped on a full traffic log" "$WORK/report.err"; then
    log=$(grep -oE '[0-9]+ log entr[a-z]+ were dropped' "$WORK/report.err" | grep -oE '^[0-9]+')" dropped"
  else
    log="nothing dropped"
  fi
  printf "%-10s %12s %12s %12s %9s %12s %9s %8s %s\n" "$([ "$rate" = 0 ] && echo top || echo "$rate")" "$reached" \
    "$arrived" "${nv:-?}" "$((arrived - ${nv:-0}))" "${td:-?}" "$((arrived - ${td:-0}))" "$kdrop" "$log"
  grep -iE "warning|error|fail" "$WORK/report.err" | sed 's/^/    netvane: /'
done
