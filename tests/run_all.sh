#!/usr/bin/env bash
# Builds the four programs and passes every test: the normal build, a clang build
# that checks the locks' annotations, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests with worker
# threads under ThreadSanitizer, then a short run of every fuzz target when
# clang's libFuzzer is there. Every stage runs whatever the one before it
# did; the end lists each stage, passed or failed with the tests that
# failed, and the exit code is 1 when any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
summary=()
failed=0

# stage NAME BUILD-DIR COMMAND...: runs the command and records its result;
# for a stage that ran ctest in BUILD-DIR, the names of the tests that failed.
stage() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name"
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  if "$@"; then
    summary+=("passed  $name")
    return
  fi
  failed=1
  summary+=("FAILED  $name")
  if [ -s "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
    while IFS= read -r test; do
      summary+=("          ${test%%  # GetParam*}")
    done < <(cut -d: -f2- "$dir/Testing/Temporary/LastTestsFailed.log")
  fi
}

normal() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build -j"$jobs" &&
    ctest --test-dir build --output-on-failure -j"$jobs"
}

# The locks' annotations checked by clang (-Wthread-safety as errors): the
# program, which holds every library, and the output stage's tests; built
# only, for the suite runs in the other builds.
thread_safety() {
  cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DVORLANE_THREAD_SAFETY=ON >/dev/null &&
    cmake --build build-clang -j"$jobs" --target vorlane ftn_tests
}

sanitizers() {
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=ON >/dev/null &&
    cmake --build build-sanitize -j"$jobs" &&
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
}

# The output stage's worker threads: the tests that run the stage with
# workers, in-process and through the real program, and its threads' faults
# and stop signals in a child program.
thread_sanitizer() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_TSAN=ON >/dev/null &&
    cmake --build build-tsan -j"$jobs" &&
    TSAN_OPTIONS=halt_on_error=1 \
      ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
      -R 'OutputStage|FtnStageThread|FtnInterop|PluginStreamInterop|Crowds|Clocks|Cases|Killed|Examples|FtnSerial|ThreadedStage|WorkerCounts|SweepPlugin.*Workers4|PowerCutPlugin.*WithWorkers|PlatformFake|PlatformUnnamed|PlatformWriteAt'
}

stage "build and tests" build normal
if command -v clang++ >/dev/null; then
  stage "clang thread-safety build" build-clang thread_safety
else
  summary+=("skipped clang thread-safety build: clang++ is not installed")
fi
stage "AddressSanitizer and UndefinedBehaviorSanitizer build and tests" build-sanitize sanitizers
stage "ThreadSanitizer build and tests" build-tsan thread_sanitizer
if [ -x tests/fuzz/run_fuzz.sh ]; then
  stage "fuzz targets" build-fuzz tests/fuzz/run_fuzz.sh "${FUZZ_SECONDS:-6}"
fi

echo "=== run_all.sh: every stage"
printf '  %s\n' "${summary[@]}"
exit "$failed"
