#!/usr/bin/env bash
# Installs the Debian packages that foxtone needs and that are missing.
#   tools/install-packages.sh build   what building and running need
#   tools/install-packages.sh test    that, and what the tests, sanitizers and checks need, and
#                                     tools/make-pictures (tmux, sox); systemd and udev for
#                                     systemd-analyze and udevadm on the package's service files
#                                     (neither needs to run)
#   tools/install-packages.sh arm64   what building needs, and what the arm64 cross build
#                                     (cmake --preset arm64), its tests under qemu and its
#                                     package need: the cross compiler, the arm64 libraries
#                                     beside the native ones (multiarch), qemu's user mode
#
# The arm64 libraries are Multi-Arch: same, so each is installed at the version of its native
# twin: apt brings the native one up to the archive's version where it is older.
set -euo pipefail

build_packages=(cmake g++ make pkg-config libncurses-dev libasound2-dev libsndfile1-dev
                libgtest-dev libgmock-dev googletest libbenchmark-dev libacl1-dev
                libhamlib-dev)
test_packages=(clang-14 libclang-rt-14-dev clang-format-14 tmux python3 python3-numpy faketime
               pulseaudio pulseaudio-utils libasound2-plugins alsa-utils sox stress-ng
               groff-base man-db dpkg-dev file
               libhamlib-utils systemd udev)

# pkgconf:arm64 gives aarch64-linux-gnu-pkg-config, which reads the arm64 libraries' .pc files.
# libasound2-plugins:arm64 is left out (it brings some 90 packages of codecs): an arm64 program
# here cannot load the native PulseAudio hook that ALSA's configuration names, and the one test
# that opens devices by name stays with the native build.
arm64_packages=(crossbuild-essential-arm64 qemu-user-static dpkg-dev file pkgconf:arm64
                libstdc++6:arm64 libncurses-dev:arm64 libasound2-dev:arm64 libsndfile1-dev:arm64
                libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64 libacl1-dev:arm64
                libhamlib-dev:arm64)

mode=${1:-build}
case "$mode" in
  build | test | arm64) ;;
  *) echo "usage: tools/install-packages.sh [build|test|arm64]" >&2; exit 2 ;;
esac
wanted=("${build_packages[@]}")
[ "$mode" = test ] && wanted+=("${test_packages[@]}")
[ "$mode" = arm64 ] && wanted+=("${arm64_packages[@]}")

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if [ "$mode" = arm64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "Adding the arm64 architecture to dpkg"
  "${sudo[@]}" dpkg --add-architecture arm64
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
