#!/bin/sh
# The sysop's decode recipe end to end: the real plug-in, started through a
# symbolic link in a sample host tree, sends a file in modes N and P;
# examples/sections-to-files.sh turns the messages into plain files;
# `uudeview -i` (parts in shuffled order) and `uudecode` (the -j join) give
# back the file byte for byte.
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

# bytes lines: the file size and the lines a section (0: one section).
# 30001/50: fourteen sections, the last one short; 9000/50: four sections
# exactly full; 1/400: one tiny section; 5000/0: the whole file in one.
for case in 30001:50 9000:50 1:400 5000:0; do
    bytes=${case%%:*}
    lines=${case#*:}
    head -c "$bytes" /dev/urandom >"$plugin/FILES/data.bin"
    for mode in N P; do
        tag="$bytes bytes, $lines lines, mode $mode"
        if [ "$mode" = N ]; then out=$host/NETMAIL; else out=$host/OUT; fi
        rm -rf "$out" "$scratch/parts" "$scratch/decoded"
        mkdir -p "$out" "$scratch/decoded"
        code=0
        (cd "$host" && PLUGINS/ENCODER/vorlane ENCODER data.bin "$lines" Robot 2:5020/1 \
            Ivan_Petrov 2:5020/2.3 "$mode" "$(dospath "$out")" >/dev/null) || code=$?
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

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "OK: the recipe gives every file back"
exit 0
