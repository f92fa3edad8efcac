#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz and runs each for a bounded
# time, starting from its committed seeds in fuzz/corpus/NAME.
#   scripts/fuzz.sh [SECONDS]     seconds per target, 60 unless given
# Fails on the first target that crashes, breaks a check, hangs or runs
# out of memory; the input that did it is left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case $seconds in '' | *[!0-9]*) echo "fuzz.sh: seconds must be a whole number, not '$seconds'" >&2; exit 2 ;; esac

scripts/install-deps.sh test  # clang and its libFuzzer runtime
build="build-fuzz"
targets=(fuzz_args fuzz_seconds fuzz_resample fuzz_png)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVALE_FUZZ=ON -DKORVALE_TESTS=OFF -DKORVALE_BENCH=OFF >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]}"

mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  seeds=fuzz/corpus/${target#fuzz_}
  # New inputs go to a working corpus, so the committed seeds stay as they are.
  work=$build/corpus/${target#fuzz_}
  mkdir -p "$work"
  echo "fuzzing $target for $seconds s"
  start=$(date +%s)
  # One process at a time; -timeout catches a hang, -rss_limit_mb a runaway.
  "$build/fuzz/$target" "$work" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" 2>"$build/$target.log" || {
    tail -n 40 "$build/$target.log" >&2
    echo "fuzz.sh: $target failed; the input is in $build/artifacts/" >&2
    exit 1
  }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
  echo "  $target: ${runs:-?} runs in $(($(date +%s) - start)) s, no failure"
done
