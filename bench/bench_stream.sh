#!/usr/bin/env bash
# Benchmark of the section stream: the real vorlane binary (output mode "X",
# so only the encoding and the temporary file work) against
#   uuencode FILE NAME | split -l 400
# on the same 100 MB random file, with 400-line sections. Also the peak
# resident set size for a 1 MB and (with --big) a 1 GB source, and the 100 MB
# run under a pseudo-terminal, where the status line is drawn.
#
# Usage: bench/bench_stream.sh [--big] [--build DIR]
#   DIR defaults to ./build of the repository; the random files are cached in
#   DIR/bench-stream.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build"
big=0
while [ $# -gt 0 ]; do
    case "$1" in
        --big) big=1 ;;
        --build) build="$2"; shift ;;
        *) echo "usage: $0 [--big] [--build DIR]" >&2; exit 2 ;;
    esac
    shift
done
build=$(cd "$build" && pwd)
binary="$build/vorlane"
[ -x "$binary" ] || { echo "no $binary: build the vorlane target first" >&2; exit 1; }
for tool in uuencode split script; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (package time)" >&2; exit 1; }

cache="$build/bench-stream"
work=$(mktemp -d /tmp/bench-stream.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$cache"

# shellcheck source=bench/bench_common.sh
. "$here/bench_common.sh"

# The host tree: ROBOT/PLUGINS/ENCODER holding the program, its file list and
# the files directory; the list names the sources by their full path on drive C
# (which maps to the root). The list is DOS text: its lines end in CR LF.
host="$work/ROBOT"
plugdir="$host/PLUGINS/ENCODER"
mkdir -p "$plugdir/FILES" "$work/out"
cp "$binary" "$plugdir/vorlane"
dospath() { echo "C:$1" | tr / '\\'; }
src100=$(make_random "$cache" random100m.bin 100)
src1=$(make_random "$cache" random1m.bin 1)
{
    printf 'BIG100 %s\r\n' "$(dospath "$src100")"
    printf 'SMALL1 %s\r\n' "$(dospath "$src1")"
} > "$plugdir/files.lst"
if [ "$big" = 1 ]; then
    src1g=$(make_random "$cache" random1g.bin 1024)
    printf 'HUGE1G %s\r\n' "$(dospath "$src1g")" >> "$plugdir/files.lst"
fi

plugin_cmd() {  # request name
    echo "'$plugdir/vorlane' ENCODER $1 400 File_Robot 2:5020/9 Some_User 2:50/1 X $(dospath "$work/out")"
}
pipeline_cmd() {
    echo "d=\$(mktemp -d -p '$work') && uuencode '$src100' BIG100 | split -l 400 - \$d/part"
}

# Exit code 254 is the plug-in's success.
check_plugin() {
    local rc=0
    eval "$(plugin_cmd "$1")" >/dev/null || rc=$?
    [ "$rc" = 254 ] || { echo "vorlane ended with $rc for $1" >&2; exit 1; }
}
check_plugin BIG100

best_of_3() {  # command; prints the best wall time in seconds
    local best="" t0 t1 t
    for _ in 1 2 3; do
        t0=$(date +%s.%N)
        bash -c "$1" >/dev/null 2>&1 || true
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    printf '%.3f\n' "$best"
}

echo "== 100 MB, 400-line sections: plug-in against uuencode | split -l 400"
if command -v hyperfine >/dev/null; then
    hyperfine --runs 3 --warmup 1 -i --export-json "$work/times.json" \
        -n vorlane "$(plugin_cmd BIG100)" -n uuencode+split "$(pipeline_cmd)"
    read -r t_plugin t_pipe < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(min(r[0]["times"]), min(r[1]["times"]))' "$work/times.json")
else
    t_plugin=$(best_of_3 "$(plugin_cmd BIG100)")
    t_pipe=$(best_of_3 "$(pipeline_cmd)")
fi
printf 'best of 3: vorlane %.3f s, uuencode|split %.3f s, ratio %.2f (target <= 0.50)\n' \
    "$t_plugin" "$t_pipe" "$(echo "$t_plugin / $t_pipe" | bc -l)"

echo "== 100 MB under a pseudo-terminal (status line drawn) against plain"
t_plain=$(best_of_3 "$(plugin_cmd BIG100)")
t_pty=$(best_of_3 "script -qc \"$(plugin_cmd BIG100)\" /dev/null")
printf 'best of 3: plain %.3f s, pseudo-terminal %.3f s\n' "$t_plain" "$t_pty"

echo "== peak resident set size"
peak_kb() {  # the program ends with 254, which /usr/bin/time passes on
    { /usr/bin/time -v bash -c "exec $(plugin_cmd "$1")" 2>&1 >/dev/null || true; } |
        awk -F': ' '/Maximum resident set size/ { print $2 }'
}
rss1=$(peak_kb SMALL1)
rss100=$(peak_kb BIG100)
printf '1 MB: %s KiB, 100 MB: %s KiB\n' "$rss1" "$rss100"
if [ "$big" = 1 ]; then
    rss1g=$(peak_kb HUGE1G)
    printf '1 GB: %s KiB, growth over 1 MB: %s KiB (limit 1024)\n' "$rss1g" $(( rss1g - rss1 ))
    [ $(( rss1g - rss1 )) -le 1024 ] || { echo "peak memory grows with the file" >&2; exit 1; }
else
    printf 'growth 1 MB to 100 MB: %s KiB (limit 1024); --big measures 1 GB\n' $(( rss100 - rss1 ))
    [ $(( rss100 - rss1 )) -le 1024 ] || { echo "peak memory grows with the file" >&2; exit 1; }
fi
