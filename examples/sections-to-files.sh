#!/bin/sh
# Turns the netmail of the plug-in back into plain text, for the decoders.
# The slow shell way: vorlane-join(1) puts the files together itself, about
# a hundred times faster on a large request, and checks every line; this
# recipe is for a machine without it.
#
#   sections-to-files.sh [-r NAME] DIR FILE...
#       One file per message in DIR (made when missing): a line
#       "Subject: <subject>", an empty line and the message text with LF line
#       ends, its control lines (those starting with byte 0x01) and the tear
#       and origin lines at its end dropped. `uudeview -i DIR/*` then puts
#       the sections together in any order.
#   sections-to-files.sh -j [-r NAME] FILE...
#       The section texts of one request joined in section order on
#       standard output, the "section k of M of file" lines and the empty
#       lines after them taken out too: what `uudecode` reads. It refuses
#       (exit 1, the requests it found named on stderr) when the files hold
#       sections of more than one request, or when a section is missing or
#       found twice.
#   -r NAME
#       Keeps only the sections of the request NAME (the name in their
#       subjects "NAME [k/M]"), so that the netmail directory of several
#       requests can be given whole.
#
# A request is told by its subject "NAME [k/M]" (name and section count) and
# the file name of its "section k of M of file NAME" line; messages without
# a "[k/M]" subject are no sections: -j and -r leave them out.
#
# FILE is a stored message (*.msg: a 190-byte header, the subject at offset
# 72, then the text, lines ended by CR, up to a NUL) or a packet (*.pkt: a
# 58-byte header, then messages of a 14-byte header, the date, the names of
# the addressee and the sender, the subject and the text, each ended by NUL;
# a message type of 0 ends the packet). A packet of several messages gives
# several files. The files are named after the input: 12.msg gives 12.msg.txt,
# the second message of a packet a.pkt gives a.pkt-2.txt.
#
# Needs only od, awk, sed and sort.
set -eu

usage() {
    echo "usage: $0 [-r NAME] DIR FILE...    (one file per message in DIR, for uudeview -i)" >&2
    echo "       $0 -j [-r NAME] FILE...     (one request's sections joined in order on stdout, for uudecode)" >&2
    exit 2
}

# Bytes are bytes: names and texts are code page 866 and must pass unchanged.
LC_ALL=C
export LC_ALL

join=0
request=
while [ $# -gt 0 ]; do
    case $1 in
        -j) join=1; shift ;;
        -r) if [ $# -lt 2 ] || [ -z "$2" ]; then usage; fi; request=$2; shift 2 ;;
        --) shift; break ;;
        -?*) usage ;;
        *) break ;;
    esac
done
if [ "$join" = 1 ]; then
    [ $# -ge 1 ] || usage
else
    [ $# -ge 2 ] || usage
    dir=$1
    shift
fi

# convert FILE PREFIX: writes the messages of FILE as PREFIX.txt,
# PREFIX-2.txt and so on.
convert() {
    case $1 in
        *.[mM][sS][gG]) kind=msg ;;
        *.[pP][kK][tT]) kind=pkt ;;
        *) echo "$0: $1: neither a .msg nor a .pkt file" >&2; return 1 ;;
    esac
    od -An -v -tu1 "$1" | awk -v kind="$kind" -v out="$2" '
        BEGIN {
            for (i = 1; i < 256; i++) chr[i] = sprintf("%c", i)
            pos = 0; messages = 0; line = ""; n = 0
            state = kind == "msg" ? "msghead" : "pkthead"
        }
        function begin_message() {
            messages++
            name = messages == 1 ? out ".txt" : out "-" messages ".txt"
            n = 0
            line = ""
            state = "text"
        }
        function end_line() {
            if (substr(line, 1, 1) != chr[1]) lines[++n] = line
            line = ""
        }
        function end_message() {
            if (line != "") end_line()
            # The message ends in an empty line, the tear line and the
            # origin line (a stored message has one more empty line); they
            # are no part of the section, and uudeview would decode a short
            # tear line as data.
            while (n > 0 && lines[n] == "") n--
            if (n > 0 && lines[n] ~ /^ \* Origin: /) n--
            if (n > 0 && lines[n] ~ /^--- /) n--
            while (n > 0 && lines[n] == "") n--
            printf "Subject: %s\n\n", subject > name
            for (i = 1; i <= n; i++) print lines[i] > name
            close(name)
        }
        function byte(v) {
            if (state == "text") {
                if (v == 13) end_line()
                else if (v == 0) {
                    end_message()
                    state = kind == "msg" ? "done" : "type"; count = 0
                } else if (v != 10) line = line chr[v]   # a soft LF is no text
            } else if (state == "msghead") {
                if (pos >= 72 && pos < 144 && !subjectEnded) {
                    if (v == 0) subjectEnded = 1; else subject = subject chr[v]
                }
                if (pos == 189) begin_message()
            } else if (state == "pkthead") {
                if (pos == 57) { state = "type"; count = 0 }
            } else if (state == "type") {
                if (count++ == 0) type = v
                else {
                    type += 256 * v
                    if (type != 2) state = "done"
                    else { state = "msgheader"; count = 0 }
                }
            } else if (state == "msgheader") {
                if (++count == 12) { state = "strings"; field = 0; text = "" }
            } else if (state == "strings") {
                if (v != 0) text = text chr[v]
                else if (++field < 4) text = ""          # date, addressee, sender
                else { subject = text; begin_message() }
            }
            pos++
        }
        { for (i = 1; i <= NF; i++) byte($i + 0) }
        END { if (state == "text") end_message() }'
}

work=$(mktemp -d "${TMPDIR:-/tmp}/sections.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# Each input into a folder of its own, so that messages of the same name in
# two directories stay apart.
i=0
for file in "$@"; do
    i=$((i + 1))
    mkdir "$work/$i"
    convert "$file" "$work/$i/${file##*/}"
done

# The sections: "k<TAB>M<TAB>name<TAB>file<TAB>part" for each message with a
# subject "<name> [k/M]", the file taken from its first section line.
set -- "$work"/*/*.txt
[ -f "$1" ] || set --
if [ $# -gt 0 ]; then
    awk '
        function flush() {
            if (part != "" && name != "") printf "%d\t%d\t%s\t%s\t%s\n", k, m, name, file, part
        }
        FNR == 1 {
            flush()
            part = FILENAME; name = ""; file = ""
            if (match($0, / \[[0-9]+\/[0-9]+\]$/) && RSTART > 10) {
                name = substr($0, 10, RSTART - 10)
                split(substr($0, RSTART + 2, RLENGTH - 3), n, "/")
                k = n[1] + 0; m = n[2] + 0
            }
            next
        }
        name != "" && file == "" && /^section [0-9]+ of [0-9]+ of file / {
            file = substr($0, index($0, " of file ") + 9)
        }
        END { flush() }' "$@" >"$work/index"
else
    : >"$work/index"
fi

# The sections kept: those of the request named by -r (all of them without
# it); for the join, the sections of exactly one request, each of 1 to M
# once. Writes the kept parts ("k part", for the join in section order) or
# the reason for refusing.
REQUEST=$request JOIN=$join awk -F '\t' -v me="$0" '
    function describe(key,   f) {
        split(key, f, "\t")
        return f[1] " [" f[2] (f[2] == 1 ? " section" : " sections") ", file " (f[3] == "" ? "not named" : f[3]) "]"
    }
    function list(   j) {
        for (j = 1; j <= keys; j++) printf "  %s\n", describe(order[j]) > "/dev/stderr"
    }
    {
        key = $3 "\t" $2 "\t" $4
        if (!(key in seen)) { seen[key] = 1; all[++allKeys] = key }
        if (ENVIRON["REQUEST"] != "" && $3 "" != ENVIRON["REQUEST"] "") next
        if (!(key in count)) order[++keys] = key
        count[key]++
        if ((key, $1) in part) twice[key, $1] = 1
        part[key, $1] = $5
        kept[++parts] = $1 " " $5
    }
    END {
        if (ENVIRON["REQUEST"] != "" && keys == 0) {
            printf "%s: no sections of the request %s in the files", me, ENVIRON["REQUEST"] > "/dev/stderr"
            if (allKeys == 0) { printf "\n" > "/dev/stderr"; exit 1 }
            printf "; they hold:\n" > "/dev/stderr"
            for (j = 1; j <= allKeys; j++) printf "  %s\n", describe(all[j]) > "/dev/stderr"
            exit 1
        }
        if (ENVIRON["JOIN"] != 1) {
            for (j = 1; j <= parts; j++) print kept[j]
            exit 0
        }
        if (keys == 0) {
            printf "%s: no sections in the files\n", me > "/dev/stderr"
            exit 1
        }
        if (keys > 1) {
            printf "%s: the files hold sections of %d requests; join one at a time (-r NAME):\n", me, keys > "/dev/stderr"
            list()
            exit 1
        }
        key = order[1]
        split(key, f, "\t")
        missing = ""; double = ""
        for (s = 1; s <= f[2]; s++) {
            if (!((key, s) in part)) missing = missing " " s
            if ((key, s) in twice) double = double " " s
        }
        for (j = 1; j <= parts; j++) {
            split(kept[j], p, " ")
            if (p[1] < 1 || p[1] > f[2]) double = double " " p[1]
        }
        if (double != "") {
            printf "%s: %s: section(s)%s found twice: the files hold more than one request of that name\n", me, describe(key), double > "/dev/stderr"
            exit 1
        }
        if (missing != "") {
            printf "%s: %s: section(s)%s missing\n", me, describe(key), missing > "/dev/stderr"
            exit 1
        }
        for (s = 1; s <= f[2]; s++) print s " " part[key, s]
    }' "$work/index" >"$work/kept" || exit 1

if [ "$join" = 0 ]; then
    mkdir -p "$dir"
    if [ -n "$request" ]; then
        while read -r _ part; do cp "$part" "$dir/"; done <"$work/kept"
    elif [ $# -gt 0 ]; then
        cp "$@" "$dir/"
    fi
    exit 0
fi

while read -r _ part; do
    awk '
        NR == 1 { next }                       # the Subject line
        NR == 2 && $0 == "" { next }           # and the empty line after it
        /^section [0-9]+ of [0-9]+ of file / { skip = 1; next }
        skip && $0 == "" { skip = 0; next }    # the empty line after it
        { skip = 0; print }' "$part"
done <"$work/kept"
exit 0
