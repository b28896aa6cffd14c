#!/bin/sh
# The sysop's decode recipe end to end: the real plug-in, started through a
# symbolic link in a sample host tree, sends a file in modes N and P;
# examples/sections-to-files.sh turns the messages into plain files;
# `uudeview -i` (parts in shuffled order) and `uudecode` (the -j join) give
# back the file byte for byte. In a directory of two requests' sections the
# join refuses, naming both, and joins each one picked with -r.
#
#   sections_to_files_test.sh VORLANE SOURCE_DIR
#
# Exits 77 (skipped) when uudeview is not installed; the uudecode half is left
# out when uudecode is not installed.
set -u

bin=${1:?vorlane binary}
src=${2:?source directory}
script=$src/examples/sections-to-files.sh

if ! command -v uudeview >/dev/null 2>&1; then
    echo "SKIP: uudeview is not installed (apt-get install uudeview)"
    exit 77
fi
have_uudecode=0
command -v uudecode >/dev/null 2>&1 && have_uudecode=1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-recipe.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT INT TERM
case $scratch in
    *" "*) echo "SKIP: the scratch directory holds a blank: $scratch"; exit 77 ;;
esac

# The sample tree: the program is a symbolic link to the build, as a sysop
# links an installed bin/vorlane into the plug-in folder.
host=$scratch/HOST
plugin=$host/PLUGINS/ENCODER
mkdir -p "$plugin/FILES" "$host/NETMAIL" "$host/OUT" || exit 1
ln -s "$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")" "$plugin/vorlane" || exit 1
printf 'data.bin data.bin\r\n' >"$plugin/files.lst"
printf 'ORIGIN Recipe test\nPASW secret\n' >"$plugin/vorlane.cfg"
# A template line that looks like a tear line must not end the section for
# the join; a code page 866 byte passes unchanged.
printf 'Hello @@@FNAME,\r\n--- not the tear line\r\n\204\r\n' >"$plugin/header.tpl"

dospath() { printf '%s' "$1" | tr '/' '\\'; }
# plugin NAME LINES REQUESTER MODE OUT: one run as the host starts it;
# exit 254 when every section was delivered.
plugin() {
    (cd "$host" && PLUGINS/ENCODER/vorlane ENCODER "$1" "$2" Robot 2:5020/1 \
        "$3" 2:5020/2.3 "$4" "$(dospath "$5")" >/dev/null)
}

# bytes lines: the file size and the lines a section (0: one section).
# 30001/50: fourteen sections, the last one short; 9000/50: four sections
# exactly full; 1/400: one tiny section; 5000/0: the whole file in one;
# 3000/8 and 1000/4: sections so short that uudeview takes a tear line left
# in them for data (with fewer than 4 lines it finds no data at all).
for case in 30001:50 9000:50 1:400 5000:0 3000:8 1000:4; do
    bytes=${case%%:*}
    lines=${case#*:}
    head -c "$bytes" /dev/urandom >"$plugin/FILES/data.bin"
    for mode in N P; do
        tag="$bytes bytes, $lines lines, mode $mode"
        if [ "$mode" = N ]; then out=$host/NETMAIL; else out=$host/OUT; fi
        rm -rf "$out" "$scratch/parts" "$scratch/decoded"
        mkdir -p "$out" "$scratch/decoded"
        code=0
        plugin data.bin "$lines" Ivan_Petrov "$mode" "$out" || code=$?
        [ "$code" = 254 ] || { fail "$tag: the plug-in ended with $code"; continue; }
        set -- "$out"/*
        [ -f "$1" ] || { fail "$tag: nothing in $out"; continue; }
        messages=$#

        # Input in shuffled order; one file comes out per message.
        # shellcheck disable=SC2046
        sh "$script" "$scratch/parts" $(printf '%s\n' "$@" | shuf) || fail "$tag: the script failed"
        set -- "$scratch/parts"/*
        [ $# = "$messages" ] || fail "$tag: $messages messages, $# files"
        if grep -l "$(printf '\001')" "$@" >/dev/null 2>&1; then fail "$tag: a control line is left"; fi
        if grep -l "$(printf '\r')" "$@" >/dev/null 2>&1; then fail "$tag: a CR is left"; fi
        for part in "$@"; do
            head -n 1 "$part" | grep -q '^Subject: data\.bin \[[0-9]*/'"$messages"'\]$' ||
                fail "$tag: $(basename "$part") begins $(head -n 1 "$part")"
        done

        # shellcheck disable=SC2046
        (cd "$scratch/decoded" && uudeview -i -q -o -p ./ $(printf '%s\n' "$@" | shuf)) >"$scratch/uv.log" 2>&1
        cmp -s "$plugin/FILES/data.bin" "$scratch/decoded/data.bin" ||
            { fail "$tag: uudeview does not give the file back"; cat "$scratch/uv.log"; }

        if [ "$have_uudecode" = 1 ]; then
            # shellcheck disable=SC2046
            sh "$script" -j $(ls "$out"/* | shuf) >"$scratch/joined.uu" || fail "$tag: the join failed"
            rm -f "$scratch/joined.out"
            uudecode -o "$scratch/joined.out" "$scratch/joined.uu" 2>"$scratch/uu.log"
            cmp -s "$plugin/FILES/data.bin" "$scratch/joined.out" ||
                { fail "$tag: uudecode does not give the file back"; cat "$scratch/uu.log"; }
        fi
    done
done

# Two requests' sections in one directory, as the netmail and the packet
# directory hold them: the join refuses and names both requests; -r picks
# each one. A second request of the same name makes its sections found twice.
printf 'data.bin data.bin\r\nother.bin other.bin\r\n' >"$plugin/files.lst"
head -c 3000 /dev/urandom >"$plugin/FILES/data.bin"
head -c 5000 /dev/urandom >"$plugin/FILES/other.bin"
for mode in N P; do
    [ "$have_uudecode" = 1 ] || break
    if [ "$mode" = N ]; then out=$host/NETMAIL; else out=$host/OUT; fi
    rm -rf "$out"
    mkdir -p "$out"
    for name in data.bin other.bin; do
        code=0
        plugin "$name" 10 Ivan_Petrov "$mode" "$out" || code=$?
        [ "$code" = 254 ] || fail "mode $mode: the plug-in ended with $code for $name"
    done
    code=0
    # shellcheck disable=SC2046
    sh "$script" -j $(ls "$out"/* | shuf) >"$scratch/joined.uu" 2>"$scratch/refused.log" || code=$?
    [ "$code" = 1 ] || fail "mode $mode: the join of two requests ended with $code, not 1"
    [ -s "$scratch/joined.uu" ] && fail "mode $mode: the refused join wrote to standard output"
    for name in data.bin other.bin; do
        grep -q "^  $name \[" "$scratch/refused.log" ||
            { fail "mode $mode: the refusal does not name $name:"; cat "$scratch/refused.log"; }
        rm -f "$scratch/joined.out"
        # shellcheck disable=SC2046
        sh "$script" -j -r "$name" $(ls "$out"/* | shuf) | uudecode -o "$scratch/joined.out" 2>"$scratch/uu.log"
        cmp -s "$plugin/FILES/$name" "$scratch/joined.out" ||
            { fail "mode $mode: -j -r $name does not give the file back"; cat "$scratch/uu.log"; }
    done
    code=0
    plugin data.bin 10 Olga_Sidorova "$mode" "$out" || code=$?
    [ "$code" = 254 ] || fail "mode $mode: the plug-in ended with $code for the second data.bin"
    code=0
    sh "$script" -j -r data.bin "$out"/* >"$scratch/joined.uu" 2>"$scratch/refused.log" || code=$?
    if [ "$code" != 1 ] || ! grep -q "found twice" "$scratch/refused.log"; then
        fail "mode $mode: two requests of data.bin joined (exit $code)"
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "OK: the recipe gives every file back"
exit 0
