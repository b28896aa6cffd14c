#!/usr/bin/env bash
# Benchmark of the FTN output: the real vorlane binary in a sample host tree
# sends a random file (100 MB by default) in 400-line sections as stored
# messages (mode N) and as packets (mode P), against
#   uuencode FILE NAME | split -l 400
# into a directory of its own. The three commands take turns (interleaved), and
# each is reported as the median of the runs, with the ratio to the pipeline.
# This is done on the file system of the working directory and on tmpfs
# (/dev/shm), the source file lying on the same file system as the output.
# Then, on the working directory's file system: mode N into a netmail
# directory that already holds the messages 1 to 5000 (lastread 1), and both
# modes on a 10 MB file, to show how the time grows with the number of
# sections.
#
# Usage: bench/bench_ftn.sh [--build DIR] [--binary FILE] [--runs N] [--size MB]
#                           [--fs LIST] [--workers] [--rss] [--quick N] [--no-main]
#   --build DIR   the build directory (default ./build of the repository); the
#                 random files are cached in DIR/bench-ftn
#   --binary FILE another vorlane program to measure (default DIR/vorlane)
#   --runs N      timed runs of each command (default 5)
#   --size MB     the size of the big file (default 100)
#   --fs LIST     where to measure, comma-separated: "cwd" (the working
#                 directory's file system) and "shm" (/dev/shm); default both
#   --workers     also modes N and P with VORLANE_WORKERS=0, 1, 2 and 4
#   --rss         peak resident set size (/usr/bin/time -v) of modes N and P for
#                 a 300 MB and a 1 MB file, in 400-line sections and as one
#                 section (lines argument 0)
#   --quick N     the time of N back-to-back runs of a tiny file in mode N (the
#                 cost of starting a run, its lock included)
#   --no-main     leave out the main tables (for --rss or --quick alone)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build"
binary=""
runs=5
size=100
fslist="cwd,shm"
sweep=0
rss=0
quick=0
main=1
usage() { sed -n '/^# Usage:/,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift ;;
        --binary) binary="$2"; shift ;;
        --runs) runs="$2"; shift ;;
        --size) size="$2"; shift ;;
        --fs) fslist="$2"; shift ;;
        --workers) sweep=1 ;;
        --rss) rss=1 ;;
        --quick) quick="$2"; shift ;;
        --no-main) main=0 ;;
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
[ "$rss" = 0 ] || [ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (needed for --rss)" >&2; exit 1; }

cache="$build/bench-ftn"
mkdir -p "$cache"
works=()
trap 'for w in "${works[@]}"; do rm -rf "$w"; done' EXIT

# shellcheck source=bench/bench_common.sh
. "$here/bench_common.sh"

# The worker threads a run uses: the program's own choice is the machine's
# cores, at most 4, unless VORLANE_WORKERS says otherwise.
cores=$(nproc)
default_workers=$(( cores < 4 ? cores : 4 ))
if [ -n "${VORLANE_WORKERS:-}" ]; then
    workers_text="$VORLANE_WORKERS (VORLANE_WORKERS)"
else
    workers_text="$default_workers (the program's choice: $cores cores, at most 4)"
fi

# Wall time of one command after its preparation (not timed), in seconds.
time_once() {  # preparation, command
    local t0 t1
    bash -c "$1"
    t0=$(date +%s.%N)
    bash -c "$2" || true
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l
}

# The commands of a table run in turns, $runs rounds; each one's times are
# kept in times_<k>. Arguments: pairs of preparation and command.
interleave() {
    local -a preps=() cmds=()
    while [ $# -gt 0 ]; do preps+=("$1"); cmds+=("$2"); shift 2; done
    local k r
    for k in "${!cmds[@]}"; do eval "times_$k=()"; done
    for r in $(seq "$runs"); do
        for k in "${!cmds[@]}"; do
            eval "times_$k+=($(time_once "${preps[$k]}" "${cmds[$k]}"))"
        done
    done
}
row() {  # label, times...
    local label=$1
    shift
    printf '%-46s %8s %8s' "$label" "$(median "$@")" "$(minimum "$@")"
}

echo "vorlane: $binary"
echo "workers: $workers_text"
echo "median of $runs interleaved runs each"

src=$(make_random "$cache" "random${size}m.bin" "$size")
src10=$(make_random "$cache" random10m.bin 10)
sections=$(sections_of "$src" 400)

# The main table on one file system: the pipeline and both modes.
main_table() {  # parent directory
    local parent=$1 copy=link
    make_tree "$parent"
    # On tmpfs the source lies there too; elsewhere the cached file is used.
    [ "$(fs_of "$parent")" = tmpfs ] && copy=copy
    add_file BIG "$src" "$copy"
    local big="$plugdir/FILES/$(basename "$src")"
    mkdir -p "$work/split"
    eval "$(fresh "$work/netmail")"; check "$(plugin_cmd BIG N "$work/netmail")" "$work/netmail" '*.msg' "$sections"
    eval "$(fresh "$work/outbound")"; check "$(plugin_cmd BIG P "$work/outbound")" "$work/outbound" '*.pkt' "$sections"

    echo
    echo "== $size MB, 400-line sections ($sections sections), $(fs_of "$parent") at $parent"
    printf '%-46s %8s %8s  %s\n' "" "median s" "min s" "median / pipeline (target <= 0.50)"
    interleave "$(fresh "$work/split")" "$(pipeline_cmd "$big" "$work/split")" \
        "$(fresh "$work/netmail")" "$(plugin_cmd BIG N "$work/netmail")" \
        "$(fresh "$work/outbound")" "$(plugin_cmd BIG P "$work/outbound")"
    local t_pipe
    t_pipe=$(median "${times_0[@]}")
    row "uuencode | split -l 400" "${times_0[@]}"; echo
    row "vorlane mode N" "${times_1[@]}"; echo "  $(ratio "$(median "${times_1[@]}")" "$t_pipe")"
    row "vorlane mode P" "${times_2[@]}"; echo "  $(ratio "$(median "${times_2[@]}")" "$t_pipe")"

    if [ "$sweep" = 1 ]; then
        local w args=()
        for w in 0 1 2 4; do
            args+=("$(fresh "$work/netmail")" "VORLANE_WORKERS=$w $(plugin_cmd BIG N "$work/netmail")")
            args+=("$(fresh "$work/outbound")" "VORLANE_WORKERS=$w $(plugin_cmd BIG P "$work/outbound")")
        done
        interleave "${args[@]}"
        local k=0
        for w in 0 1 2 4; do
            eval "local -a tn=(\"\${times_$k[@]}\") tp=(\"\${times_$((k + 1))[@]}\")"
            row "vorlane mode N, VORLANE_WORKERS=$w" "${tn[@]}"; echo "  $(ratio "$(median "${tn[@]}")" "$t_pipe")"
            row "vorlane mode P, VORLANE_WORKERS=$w" "${tp[@]}"; echo "  $(ratio "$(median "${tp[@]}")" "$t_pipe")"
            k=$((k + 2))
        done
    fi
}

# More rows on the working directory's file system: a netmail directory that
# is full already, and the growth from 10 MB to the big file.
more_table() {
    make_tree "$PWD"
    add_file BIG "$src" link
    add_file SMALL10 "$src10" link
    # The netmail directory with 5000 messages and lastread 1, copied anew (as
    # hard links) before every run.
    local full="$work/full-template"
    mkdir -p "$full"
    python3 - "$full" <<'PY'
import os, sys
d = sys.argv[1]
body = b"\0" * 190 + b"old message\r\0"
for n in range(1, 5001):
    with open(os.path.join(d, "%d.msg" % n), "wb") as f:
        f.write(body)
with open(os.path.join(d, "lastread"), "wb") as f:
    f.write((1).to_bytes(2, "little"))
PY
    rm -rf "$work/fullnet" && cp -al "$full" "$work/fullnet"
    check "$(plugin_cmd BIG N "$work/fullnet")" "$work/fullnet" '*.msg' $(( sections + 5000 ))
    [ -f "$work/fullnet/$(( 5000 + sections )).msg" ] || { echo "the new messages do not follow 5000" >&2; exit 1; }

    echo
    echo "== more, $(fs_of "$PWD") at $PWD"
    printf '%-46s %8s %8s\n' "" "median s" "min s"
    interleave "rm -rf '$work/fullnet' && cp -al '$full' '$work/fullnet'" "$(plugin_cmd BIG N "$work/fullnet")" \
        "$(fresh "$work/netmail")" "$(plugin_cmd BIG N "$work/netmail")" \
        "$(fresh "$work/netmail")" "$(plugin_cmd SMALL10 N "$work/netmail")" \
        "$(fresh "$work/outbound")" "$(plugin_cmd BIG P "$work/outbound")" \
        "$(fresh "$work/outbound")" "$(plugin_cmd SMALL10 P "$work/outbound")"
    row "vorlane mode N, 5000 messages there already" "${times_0[@]}"
    echo "  / empty directory: $(ratio "$(median "${times_0[@]}")" "$(median "${times_1[@]}")")"
    row "vorlane mode N, 10 MB" "${times_2[@]}"
    echo "  $size MB / 10 MB: $(ratio "$(median "${times_1[@]}")" "$(median "${times_2[@]}")") (linear: about $(( size / 10 )))"
    row "vorlane mode P, 10 MB" "${times_4[@]}"
    echo "  $size MB / 10 MB: $(ratio "$(median "${times_3[@]}")" "$(median "${times_4[@]}")") (linear: about $(( size / 10 )))"
}

# Peak resident set size of one run, in kilobytes.
peak_rss() {  # command
    { /usr/bin/time -v bash -c "exec $1" 2>&1 >/dev/null || true; } |
        awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}
rss_table() {
    make_tree "$PWD"
    local s300 s1
    s300=$(make_random "$cache" random300m.bin 300)
    s1=$(make_random "$cache" random1m.bin 1)
    add_file BIG300 "$s300" link
    add_file SMALL1 "$s1" link
    echo
    echo "== peak resident set size (kB), $(fs_of "$PWD") at $PWD"
    printf '%-34s %12s %12s\n' "" "300 MB" "1 MB"
    local mode lines name
    for mode in N P; do
        for lines in 400 0; do
            local kb=()
            for name in BIG300 SMALL1; do
                eval "$(fresh "$work/out")"
                kb+=("$(peak_rss "$(plugin_cmd "$name" "$mode" "$work/out" "$lines")")")
            done
            name="400-line sections"
            [ "$lines" = 0 ] && name="one section"
            printf '%-34s %12s %12s\n' "vorlane mode $mode, $name" "${kb[0]}" "${kb[1]}"
        done
    done
    rm -rf "$work/out"
}

# Back-to-back runs of a tiny file: what a run costs apart from the encoding.
quick_table() {
    make_tree "$PWD"
    head -c 1000 /dev/urandom > "$work/tiny.bin"
    add_file TINY "$work/tiny.bin" copy
    local cmd t k
    cmd="for i in \$(seq $quick); do $(plugin_cmd TINY N "$work/quick") || [ \$? = 254 ]; done"
    local -a t_all=()
    for k in $(seq "$runs"); do
        t=$(time_once "$(fresh "$work/quick")" "$cmd")
        [ "$(find "$work/quick" -name '*.msg' | wc -l)" = "$quick" ] || { echo "the quick runs did not deliver" >&2; exit 1; }
        t_all+=("$t")
    done
    echo
    echo "== $quick back-to-back runs of a 1000-byte file, mode N, $(fs_of "$PWD") at $PWD"
    printf '%-46s %8s %8s  %s\n' "" "median s" "min s" "per run (median), ms"
    row "$quick runs" "${t_all[@]}"
    printf '  %.2f\n' "$(echo "$(median "${t_all[@]}") * 1000 / $quick" | bc -l)"
}

if [ "$main" = 1 ]; then
    IFS=, read -ra places <<< "$fslist"
    for place in "${places[@]}"; do
        case "$place" in
            cwd) main_table "$PWD" ;;
            shm)
                if [ -d /dev/shm ] && [ "$(fs_of /dev/shm)" = tmpfs ]; then main_table /dev/shm
                else echo; echo "== no tmpfs at /dev/shm: left out"; fi ;;
            *) echo "unknown place $place (cwd or shm)" >&2; exit 2 ;;
        esac
    done
    more_table
fi
[ "$rss" = 0 ] || rss_table
[ "$quick" = 0 ] || quick_table
