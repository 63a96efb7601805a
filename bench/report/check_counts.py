#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks a netvane-report table (tab-separated, --numeric) against the counts
# nv-bench-captures reckoned while it wrote the file:
#   check_counts.py matrix|host|service REPORT.tsv COUNTS_PREFIX
# Every row equal (matrix: packets and octets of each pair; host and service:
# packets and octets in and out of each address or port), none missing, none
# extra.
# Prints "ok ROWS rows" or what differs; exits 1 on a difference.
import sys


def rows(path):
    with open(path, encoding="utf-8") as f:
        head = f.readline().rstrip("\n").split("\t")
        return head, [line.rstrip("\n").split("\t") for line in f]


def main():
    kind, report, prefix = sys.argv[1], sys.argv[2], sys.argv[3]
    head, body = rows(report)
    col = {h: i for i, h in enumerate(head)}
    if kind == "matrix":
        got = {(r[0], r[1]): (r[col["Packets"]], r[col["Octets"]]) for r in body}
    else:
        keys = ["Packets In", "Octets In", "Packets Out", "Octets Out"]
        got = {r[0]: tuple(r[col[k]] for k in keys) for r in body}
    want = {}
    with open(prefix + "." + kind, encoding="utf-8") as f:
        for line in f:
            p = line.rstrip("\n").split("\t")
            if kind == "matrix":
                want[(p[0], p[1])] = (p[2], p[3])
            else:
                want[p[0]] = tuple(p[1:5])
    missing = [k for k in want if k not in got]
    extra = [k for k in got if k not in want]
    wrong = [k for k in want if k in got and got[k] != want[k]]
    if missing or extra or wrong or len(body) != len(got):
        print(f"DIFFERS: {len(missing)} missing, {len(extra)} extra, {len(wrong)} wrong, "
              f"{len(body) - len(got)} repeated; e.g. {(missing + extra + wrong)[:3]}")
        return 1
    print(f"ok {len(body)} rows")
    return 0


sys.exit(main())
