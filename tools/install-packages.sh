#!/usr/bin/env bash
# Installs the Debian packages that foxtone needs and that are missing.
#   tools/install-packages.sh build   what building and running need
#   tools/install-packages.sh test    that, and what the tests, sanitizers and checks need, and
#                                     tools/make-pictures (tmux, sox); systemd and udev for
#                                     systemd-analyze and udevadm on the package's service files
#                                     (neither needs to run)
set -euo pipefail

build_packages=(cmake g++ make pkg-config libncurses-dev libasound2-dev libsndfile1-dev
                libgtest-dev libgmock-dev googletest libbenchmark-dev libacl1-dev
                libhamlib-dev)
test_packages=(clang-14 libclang-rt-14-dev clang-format-14 tmux python3 python3-numpy faketime
               pulseaudio pulseaudio-utils libasound2-plugins alsa-utils sox stress-ng
               groff-base man-db dpkg-dev file
               libhamlib-utils systemd udev)

wanted=("${build_packages[@]}")
[ "${1:-build}" = test ] && wanted+=("${test_packages[@]}")

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
