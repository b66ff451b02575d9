#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan, UBSan) into build-fuzz/
# and runs each for SECONDS (default 60) from its seed corpus, with a fixed seed
# and a fresh working corpus, so that a run can be repeated.
#   tools/fuzz.sh [SECONDS] [TARGET...]     (TARGET: e.g. parse_size_fuzz)
#   tools/fuzz.sh --test                    the test command's short pass
# The short pass gives each target a fixed number of inputs instead of a time
# (4 to 11 s each on an idle 2-core machine, 20 to 30 s under load): with the
# fixed seed a faster machine does the same search, not a longer one that
# finds what this one never tried.
# A crash leaves its input in build-fuzz/crashes/<target>/ and fails the run;
# replay it with build-fuzz/fuzz/<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A TEST_RUNS=(
  [file_patterns_fuzz]=150000 [header_encoding_fuzz]=50000 [parse_size_fuzz]=150000
  [records_json_fuzz]=8000 [request_checks_fuzz]=80000 [send_form_fuzz]=12000
  [smtp_reply_fuzz]=40000 [template_engine_fuzz]=120000 [address_fuzz]=100000
  [bounce_report_fuzz]=40000 [submitted_message_fuzz]=60000)

if [ "${1:-}" = --test ]; then
  TEST_PASS=1
  SECONDS_EACH=600 # only a bound for a very slow machine
  shift
else
  TEST_PASS=0
  SECONDS_EACH=${1:-60}
  [ $# -gt 0 ] && shift
fi
case "$SECONDS_EACH" in
  '' | *[!0-9]*) echo "usage: tools/fuzz.sh [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac

# Debian 12's clang-16 (`./dev fuzz` installs it, with llvm-16 to symbolize
# crash reports): the first clang there whose libFuzzer compiles the C++23
# library (see fuzz/CMakeLists.txt).
BUILD=build-fuzz
CC=clang-16 CXX=clang++-16 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DPOSTWICK_SANITIZE=ON -DPOSTWICK_TESTS=OFF -DPOSTWICK_FUZZ=ON >/dev/null
if ! cmake --build "$BUILD" -j2 -t fuzzers >"$BUILD/build.log" 2>&1; then
  tail -40 "$BUILD/build.log"
  echo "fuzz build failed (log $BUILD/build.log)" >&2
  exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
export UBSAN_OPTIONS=print_stacktrace=1

# One target: fresh working corpus, the seeds (and dictionary, if any) from
# fuzz/corpus/<target>/ and fuzz/<target>.dict.
run_one() {
  local target=$1 seconds=$2 build=$3 runs=$4
  local work=$build/corpus/$target crashes=$build/crashes/$target log=$build/logs/$target.log
  rm -rf "$work"
  mkdir -p "$work" "$crashes" "$(dirname "$log")"
  local options=(-seed=1 -max_total_time="$seconds" -timeout=10 -max_len=8192
    -rss_limit_mb=2048 -print_funcs=0 -print_final_stats=1 -artifact_prefix="$crashes/")
  [ "$runs" -gt 0 ] && options+=(-runs="$runs")
  [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
  local seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  if "$build/fuzz/$target" "${options[@]}" "$work" "${seeds[@]}" >"$log" 2>&1; then
    echo "fuzz $target: ok, $(grep -o 'Done [0-9]* runs in [0-9]*' "$log" | sed 's/Done //')s"
  else
    echo "fuzz $target: FAILED (log $log, input in $crashes/)"
    sed -n '/^==[0-9]*==\(ERROR\| ERROR\)\|^[^ ]*runtime error/,$p' "$log" | head -40
    return 1
  fi
}
export -f run_one

# The targets share the machine's cores, each one at a time.
for target in "${targets[@]}"; do
  runs=0
  if [ "$TEST_PASS" = 1 ]; then
    runs=${TEST_RUNS[$target]:-}
    [ -n "$runs" ] || { echo "fuzz.sh: $target has no test budget in TEST_RUNS" >&2; exit 2; }
  fi
  echo "$target $runs"
done | xargs -P "$(nproc)" -L1 bash -c 'run_one "$3" "$1" "$2" "$4"' _ "$SECONDS_EACH" "$BUILD"
