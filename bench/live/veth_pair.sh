# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the live benchmarks: two network namespaces joined by a veth
# pair, the sender's end in $TX ($IF_TX), the capturing end in $RX ($IF_RX),
# and a scratch folder $WORK; all of it goes when the script exits.
#
#   . "$(dirname "$0")/veth_pair.sh" TAG    (TAG: a short prefix of our own)
TX=${1}tx$$
RX=${1}rx$$
IF_TX=${1}-tx$$
IF_RX=${1}-rx$$
WORK=$(mktemp -d "/tmp/nv-$1.XXXXXX")
veth_cleanup() {
  local ns
  for ns in "$TX" "$RX"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf "$WORK"
}
trap veth_cleanup EXIT
ip netns add "$TX" && ip netns add "$RX" || exit 2
for ns in "$TX" "$RX"; do
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
done
ip link add "$IF_TX" netns "$TX" type veth peer name "$IF_RX" netns "$RX" || exit 2
ip -n "$TX" link set "$IF_TX" up
ip -n "$RX" link set "$IF_RX" up

# Frames that reached the capturing end.
rx_packets() { ip netns exec "$RX" cat /sys/class/net/"$IF_RX"/statistics/rx_packets; }

# Waits until file $1 holds text $2, at most $3 seconds.
wait_for() {
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
