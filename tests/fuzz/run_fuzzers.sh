#!/usr/bin/env bash
# Builds the libFuzzer targets into BUILD (default build-fuzz/): the main project with clang and
# TERVALO_FUZZ. Then for each target it runs the corpus' inputs once (seeds and the regression
# inputs of earlier crashes) and fuzzes it for TERVALO_FUZZ_SECONDS (default 30). A crash, leak or sanitizer report fails the run; the
# input that caused it is left in BUILD/artifacts/ to be added to tests/fuzz/corpus/<target>/.
#   tests/fuzz/run_fuzzers.sh [BUILD] [TARGET ...]     e.g. tests/fuzz/run_fuzzers.sh build-fuzz json
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-fuzz}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(profile_reader server_file json archive_name statement_guard archive_reader archive_manifest folder_state dump_row_counter)
seconds=${TERVALO_FUZZ_SECONDS:-30}

# A folder configured by the fuzz targets' former project of their own is made afresh.
if grep -qs '^CMAKE_HOME_DIRECTORY:INTERNAL=.*/tests/fuzz$' "$build/CMakeCache.txt"; then rm -rf "$build"; fi
# The main project, instrumented for libFuzzer; only the fuzz targets (and what they link) are built.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DTERVALO_FUZZ=ON -DTERVALO_WERROR=ON > /dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/logs" "$build/artifacts"
# Inputs up to 16 KiB cover every file these readers meet; 2 GiB per process leaves room on a
# small machine, and 10 seconds for one input is far beyond any of them.
default_limits=(-max_len=16384 -rss_limit_mb=2048 -timeout=10)
# The SQL reader must stay linear on any input: 256 KiB in 5 seconds fails any quadratic path
# (a long forged DELIMITER, a long word, a long string).
statement_guard_limits=(-max_len=262144 -rss_limit_mb=2048 -timeout=5)
# So must the quick row counter that hands lines over to it; it reads the same dumps, so it starts
# from the reader's seeds as well as its own.
dump_row_counter_limits=("${statement_guard_limits[@]}")
dump_row_counter_more_seeds=(tests/fuzz/corpus/statement_guard)
# Reports abort, so the fuzzer keeps the input; symbolized stacks name the reader at fault.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target per core at a time; each prints its verdict when it ends (a failure with the end of
# its log), and the run fails when any of them failed.
fuzz_one() {
  local t=$1 fuzzer="$build/tests/fuzz/fuzz_$1" log="$build/logs/$1.log" work="$build/corpus/$1"
  local seeds=("tests/fuzz/corpus/$t") inputs=() limits=()
  local more_seeds_name="${t}_more_seeds[@]" limits_name="${t}_limits[@]"
  if declare -p "${t}_more_seeds" > /dev/null 2>&1; then seeds+=("${!more_seeds_name}"); fi
  for d in "${seeds[@]}"; do inputs+=("$d"/*); done
  if declare -p "${t}_limits" > /dev/null 2>&1; then limits=("${!limits_name}"); else limits=("${default_limits[@]}"); fi
  mkdir -p "$work"  # what the fuzzer learns stays in the build folder
  if "$fuzzer" "${limits[@]}" "${inputs[@]}" > "$log" 2>&1 &&
     "$fuzzer" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$t-" "$work" "${seeds[@]}" >> "$log" 2>&1; then
    echo "fuzz $t: passed, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs"
  else
    echo "fuzz $t: FAILED; the end of its log:"
    tail -n 40 "$log"
    return 1
  fi
}

jobs=$(nproc 2>/dev/null || echo 2)
echo "fuzz: ${#targets[@]} targets, $jobs at a time, each its corpus then ${seconds} s of fuzzing (logs: $build/logs/)"
failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=$((failed + 1))
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=$((failed + 1))
  running=$((running - 1))
done
echo "$((${#targets[@]} - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
