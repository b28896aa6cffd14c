#!/usr/bin/env bash
# Benchmark of the FTN output beside a busy machine: the real vorlane binary
# in a sample host tree sends a random file (100 MB by default) in 400-line
# sections, against
#   uuencode FILE NAME | split -l 400
# into a directory of its own. Six commands take turns (interleaved): the
# pipeline, modes N and P with the program's own worker threads, modes N
# and P with VORLANE_WORKERS=0 (the output written without threads), and the
# pipeline made as durable as the program's output (`&& sync -f DIR`: every
# file on the disk before it ends, as exit 254 promises). They run
# first on an idle machine, then beside one busy loop per processor this
# process may run on (nproc, which honours the affinity mask); the loops are
# started before the loaded runs and ended after them. Each command's wall
# time and processor time (user + system of the command and all its
# processes) are reported as the median of the runs. At the end a table of
# ratios of the medians: each mode against the pipeline and against the same
# mode without threads, in wall time and in processor time.
#
# Usage: bench/bench_load.sh [--build DIR] [--binary FILE] [--runs N] [--size MB]
#                            [--fs LIST] [--loops N] [--quick]
#   --build DIR   the build directory (default ./build of the repository); the
#                 random files are cached in DIR/bench-ftn
#   --binary FILE another vorlane program to measure (default DIR/vorlane)
#   --runs N      timed runs of each command, idle and loaded (default 5)
#   --size MB     the size of the file (default 100)
#   --fs LIST     where to measure, comma-separated: "cwd" (the working
#                 directory's file system) and "shm" (/dev/shm); default both
#   --loops N     the busy loops of the loaded runs (default nproc)
#   --quick       3 runs of a 20 MB file (a trial in about a minute); --runs
#                 and --size given after it still count
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
invocation="bench/$(basename "$0")${*:+ $*}"
build="$here/../build"
binary=""
runs=5
size=100
fslist="cwd,shm"
nloops=$(nproc)
usage() { sed -n '/^# Usage:/,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift ;;
        --binary) binary="$2"; shift ;;
        --runs) runs="$2"; shift ;;
        --size) size="$2"; shift ;;
        --fs) fslist="$2"; shift ;;
        --loops) nloops="$2"; shift ;;
        --quick) runs=3; size=20 ;;
        *) usage ;;
    esac
    shift
done
build=$(cd "$build" && pwd)
binary=${binary:-$build/vorlane}
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
[ -x "$binary" ] || { echo "no $binary: build the vorlane target first" >&2; exit 1; }
for tool in uuencode split bc python3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

cache="$build/bench-ftn"
mkdir -p "$cache"
works=()
loops=()
stop_loops() {
    [ "${#loops[@]}" -gt 0 ] || return 0
    kill "${loops[@]}" 2>/dev/null || true
    { wait "${loops[@]}" || true; } 2>/dev/null
    loops=()
}
trap 'stop_loops; for w in "${works[@]}"; do rm -rf "$w"; done' EXIT
trap 'exit 130' INT TERM

# shellcheck source=bench/bench_common.sh
. "$here/bench_common.sh"

# One busy loop per processor, each a shell of its own that never sleeps.
start_loops() {
    local i
    for i in $(seq "$nloops"); do
        sh -c 'while :; do :; done' &
        loops+=("$!")
    done
    sleep 1
    for i in "${loops[@]}"; do
        kill -0 "$i" 2>/dev/null || { echo "a busy loop did not start" >&2; exit 1; }
    done
}

# Runs a command under bash and prints its wall time, user time and system
# time in seconds. The times are those of the command's process and of every
# process it waited for (a pipeline's both sides, all threads included).
timer_py='
import os, sys, time
t0 = time.perf_counter()
pid = os.fork()
if pid == 0:
    os.execvp("bash", ["bash", "-c", sys.argv[1]])
_, _, ru = os.wait4(pid, 0)
t1 = time.perf_counter()
print("%.6f %.6f %.6f" % (t1 - t0, ru.ru_utime, ru.ru_stime))
'
measure_once() {  # preparation, command
    bash -c "$1"
    python3 -c "$timer_py" "$2"
}

# The commands run in turns, $runs rounds. Each one's wall times are kept in
# wall_<k>, its processor times (user + system) in cpu_<k>, its user and
# system times in user_<k> and sys_<k>. Arguments: pairs of preparation and
# command.
interleave() {
    local -a preps=() cmds=()
    while [ $# -gt 0 ]; do preps+=("$1"); cmds+=("$2"); shift 2; done
    local k r e u s
    for k in "${!cmds[@]}"; do eval "wall_$k=() cpu_$k=() user_$k=() sys_$k=()"; done
    for r in $(seq "$runs"); do
        for k in "${!cmds[@]}"; do
            read -r e u s < <(measure_once "${preps[$k]}" "${cmds[$k]}")
            eval "wall_$k+=($e) user_$k+=($u) sys_$k+=($s) cpu_$k+=($(echo "$u + $s" | bc -l))"
        done
    done
}

# The medians of one phase are kept by name: <phase>_<what>_<k>, what being
# wall, cpu, user or sys.
keep_medians() {  # phase, number of commands
    local k what
    for k in $(seq 0 $(( $2 - 1 ))); do
        for what in wall cpu user sys; do
            eval "med_$1_${what}_$k=\$(median \"\${${what}_${k}[@]}\")"
        done
    done
}
med() { eval "echo \$med_$1_$2_$3"; }  # phase, what, command number

labels=("uuencode | split -l 400" "vorlane mode N" "vorlane mode P"
    "vorlane mode N, VORLANE_WORKERS=0" "vorlane mode P, VORLANE_WORKERS=0"
    "uuencode | split -l 400 && sync -f")

if [ -n "${VORLANE_WORKERS:-}" ]; then
    workers_text="VORLANE_WORKERS=$VORLANE_WORKERS from the environment"
else
    workers_text="the program's choice (VORLANE_WORKERS unset)"
fi
echo "vorlane: $binary"
echo "modes N and P: $workers_text; processors: $(nproc); busy loops when loaded: $nloops"
echo "median of $runs interleaved runs each; wall and processor (user + system) seconds"

src=$(make_random "$cache" "random${size}m.bin" "$size")
sections=$(sections_of "$src" 400)

# The figures of one file system: the five commands idle, then loaded. Adds
# the ratios of the medians to the summary (ratio_<figure> per place).
places_done=()
place_table() {  # parent directory, the place's name in the summary
    local parent=$1 copy=link
    make_tree "$parent"
    # On tmpfs the source lies there too; elsewhere the cached file is used.
    [ "$(fs_of "$parent")" = tmpfs ] && copy=copy
    add_file BIG "$src" "$copy"
    local big="$plugdir/FILES/$(basename "$src")"
    mkdir -p "$work/split"
    local w
    for w in "" "VORLANE_WORKERS=0 "; do
        eval "$(fresh "$work/netmail")"; check "$w$(plugin_cmd BIG N "$work/netmail")" "$work/netmail" '*.msg' "$sections"
        eval "$(fresh "$work/outbound")"; check "$w$(plugin_cmd BIG P "$work/outbound")" "$work/outbound" '*.pkt' "$sections"
    done
    local -a args=(
        "$(fresh "$work/split")" "$(pipeline_cmd "$big" "$work/split")"
        "$(fresh "$work/netmail")" "$(plugin_cmd BIG N "$work/netmail")"
        "$(fresh "$work/outbound")" "$(plugin_cmd BIG P "$work/outbound")"
        "$(fresh "$work/netmail")" "VORLANE_WORKERS=0 $(plugin_cmd BIG N "$work/netmail")"
        "$(fresh "$work/outbound")" "VORLANE_WORKERS=0 $(plugin_cmd BIG P "$work/outbound")"
        "$(fresh "$work/split")" "$(pipeline_cmd "$big" "$work/split") && sync -f '$work/split'")

    echo
    echo "== $size MB, 400-line sections ($sections sections), $(fs_of "$parent") at $parent"
    local load_idle load_busy
    load_idle=$(cut -d' ' -f1 /proc/loadavg)
    interleave "${args[@]}"
    keep_medians idle 6
    start_loops
    load_busy=$(cut -d' ' -f1 /proc/loadavg)
    interleave "${args[@]}"
    stop_loops
    keep_medians busy 6
    echo "load average (1 min) before the idle runs $load_idle, before the loaded runs $load_busy"
    printf '%-34s | %27s | %27s\n' "" "idle" "$nloops busy loops"
    printf '%-34s | %6s %6s %6s %6s | %6s %6s %6s %6s\n' "median seconds" \
        wall cpu user sys wall cpu user sys
    local k
    for k in 0 1 2 3 4 5; do
        printf '%-34s | %6s %6s %6s %6s | %6s %6s %6s %6s\n' "${labels[$k]}" \
            "$(med idle wall $k)" "$(med idle cpu $k)" "$(med idle user $k)" "$(med idle sys $k)" \
            "$(med busy wall $k)" "$(med busy cpu $k)" "$(med busy user $k)" "$(med busy sys $k)"
    done

    # Figures: wall and processor time of modes N and P against the pipeline
    # (command 0) and against the same mode without threads (commands 3, 4).
    local p="$2" phase what
    for phase in idle busy; do
        for what in wall cpu; do
            eval "ratio_${what}_np_${p}_$phase=\$(ratio \"\$(med $phase $what 1)\" \"\$(med $phase $what 0)\")"
            eval "ratio_${what}_pp_${p}_$phase=\$(ratio \"\$(med $phase $what 2)\" \"\$(med $phase $what 0)\")"
            eval "ratio_${what}_nn_${p}_$phase=\$(ratio \"\$(med $phase $what 1)\" \"\$(med $phase $what 3)\")"
            eval "ratio_${what}_pn_${p}_$phase=\$(ratio \"\$(med $phase $what 2)\" \"\$(med $phase $what 4)\")"
            eval "ratio_${what}_nd_${p}_$phase=\$(ratio \"\$(med $phase $what 1)\" \"\$(med $phase $what 5)\")"
            eval "ratio_${what}_pd_${p}_$phase=\$(ratio \"\$(med $phase $what 2)\" \"\$(med $phase $what 5)\")"
        done
    done
    places_done+=("$p:$(fs_of "$parent")")
    rm -rf "$work"
}

IFS=, read -ra places <<< "$fslist"
for place in "${places[@]}"; do
    case "$place" in
        cwd) place_table "$PWD" cwd ;;
        shm)
            if [ -d /dev/shm ] && [ "$(fs_of /dev/shm)" = tmpfs ]; then place_table /dev/shm shm
            else echo; echo "== no tmpfs at /dev/shm: left out"; fi ;;
        *) echo "unknown place $place (cwd or shm)" >&2; exit 2 ;;
    esac
done
[ "${#places_done[@]}" -gt 0 ] || exit 0

# The summary, a Markdown table: one figure a row, a ratio of two medians.
echo
echo "== ratios of the medians ($size MB, 400 lines, $runs runs; loaded: $nloops busy loops on $(nproc) processors)"
echo
head="| Figure |"
rule="|---|"
for pf in "${places_done[@]}"; do
    head+=" ${pf#*:} idle | ${pf#*:} loaded |"
    rule+="---|---|"
done
echo "$head measured by |"
echo "$rule---|"
figure_row() {  # what, figure, label
    local line="| $3 |" pf
    for pf in "${places_done[@]}"; do
        line+=" $(eval "echo \$ratio_$1_$2_${pf%%:*}_idle") | $(eval "echo \$ratio_$1_$2_${pf%%:*}_busy") |"
    done
    echo "$line \`$invocation\` |"
}
figure_row wall np "wall: mode N / pipeline"
figure_row wall pp "wall: mode P / pipeline"
figure_row wall nn "wall: mode N / mode N, \`VORLANE_WORKERS=0\`"
figure_row wall pn "wall: mode P / mode P, \`VORLANE_WORKERS=0\`"
figure_row wall nd "wall: mode N / pipeline && sync -f"
figure_row wall pd "wall: mode P / pipeline && sync -f"
figure_row cpu np "processor: mode N / pipeline"
figure_row cpu pp "processor: mode P / pipeline"
figure_row cpu nn "processor: mode N / mode N, \`VORLANE_WORKERS=0\`"
figure_row cpu pn "processor: mode P / mode P, \`VORLANE_WORKERS=0\`"
echo
echo "pipeline: \`uuencode FILE NAME | split -l 400\`; mode N / P: \`vorlane ENCODER BIG 400 ... N|P DIR\`"
echo "with the program's worker threads, or with VORLANE_WORKERS=0; processor = user + system"
echo "time of all the command's processes and threads (the kernel splits it into user and"
echo "system at its clock ticks: the sum is exact, the split of a short run is not)."
