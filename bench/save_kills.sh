#!/usr/bin/env bash
# kill -9 during saves of CW.DAT, the long form: every case of the test suite's kill table (a
# plain file, through a symlink, a hard-linked file written in place; on disk and, as root, on
# a tmpfs) with 200 kills each instead of 20. Each kill must leave the old text or the new one,
# at most one temporary file, and nothing once the next start has run.
#
#     bench/save_kills.sh [build-dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-200}
FOXTONE_SAVE_KILL_ROUNDS=$rounds exec "$build/tests/posix_files_tests" --gtest_filter='Kills/*'
