#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The test command's report of a CTest run: nothing for a passing test; for
each failing one its output, then one line naming it; a summary at the end.

  test-summary.py CTEST_OUTPUT BUILD_DIR

CTEST_OUTPUT is what ctest printed; the tests' own output is read from
BUILD_DIR/Testing/Temporary/LastTest.log. Exits 1 when a test did not pass
(failed, timed out, crashed or did not run), else 0.
"""
import re
import sys

RESULT = re.compile(r'Test\s+#\d+: (.+?) \.+\s*(?:\*\*\*)?(Passed|Skipped|Failed|Timeout|Not Run|Exception[^0-9]*?)'
                    r'\s+([\d.]+) sec')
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
    with open(ctest_output, encoding='utf-8', errors='replace') as f:
        text = f.read()
    results = [(m.group(1).strip(), m.group(2).strip(), float(m.group(3))) for m in RESULT.finditer(text)]
    total = TOTAL.search(text)
    bad = [r for r in results if r[1] not in ('Passed', 'Skipped')]
    skipped = sum(1 for r in results if r[1] == 'Skipped')
    log = build + '/Testing/Temporary/LastTest.log'
    if bad:
        logs = outputs(log)
        for name, result, _ in bad:
            lines = (logs.get(name, '').rstrip('\n') or '(no output)').split('\n')
            print('======== %s: %s' % (name, result))
            if len(lines) > MAX_LINES:
                print('... (%d lines before these; the whole output is in %s)' % (len(lines) - MAX_LINES, log))
                lines = lines[-MAX_LINES:]
            print('\n'.join(lines))
        print('========')
        for name, result, seconds in bad:
            print('%-8s %s (%.2f s)' % (result.upper(), name, seconds))
    if not results:
        # ctest itself failed (no tests found, a broken build folder): show what it said.
        print(text.rstrip('\n'))
    passed = sum(1 for r in results if r[1] == 'Passed')
    print('tests: %d passed, %d skipped, %d failed of %d%s (logs: %s, %s)' %
          (passed, skipped, len(bad), len(results), ' in %.0f s' % float(total.group(1)) if total else '',
           ctest_output, log))
    return 1 if bad or not results else 0


if __name__ == '__main__':
    sys.exit(main())
