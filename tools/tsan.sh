#!/usr/bin/env bash
# ThreadSanitizer: builds the program and the unit tests with g++
# -fsanitize=thread into build-tsan/, then runs every unit test and the
# end-to-end tests of the service's concurrency (parallel sends, pixel hits,
# the send limiter, the connection cap). A race reported by any process, the
# service the end-to-end tests start included, fails the run.
#   tools/tsan.sh [ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build-tsan
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DPOSTWICK_SERVICE_BASE_URL=http://api.tavomi.test >/dev/null
if ! cmake --build "$BUILD" -j2 >"$BUILD/build.log" 2>&1; then
  tail -40 "$BUILD/build.log"
  echo "TSan build failed (log $BUILD/build.log)" >&2
  exit 1
fi

# Reports go to files, one per process that has any, so that those of the
# service (whose error stream the tests read) are seen too.
reports=$PWD/$BUILD/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="log_path=$reports/race second_deadlock_stack=1"

status=0
cd "$BUILD"
if [ $# -gt 0 ]; then
  ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
else
  ctest --output-on-failure -j "$(nproc)" -E '^e2e\.' || status=$?
  ctest --output-on-failure -j "$(nproc)" \
    -R '^e2e\.test_(serve|serve_routes|send_endpoint|tracking_endpoints|webhook)$' || status=$?
fi
if compgen -G "$reports/race*" >/dev/null; then
  cat "$reports"/race*
  echo "ThreadSanitizer reported races (files in $reports)" >&2
  status=1
fi
exit "$status"
