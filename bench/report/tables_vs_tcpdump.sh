#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# netvane-report's matrix, host and service tables beside tcpdump reading the
# same file, in one run, on the three files of nv-bench-captures (made once
# into DIR with the counts every row must show): for ROUNDS rounds each
# command runs once in turn (tcpdump first, then each table), and the medians
# of wall time and peak resident memory are printed with the rate relative to
# tcpdump's. Every table written is checked row by row against the counts.
# A new home's defaults; --numeric unless NV_NAMES=1 (then addresses are
# named from what the capture carries, as a user's run does).
# NV_REPORT_BEFORE=PATH runs another netvane-report build (an earlier one) in
# the same rounds too, its rows labelled "before" (checked as well).
#
#   bash bench/report/tables_vs_tcpdump.sh [BUILD_DIR] [ROUNDS] [DIR]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
B=${1:-$ROOT/build-release}
ROUNDS=${2:-5}
DIR=${3:-/tmp/nv_bench_tables}
GEN=$B/bench/report/nv-bench-captures
REPORT=$B/src/report/netvane-report
CHECK=$ROOT/bench/report/check_counts.py
for f in "$GEN" "$REPORT"; do [ -x "$f" ] || { echo "$f is not built" >&2; exit 2; }; done
command -v tcpdump >/dev/null || { echo "tcpdump is not installed" >&2; exit 2; }
mkdir -p "$DIR"
HOME_DIR=$(mktemp -d "$DIR/home.XXXXXX")
trap 'rm -rf "$HOME_DIR" "$DIR"/out.*.tsv "$DIR"/time.*' EXIT
NUMERIC=--numeric
[ "${NV_NAMES:-0}" = 1 ] && NUMERIC=
declare -A FILE=([min4m]=min4m.pcap [mix]=mix.pcapng [hosts1m]=hosts1m.pcap)
for k in min4m mix hosts1m; do
  [ -s "$DIR/${FILE[$k]}" ] && [ -s "$DIR/$k.counts.service" ] && continue
  echo "making $k" >&2
  "$GEN" "$k" "$DIR/${FILE[$k]}" "$DIR/$k.counts" || exit 1
done

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# run LABEL CMD...: wall seconds and peak KiB appended to time.LABEL
run() {
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$DIR/time.tmp" "$@" >/dev/null 2>"$DIR/err.tmp"
  local st=$?
  [ $st = 0 ] || { echo "$label: exit status $st: $(head -3 "$DIR/err.tmp")" >&2; }
  cat "$DIR/time.tmp" >>"$DIR/time.$label"
}

echo "load: $(uptime | sed 's/.*load average/load average/'); $(nproc) cores; $ROUNDS rounds;" \
  "netvane-report ${NUMERIC:-(names from the capture)}"
printf "%-8s %-14s %9s %9s %10s %9s  %s\n" file command "wall s" "x tcpdump" "frames/s" "peak MiB" check
for k in min4m mix hosts1m; do
  f=$DIR/${FILE[$k]}
  frames=$(tcpdump -r "$f" -w /dev/null 2>&1 >/dev/null | sed -n 's/.*\b\([0-9]\+\) packets\?.*/\1/p' | head -1)
  [ -n "$frames" ] || frames=$(awk -F'\t' '{n += $2} END {print n}' "$DIR/$k.counts.host")
  rm -f "$DIR"/time.*
  for ((r = 0; r < ROUNDS; r++)); do
    run tcpdump tcpdump -n -r "$f" -w /dev/null
    for t in matrix host service; do
      run "$t" "$REPORT" --replay "$f" --home "$HOME_DIR" --table "$t" $NUMERIC --output "$DIR/out.$t.tsv"
      [ -n "${NV_REPORT_BEFORE:-}" ] &&
        run "$t-before" "$NV_REPORT_BEFORE" --replay "$f" --home "$HOME_DIR" --table "$t" $NUMERIC \
          --output "$DIR/out.$t-before.tsv"
    done
  done
  base=$(cut -d' ' -f1 "$DIR/time.tcpdump" | median)
  commands=(tcpdump matrix host service)
  [ -n "${NV_REPORT_BEFORE:-}" ] && commands=(tcpdump matrix matrix-before host host-before service service-before)
  for c in "${commands[@]}"; do
    wall=$(cut -d' ' -f1 "$DIR/time.$c" | median)
    peak=$(cut -d' ' -f2 "$DIR/time.$c" | median)
    check=
    if [ "$c" != tcpdump ]; then
      if [ -n "$NUMERIC" ]; then
        check=$(python3 "$CHECK" "${c%-before}" "$DIR/out.$c.tsv" "$DIR/$k.counts")
      else
        check="(names: rows not checked)"
      fi
    fi
    awk -v k="$k" -v c="$c" -v w="$wall" -v b="$base" -v p="$peak" -v n="$frames" -v ch="$check" 'BEGIN {
      printf "%-8s %-14s %9.3f %9.2f %10.0f %9.1f  %s\n", k, c, w, (w > 0 ? b / w : 0), (w > 0 ? n / w : 0), p / 1024, ch }'
  done
done
