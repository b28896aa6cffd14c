# Shared by the benchmark scripts (sourced, not run).

# Prints the path of a random file of the given size in megabytes, made once
# and kept in the cache directory for later runs.
make_random() {  # cache directory, name, megabytes
    local file="$1/$2"
    if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $(( $3 * 1024 * 1024 )) ]; then
        head -c $(( $3 * 1024 * 1024 )) /dev/urandom > "$file.part" && mv "$file.part" "$file"
    fi
    echo "$file"
}
