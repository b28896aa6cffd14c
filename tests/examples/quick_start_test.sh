#!/bin/sh
# The README's quick start as written, so that it cannot drift from the
# programs: every block after a line "<!-- quick start: run -->" is run in
# order in one shell, every block after "<!-- quick start: transcript -->"
# is run command by command ("$ " lines) and its output compared with the
# lines that follow each command as a terminal shows it (blanks between
# words compared as one). Every package that .ci/run installs for the tests
# must be named on the README's apt-get lines.
#
# As a test, /srv/fido, /usr/bin and ~ lie under a scratch root, the
# programs there are those of the build, the package's examples those of the
# source tree, and the lines for the packages, the user and the owner are
# left out (the test runs as whoever runs it): sudo, "sudo -u fido" and
# "runuser -u fido --" go, and so do the blocks after a line
# "<!-- quick start: install -->".
#
# With --literal, on a scratch Debian machine (it installs packages, makes
# the user fido and /srv/fido, and writes into ~): every line as the README
# has it, the install blocks too, from the source tree; the one change is
# that apt-get is given -y for the answer a person types. Run by root, the
# lines as the README says root runs them: sudo left out, "sudo -u fido" as
# "runuser -u fido --".
#
#   quick_start_test.sh BUILD_DIR SOURCE_DIR
#   quick_start_test.sh --literal SOURCE_DIR
set -u

literal=false
if [ "${1:-}" = "--literal" ]; then
    literal=true
    src=${2:?source directory}
    build=""
else
    build=${1:?build directory}
    src=${2:?source directory}
    # Its last step goes through Debian's crashmail.
    for tool in crashmail crashwrite; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool not installed (Debian's crashmail)"; exit 77; }
    done
fi
src=$(cd "$src" && pwd) || exit 1

# A short directory: crashmail reads at most about 200 characters of an
# EXECUTE command, and the README's filter line gets this prefix four times.
root=$(mktemp -d "${TMPDIR:-/tmp}/vq.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT INT TERM
if $literal; then
    home=$HOME
else
    home=$root/home
    mkdir -p "$root/usr/bin" "$home"
    for p in vorlane vorlane-request vorlane-join cfgconv; do
        [ -x "$build/$p" ] && cp "$build/$p" "$root/usr/bin/$p"
    done
fi

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Every package that .ci/run installs for the tests is named on the
# README's apt-get lines: a newcomer installs what CI has.
if [ -f "$src/.ci/run" ]; then
    { sed -n '/^for pair in/,/; do$/p' "$src/.ci/run" | grep -o '[a-z0-9+.-]*:[a-z0-9+.-]*' | cut -d: -f2
      sed -n 's/^dpkg -s \([^ ]*\) .*/\1/p' "$src/.ci/run"; } >"$root/ci-packages"
    awk '/apt-get install / { on = 1 } on { print; if (!/\\$/) on = 0 }' "$src/README.md" | tr -s ' \\' '\n\n' >"$root/readme-packages"
    [ -s "$root/ci-packages" ] || fail ".ci/run names no package"
    while read -r package; do
        grep -qxF "$package" "$root/readme-packages" || fail ".ci/run installs $package, which the README's apt-get lines do not name"
    done <"$root/ci-packages"
fi

# The marked blocks of the README: "I" lines that install, "R" lines to
# run, "T" lines of a transcript, "E" at the end of each block.
awk '
    /^<!-- quick start: install -->$/ { mode = "I"; next }
    /^<!-- quick start: run -->$/ { mode = "R"; next }
    /^<!-- quick start: transcript -->$/ { mode = "T"; next }
    mode != "" && /^    / { print mode substr($0, 5); inblock = 1; next }
    mode != "" && inblock && !/^    / { print "E"; mode = ""; inblock = 0 }
' "$src/README.md" >"$root/blocks"
[ -s "$root/blocks" ] || fail "the README marks no block of its quick start"

# A README line as this test runs it.
adapt() {
    if ! $literal; then
        sed -e 's/^sudo -u fido //' -e 's/^runuser -u fido -- //' -e 's/| sudo /| /g' -e 's/^sudo //' \
            -e "s|/srv/fido|$root/srv/fido|g" -e "s|/usr/bin/|$root/usr/bin/|g" -e "s|~/|$home/|g" \
            -e "s|/usr/share/doc/vorlane/examples/|$src/examples/|g"
    elif [ "$(id -u)" -eq 0 ]; then
        sed -e 's/^sudo -u fido /runuser -u fido -- /' -e 's/| sudo /| /g' -e 's/^sudo //' \
            -e 's/apt-get install /apt-get install -y /' -e "s|~/|$home/|g"
    else
        sed -e 's/apt-get install /apt-get install -y /' -e "s|~/|$home/|g"
    fi
}
skipped() {
    $literal && return 1
    case $1 in
        apt-get*|cmake*|"id fido"*|chown*|useradd*) return 0 ;;
    esac
    return 1
}
# What a terminal shows: a line that returns to its start (CR) shows what
# follows the last CR; blanks between words as one.
normal() { sed 's/.*\r//' | tr -s ' \n' '  ' | sed 's/ *$//'; }

script=$root/script.sh
if $literal; then
    : >"$script"
else
    # The programs as the package puts them on PATH.
    printf 'PATH="%s/usr/bin:$PATH"; export PATH\n' "$root" >"$script"
fi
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
        I)
            $literal && printf '%s\n' "$text" | adapt >>"$script" ;;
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

start=$home
$literal && start=$src
(cd "$start" && sh -e "$script") >"$root/out" 2>&1 || fail "the quick start stops: $(tail -n 5 "$root/out")"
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
