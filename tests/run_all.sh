#!/usr/bin/env bash
# Builds both programs and passes every test: the normal build, a clang build
# that checks the locks' annotations, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests with worker
# threads under ThreadSanitizer, then a short run of every fuzz target when
# clang's libFuzzer is there.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# The locks' annotations checked by clang (-Wthread-safety as errors): the
# program, which holds every library, and the output stage's tests; built
# only, for the suite has run above.
if command -v clang++ >/dev/null; then
  cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DVORLANE_THREAD_SAFETY=ON >/dev/null
  cmake --build build-clang -j"$jobs" --target vorlane ftn_tests
fi

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

# The output stage's worker threads under ThreadSanitizer: the tests that run
# the stage with workers, in-process and through the real program, and its
# threads' faults and stop signals in a child program.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  -R 'OutputStage|FtnStageThread|FtnInterop|PluginStreamInterop|Crowds|Clocks|Cases|Killed|Examples|FtnSerial|ThreadedStage|WorkerCounts|SweepPlugin.*Workers4|PowerCutPlugin.*WithWorkers|PlatformFake|PlatformUnnamed|PlatformWriteAt'

if [ -x tests/fuzz/run_fuzz.sh ]; then
  tests/fuzz/run_fuzz.sh "${FUZZ_SECONDS:-6}"
fi
