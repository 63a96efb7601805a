#!/bin/bash
# Live capture loss at rising rates: tcpreplay pushes minimum-size frames into
# one end of a veth pair inside a network namespace of its own; netvane-report
# (console table) and tcpdump -w /dev/null capture the other end at the same
# time. Loss = sent - counted, for each. Needs root (namespaces, capture).
#
#   bash bench/live/live_loss.sh [BUILD_DIR] [SECONDS_PER_RATE]
#
# BUILD_DIR defaults to build-release. Rates: 50k, 100k, 200k, 400k, 800k,
# 1.488M frames/s, then tcpreplay's top speed (the machine's limit).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
B=${1:-$ROOT/build-release}
SECS=${2:-5}
REPORT=$B/src/report/netvane-report
NS=spdlive$$
WORK=$(mktemp -d /tmp/nv-live-loss.XXXXXX)

[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 2; }
for t in tcpreplay tcpdump ip python3; do command -v $t >/dev/null || { echo "$t is missing" >&2; exit 2; }; done
[ -x "$REPORT" ] || { echo "$REPORT is not built" >&2; exit 2; }

cleanup() {
  ip netns pids "$NS" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$NS" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

ip netns add "$NS"
in_ns() { ip netns exec "$NS" "$@"; }
in_ns ip link add spd-tx0 type veth peer name spd-rx0
for i in spd-tx0 spd-rx0; do
  in_ns sysctl -qw net.ipv6.conf.$i.disable_ipv6=1
  in_ns ip link set $i up
done
in_ns ip link set lo up

# 100,000 different 60-octet TCP frames (classic pcap), replayed in a loop.
python3 - "$WORK/min.pcap" <<'EOF'
import struct, sys
out = open(sys.argv[1], 'wb')
out.write(struct.pack('<IHHiIII', 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1))
for i in range(100000):
    a, b = i % 800, (i * 7919 + 13) % 800
    eth = bytes([2, 0, 0, 0, b >> 8, b & 255, 2, 0, 0, 0, a >> 8, a & 255, 8, 0])
    ip = bytes([0x45, 0, 0, 40, 0, 0, 0, 0, 64, 6, 0, 0, 10, 0, a >> 8, a & 255, 10, 0, b >> 8, b & 255])
    tcp = struct.pack('>HHIIBBHHH', 32768 + i % 20000, 80, 1, 0, 0x50, 0x10, 65535, 0, 0)
    frame = (eth + ip + tcp).ljust(60, b'\0')
    out.write(struct.pack('<IIII', 1700000000 + i // 1000000, i % 1000000, 60, 60) + frame)
EOF

printf "%-12s %10s %14s %10s %14s %10s %12s\n" "rate/s" "sent" "netvane" "loss" "tcpdump" "loss" "sent rate/s"
for rate in 50000 100000 200000 400000 800000 1488000 top; do
  if [ "$rate" = top ]; then frames=3000000; pace=(--topspeed); else frames=$((rate * SECS)); pace=(--pps="$rate"); fi
  loops=$(((frames + 99999) / 100000))
  capture_secs=$((SECS + 4))
  [ "$rate" = top ] && capture_secs=12
  in_ns "$REPORT" --interface spd-rx0 --seconds "$capture_secs" --table console --format csv \
    --home "$WORK/home" >"$WORK/report.csv" 2>"$WORK/report.err" &
  rpid=$!
  in_ns tcpdump -n -i spd-rx0 -w /dev/null -B 262144 2>"$WORK/tcpdump.err" &
  tpid=$!
  sleep 2
  in_ns tcpreplay -q -i spd-tx0 "${pace[@]}" --loop="$loops" --limit="$frames" "$WORK/min.pcap" >"$WORK/tcpreplay.out" 2>&1 || true
  sent=$(grep -oE 'Actual: [0-9]+ packets' "$WORK/tcpreplay.out" | grep -oE '[0-9]+' | head -1)
  sent_rate=$(grep -oE 'Rated: [0-9.]+ Bps, [0-9.]+ Mbps, [0-9.]+ pps' "$WORK/tcpreplay.out" | grep -oE '[0-9.]+ pps' | grep -oE '^[0-9]+' || echo "?")
  wait "$rpid" || true
  sleep 0.5
  kill -INT "$tpid" 2>/dev/null || true
  wait "$tpid" || true
  nv=$(awk -F, '$1=="Packets" && $2 ~ /Total/ {print $3; exit}' "$WORK/report.csv")
  [ -n "$nv" ] || nv=$(awk -F, 'NR==2 {print $3}' "$WORK/report.csv")
  nv=${nv//[^0-9]/}
  td=$(grep -oE '^[0-9]+ packets captured' "$WORK/tcpdump.err" | grep -oE '^[0-9]+')
  printf "%-12s %10s %14s %10s %14s %10s %12s\n" "$rate" "$sent" "$nv" "$((sent - nv))" "$td" "$((sent - td))" "$sent_rate"
  grep -i "warning\|drop" "$WORK/report.err" | sed 's/^/    netvane: /' || true
done

# Fanout: four tcpreplay senders at top speed, then 1, 2 and 4 capture
# threads joined to one PACKET_FANOUT group take what they can.
PROBE=$B/bench/live/fanout_probe
if [ -x "$PROBE" ]; then
  echo
  echo "PACKET_FANOUT under four top-speed senders ($SECS s per thread count):"
  senders=()
  for s in 1 2 3 4; do
    in_ns tcpreplay -q -i spd-tx0 --topspeed --loop=0 "$WORK/min.pcap" >/dev/null 2>&1 &
    senders+=($!)
  done
  sleep 1
  in_ns "$PROBE" spd-rx0 "$SECS" 1 2 4 || true
  kill "${senders[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
fi
