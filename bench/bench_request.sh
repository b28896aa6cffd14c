#!/usr/bin/env bash
# The cost of vorlane-request beside the plug-in run it starts: ROUNDS rounds
# (default 5), each of 100 requests of a 1 KiB file in mode N, taking turns:
# the plug-in started directly 100 times with the host's nine arguments, then
# vorlane-request 100 times on 100 request messages (each its own MSGID, so
# none was answered before). Prints the medians of the two and the cost of
# the adapter per request.
#
#   bench/bench_request.sh [--build DIR] [--rounds N] [--requests N] [--size BYTES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
rounds=5
requests=100
size=1024
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --requests) requests=$2; shift 2 ;;
        --size) size=$2; shift 2 ;;
        *) echo "usage: $0 [--build DIR] [--rounds N] [--requests N] [--size BYTES]" >&2; exit 2 ;;
    esac
done
build=$(cd "$build" && pwd)
for program in vorlane vorlane-request; do
    [ -x "$build/$program" ] || { echo "$build/$program is not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-request.XXXXXX")
trap 'rm -rf "$work"' EXIT
host=$work/HOST
plugdir=$host/PLUGINS/ENCODER
mkdir -p "$plugdir/FILES" "$work/msgs"
cp "$build/vorlane" "$plugdir/vorlane"
printf 'ORIGIN Bench Station\r\n' > "$plugdir/vorlane.cfg"
head -c "$size" /dev/urandom > "$plugdir/FILES/data.bin"
sections=$(( (size - 1) / (45 * 400) + 1 ))
# One requester asks for all of it: a build with day limits has them lifted.
limits=()
if "$build/vorlane-request" --help | grep -q -- --day-bytes; then limits=(--day-names 999999 --day-bytes 1000G); fi
printf 'data.bin data.bin\r\n' > "$plugdir/files.lst"

# A field of N bytes: the text and NULs.
field() { printf '%s' "$1"; head -c $(( $2 - ${#1} )) /dev/zero; }
word() { printf "\\x$(printf %02x $(( $1 & 255 )))\\x$(printf %02x $(( $1 >> 8 )))"; }
# A request from 2:5020/2.3 to File Robot at 2:5020/1, its own MSGID.
request() {  # serial
    field 'Ivan Petrov' 36
    field 'File Robot' 36
    field 'data.bin' 72
    field '02 Jan 27  12:00:00' 20
    word 0; word 1; word 2; word 0; word 5020; word 5020
    word 0; word 0; word 0; word 0; word 0; word 1; word 0
    printf '\001INTL 2:5020/1 2:5020/2\r\001FMPT 3\r\001MSGID: 2:5020/2.3 %08x\rplease\r\0' "$1"
}
for i in $(seq 1 "$requests"); do request "$i" > "$work/msgs/$i.msg"; done

direct() {
    local i
    for i in $(seq 1 "$requests"); do
        "$plugdir/vorlane" ENCODER data.bin 400 File_Robot 2:5020/1 Ivan_Petrov 2:5020/2.3 N "$work/out/" >/dev/null || [ $? = 254 ]
    done
}
adapter() {
    local i
    for i in $(seq 1 "$requests"); do
        "$build/vorlane-request" --host "$host" --out "$work/out" "${limits[@]}" "$work/msgs/$i.msg"
    done
}
fresh() { rm -rf "$work/out" "$host/PLUGINS/vorlane-request.db"* "$host/PLUGINS/vorlane.answered"; mkdir "$work/out"; }
# Wall and processor time (user and system, the children's) of a function,
# in microseconds: "wall cpu".
timed() {  # function
    local TIMEFORMAT='%3R %3U %3S' t
    t=$( { time "$1" >/dev/null 2>&1; } 2>&1 )
    echo "$t" | awk '{ printf "%d %d\n", $1 * 1e6, ($2 + $3) * 1e6 }'
}
check() {  # what
    local n
    n=$(find "$work/out" -name '*.msg' | wc -l)
    [ "$n" = "$(( requests * sections ))" ] ||
        { echo "$1: $n messages in the output, expected $(( requests * sections ))" >&2; exit 1; }
}

aw=() ac=() bw=() bc=()
for r in $(seq 1 "$rounds"); do
    fresh; read -r w c < <(timed direct); check "the plug-in"; aw+=("$w"); ac+=("$c")
    fresh; read -r w c < <(timed adapter); check "vorlane-request"; bw+=("$w"); bc+=("$c")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
per() { awk -v a="$1" -v b="$2" -v n="$requests" 'BEGIN { printf "%.2f ms", (b - a) / n / 1000 }'; }
each() { awk -v a="$1" -v n="$requests" 'BEGIN { printf "%.2f ms", a / n / 1000 }'; }
echo "$(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds of $requests requests of a file of $size bytes in mode N"
echo "  wall, the plug-in directly:     $(each "$(median "${aw[@]}")") a request (rounds: ${aw[*]} us)"
echo "  wall, through vorlane-request:  $(each "$(median "${bw[@]}")") a request (rounds: ${bw[*]} us)"
echo "  processor, the plug-in directly:    $(each "$(median "${ac[@]}")") a request"
echo "  processor, through vorlane-request: $(each "$(median "${bc[@]}")") a request"
echo "  the adapter's cost a request: wall $(per "$(median "${aw[@]}")" "$(median "${bw[@]}")"), processor $(per "$(median "${ac[@]}")" "$(median "${bc[@]}")")"
