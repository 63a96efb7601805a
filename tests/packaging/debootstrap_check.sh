#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The packages on a fresh minimal Debian 12 (debootstrap --variant=minbase, from the network):
# what apt pulls in for a headless machine (netvane-capture and netvane-tools) and then for the
# desktop program, that the headless set has no Qt, and then install_test.sh's installation,
# upgrade, override and purge on that system. Needs root and the Debian mirror, so it is not part
# of the suite; run it by hand:
#   bash tests/packaging/debootstrap_check.sh DEB_DIR [CHROOT_DIR]
# DEB_DIR holds the .debs (build-package/ of `bash scripts/netvane.sh package`); CHROOT_DIR is
# made by debootstrap when it does not exist, and never changed afterwards (overlays on top).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
debs=$(cd "$1" && pwd)
base=${2:-/var/tmp/netvane-bookworm-minbase}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 2; }
if [ ! -x "$base/usr/bin/dpkg" ]; then
  debootstrap --variant=minbase bookworm "$base" "$mirror" >/dev/null || { echo "debootstrap failed"; exit 1; }
fi
arch=$(dpkg --print-architecture)
version=$(dpkg-deb -f "$debs"/netvane-capture_*_"$arch".deb Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debs" "$work/up"
for p in netvane-capture netvane-tools netvane; do
  cp "$debs/${p}_${version}_$arch.deb" "$work/debs/"
  # The upgrade: the same package one version up.
  dpkg-deb -R "$work/debs/${p}_${version}_$arch.deb" "$work/up-$p"
  sed -i -e "s/^Version: .*/Version: $version+1/" -e "s/(= $version)/(= $version+1)/g" "$work/up-$p/DEBIAN/control"
  dpkg-deb -b --root-owner-group "$work/up-$p" "$work/up/${p}_${version}+1_$arch.deb" >/dev/null
done

unshare -m --propagation private bash -s "$base" "$work" "$version" "$here" <<'INNER'
set -uo pipefail
base=$1 work=$2 version=$3 here=$4
arch=$(dpkg --print-architecture)
mkdir -p "$work/o1/upper" "$work/o1/work" "$work/o1/root"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/o1/upper,workdir=$work/o1/work" "$work/o1/root"
r=$work/o1/root
mount --rbind /dev "$r/dev"; mount -t proc proc "$r/proc"; mount -t tmpfs tmpfs "$r/run"
cp /etc/resolv.conf "$r/etc/resolv.conf"
mkdir -p "$r/tmp/nv" && mount --bind "$work" "$r/tmp/nv"
inroot() { chroot "$r" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
count() { inroot dpkg-query -W -f='${db:Status-Status}\n' | grep -c '^installed$'; }
size() { inroot dpkg-query -W -f='${db:Status-Status} ${Installed-Size}\n' | awk '$1 == "installed" { s += $2 } END { printf "%.1f MB", s / 1024 }'; }
deb() { echo "/tmp/nv/debs/${1}_${version}_$arch.deb"; }
inroot apt-get -qq update || { echo "apt-get update failed"; exit 1; }
n0=$(count) s0=$(size)
inroot apt-get -qq install -y --no-install-recommends "$(deb netvane-capture)" "$(deb netvane-tools)" >"$work/apt1.log" 2>&1 ||
  { cat "$work/apt1.log"; echo "FAIL: the headless packages do not install"; exit 1; }
n1=$(count) s1=$(size)
qt=$(inroot dpkg-query -W -f='${binary:Package}\n' | grep -i 'qt' || true)
inroot apt-get -qq install -y --no-install-recommends "$(deb netvane)" xdg-utils desktop-file-utils >"$work/apt2.log" 2>&1 ||
  { cat "$work/apt2.log"; echo "FAIL: the desktop package does not install"; exit 1; }
n2=$(count) s2=$(size)
echo "minimal bookworm: $n0 packages, $s0"
echo "+ netvane-capture netvane-tools: $((n1 - n0)) packages (with the two), $n1 in all, $s1"
echo "+ netvane (and xdg-utils, desktop-file-utils): $((n2 - n1)) more, $n2 in all, $s2"
fails=0
if [ -n "$qt" ]; then echo "FAIL: the headless packages pulled Qt: $qt"; fails=1; fi
# The scenarios of the suite's installation test on this system, without our packages again.
inroot dpkg -P netvane netvane-tools netvane-capture >/dev/null
rm -f "$r/etc/resolv.conf"
umount "$r/tmp/nv"
bash "$here/install_test.sh" "$work" "$version" "$version+1" "$r" || fails=1
exit $fails
INNER
