#!/usr/bin/env bash
# Benchmark of the FTN output: the real vorlane binary in a sample host tree
# sends a 100 MB random file in 400-line sections as stored messages (mode N)
# and as packets (mode P), against
#   uuencode FILE NAME | split -l 400
# into a directory of its own, all in one run, with the ratios. Then mode N
# into a netmail directory that already holds the messages 1 to 5000 (lastread
# 1), and both modes on a 10 MB file, to show how the time grows with the
# number of sections.
#
# Usage: bench/bench_ftn.sh [--build DIR] [--runs N]
#   DIR defaults to ./build of the repository; the random files are cached in
#   DIR/bench-ftn. N is the number of timed runs of each command (default 3).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build"
runs=3
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift ;;
        --runs) runs="$2"; shift ;;
        *) echo "usage: $0 [--build DIR] [--runs N]" >&2; exit 2 ;;
    esac
    shift
done
build=$(cd "$build" && pwd)
binary="$build/vorlane"
[ -x "$binary" ] || { echo "no $binary: build the vorlane target first" >&2; exit 1; }
for tool in uuencode split bc python3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

cache="$build/bench-ftn"
work=$(mktemp -d /tmp/bench-ftn.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$cache"

# shellcheck source=bench/bench_common.sh
. "$here/bench_common.sh"

# The host tree: HOST/PLUGINS/ENCODER holding the program (the host's
# directory lies two levels above it), its file list and the files folder.
host="$work/HOST"
plugdir="$host/PLUGINS/ENCODER"
mkdir -p "$plugdir/FILES"
cp "$binary" "$plugdir/vorlane"
printf 'ORIGIN Bench Station\r\nPASW secret\r\n' > "$plugdir/vorlane.cfg"
src100=$(make_random "$cache" random100m.bin 100)
src10=$(make_random "$cache" random10m.bin 10)
ln -sf "$src100" "$plugdir/FILES/big100.bin"
ln -sf "$src10" "$plugdir/FILES/small10.bin"
printf 'BIG100 big100.bin\r\nSMALL10 small10.bin\r\n' > "$plugdir/files.lst"

# Paths reach the program in DOS form: backslashes, no drive (the root).
dospath() { echo "$1" | tr / '\\'; }
plugin_cmd() {  # request, mode, output directory
    echo "'$plugdir/vorlane' ENCODER $1 400 File_Robot 2:5020/1 Some_User 2:5020/2 $2 '$(dospath "$3")' >/dev/null"
}
pipeline_cmd() {
    echo "uuencode '$src100' big100.bin | split -l 400 - '$work/split/part'"
}
fresh() { echo "rm -rf '$1' && mkdir -p '$1'"; }

# The netmail directory with 5000 messages and lastread 1, copied anew (as
# hard links) before every run.
full="$work/full-template"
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

# One run of each first, checked: exit code 254 and one file per section.
sections=$(( ( ($(stat -c %s "$src100") + 44) / 45 + 399) / 400 ))
check() {  # command, directory, pattern, expected count
    local rc=0
    bash -c "$1" || rc=$?
    [ "$rc" = 254 ] || { echo "vorlane ended with $rc" >&2; exit 1; }
    local n
    n=$(find "$2" -maxdepth 1 -name "$3" | wc -l)
    [ "$n" = "$4" ] || { echo "$2 holds $n files $3, expected $4" >&2; exit 1; }
}
eval "$(fresh "$work/netmail")"; check "$(plugin_cmd BIG100 N "$work/netmail")" "$work/netmail" '*.msg' "$sections"
eval "$(fresh "$work/outbound")"; check "$(plugin_cmd BIG100 P "$work/outbound")" "$work/outbound" '*.pkt' "$sections"
rm -rf "$work/fullnet" && cp -al "$full" "$work/fullnet"
check "$(plugin_cmd BIG100 N "$work/fullnet")" "$work/fullnet" '*.msg' $(( sections + 5000 ))
[ -f "$work/fullnet/$(( 5000 + sections )).msg" ] || { echo "the new messages do not follow 5000" >&2; exit 1; }
echo "checked: $sections sections a run; no temporary names left: $(find "$work/netmail" "$work/outbound" "$work/fullnet" -name '*.$$$' | wc -l)"

# Best wall time of $runs runs, each after its preparation (not timed).
best_time() {  # preparation, command
    local best="" t0 t1 t
    for _ in $(seq "$runs"); do
        bash -c "$1"
        t0=$(date +%s.%N)
        bash -c "$2" || true
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    printf '%.3f\n' "$best"
}

echo "== 100 MB, 400-line sections ($sections sections), best of $runs"
t_pipe=$(best_time "$(fresh "$work/split")" "$(pipeline_cmd)")
t_n=$(best_time "$(fresh "$work/netmail")" "$(plugin_cmd BIG100 N "$work/netmail")")
t_p=$(best_time "$(fresh "$work/outbound")" "$(plugin_cmd BIG100 P "$work/outbound")")
t_full=$(best_time "rm -rf '$work/fullnet' && cp -al '$full' '$work/fullnet'" "$(plugin_cmd BIG100 N "$work/fullnet")")
t_n10=$(best_time "$(fresh "$work/netmail")" "$(plugin_cmd SMALL10 N "$work/netmail")")
t_p10=$(best_time "$(fresh "$work/outbound")" "$(plugin_cmd SMALL10 P "$work/outbound")")

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
printf '%-44s %8s s\n' "uuencode | split -l 400" "$t_pipe"
printf '%-44s %8s s  ratio %s (target <= 1)\n' "vorlane mode N" "$t_n" "$(ratio "$t_n" "$t_pipe")"
printf '%-44s %8s s  ratio %s (target <= 1)\n' "vorlane mode P" "$t_p" "$(ratio "$t_p" "$t_pipe")"
printf '%-44s %8s s  ratio %s (target <= 1)\n' "vorlane mode N, 5000 messages there already" "$t_full" "$(ratio "$t_full" "$t_pipe")"
printf '%-44s %8s s  100 MB / 10 MB: %s (linear: about 10)\n' "vorlane mode N, 10 MB" "$t_n10" "$(ratio "$t_n" "$t_n10")"
printf '%-44s %8s s  100 MB / 10 MB: %s (linear: about 10)\n' "vorlane mode P, 10 MB" "$t_p10" "$(ratio "$t_p" "$t_p10")"
