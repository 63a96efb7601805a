#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every parameterised test suite names its cases: an INSTANTIATE_TEST_SUITE_P
without a name generator lists its cases as /0, /1, ... (and CTest as their
bytes), which says nothing when one fails.

  check_param_names.py ROOT     exit 0 when every instantiation under
                                ROOT/tests, ROOT/bench and ROOT/fuzz has one
  check_param_names.py --self-test
"""
import os
import re
import sys

MACRO = re.compile(r'\bINSTANTIATE_(TYPED_)?TEST_SUITE_P\s*\(')


def arguments(text, start):
    """The number of top-level arguments of the call whose '(' ends at start."""
    depth, count, i = 1, 1, start
    in_str = None
    while i < len(text) and depth:
        c = text[i]
        if in_str:
            if c == '\\':
                i += 1
            elif c == in_str:
                in_str = None
        elif c in '"\'':
            in_str = c
        elif c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        elif c == ',' and depth == 1:
            count += 1
        i += 1
    return count


def unnamed(text):
    """Line numbers of the value-parameterised instantiations without a name generator."""
    lines = []
    for m in MACRO.finditer(text):
        if m.group(1):
            continue  # typed suites are named by their types
        if arguments(text, m.end()) < 4:
            lines.append(text.count('\n', 0, m.start()) + 1)
    return lines


def check(root):
    faults = []
    for top in ('tests', 'bench', 'fuzz'):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for f in files:
                if f.endswith(('.cpp', '.h')):
                    path = os.path.join(folder, f)
                    with open(path, encoding='utf-8', errors='replace') as fh:
                        for line in unnamed(fh.read()):
                            faults.append('%s:%d' % (os.path.relpath(path, root), line))
    return faults


def self_test():
    named = 'INSTANTIATE_TEST_SUITE_P(Cases, T, ::testing::Values(A{"a,b", 1}), [](const auto& i) { return f(i, 2); });'
    bare = 'INSTANTIATE_TEST_SUITE_P(Counts, T, ::testing::Values(1, 3, 20));'
    bools = 'INSTANTIATE_TEST_SUITE_P(FitSize,\n  W, ::testing::Bool());'
    ok = unnamed(named) == [] and unnamed(bare) == [1] and unnamed('x;\n' + bools) == [2]
    print('the check tells named instantiations from unnamed ones' if ok else 'self-test FAILED')
    return 0 if ok else 1


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    faults = check(sys.argv[1])
    for f in faults:
        print('%s: INSTANTIATE_TEST_SUITE_P without a name generator' % f)
    if not faults:
        print('every parameterised case has a name')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
