#!/bin/sh
# Packaging check: every manual page renders without a single groff warning
# on the UTF-8, ASCII and Latin-1 devices and through man --warnings with
# LANG=C and LANG=C.UTF-8 (cfgconv's Russian texts in Cyrillic there), and
# an install of the build into a scratch prefix holds exactly the
# programs, the compressed pages, the README, the examples, the copyright
# file, the compressed changelog and lintian's overrides.
#
#   install_check.sh SOURCE_DIR BUILD_DIR [CMAKE]
#
# Exits 77 (skipped) when groff is not installed.
set -u

src=${1:?source directory}
build=${2:?build directory}
cmake=${3:-cmake}

if ! command -v groff >/dev/null 2>&1; then
    echo "SKIP: groff is not installed (apt-get install groff-base)"
    exit 77
fi

LC_ALL=C.UTF-8
export LC_ALL
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-install.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT INT TERM

# Rendering. -k runs the pages through preconv, as man does, so that the
# Russian texts are read as UTF-8; every warning class is switched on. The
# devices of the C locale (ascii) and of Latin-1 have no Cyrillic: the pages
# must say it otherwise there, without a warning.
for file in "$src"/man/*.1; do
    page=$(basename "$file")
    for device in utf8 ascii latin1; do
        if ! groff -k -man -T"$device" -ww "$file" >"$scratch/out" 2>"$scratch/err"; then
            fail "groff -T$device cannot render $page"
        fi
        if [ -s "$scratch/err" ]; then
            fail "groff -T$device warns about $page:"
            cat "$scratch/err"
        fi
        if [ ! -s "$scratch/out" ]; then
            fail "groff -T$device renders $page as nothing"
        fi
    done
    if command -v man >/dev/null 2>&1; then
        # As a sysop reads the page: LANG set, nothing that overrides it.
        for locale in C.UTF-8 C; do
            env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES LANG=$locale MANWIDTH=80 \
                man --warnings -l "$file" >"$scratch/out.$locale" 2>"$scratch/err"
            if [ -s "$scratch/err" ]; then
                fail "man --warnings -l warns about $page with LANG=$locale:"
                cat "$scratch/err"
            fi
            if ! grep -q "EXIT STATUS" "$scratch/out.$locale"; then
                fail "man -l $page shows no EXIT STATUS section with LANG=$locale"
            fi
        done
        if LC_ALL=C grep -q '[^ -~]' "$scratch/out.C"; then
            fail "man -l $page shows more than ASCII with LANG=C:"
            LC_ALL=C grep -n '[^ -~]' "$scratch/out.C" | head -n 5
        fi
    fi
done

# cfgconv's page shows the Russian console texts in Cyrillic, exactly as the
# program writes them, where the locale has Cyrillic, so that the sysop finds
# on the page what the screen shows; in Latin letters where it has not. The
# texts are those that the converter's tests hold the program to.
if command -v man >/dev/null 2>&1; then
    sed -n 's/^inline const std::string k[A-Za-z]* = "\(.*[^ -~].*\)\\n";$/\1/p' \
        "$src/tests/cfgconv/cfg_texts.h" >"$scratch/russian"
    [ "$(wc -l <"$scratch/russian")" -ge 5 ] || fail "tests/cfgconv/cfg_texts.h gives fewer than five Russian texts"
    env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES LANG=C.UTF-8 MANWIDTH=80 \
        man -l "$src/man/cfgconv.1" >"$scratch/cfgconv.utf8" 2>&1
    while IFS= read -r text; do
        grep -qF -- "$text" "$scratch/cfgconv.utf8" || fail "man cfgconv with LANG=C.UTF-8 does not show \"$text\""
    done <"$scratch/russian"
    if grep -q "in Latin letters" "$scratch/cfgconv.utf8"; then
        fail "man cfgconv with LANG=C.UTF-8 says that it shows the texts in Latin letters"
    fi
    env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES LANG=C MANWIDTH=80 \
        man -l "$src/man/cfgconv.1" >"$scratch/cfgconv.ascii" 2>&1
    grep -q "Preobrazovat' konfig robota" "$scratch/cfgconv.ascii" ||
        fail "man cfgconv with LANG=C does not show the prompt in Latin letters"
fi

# Installing.
prefix=$scratch/prefix
if ! "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
    fail "cmake --install failed:"
    cat "$scratch/install.log"
fi

{
    echo bin/cfgconv
    echo bin/vorlane
    echo bin/vorlane-request
    echo bin/vorlane-join
    echo share/doc/vorlane/README.md
    echo share/doc/vorlane/docs/benchmarks.md
    echo share/doc/vorlane/docs/two-nodes.md
    echo share/doc/vorlane/docs/output-stage.md
    echo share/doc/vorlane/changelog.gz
    echo share/doc/vorlane/copyright
    echo share/man/man1/cfgconv.1.gz
    echo share/man/man1/vorlane.1.gz
    echo share/man/man1/vorlane-request.1.gz
    echo share/man/man1/vorlane-join.1.gz
    echo share/doc/vorlane/examples/sections-to-files.sh
    echo share/lintian/overrides/vorlane
    if [ -d "$src/examples/host" ]; then
        (cd "$src/examples" && find host ! -type d ! -name .gitkeep) |
            sed 's|^|share/doc/vorlane/examples/|'
    fi
    (cd "$src/examples" && find two-nodes ! -type d) | sed 's|^|share/doc/vorlane/examples/|'
} | LC_ALL=C sort >"$scratch/expected"
if [ -d "$prefix" ]; then
    (cd "$prefix" && find . ! -type d) | sed 's|^\./||' | LC_ALL=C sort >"$scratch/installed"
else
    : >"$scratch/installed"
fi
if ! cmp -s "$scratch/expected" "$scratch/installed"; then
    fail "installed files differ from the expected list (- expected, + installed):"
    diff -u "$scratch/expected" "$scratch/installed" | sed -n '3,$p'
    case $(cat "$scratch/installed") in
        *bin/vorlane*) ;;
        *) echo "  (the top-level CMakeLists.txt needs: install(TARGETS vorlane vorlane-request vorlane-join cfgconv RUNTIME DESTINATION bin))" ;;
    esac
fi

for program in bin/vorlane bin/vorlane-request bin/vorlane-join bin/cfgconv share/doc/vorlane/examples/sections-to-files.sh; do
    if [ -e "$prefix/$program" ] && [ ! -x "$prefix/$program" ]; then
        fail "$program is not executable"
    fi
done
for pair in share/man/man1/vorlane.1.gz:man/vorlane.1 share/man/man1/cfgconv.1.gz:man/cfgconv.1 \
            share/man/man1/vorlane-request.1.gz:man/vorlane-request.1 \
            share/man/man1/vorlane-join.1.gz:man/vorlane-join.1 \
            share/doc/vorlane/changelog.gz:packaging/changelog; do
    if [ -e "$prefix/${pair%%:*}" ] && ! gzip -dc "$prefix/${pair%%:*}" | cmp -s "$src/${pair#*:}" -; then
        fail "${pair%%:*} is not ${pair#*:} of the source tree"
    fi
done
# The empty folders of the sample tree (netmail, outbound) are installed too.
if [ -d "$src/examples/host" ]; then
    for dir in $(cd "$src/examples" && find host -type d); do
        [ -d "$prefix/share/doc/vorlane/examples/$dir" ] || fail "folder share/doc/vorlane/examples/$dir is missing"
    done
fi
# man finds the installed pages by name.
if command -v man >/dev/null 2>&1 && [ -d "$prefix/share/man" ]; then
    for name in vorlane vorlane-request vorlane-join cfgconv; do
        MANPATH=$prefix/share/man man -w "$name" >/dev/null 2>&1 || fail "man does not find $name under the prefix"
    done
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "OK: pages render cleanly; $(wc -l <"$scratch/installed") files installed as expected"
exit 0
