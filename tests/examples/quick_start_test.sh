#!/bin/sh
# The README's quick start as written, so that it cannot drift from the
# programs: every block after a line "<!-- quick start: run -->" is run in
# order in one shell, every block after "<!-- quick start: transcript -->"
# is run command by command ("$ " lines) and its output compared with the
# lines that follow each command as a terminal shows it (blanks between
# words compared as one).
# /srv/fido, /usr/bin and ~ lie under a scratch root, the programs there
# are those of the build, the package's examples those of the source tree, and the lines for the package, the user and the
# owner are left out (the test runs as whoever runs it): sudo, "sudo -u fido"
# and "runuser -u fido --" go.
#
#   quick_start_test.sh BUILD_DIR SOURCE_DIR
set -u

build=${1:?build directory}
src=${2:?source directory}

# Its last step goes through Debian's crashmail.
for tool in crashmail crashwrite; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool not installed (Debian's crashmail)"; exit 77; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-quick.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/usr/bin" "$root/home"
for p in vorlane vorlane-request vorlane-join cfgconv; do
    [ -x "$build/$p" ] && cp "$build/$p" "$root/usr/bin/$p"
done
# Three sections of 400 lines: the 50000 bytes the README shows.
head -c 50000 /dev/urandom >"$root/home/nodelist.zip"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The marked blocks of the README: "R" lines to run, "T" lines of a
# transcript, "E" at the end of each block.
awk '
    /^<!-- quick start: run -->$/ { mode = "R"; next }
    /^<!-- quick start: transcript -->$/ { mode = "T"; next }
    mode != "" && /^    / { print mode substr($0, 5); inblock = 1; next }
    mode != "" && inblock && !/^    / { print "E"; mode = ""; inblock = 0 }
' "$src/README.md" >"$root/blocks"
[ -s "$root/blocks" ] || fail "the README marks no block of its quick start"

# A README line as this test runs it.
adapt() {
    sed -e 's/^sudo -u fido //' -e 's/^runuser -u fido -- //' -e 's/| sudo /| /g' -e 's/^sudo //' \
        -e "s|/srv/fido|$root/srv/fido|g" -e "s|/usr/bin/|$root/usr/bin/|g" -e "s|~/|$root/home/|g" \
        -e "s|/usr/share/doc/vorlane/examples/|$src/examples/|g"
}
skipped() {
    case $1 in
        apt-get*|cmake*|"id fido"*|chown*|useradd*) return 0 ;;
    esac
    return 1
}
# What a terminal shows: a line that returns to its start (CR) shows what
# follows the last CR; blanks between words as one.
normal() { sed 's/.*\r//' | tr -s ' \n' '  ' | sed 's/ *$//'; }

script=$root/script.sh
# The programs as the package puts them on PATH.
printf 'PATH="%s/usr/bin:$PATH"; export PATH\n' "$root" >"$script"
expected=""
run_transcript_command() {
    [ -n "${command:-}" ] || return 0
    printf '%s\n' "$command" >>"$script"
    printf '%s\n' "$expected" | adapt | normal >"$root/expect.$n"
    n=$((n + 1))
    command=""
    expected=""
}
n=0
command=""
while IFS= read -r line; do
    kind=$(printf '%s' "$line" | cut -c1)
    text=$(printf '%s' "$line" | cut -c2-)
    case $kind in
        R)
            text=$(printf '%s\n' "$text" | adapt)
            skipped "$text" || printf '%s\n' "$text" >>"$script" ;;
        T)
            case $text in
                '$ '*)
                    run_transcript_command
                    command="{ $(printf '%s' "${text#\$ }" | adapt); } >\"$root/got.$n\" 2>&1 || true" ;;
                *)
                    expected="${expected:+$expected
}$text" ;;
            esac ;;
        E)
            run_transcript_command ;;
    esac
done <"$root/blocks"

(cd "$root/home" && sh -e "$script") >"$root/out" 2>&1 || fail "the quick start stops: $(tail -n 5 "$root/out")"
i=0
while [ "$i" -lt "$n" ]; do
    got=$(normal <"$root/got.$i" 2>/dev/null)
    want=$(cat "$root/expect.$i")
    [ "$got" = "$want" ] || fail "transcript $i: the README shows \"$want\", the program printed \"$got\""
    i=$((i + 1))
done

if [ "$failures" -ne 0 ]; then
    echo "--- the script run:"; cat "$script"
    echo "$failures failure(s)"
    exit 1
fi
echo "OK: the README's quick start runs as written ($n transcript commands)"
exit 0
