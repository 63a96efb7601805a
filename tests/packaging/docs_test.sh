#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# --version prints the project's version; --help, the man page and the bash completion name the
# same options; every option the man page names is one the program takes.
# Usage: docs_test.sh PACKAGING_BUILD_DIR PACKAGING_SOURCE_DIR VERSION NETVANE_REPORT [NETVANE]
set -uo pipefail
gen=$1 src=$2 version=$3 report=$4 gui=${5:-}
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Options in a --help text: the first column of each indented line that starts with a dash.
help_options() {
  sed -n 's/^  \(-[^ ].*\)$/\1/p' | sed 's/  .*//' | grep -oE '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*' |
    sed 's/^[ ,]*//' | sort -u
}
# Options a man page documents: the tags of the .TP paragraphs of its OPTIONS section.
man_options() {
  awk '/^\.SH /{ on = ($2 == "OPTIONS") } on && tp { print } { tp = ($0 == ".TP") }' "$1" |
    sed 's/\\-/-/g' | grep -oE '(^|[ "])--?[a-zA-Z][a-zA-Z-]*' | sed 's/^[ "]*//' | sort -u
}
same() {  # what, left name, left, right name, right
  if [ "$3" != "$5" ]; then
    fail "$1: $2 and $4 differ:"
    diff <(echo "$3") <(echo "$5") | sed -n 's/^[<>]/   &/p'
  fi
}

# --- netvane-report
out=$("$report" --version); rc=$?
[ "$rc" -eq 0 ] || fail "netvane-report --version exits $rc"
[ "$out" = "netvane-report $version" ] || fail "netvane-report --version prints '$out', not 'netvane-report $version'"

help=$("$report" --help); rc=$?
[ "$rc" -eq 0 ] || fail "netvane-report --help exits $rc"
report_help=$(help_options <<<"$help")
[ "$(wc -l <<<"$report_help")" -ge 19 ] || fail "netvane-report --help lists only: $report_help"
# One option a line: a line of the option list never names two long options.
while IFS= read -r line; do
  n=$(sed 's/  .*//' <<<"$line" | grep -oE -- '--[a-z]' | wc -l)
  [ "$n" -le 1 ] || fail "netvane-report --help puts several options on one line: $line"
done < <(grep -E '^  -' <<<"$help")
same "netvane-report" "--help" "$report_help" "netvane-report(1)" "$(man_options "$gen/netvane-report.1")"

completion=$(awk '/cur == -\*/{ on = 1 } on { print } on && /^    fi/{ exit }' "$src/bash-completion/netvane-report" |
             grep -oE -- '--[a-z][a-z-]*' | sort -u)
same "netvane-report" "--help (long options)" "$(grep -- '^--' <<<"$report_help")" "the bash completion" "$completion"
bash -n "$src/bash-completion/netvane-report" || fail "the bash completion is not valid bash"

# Every documented option is one the parser takes (a value-taking one eats the --help after it).
probe=$("$report" --no-such-option --help 2>&1)
grep -q 'unknown option' <<<"$probe" || fail "netvane-report does not reject --no-such-option: $probe"
for opt in $report_help; do
  out=$("$report" "$opt" --help 2>&1)
  ! grep -q 'unknown option' <<<"$out" || fail "netvane-report does not take $opt, which its help names"
done

# --- netvane: --version and --help work without any display.
if [ -n "$gui" ]; then
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$gui" --version 2>&1); rc=$?
  [ "$rc" -eq 0 ] || fail "netvane --version without a display exits $rc: $out"
  [ "$out" = "netvane $version" ] || fail "netvane --version prints '$out', not 'netvane $version'"
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$gui" --help 2>&1); rc=$?
  [ "$rc" -eq 0 ] || fail "netvane --help without a display exits $rc: $help"
  same "netvane" "--help" "$(help_options <<<"$help")" "netvane(1)" "$(man_options "$gen/netvane.1")"
fi

# --- the man pages render without a warning
if command -v man >/dev/null; then
  for page in "$gen"/*.1 "$gen"/*.5 "$gen"/*.8; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $(basename "$page"): $warnings"
  done
fi

[ "$fails" -eq 0 ] && echo "PASS: version, help, man pages and completion agree"
exit $((fails > 0))
