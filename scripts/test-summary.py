#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The test command's report of a CTest run: nothing for a passing test; for
each failing one its output, then one line naming it; a summary at the end.

  test-summary.py CTEST_OUTPUT BUILD_DIR

CTEST_OUTPUT is what ctest printed (its closing lists name the tests that
failed and were skipped); the tests' own output is read from
BUILD_DIR/Testing/Temporary/LastTest.log. Exits 1 when a test did not pass
(failed, timed out, crashed or could not run), else 0.
"""
import re
import sys

# ctest's closing lines: "97% tests passed, 2 tests failed out of 70",
# then "The following tests did not run:" (skipped ones) and "The following
# tests FAILED:", each followed by lines "\t 12 - Name (Failed)".
SUMMARY = re.compile(r'^\d+% tests passed, (\d+) tests? failed out of (\d+)', re.M)
LISTED = re.compile(r'^\t\s*\d+ - (.+) \((.+)\)$', re.M)
TOTAL = re.compile(r'Total Test time \(real\) =\s*([\d.]+) sec')
MAX_LINES = 150  # of one test's output; the full log has the rest


def outputs(last_test_log):
    """Each test's output in LastTest.log, by name."""
    found = {}
    try:
        with open(last_test_log, encoding='utf-8', errors='replace') as f:
            text = f.read()
    except OSError:
        return found
    for m in re.finditer(r'^\d+/\d+ Test: ([^\n]+)\n(?:[^\n]*\n)*?Output:\n-+\n(.*?)<end of output>', text, re.M | re.S):
        found[m.group(1).strip()] = m.group(2)
    return found


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    ctest_output, build = sys.argv[1:]
    try:
        with open(ctest_output, encoding='utf-8', errors='replace') as f:
            text = f.read()
    except OSError as e:
        print('test-summary: %s' % e)
        return 1
    summary = SUMMARY.search(text)
    total = TOTAL.search(text)

    def listed(heading):
        at = text.find(heading)
        if at < 0:
            return []
        block = text[at + len(heading):].split('\n\n', 1)[0]
        return LISTED.findall(block)

    bad = listed('The following tests FAILED:')
    skipped = [n for n, why in listed('The following tests did not run:') if why == 'Skipped']
    log = build + '/Testing/Temporary/LastTest.log'
    if bad:
        logs = outputs(log)
        for name, result in bad:
            lines = (logs.get(name, '').rstrip('\n') or '(no output)').split('\n')
            print('======== %s: %s' % (name, result))
            if len(lines) > MAX_LINES:
                print('... (%d lines before these; the whole output is in %s)' % (len(lines) - MAX_LINES, log))
                lines = lines[-MAX_LINES:]
            print('\n'.join(lines))
        print('========')
        for name, result in bad:
            print('%-8s %s' % (result.upper(), name))
    if not summary:
        # ctest itself failed (no tests found, a broken build folder): show what it said.
        print(text.rstrip('\n'))
        return 1
    failed, count = int(summary.group(1)), int(summary.group(2))
    print('tests: %d passed, %d skipped, %d failed of %d%s (logs: %s, %s)' %
          (count - failed - len(skipped), len(skipped), failed, count,
           ' in %.0f s' % float(total.group(1)) if total else '', ctest_output, log))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
