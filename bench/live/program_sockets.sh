#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program with several capture sockets at the sender's maximum: trafgen
# (netsniff-ng) pushes minimum-size frames from NV_SENDERS threads into one
# end of a veth for SECONDS; on the other end, one after the other on the
# same link,
#   - log_drain_bench: the application object with a Traffic Matrix open and
#     --capture-sockets N: frames counted, frames in the Traffic Matrix's
#     lookup, log and kernel drops, and its status bar;
#   - netvane-report --capture-sockets N --table matrix: packets in its rows;
#   - tcpdump -w /dev/null: what it captured and what the kernel dropped.
# "arrived" is the interface's rx_packets over the run. NV_BEFORE=BUILD_DIR
# runs that build's log_drain_bench (and helper) too, right after ours, as
# "before". Needs root.
#
#   bash bench/live/program_sockets.sh [BUILD_DIR] [SECONDS] [SOCKETS...]   (default 4 8)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
B=${1:-$ROOT/build-release}
SECS=${2:-10}
shift $(($# > 2 ? 2 : $#))
SOCKETS=("$@")
[ ${#SOCKETS[@]} -gt 0 ] || SOCKETS=(4 8)
BENCH=$B/bench/gui/app/log_drain_bench
REPORT=$B/src/report/netvane-report
HELPER=$B/src/capture/helper/netvane-capture
SENDERS=${NV_SENDERS:-4}
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 2; }
for f in "$BENCH" "$REPORT" "$HELPER"; do [ -x "$f" ] || { echo "$f is not built" >&2; exit 2; }; done
command -v trafgen >/dev/null || { echo "trafgen (netsniff-ng) is not installed" >&2; exit 2; }
export NETVANE_CAPTURE_HELPER=$HELPER
. "$(dirname "$0")/veth_pair.sh" spds

# 60 octets: Ethernet, IPv4, UDP, 18 octets of data; 256 sources to one host.
cat >"$WORK/min.cfg" <<'EOF'
{ 0x02, 0x00, 0x00, 0x00, 0x00, 0x02,  0x02, 0x00, 0x00, 0x00, 0x00, 0x01,  0x08, 0x00,
  0x45, 0x00, 0x00, 0x2e,  0x00, 0x00, 0x00, 0x00,  0x40, 0x11, 0x00, 0x00,
  10, 0, 0, drnd(1),  10, 0, 1, 2,
  0x04, 0x00,  0x08, 0x00,  0x00, 0x1a,  0x00, 0x00,
  fill(0x00, 18) }
EOF
send() {  # the sender for SECS seconds, as fast as it goes
  ip netns exec "$TX" timeout -s INT "$SECS" trafgen --dev "$IF_TX" --conf "$WORK/min.cfg" --cpus "$SENDERS" \
    --no-sock-mem --notouch-irq --no-cpu-stats >"$WORK/trafgen" 2>&1
}
rate() { awk -v n="$1" -v s="$SECS" 'BEGIN {printf "%.0f", n / s}'; }

echo "load: $(uptime | sed 's/.*load average/load average/'); $(nproc) cores; $SECS s a run; trafgen with" \
  "$SENDERS threads"
printf "%-8s %-15s %12s %12s %12s %11s %10s  %s\n" sockets what arrived counted "in matrix" frames/s dropped status
program() {  # label, log_drain_bench, helper, sockets
  local n=$4
  NETVANE_CAPTURE_HELPER=$3 ip netns exec "$RX" "$2" $((SECS + 4)) "$n" >"$WORK/out" 2>"$WORK/err" &
  bpid=$!
  wait_for "$WORK/out" "^ready" 30 || { echo "the program did not start" >&2; cat "$WORK/err" >&2; exit 1; }
  before=$(rx_packets)
  send
  for ((i = 0; i < 600; i++)); do kill -0 "$bpid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$bpid" 2>/dev/null
  wait "$bpid" 2>/dev/null
  arrived=$(($(rx_packets) - before))
  line=$(grep "^counted" "$WORK/out")
  counted=$(sed -n 's/^counted \([0-9]*\) frames.*/\1/p' <<<"$line")
  logd=$(sed -n 's/.*log dropped \([0-9]*\);.*/\1/p' <<<"$line")
  kd=$(sed -n 's/.*kernel dropped \([0-9]*\);.*/\1/p' <<<"$line")
  held=$(sed -n 's/.*matrix holds \([0-9]*\) packets.*/\1/p' <<<"$line")
  status=$(sed -n 's/^status bar: //p' "$WORK/out")
  printf "%-8s %-15s %12s %12s %12s %11s %10s  %s\n" "$n" "$1" "$arrived" "${counted:-?}" "${held:-?}" \
    "$(rate "${held:-0}")" "log ${logd:-?}, kernel ${kd:-?}" "$status"
}

for n in "${SOCKETS[@]}"; do
  program netvane "$BENCH" "$HELPER" "$n"
  [ -n "${NV_BEFORE:-}" ] &&
    program "netvane before" "$NV_BEFORE/bench/gui/app/log_drain_bench" "$NV_BEFORE/src/capture/helper/netvane-capture" "$n"

  # netvane-report on the same link.
  ip netns exec "$RX" "$REPORT" --interface "$IF_RX" --seconds $((SECS + 3)) --capture-sockets "$n" --table matrix \
    --numeric --format csv --home "$WORK/home" >"$WORK/csv" 2>"$WORK/rerr" &
  rpid=$!
  wait_for "$WORK/rerr" "capturing on" 30 || { echo "the report did not start" >&2; cat "$WORK/rerr" >&2; exit 1; }
  before=$(rx_packets)
  send
  wait "$rpid" 2>/dev/null
  arrived=$(($(rx_packets) - before))
  got=$(awk -F, 'NR > 1 {n += $3} END {print n + 0}' "$WORK/csv")
  kd=$(grep -oE "kernel dropped [0-9]+" "$WORK/rerr" | grep -oE "[0-9]+" || echo 0)
  logd=$(grep -oE "[0-9]+ log entr" "$WORK/rerr" | grep -oE "[0-9]+" || echo 0)
  printf "%-8s %-15s %12s %12s %12s %11s %10s\n" "$n" netvane-report "$arrived" - "$got" "$(rate "$got")" \
    "log $logd, kernel $kd"
done

# tcpdump on the same link, once.
ip netns exec "$RX" tcpdump -n -i "$IF_RX" -w /dev/null -B 65536 >"$WORK/td" 2>&1 &
tpid=$!
wait_for "$WORK/td" "listening on" 30 || { echo "tcpdump did not start" >&2; cat "$WORK/td" >&2; exit 1; }
before=$(rx_packets)
send
sleep 1
kill -INT "$tpid"
wait "$tpid" 2>/dev/null
arrived=$(($(rx_packets) - before))
cap=$(sed -n 's/^\([0-9]*\) packets captured.*/\1/p' "$WORK/td")
kd=$(sed -n 's/^\([0-9]*\) packets dropped by kernel.*/\1/p' "$WORK/td")
printf "%-8s %-15s %12s %12s %12s %11s %10s\n" 1 tcpdump "$arrived" "${cap:-?}" - "$(rate "${cap:-0}")" "kernel ${kd:-?}"
