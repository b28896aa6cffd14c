#!/bin/sh
# The README tried as a newcomer tries it, on a bare Debian 12: a minimal
# system made by debootstrap (minbase) in DIR, with only the compilers,
# cmake, git, python3, GoogleTest and sudo added; a clone of this source
# tree in it; then the README's two commands, and its quick start with
# every line as written (quick_start_test.sh --literal), once as root and
# once as a user with sudo, each on a system where the quick start has not
# run before. Needs root, debootstrap and Debian's package registry; takes
# some minutes and about 1.5 GB in DIR. Not part of the tests: run it by
# hand after changing the README's quick start or the package.
#
#   tests/examples/bare_debian_trial.sh DIR
set -eu

dir=${1:?a directory for the Debian system}
src=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "bare_debian_trial.sh: needs root (debootstrap, chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "bare_debian_trial.sh: needs debootstrap (apt-get install debootstrap)" >&2; exit 2; }

if [ ! -x "$dir/usr/bin/apt-get" ]; then
    debootstrap --variant=minbase bookworm "$dir" http://deb.debian.org/debian
fi
cp /etc/resolv.conf "$dir/etc/resolv.conf"
grep -q "$(hostname)" "$dir/etc/hosts" 2>/dev/null || echo "127.0.1.1 $(hostname)" >>"$dir/etc/hosts"

mounted=""
cleanup() {
    for m in $mounted; do umount "$dir$m" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM
mount -t proc proc "$dir/proc" && mounted="/proc"
mount --bind /dev "$dir/dev" && mounted="/dev $mounted"
mount --bind /dev/pts "$dir/dev/pts" && mounted="/dev/pts $mounted"

in_chroot() {
    chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive /bin/sh -c "$1"
}

# What the newcomer has before the README.
in_chroot 'apt-get update -q && apt-get install -y -q g++ cmake git python3 libgtest-dev sudo' >"$dir/trial-setup.log" 2>&1 ||
    { tail -n 20 "$dir/trial-setup.log"; exit 1; }

# A system where the quick start has not run: no package, no fido, no
# /srv/fido, nothing of it in the homes.
fresh() {
    in_chroot 'apt-get remove -y -q vorlane crashmail >/dev/null 2>&1; userdel fido 2>/dev/null;
               rm -rf /srv/fido /root/files /root/road /home/newcomer/files /home/newcomer/road; true'
}

status=0
# As root: the clone in /root.
fresh
rm -rf "$dir/root/vorlane"
git clone -q "$src" "$dir/root/vorlane"
echo "== as root"
in_chroot 'cd /root/vorlane && apt-get install -y -q g++ cmake libgtest-dev >/dev/null &&
           cmake -S . -B build >/dev/null && cmake --build build -j >/dev/null && examples/demo.sh >/dev/null &&
           echo "the two commands: the demo runs" &&
           sh tests/examples/quick_start_test.sh --literal .' || status=1

# As a user with sudo: the clone in the user's home.
fresh
in_chroot 'id newcomer >/dev/null 2>&1 || useradd -m -s /bin/sh newcomer;
           echo "newcomer ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/newcomer; chmod 0440 /etc/sudoers.d/newcomer;
           rm -rf /home/newcomer/vorlane'
git clone -q "$src" "$dir/home/newcomer/vorlane"
in_chroot 'chown -R newcomer: /home/newcomer/vorlane'
echo "== as a user with sudo"
in_chroot 'su - newcomer -c "cd vorlane && sh tests/examples/quick_start_test.sh --literal ."' || status=1

exit $status
