#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that the set-up's package list installs every Debian package whose files a configured
# build uses: the CMake packages it found (*_DIR under a cmake/ folder), the libraries its targets
# link and the programs it runs. The set-up installs with --no-install-recommends, so a package
# this machine got as a Recommends (or by hand) is missing on a fresh one; apt's own resolver says
# what a fresh machine gets, by simulating the install from an empty package status.
#
# Usage: scripts/check-packages.sh BUILD_DIR [PACKAGE_LIST]
# Prints one line per missing package, naming the files that need it; exits 1 when one is missing.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [PACKAGE_LIST]}
list=${2:-$(dirname "$0")/packages.txt}
build=$(cd "$build" && pwd)
cache=$build/CMakeCache.txt
[ -f "$cache" ] || { echo "check-packages: $cache: not a configured build folder" >&2; exit 2; }
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- What a fresh machine installs from the list. The resolver takes a while, so its answer is
# kept in the build folder for as long as the list and apt's package lists stay the same.
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" | grep -v '^$')
key=$( { printf '%s\n' "${wanted[@]}"; stat -c '%n %s %Y' /var/lib/apt/lists/*Packages* 2>/dev/null; } |
      sha256sum | cut -c1-16)
kept=$build/package-check/fresh-$key
if [ -s "$kept" ]; then
  cp "$kept" "$tmp/fresh"
else
  : >"$tmp/status"
  if ! apt-get -s -o Dir::State::status="$tmp/status" -o Debug::NoLocking=1 \
       install --no-install-recommends "${wanted[@]}" >"$tmp/sim" 2>"$tmp/sim.err"; then
    echo "check-packages: apt cannot install the package list $list:" >&2
    cat "$tmp/sim.err" "$tmp/sim" >&2
    exit 1
  fi
  awk '$1 == "Inst" { print $2 }' "$tmp/sim" | sed 's/:.*//' | sort -u >"$tmp/fresh"
  mkdir -p "$build/package-check"
  cp "$tmp/fresh" "$kept"
fi

# --- Every name in the list must be a package of its own: the set-up skips apt when dpkg says
# each listed name is installed, and dpkg never says that of a virtual name (one that another
# package provides), so one such name made every run call apt.
virtual=0
for name in "${wanted[@]}"; do
  if ! grep -qx "$name" "$tmp/fresh"; then
    echo "check-packages: '$name' in $list is not a package of its own; list the package that provides it" >&2
    virtual=1
  fi
done
[ "$virtual" -eq 0 ] || exit 1

# --- The files the configured build uses.
files=$tmp/files
: >"$files"
# CMake packages: the config file find_package read (a folder may have several owners).
sed -n 's/^\([A-Za-z0-9_.+-]*\)_DIR:PATH=\(\/.*\/cmake\/.*\)$/\1 \2/p' "$cache" |
  while read -r name dir; do
    [ -d "$dir" ] || continue
    lower=$(tr 'A-Z' 'a-z' <<<"$name")
    found=$dir
    for f in "$dir/${name}Config.cmake" "$dir/${lower}-config.cmake" "$dir/${name}-config.cmake"; do
      if [ -f "$f" ]; then found=$f; break; fi
    done
    echo "$found"
  done >>"$files"
# Programs the build runs: compilers, the build tool, everything found with find_program.
sed -nE 's/^(CMAKE_(C|CXX)_COMPILER|CMAKE_MAKE_PROGRAM|[A-Za-z0-9_]+_(EXECUTABLE|PROGRAM)):FILEPATH=(\/.*)$/\4/p' \
  "$cache" >>"$files"
# Libraries every target links, as the generated build files name them.
if [ -f "$build/build.ninja" ]; then
  links=$(sed -n 's/^ *LINK_LIBRARIES = //p' "$build/build.ninja")
else
  links=$(find "$build" -name link.txt -exec cat {} + 2>/dev/null || true)
fi
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:FILEPATH=//p' "$cache")
for word in $links; do
  case "$word" in
    -l*)
      name=${word#-l}
      for ext in so a; do
        p=$("${cxx:-c++}" -print-file-name="lib$name.$ext")
        if [ "$p" != "lib$name.$ext" ]; then realpath -s "$p"; break; fi
      done ;;
    /*) echo "$word" ;;
  esac
done >>"$files"

# Our own build and sources own nothing Debian ships.
sort -u "$files" | grep -v -e "^$build/" ${source_dir:+-e "^$source_dir/"} >"$tmp/used" || true

# --- Owner of each file. dpkg knows a file by the path it shipped, so each file is looked up as
# named, as its merged-/usr twin and with its links resolved; one dpkg-query call answers for all.
declare -A cands=()
while read -r f; do
  [ -e "$f" ] || continue
  real=$(readlink -f "$f")
  list_c=""
  for c in "$f" "${f#/usr}" "/usr$f" "$real" "${real#/usr}" "/usr$real"; do
    case " $list_c " in *" $c "*) ;; *) list_c+=" $c" ;; esac
  done
  cands[$f]=$list_c
done <"$tmp/used"
declare -A owners=()
if [ "${#cands[@]}" -gt 0 ]; then
  # "pkg1, pkg2: /path" (architecture qualifiers dropped); a diversion line names no owner.
  while IFS= read -r line; do
    path=${line#*: }
    pk=${line%%: /*}
    owners[$path]=$(sed 's/:[a-z0-9]*//g; s/,//g' <<<"$pk")
  done < <(dpkg-query -S ${cands[*]} 2>/dev/null | grep -v '^diversion by' || true)
fi
# Packages every Debian system has (Essential, or of required priority) need not be listed.
declare -A base=()
while read -r p ess prio; do
  if [ "$ess" = yes ] || [ "$prio" = required ]; then base[$p]=1; fi
done < <(dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' 2>/dev/null)
declare -A fresh=()
while read -r p; do fresh[$p]=1; done <"$tmp/fresh"

declare -A missing=()
order=()
while read -r f; do
  [ -n "${cands[$f]+x}" ] || continue
  who=""
  for c in ${cands[$f]}; do
    if [ -n "${owners[$c]+x}" ]; then who=${owners[$c]}; break; fi
  done
  if [ -z "$who" ]; then
    key="(no Debian package)"
  else
    key=""
    for p in $who; do
      if [ -n "${fresh[$p]+x}" ] || [ -n "${base[$p]+x}" ]; then key=ok; break; fi
    done
    [ "$key" = ok ] && continue
    key=${who%% *}
  fi
  [ -n "${missing[$key]+x}" ] || order+=("$key")
  missing[$key]+=" $f"
done <"$tmp/used"

if [ "${#order[@]}" -eq 0 ]; then
  echo "check-packages: $(wc -l <"$tmp/used") files the build uses all come from $list"
  exit 0
fi
for key in "${order[@]}"; do
  set -- ${missing[$key]}
  if [ "$key" = "(no Debian package)" ]; then
    echo "check-packages: not from any Debian package: $*"
  else
    more=""
    [ $# -le 3 ] || more=" and $(($# - 3)) more"
    echo "check-packages: $list does not install $key, which the build uses for: ${*:1:3}$more"
  fi
done
exit 1
