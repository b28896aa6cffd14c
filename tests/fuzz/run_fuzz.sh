#!/usr/bin/env bash
# Runs every fuzz target for SECONDS seconds (default 7: about a minute in
# all) on a copy of its corpus from tests/fuzz/corpus, so the repository's
# corpus does not grow. Builds the clang fuzz build in build-fuzz when needed.
# Without clang or libFuzzer it prints a note and passes. Fails on any finding
# (a crash, a failed check, a sanitizer report, a timeout of 5 s, a leak or
# running out of memory) but the failed checks listed in known_findings.txt,
# which are counted and let the target go on; the inputs of new findings are
# kept in build-fuzz/fuzz-findings/<target>/.
#
#   tests/fuzz/run_fuzz.sh [SECONDS]
#   FUZZ_PARALLEL=7 tests/fuzz/run_fuzz.sh 300   # several targets at a time
#   FUZZ_TARGETS="fuzz_macros" tests/fuzz/run_fuzz.sh 30
set -uo pipefail

seconds=${1:-7}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
parallel=${FUZZ_PARALLEL:-1}
all_targets="fuzz_command_line fuzz_address fuzz_settings fuzz_file_list fuzz_macros fuzz_text_file fuzz_cfg_convert fuzz_netmail_reader fuzz_section_reader"
read -r -a targets <<<"${FUZZ_TARGETS:-$all_targets}"

note() { echo "run_fuzz.sh: $*"; }

if ! command -v clang >/dev/null 2>&1 || ! command -v clang++ >/dev/null 2>&1; then
  note "clang is not installed; the fuzz targets are skipped"
  exit 0
fi
if ! grep -q 'VORLANE_FUZZ' "$root/CMakeLists.txt"; then
  note "the build has no VORLANE_FUZZ option yet; the fuzz targets are skipped"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-fuzz-run.XXXXXX") || exit 1
# The targets' scratch files: in memory when /dev/shm is there, since the
# converter target forces its file to the disk on every run.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/vorlane-fuzz-run.XXXXXX) || exit 1
else
  scratch=$work/scratch
  mkdir -p "$scratch"
fi
trap 'rm -rf "$work" "$scratch"' EXIT

if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
  clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o "$work/probe" >/dev/null 2>&1; then
  note "clang cannot link libFuzzer (libclang-rt-*-dev missing?); the fuzz targets are skipped"
  exit 0
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  if ! CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVORLANE_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1; then
    cat "$work/configure.log"
    note "configuring $build failed"
    exit 1
  fi
fi
if ! cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log"
  note "building the fuzz targets failed"
  exit 1
fi

# The known texts for a target, one a line.
known_texts() {
  grep -v '^#' "$here/known_findings.txt" 2>/dev/null | awk -F'\t' -v t="$1" '$1 == t && NF > 1 { print $2 }'
}

max_len() {
  case $1 in
    fuzz_cfg_convert) echo 7100 ;;
    *) echo 4096 ;;
  esac
}

# Runs one target; its summary goes to $work/<target>/result, its status to
# $work/<target>/status (0 passed, 1 failed).
run_target() {
  local t=$1 dir=$work/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp "$here/corpus/$t/"* "$dir/corpus/" 2>/dev/null
  # A check that fails with a known text is counted by the target itself,
  # which then goes on fuzzing.
  local known
  known=$(known_texts "$t")
  local rc=0
  (cd "$dir" && TMPDIR=$scratch VORLANE_FUZZ_KNOWN=$known "$build/$t" "$dir/corpus" \
    -max_total_time="$seconds" -timeout=5 -max_len="$(max_len "$t")" \
    -artifact_prefix="$dir/artifacts/" -print_final_stats=1 >"$dir/log" 2>&1) || rc=$?

  local runs seen
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/log" | tail -n 1 | grep -o '[0-9]*$')
  seen=$(grep -o 'known findings seen: [0-9]*' "$dir/log" | tail -n 1 | grep -o '[0-9]*$')
  local status=0 a
  : >"$dir/new"
  if [ $rc -ne 0 ]; then
    status=1
    for a in "$dir/artifacts"/*; do
      [ -e "$a" ] || continue
      mkdir -p "$build/fuzz-findings/$t"
      cp "$a" "$build/fuzz-findings/$t/"
      echo "  input: $build/fuzz-findings/$t/$(basename "$a")" >>"$dir/new"
    done
    grep -m 1 -E 'fuzz check failed|fuzz target cannot go on|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error|ALARM|out-of-memory|ERROR: libFuzzer' \
      "$dir/log" | sed 's/^/  /' >>"$dir/new"
    echo "  (exit code $rc; the end of the log:)" >>"$dir/new"
    tail -n 25 "$dir/log" | sed 's/^/    /' >>"$dir/new"
  fi
  {
    printf '%-18s %10s runs, %s' "$t" "${runs:-?}" "$([ $status = 0 ] && echo 'no new findings' || echo 'NEW FINDING')"
    [ -n "$known" ] && printf ', known findings seen %s times' "${seen:-0}"
    echo
    cat "$dir/new"
  } >"$dir/result"
  echo $status >"$dir/status"
}

running=0
for t in "${targets[@]}"; do
  if [ ! -x "$build/$t" ] || [ ! -d "$here/corpus/$t" ]; then
    note "no target or corpus for $t"
    exit 1
  fi
  run_target "$t" &
  running=$((running + 1))
  if [ $running -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
for t in "${targets[@]}"; do
  cat "$work/$t/result"
  [ "$(cat "$work/$t/status" 2>/dev/null)" = 0 ] || failed=1
done
if [ $failed -ne 0 ]; then
  note "new findings; their inputs are in $build/fuzz-findings"
  exit 1
fi
note "no new findings (${seconds} s per target)"
