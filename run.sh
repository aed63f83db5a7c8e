#!/usr/bin/env bash
# Installs what is missing, builds in the checkout, and starts foxtone in the directory this
# script was called from, so that CW.DAT and a relative --record file are read and written
# there (options are passed on).
set -euo pipefail
checkout="$(cd "$(dirname "$(readlink -f "$0")")" && pwd)"
(
  cd "$checkout"
  tools/install-packages.sh build
  cmake --preset default >/dev/null
  cmake --build --preset default -j"$(nproc)" --target foxtone
)
exec "$checkout/build/foxtone" "$@"
