#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Puts the licence line at the top of every source file git knows, in each language's comment
form (after a #! or <?xml ...?> line), and leaves files that have it alone.

  scripts/spdx-headers.py          add the line where it is missing
  scripts/spdx-headers.py --check  list the files without it; exit 1 if there are any
"""
import fnmatch
import pathlib
import subprocess
import sys

LICENCE = "GPL-3.0-or-later"
# AppStream wants its metadata under a permissive licence; the file says which in its own text.
LICENCE_OF = {"packaging/netvane.metainfo.xml.in": "CC0-1.0"}
TAG = "SPDX-License-Identifier:"

# (glob on the path, comment form); the first match wins. Files matching none are data
# (pictures, fuzz seeds, test fixtures, Markdown) and carry no header.
STYLES = [
    ("*.cpp", "// {}"),
    ("*.h", "// {}"),
    ("*.h.in", "// {}"),
    ("*CMakeLists.txt", "# {}"),
    ("*.cmake", "# {}"),
    ("*.py", "# {}"),
    ("*.sh", "# {}"),
    (".ci/run", "# {}"),
    ("packaging/bash-completion/*", "# {}"),
    ("packaging/debian/*", "# {}"),
    ("debian/rules", "# {}"),
    ("debian/*.config", "# {}"),
    ("debian/*.preinst", "# {}"),
    ("debian/*.postinst", "# {}"),
    ("debian/*.prerm", "# {}"),
    ("debian/*.postrm", "# {}"),
    ("debian/tests/*", "# {}"),
    ("scripts/packages.txt", "# {}"),
    ("src/res/*.tsv", "# {}"),
    ("src/res/*.desktop", "# {}"),
    ("tests/tsan.supp", "# {}"),
    ("packaging/man/*.in", '.\\" {}'),
    ("*.xml", "<!-- {} -->"),
    ("*.xml.in", "<!-- {} -->"),
]


def style_of(path):
    for pattern, style in STYLES:
        if fnmatch.fnmatchcase(path, pattern):
            return style
    return None


def main():
    check = "--check" in sys.argv[1:]
    root = pathlib.Path(__file__).resolve().parent.parent
    listed = subprocess.run(["git", "ls-files", "-z"], cwd=root, capture_output=True)
    if listed.returncode != 0:
        # A release tarball has no git: nothing to list the files by.
        print("SKIPPED: not a git checkout")
        return 77
    files = listed.stdout.decode().split("\0")
    missing = []
    for path in sorted(f for f in files if f):
        style = style_of(path)
        full = root / path
        if style is None or not full.is_file() or full.is_symlink():
            continue
        text = full.read_text(encoding="utf-8")
        lines = text.splitlines(keepends=True)
        # The line belongs in the first few lines; one further down is not the file's own.
        if any(TAG in line for line in lines[:3]):
            continue
        missing.append(path)
        if check:
            continue
        at = 1 if lines and (lines[0].startswith("#!") or lines[0].startswith("<?xml")) else 0
        spdx = f"{TAG} {LICENCE_OF.get(path, LICENCE)}"
        lines.insert(at, style.format(spdx) + "\n")
        full.write_text("".join(lines), encoding="utf-8")
    if check:
        for path in missing:
            print(f"{path}: no '{TAG}' line")
        return 1 if missing else 0
    for path in missing:
        print(f"added: {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
