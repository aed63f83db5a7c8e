#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, scenario and end-to-end).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-packages.sh test
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
failed=0
ctest --test-dir build --output-on-failure -j"$(nproc)" -LE e2e || failed=1
# The end-to-end tests each drive a terminal and a sound server and measure what the program
# does in time: a few at a time, so that a machine with many cores does not starve them.
e2e_jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
ctest --test-dir build --output-on-failure -j"$e2e_jobs" -L e2e || failed=1
exit "$failed"
