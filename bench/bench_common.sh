# shellcheck shell=bash
# Shared by the benchmark scripts (sourced, not run). The host tree helpers
# below use the caller's variables binary (the vorlane program to copy in) and
# works (an array of the work directories, removed by the caller at its exit).

# Prints the path of a random file of the given size in megabytes, made once
# and kept in the cache directory for later runs.
make_random() {  # cache directory, name, megabytes
    local file="$1/$2"
    if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $(( $3 * 1024 * 1024 )) ]; then
        head -c $(( $3 * 1024 * 1024 )) /dev/urandom > "$file.part" && mv "$file.part" "$file"
    fi
    echo "$file"
}

fs_of() { df -T "$1" | awk 'NR == 2 { print $2 }'; }

# Paths reach the program in DOS form: backslashes, no drive (the root).
dospath() { echo "$1" | tr / '\\'; }
fresh() { echo "rm -rf '$1' && mkdir -p '$1'"; }

# A work directory with the host tree HOST/PLUGINS/ENCODER: the program (the
# host's directory lies two levels above it), its list and the files folder.
# Sets work, plugdir.
make_tree() {  # parent directory
    work=$(mktemp -d "$1/bench-ftn.XXXXXX")
    works+=("$work")
    plugdir="$work/HOST/PLUGINS/ENCODER"
    mkdir -p "$plugdir/FILES"
    cp "$binary" "$plugdir/vorlane"
    printf 'ORIGIN Bench Station\r\nPASW secret\r\n' > "$plugdir/vorlane.cfg"
    : > "$plugdir/files.lst"
}
add_file() {  # request name, source file, copy|link
    local base
    base=$(basename "$2")
    if [ "$3" = copy ]; then cp "$2" "$plugdir/FILES/$base"; else ln -sf "$2" "$plugdir/FILES/$base"; fi
    printf '%s %s\r\n' "$1" "$base" >> "$plugdir/files.lst"
}
plugin_cmd() {  # request, mode, output directory[, lines]
    echo "'$plugdir/vorlane' ENCODER $1 ${4:-400} File_Robot 2:5020/1 Some_User 2:5020/2 $2 '$(dospath "$3")' >/dev/null"
}
pipeline_cmd() {  # source file, output directory
    echo "uuencode '$1' $(basename "$1") | split -l 400 - '$2/part'"
}

# One run, checked: exit code 254 and one file per section.
check() {  # command, directory, pattern, expected count
    local rc=0
    bash -c "$1" || rc=$?
    [ "$rc" = 254 ] || { echo "vorlane ended with $rc" >&2; exit 1; }
    local n
    n=$(find "$2" -maxdepth 1 -name "$3" | wc -l)
    [ "$n" = "$4" ] || { echo "$2 holds $n files $3, expected $4" >&2; exit 1; }
    n=$(find "$2" -maxdepth 1 ! -name "$3" ! -name lastread -type f | wc -l)
    [ "$n" = 0 ] || { echo "$2 holds $n other files" >&2; exit 1; }
}
sections_of() {  # file, lines
    echo $(( ( ($(stat -L -c %s "$1") + 44) / 45 + $2 - 1) / $2 ))
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f\n", m }'; }
minimum() { printf '%s\n' "$@" | sort -g | head -n 1 | xargs printf '%.3f\n'; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
