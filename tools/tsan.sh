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
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DPOSTWICK_TEST_HOOKS=ON \
  -DPOSTWICK_SERVICE_BASE_URL=http://api.tavomi.test -DPOSTWICK_RELAY_TOKEN=test-relay-token >/dev/null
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
# The HTTP library is a prebuilt shared library: TSan sees its memory accesses
# through the interceptors but not its synchronization, so what it reports
# from inside it is left out (tools/tsan.supp). Races in our code still show.
export TSAN_OPTIONS="log_path=$reports/race second_deadlock_stack=1 suppressions=$PWD/tools/tsan.supp"

status=0
cd "$BUILD"
if [ $# -gt 0 ]; then
  ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
else
  ctest --output-on-failure -j "$(nproc)" -E '^e2e\.' || status=$?
  # The service's end-to-end tests, less the two that move tens of MiB
  # (size limits, no concurrency), which outlast their time limits under TSan.
  (cd ../tests && POSTWICK_BIN=$reports/../postwick POSTWICK_BUILD_DIR=$reports/.. \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider test_serve.py test_serve_routes.py \
    test_send_endpoint.py test_tracking_endpoints.py test_webhook.py test_batch_endpoints.py \
    -k 'not 35_mib and not test_upload_count_limit') || status=$?
fi
if compgen -G "$reports/race*" >/dev/null; then
  cat "$reports"/race*
  echo "ThreadSanitizer reported races (files in $reports)" >&2
  status=1
fi
exit "$status"
