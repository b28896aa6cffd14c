#!/bin/sh
# Debian package check: `cpack -G DEB` of the build tree, into a scratch
# directory, makes exactly one vorlane_<version>_<arch>.deb that holds the
# programs under /usr/bin, the compressed manual pages, the documentation
# folder with the copyright file and the compressed changelog, the README
# and the examples; its control fields are filled in, its dependencies
# computed; and lintian reports no error on it.
#
#   deb_check.sh SOURCE_DIR BUILD_DIR [CPACK]
#
# Exits 77 (skipped) when cpack, dpkg-deb, dpkg-shlibdeps or lintian is not
# installed (apt-get install dpkg-dev lintian).
set -u

src=${1:?source directory}
build=${2:?build directory}
cpack=${3:-cpack}

for tool in "$cpack" dpkg-deb dpkg-shlibdeps lintian; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (apt-get install dpkg-dev lintian)"
        exit 77
    fi
done

LC_ALL=C.UTF-8
export LC_ALL
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-deb.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT INT TERM

version=$(sed -n '1s/^vorlane (\([^)]*\)).*/\1/p' "$src/packaging/changelog")
arch=$(dpkg --print-architecture)
deb=$scratch/out/vorlane_${version}_${arch}.deb

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    echo "FAIL: cpack -G DEB failed:"
    cat "$scratch/cpack.log"
    exit 1
fi
made=$(cd "$scratch/out" && ls ./*.deb 2>/dev/null | sed 's|^\./||')
if [ "$made" != "${deb##*/}" ]; then
    echo "FAIL: cpack made \"$made\", not exactly ${deb##*/}"
    exit 1
fi

# The files: exactly these, under /usr.
{
    echo usr/bin/cfgconv
    echo usr/bin/vorlane
    echo usr/bin/vorlane-request
    echo usr/bin/vorlane-join
    echo usr/share/man/man1/cfgconv.1.gz
    echo usr/share/man/man1/vorlane.1.gz
    echo usr/share/man/man1/vorlane-request.1.gz
    echo usr/share/man/man1/vorlane-join.1.gz
    echo usr/share/doc/vorlane/README.md
    echo usr/share/doc/vorlane/docs/benchmarks.md
    echo usr/share/doc/vorlane/docs/two-nodes.md
    echo usr/share/doc/vorlane/docs/output-stage.md
    echo usr/share/doc/vorlane/changelog.gz
    echo usr/share/doc/vorlane/copyright
    echo usr/share/doc/vorlane/examples/sections-to-files.sh
    echo usr/share/lintian/overrides/vorlane
    (cd "$src/examples" && find host ! -type d ! -name .gitkeep) | sed 's|^|usr/share/doc/vorlane/examples/|'
    (cd "$src/examples" && find two-nodes ! -type d) | sed 's|^|usr/share/doc/vorlane/examples/|'
} | LC_ALL=C sort >"$scratch/expected"
dpkg-deb -c "$deb" >"$scratch/contents" || fail "dpkg-deb -c failed"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$scratch/contents" | LC_ALL=C sort >"$scratch/packed"
if ! cmp -s "$scratch/expected" "$scratch/packed"; then
    fail "the package's files differ from the expected list (- expected, + packed):"
    diff -u "$scratch/expected" "$scratch/packed" | sed -n '3,$p'
fi
for dir in $(cd "$src/examples" && find host -type d); do
    grep -q " \./usr/share/doc/vorlane/examples/$dir/\$" "$scratch/contents" ||
        fail "the folder /usr/share/doc/vorlane/examples/$dir is missing"
done

# The control fields; Depends comes from dpkg-shlibdeps (the C library at
# the least).
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vorlane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the changelog says $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[ -n "$(field Section)" ] || fail "no Section"
case $(field Maintainer) in
    *?" <"?*@?*">") ;;
    *) fail "Maintainer: $(field Maintainer)" ;;
esac
case $(field Depends) in
    *libc6*) ;;
    *) fail "Depends is not computed from the programs: $(field Depends)" ;;
esac
[ "$(field Description | wc -l)" -ge 3 ] || fail "no long description"

# The compressed files are gzip -9n of the sources: no name, no time stamp,
# the best compression flag, the text unchanged.
dpkg-deb -x "$deb" "$scratch/root" || fail "dpkg-deb -x failed"
for pair in usr/share/man/man1/vorlane.1.gz:man/vorlane.1 \
            usr/share/man/man1/vorlane-request.1.gz:man/vorlane-request.1 \
            usr/share/man/man1/vorlane-join.1.gz:man/vorlane-join.1 \
            usr/share/man/man1/cfgconv.1.gz:man/cfgconv.1 \
            usr/share/doc/vorlane/changelog.gz:packaging/changelog; do
    packed=$scratch/root/${pair%%:*}
    [ -f "$packed" ] || continue
    header=$(od -An -tu1 -N10 "$packed" | tr -s ' ' | sed 's/^ //;s/ $//')
    case $header in
        "31 139 8 0 0 0 0 0 2 "*) ;;
        *) fail "${pair%%:*} is not gzip -9n (header $header)" ;;
    esac
    gzip -dc "$packed" | cmp -s - "$src/${pair#*:}" || fail "${pair%%:*} is not ${pair#*:} of the source tree"
done
cmp -s "$src/packaging/copyright" "$scratch/root/usr/share/doc/vorlane/copyright" ||
    fail "the copyright file is not packaging/copyright"

# lintian: no error (the remaining notes are shown).
lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1
code=$?
grep -v '^running with root privileges' "$scratch/lintian.log"
[ "$code" = 0 ] || fail "lintian reports errors (exit $code)"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "OK: ${deb##*/}: $(wc -l <"$scratch/packed") files as expected, lintian reports no error"
exit 0
