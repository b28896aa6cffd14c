#!/bin/sh
# The demo as the README runs it: every run ends as expected, and nothing
# but text reaches the terminal (control lines shown with ^A, CR as line
# ends).
#
#   demo_test.sh VORLANE SOURCE_DIR
set -u

bin=${1:?vorlane binary}
src=${2:?source directory}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-demo.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT INT TERM

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

code=0
VORLANE_DEMO_DIR=$scratch/demo sh "$src/examples/demo.sh" "$bin" >"$scratch/out" 2>&1 || code=$?
[ "$code" = 0 ] || fail "the demo ended with $code"
# Tabs and line feeds are text; any other control byte would reach the
# terminal raw.
if tr -d '\t\n' <"$scratch/out" | LC_ALL=C grep -q '[[:cntrl:]]'; then
    fail "the demo writes raw control bytes:"
    LC_ALL=C grep -n '[[:cntrl:]]' "$scratch/out" | od -c | head -n 20
fi
grep -q '^^AMSGID: 2:5020/1 [0-9a-f]\{8\}$' "$scratch/out" || fail "the demo shows no ^AMSGID line"
grep -q '^section 1 of 1 of file readme.txt$' "$scratch/out" || fail "the demo shows no section line"

if [ "$failures" -ne 0 ]; then
    cat "$scratch/out"
    echo "$failures failure(s)"
    exit 1
fi
echo "OK: the demo runs and shows plain text"
exit 0
