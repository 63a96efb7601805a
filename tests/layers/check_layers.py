#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Keeps the tree layered: every #include of the project's own files runs
downward, and only src/gui (and the window tests) include Qt.

  check_layers.py ROOT        exit 0 when the tree keeps the rules, else 1
  check_layers.py --self-test shows that each rule catches a fault, on
                              small trees of its own

A part is a folder of src/ (src/gui/<part> for the windows). A file may
include files of its own part and of the parts MAY_INCLUDE lists for it;
anything else runs upward or across. Quoted includes are resolved the way
the compiler does (the including file's folder, then src/), so a header of
the test tree that a test includes is not a part of src. Outside the
windows' part (src/gui, tests/gui, bench/gui, tools/gui) nothing includes a window
header or Qt.
"""
import os
import re
import sys

ENGINE = ['base', 'flows', 'blocking', 'capture', 'applications', 'refdb', 'names', 'refdata', 'filters',
          'accounting', 'alarms', 'statistics', 'history', 'metrics', 'delivery']

# What each part may include besides itself. The engine parts bottom to top;
# the blocking rules need only the ground floor, so the capture driver, which
# enforces them on the wire, sits above them.
MAY_INCLUDE = {
    'base': [],
    'flows': [],
    'blocking': ['base'],
    'capture': ['base', 'blocking', 'flows'],
    # nDPI's flow table: a wire consumer of the capture driver's.
    'applications': ['base', 'flows', 'capture'],
    'refdb': ['base'],
    'names': ['base', 'capture', 'refdb'],
    'refdata': ['base', 'refdb'],
    'filters': ['base'],
    'accounting': ['base', 'capture', 'applications', 'refdb', 'names', 'filters'],
    'alarms': ['base', 'capture', 'applications', 'refdb'],
    'statistics': ['base', 'capture'],
    # Alarms on their way to the system log, a webhook, mail.
    'delivery': ['base', 'alarms'],
    # Traffic history: periods of the lookups, alarms and console counters.
    'history': ['base', 'capture', 'refdb', 'names', 'filters', 'accounting', 'alarms', 'statistics'],
    # The probe's metrics page and its HTTP server.
    'metrics': ['base', 'capture'],
    # What a run without windows drives: the capture session, the alarms on its clock.
    'monitor': ENGINE,
    'report': ENGINE + ['monitor'],
    # netvane-probe: beside the report, never including it.
    'probe': ENGINE + ['monitor'],
    # The windows: any engine part, never the report; the widgets below the
    # application, the window families above both.
    'gui/widgets': ENGINE,
    'gui/app': ENGINE + ['gui/widgets'],
    'gui/filters': ENGINE + ['gui/widgets', 'gui/app'],
    'gui/refdata': ENGINE + ['gui/widgets', 'gui/app'],
    'gui/alarms': ENGINE + ['gui/widgets', 'gui/app'],
    'gui/blocking': ENGINE + ['gui/widgets', 'gui/app'],
    'gui/applications': ENGINE + ['gui/widgets', 'gui/app'],
    'gui/traffic': ENGINE + ['gui/widgets', 'gui/app', 'gui/filters'],
    'gui/statistics': ENGINE + ['gui/widgets', 'gui/app', 'gui/alarms'],
}

SOURCE = re.compile(r'\.(h|hpp|cpp|cc|c|h\.in)$')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
QT = re.compile(r'^(Q[A-Za-z]|qt)')


def part_of(src_rel):
    """The part of a path relative to src/, or None for src/ itself."""
    bits = src_rel.split('/')
    if len(bits) < 2:
        return None
    if bits[0] == 'gui':
        return 'gui/' + bits[1] if len(bits) > 2 else 'gui'
    return bits[0]


def check(root):
    src = os.path.join(root, 'src')
    faults = []
    known = set(MAY_INCLUDE)
    for top in ['src', 'tests', 'bench', 'fuzz', 'tools']:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if not SOURCE.search(name):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                in_src = rel.startswith('src/')
                part = part_of(os.path.relpath(path, src)) if in_src else None
                if in_src and part is not None and part not in known and part != 'res':
                    faults.append(f'{rel}: folder {part} is not in the table of parts')
                # Qt belongs to src/gui and to the tests, benchmarks and tools of the windows.
                qt_allowed = rel.startswith(('src/gui/', 'tests/gui/', 'bench/gui/', 'tools/gui/'))
                with open(path, encoding='utf-8', errors='replace') as f:
                    for lineno, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        kind, target = m.groups()
                        if kind == '<':
                            if QT.match(target) and not qt_allowed:
                                faults.append(f'{rel}:{lineno}: includes Qt <{target}> outside src/gui')
                            continue
                        if not in_src:
                            if (not qt_allowed and target.startswith('gui/')
                                    and os.path.exists(os.path.join(src, target))):
                                faults.append(f'{rel}:{lineno}: includes the window header "{target}" '
                                              f'outside the windows\' part')
                            continue
                        if part is None:
                            continue
                        here = os.path.normpath(os.path.join(os.path.dirname(path), target))
                        if os.path.exists(here):
                            target_rel = os.path.relpath(here, src)
                        elif os.path.exists(os.path.join(src, target)):
                            target_rel = os.path.normpath(target)
                        else:
                            continue  # generated next to the build (cast names, string table)
                        if target_rel.startswith('..'):
                            faults.append(f'{rel}:{lineno}: includes "{target}" from outside src')
                            continue
                        other = part_of(target_rel)
                        if other == part:
                            continue
                        if other not in MAY_INCLUDE.get(part, []):
                            faults.append(f'{rel}:{lineno}: {part} includes "{target}" of {other}, '
                                          f'which is not below it')
    return faults


def self_test():
    """Each rule on a tree that breaks it once, and on one that keeps it."""
    import tempfile
    cases = [
        # (files {path: text}, the fault expected or None)
        ({'src/capture/a.cpp': '#include "accounting/b.h"\n', 'src/accounting/b.h': ''}, 'capture includes'),
        ({'src/accounting/a.cpp': '#include "capture/b.h"\n', 'src/capture/b.h': ''}, None),
        ({'src/alarms/a.cpp': '#include "statistics/b.h"\n', 'src/statistics/b.h': ''}, 'alarms includes'),
        ({'src/base/a.h': '#include <QString>\n'}, 'includes Qt'),
        ({'tests/names/a_test.cpp': '#include <QtCore/QObject>\n'}, 'includes Qt'),
        ({'tests/names/a_test.cpp': '#include "gui/app/x.h"\n', 'src/gui/app/x.h': ''}, 'window header'),
        ({'tests/gui/app/a_test.cpp': '#include <QWidget>\n#include "gui/app/x.h"\n', 'src/gui/app/x.h': ''}, None),
        ({'src/gui/widgets/a.cpp': '#include "gui/app/b.h"\n', 'src/gui/app/b.h': ''}, 'gui/widgets includes'),
        ({'src/gui/app/a.cpp': '#include <QWidget>\n#include "gui/widgets/b.h"\n', 'src/gui/widgets/b.h': ''}, None),
        ({'src/gui/alarms/a.cpp': '#include "gui/traffic/b.h"\n', 'src/gui/traffic/b.h': ''}, 'gui/alarms includes'),
        ({'src/gui/app/a.cpp': '#include "report/b.h"\n', 'src/report/b.h': ''}, 'gui/app includes'),
        ({'src/names/a.cpp': '#include "../accounting/b.h"\n', 'src/accounting/b.h': ''}, 'names includes'),
        ({'src/names/a.cpp': '#include "b.h"\n', 'src/names/b.h': ''}, None),
        ({'src/newpart/a.cpp': ''}, 'not in the table'),
    ]
    failed = 0
    for files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), 'w') as f:
                    f.write(text)
            faults = check(root)
            ok = (not faults) if expected is None else (len(faults) == 1 and expected in faults[0])
            if not ok:
                failed += 1
                print(f'FAIL {sorted(files)}: expected {expected!r}, got {faults}')
    print(f'{len(cases) - failed} of {len(cases)} cases as expected')
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
    faults = check(os.path.abspath(root))
    for f in faults:
        print(f)
    if faults:
        print(f'{len(faults)} include(s) break the layers (table in {__file__})')
        return 1
    print('every include runs downward; Qt only under src/gui')
    return 0


if __name__ == '__main__':
    sys.exit(main())
