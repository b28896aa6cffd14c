#!/bin/sh
# Runs the plug-in twice in a copy of the sample host tree, as the host robot
# would start it: once into the netmail directory (mode N), once into the
# packet directory (mode P). Needs nothing but a built vorlane binary.
#
#   examples/demo.sh [path/to/vorlane]
#
# The binary defaults to build/vorlane of the repository (VORLANE_BIN or the
# argument override it); the tree is copied fresh into build/demo/ (or
# $VORLANE_DEMO_DIR).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
bin=${1:-${VORLANE_BIN:-$repo/build/vorlane}}
demo=${VORLANE_DEMO_DIR:-$(dirname "$bin")/demo}

if [ -x "$bin" ]; then
    bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
else
    echo "demo: no program at $bin; build it first:" >&2
    echo "  cmake -S . -B build && cmake --build build -j" >&2
    exit 1
fi
mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
case "$demo" in
    *" "* | *"	"*)
        # The host's command line has no quoting: no argument may hold a blank.
        echo "demo: the demo directory must not contain blanks: $demo" >&2
        exit 1 ;;
esac

rm -rf "$demo"
mkdir -p "$demo"
cp -R "$here/host/." "$demo/"
find "$demo" -name .gitkeep -exec rm -f {} +
# The program stands in the plug-in folder, here as a symbolic link to the
# build, as a sysop links an installed bin/vorlane.
ln -s "$bin" "$demo/PLUGINS/ENCODER/vorlane"

# A host path as a DOS path: no drive letter maps to "/", so an absolute path
# with backslashes names the same place.
dospath() { printf '%s' "$1" | tr '/' '\\'; }

# Shows cp866 text on a UTF-8 terminal when iconv is there.
show866() { if command -v iconv >/dev/null 2>&1; then iconv -f CP866 -t UTF-8 "$@"; else cat "$@"; fi; }

# Message text as lines for the terminal: CR ends a line, the NUL at the end
# goes, and no control byte reaches the terminal raw: the 0x01 that starts a
# control line shows as ^A, any other as ^ and its letter.
showtext() {
    tr '\r' '\n' | tr -d '\000' | show866 | LC_ALL=C awk '
        BEGIN {
            for (c = 1; c < 32; c++) {
                if (c == 9 || c == 10) continue
                to[sprintf("%c", c)] = c == 28 ? "^\\\\" : "^" sprintf("%c", 64 + c)
            }
            to[sprintf("%c", 127)] = "^?"
        }
        { for (c in to) gsub(c, to[c]); print }'
}

# The exit codes the runs should end with; any other makes the demo fail.
failed=0
expect() { [ "$code" = "$1" ] || failed=1; }

run() {
    printf '$ PLUGINS/ENCODER/vorlane %s\n' "$*"
    code=0
    (cd "$demo" && "$demo/PLUGINS/ENCODER/vorlane" "$@") || code=$?
    case $code in
        254) echo "exit code: 254 (delivered)" ;;
        255) echo "exit code: 255 (refused: not in the list, or a wrong call)" ;;
        *) echo "exit code: $code" ;;
    esac
    echo
}

echo "== Host tree: $demo"
echo
echo "== Run 1: stored netmail messages into NETMAIL"
run ENCODER readme 400 Robot_Name 2:5020/1 Requester_Name 2:5020/2 N "$(dospath "$demo/NETMAIL")"
expect 254

echo "== Run 2: packets into outbound, 30 lines a section"
run ENCODER readme 30 Robot_Name 2:5020/1 Requester_Name 2:5020/2 P "$(dospath "$demo/outbound")"
expect 254

echo "== Run 3: a name the list does not hold"
run ENCODER nosuchfile 400 Robot_Name 2:5020/1 Requester_Name 2:5020/2 N "$(dospath "$demo/NETMAIL")"
expect 255

echo "== What landed"
(cd "$demo" && ls -l NETMAIL outbound)
echo

for msg in "$demo"/NETMAIL/*.msg; do
    [ -f "$msg" ] || continue
    echo "== Text of $(basename "$msg") (after its 190-byte header; first lines)"
    tail -c +191 "$msg" | head -c 2000 | showtext | head -n 16
    if command -v uudecode >/dev/null 2>&1; then
        out=$(mktemp)
        if tail -c +191 "$msg" | tr '\r' '\n' | uudecode -o "$out" 2>/dev/null &&
            cmp -s "$out" "$demo/PLUGINS/ENCODER/FILES/readme.txt"; then
            echo "   ... uudecode gives back readme.txt byte for byte"
        fi
        rm -f "$out"
    fi
    echo
done

for pkt in "$demo"/outbound/*.pkt; do
    [ -f "$pkt" ] || continue
    echo "$(basename "$pkt"): $(grep -ao 'readme \[[0-9]*/[0-9]*\]' "$pkt" | head -n 1)"
done
if command -v uudecode >/dev/null 2>&1; then
    out=$(mktemp)
    if sh "$here/sections-to-files.sh" -j "$demo"/outbound/*.pkt | uudecode -o "$out" 2>/dev/null &&
        cmp -s "$out" "$demo/PLUGINS/ENCODER/FILES/readme.txt"; then
        echo "   ... examples/sections-to-files.sh -j and uudecode give back readme.txt byte for byte"
    fi
    rm -f "$out"
fi
echo

echo "== PLUGINS/ENCODER/vorlane.log"
show866 "$demo/PLUGINS/ENCODER/vorlane.log" | tr -d '\r'

if [ "$failed" != 0 ]; then
    echo "demo: a run did not end with the expected exit code" >&2
    exit 1
fi
