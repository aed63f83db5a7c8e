#!/usr/bin/env bash
# Installs what is missing, builds, and starts foxtone (options are passed on).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-packages.sh build
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target foxtone
exec build/foxtone "$@"
