#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, scenario and end-to-end).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-packages.sh test
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
