#!/bin/sh
# How long `foxtone --render` takes for an hour of the stream on one core (the aim: under 3 s).
# Runs it pinned to one CPU, into a temporary directory (on /dev/shm when there is one, so the
# disk's speed is not measured), with the identification and without, and prints the wall and
# CPU seconds of each run.
#
#   bench/render_hour.sh [BUILD_DIR] [RUNS]
set -eu
build=${1:-build}
runs=${2:-3}
foxtone=$build/foxtone
[ -x "$foxtone" ] || { echo "no $foxtone: build first" >&2; exit 2; }
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
dir=$(mktemp -d "$base/foxtone-render-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
printf '"DE Q0RTY/7 FOX "\r\n' > "$dir/CW.DAT"
foxtone=$(cd "$(dirname "$foxtone")" && pwd)/foxtone
pin=""
command -v taskset > /dev/null && pin="taskset -c 0"

for extra in "" "--no-id"; do
  i=1
  while [ "$i" -le "$runs" ]; do
    (cd "$dir" && /usr/bin/time -f "%e %U %S" -o time.txt $pin "$foxtone" --render hunt.wav \
      --minutes 60 $extra 2> summary.txt) || { cat "$dir/summary.txt" >&2; exit 1; }
    read -r wall user sys < "$dir/time.txt"
    printf '60 min %-8s run %d: %s s wall, %s s user, %s s system\n' "${extra:-with id}" "$i" \
      "$wall" "$user" "$sys"
    rm -f "$dir/hunt.wav"
    i=$((i + 1))
  done
done
tail -n 1 "$dir/summary.txt"
