#!/usr/bin/env bash
# vorlane-join against uudecode: a file of SIZE MiB (default 100) of random
# data sent by the plug-in in mode N in sections of 400 lines (5,826 stored
# messages for 100 MiB) into a netmail area, then ROUNDS rounds (default 5),
# taking turns: `uudecode` of the joined text (the same UU lines in one file,
# as `uuencode` writes them) into a file, and `vorlane-join -o OUT AREA`,
# which reads every message, checks and decodes every line, writes the file,
# syncs it and names it. Prints the medians, their ratio and the peak
# resident size of vorlane-join; with --packet also the run on all the
# sections in one packet (the plug-in's packets of mode P put together).
#
#   bench/bench_join.sh [--build DIR] [--rounds N] [--size MIB] [--packet]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
rounds=5
size=100
packet=0
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --size) size=$2; shift 2 ;;
        --packet) packet=1; shift ;;
        *) echo "usage: $0 [--build DIR] [--rounds N] [--size MIB] [--packet]" >&2; exit 2 ;;
    esac
done
build=$(cd "$build" && pwd)
for program in vorlane vorlane-join; do
    [ -x "$build/$program" ] || { echo "$build/$program is not built" >&2; exit 1; }
done
command -v uudecode >/dev/null && command -v uuencode >/dev/null || { echo "needs sharutils" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-join.XXXXXX")
trap 'rm -rf "$work"' EXIT
plugdir=$work/HOST/PLUGINS/ENCODER
mkdir -p "$plugdir/FILES" "$work/area" "$work/pkts" "$work/out"
cp "$build/vorlane" "$plugdir/vorlane"
printf 'ORIGIN Bench Station\r\n' > "$plugdir/vorlane.cfg"
head -c $((size * 1048576)) /dev/urandom > "$plugdir/FILES/big.bin"
printf 'big big.bin\r\n' > "$plugdir/files.lst"
dos() { printf '%s\\' "$1" | tr '/' '\\'; }
(cd "$work/HOST" && "$plugdir/vorlane" ENCODER big 400 File_Robot 2:5020/1 Ivan_Petrov 2:5020/2.3 N \
    "$(dos "$work/area")" >/dev/null) || [ $? = 254 ]
uuencode "$plugdir/FILES/big.bin" big.bin > "$work/joined.uu"
messages=("$work/area"/*.msg)
echo "${#messages[@]} messages, $(stat -c %s "$work/joined.uu") bytes of UU text"

now() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a - b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: > "$work/uu.times"
: > "$work/join.times"
for round in $(seq 1 "$rounds"); do
    rm -f "$work/out/"*
    t0=$(now); uudecode -o "$work/out/uu.bin" "$work/joined.uu"; t1=$(now)
    minus "$t1" "$t0" >> "$work/uu.times"
    t0=$(now); "$build/vorlane-join" -o "$work/out" "$work/area" >/dev/null; t1=$(now)
    minus "$t1" "$t0" >> "$work/join.times"
    cmp -s "$work/out/big.bin" "$plugdir/FILES/big.bin" || { echo "the file joined is not the file sent" >&2; exit 1; }
done
uu=$(median < "$work/uu.times")
jn=$(median < "$work/join.times")
echo "uudecode of the joined text:  $uu s (median of $rounds)"
echo "vorlane-join of the area:     $jn s (median of $rounds)"
echo "ratio vorlane-join / uudecode: $(awk -v a="$jn" -v b="$uu" 'BEGIN { printf "%.2f\n", a / b }')"
rm -f "$work/out/"*
/usr/bin/time -f "%M" -o "$work/rss" "$build/vorlane-join" -o "$work/out" "$work/area" >/dev/null
echo "peak resident size of vorlane-join: $(cat "$work/rss") KiB"

if [ "$packet" = 1 ]; then
    (cd "$work/HOST" && "$plugdir/vorlane" ENCODER big 400 File_Robot 2:5020/1 Ivan_Petrov 2:5020/2.3 P \
        "$(dos "$work/pkts")" >/dev/null) || [ $? = 254 ]
    # One packet: the first one's header, every packet's messages, the type 0 that ends it.
    packets=("$work/pkts"/*.pkt)
    {
        head -c 58 "${packets[0]}"
        for p in "$work/pkts"/*.pkt; do tail -c +59 "$p" | head -c -2; done
        printf '\0\0'
    } > "$work/all.pkt"
    rm -rf "$work/pkts"
    rm -f "$work/out/"*
    t0=$(now)
    /usr/bin/time -f "%M" -o "$work/rss" "$build/vorlane-join" -o "$work/out" "$work/all.pkt" >/dev/null
    t1=$(now)
    cmp -s "$work/out/big.bin" "$plugdir/FILES/big.bin" || { echo "the file joined is not the file sent" >&2; exit 1; }
    echo "one packet of $(stat -c %s "$work/all.pkt") bytes: $(minus "$t1" "$t0") s, peak resident size $(cat "$work/rss") KiB"
fi
