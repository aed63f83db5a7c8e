#!/usr/bin/env bash
# Runs every fuzzer side by side, each for SECONDS (10 minutes in the long form; .ci/run gives
# each a minute), from an empty corpus, with inputs up to 4 KB. Each fuzzer checks properties
# of its rule beyond "no crash" (see tests/fuzz). A finding stops that fuzzer and leaves its
# crash-* file in BUILD/fuzz-results; the exit status is the number of fuzzers that failed.
#
#     bench/fuzz.sh [SECONDS] [BUILD]      (BUILD: the fuzz preset's build-fuzz by default)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
seconds=${1:-600}
build=${2:-build-fuzz}
fuzzers=(key_decoder_fuzz message_item_fuzz number_grammar_fuzz)
for fuzzer in "${fuzzers[@]}"; do
  [ -x "$build/tests/$fuzzer" ] || {
    echo "no $build/tests/$fuzzer: cmake --preset fuzz && cmake --build --preset fuzz" >&2
    exit 2
  }
done
out=$build/fuzz-results
mkdir -p "$out"
pids=()
for fuzzer in "${fuzzers[@]}"; do
  rm -rf "${out:?}/$fuzzer.corpus"
  mkdir "$out/$fuzzer.corpus"
  "$build/tests/$fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$out/$fuzzer-" "$out/$fuzzer.corpus" > "$out/$fuzzer.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!fuzzers[@]}"; do
  fuzzer=${fuzzers[$i]}
  if wait "${pids[$i]}"; then status=0; else status=$?; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$fuzzer.log")
  echo "$fuzzer: exit $status, ${runs:-?} inputs in $seconds s, corpus of" \
    "$(find "$out/$fuzzer.corpus" -type f | wc -l) inputs"
  if [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
    tail -n 30 "$out/$fuzzer.log"
  fi
  rm -rf "${out:?}/$fuzzer.corpus"
done
exit "$failed"
