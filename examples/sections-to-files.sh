#!/bin/sh
# Turns the netmail of the plug-in back into plain text, for the decoders.
#
#   sections-to-files.sh DIR FILE...
#       One file per message in DIR (made when missing): a line
#       "Subject: <subject>", an empty line and the message text with LF line
#       ends, its control lines (those starting with byte 0x01) dropped.
#       `uudeview -i DIR/*` then puts the sections together in any order.
#   sections-to-files.sh -j FILE...
#       The section texts joined in section order on standard output, the
#       "section k of M" lines, the empty lines after them and the tear and
#       origin lines taken out: what `uudecode` reads. Give it the messages
#       of one request only.
#
# FILE is a stored message (*.msg: a 190-byte header, the subject at offset
# 72, then the text, lines ended by CR, up to a NUL) or a packet (*.pkt: a
# 58-byte header, then messages of a 14-byte header, the date, the names of
# the addressee and the sender, the subject and the text, each ended by NUL;
# a message type of 0 ends the packet). A packet of several messages gives
# several files. The files are named after the input: 12.msg gives 12.msg.txt,
# the second message of a packet a.pkt gives a.pkt-2.txt.
#
# Needs only od, awk and sed.
set -eu

usage() {
    echo "usage: $0 DIR FILE...    (one file per message in DIR, for uudeview -i)" >&2
    echo "       $0 -j FILE...     (the sections joined in order on stdout, for uudecode)" >&2
    exit 2
}

# Bytes are bytes: names and texts are code page 866 and must pass unchanged.
LC_ALL=C
export LC_ALL

# convert FILE DIR: writes the messages of FILE into DIR.
convert() {
    case $1 in
        *.[mM][sS][gG]) kind=msg ;;
        *.[pP][kK][tT]) kind=pkt ;;
        *) echo "$0: $1: neither a .msg nor a .pkt file" >&2; return 1 ;;
    esac
    od -An -v -tu1 "$1" | awk -v kind="$kind" -v out="$2/${1##*/}" '
        BEGIN {
            for (i = 1; i < 256; i++) chr[i] = sprintf("%c", i)
            pos = 0; messages = 0; line = ""
            state = kind == "msg" ? "msghead" : "pkthead"
        }
        function begin_message() {
            messages++
            name = messages == 1 ? out ".txt" : out "-" messages ".txt"
            printf "Subject: %s\n\n", subject > name
            line = ""
            state = "text"
        }
        function end_line() {
            if (substr(line, 1, 1) != chr[1]) print line > name
            line = ""
        }
        function byte(v) {
            if (state == "text") {
                if (v == 13) end_line()
                else if (v == 0) {
                    if (line != "") end_line()
                    close(name)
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
        END {
            if (state == "text") { if (line != "") end_line(); close(name) }
        }'
}

if [ "${1:-}" = "-j" ]; then
    shift
    [ $# -ge 1 ] || usage
    work=$(mktemp -d "${TMPDIR:-/tmp}/sections.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    trap 'exit 1' INT TERM
    for file in "$@"; do convert "$file" "$work"; done
    # The section number k of a subject "<name> [k/M]"; messages without it
    # are not sections and are left out.
    for part in "$work"/*.txt; do
        [ -f "$part" ] || continue
        k=$(sed -n '1s/^Subject: .* \[\([0-9][0-9]*\)\/[0-9][0-9]*\]$/\1/p' "$part")
        [ -n "$k" ] && printf '%s %s\n' "$k" "$part"
    done | sort -n | while read -r k part; do
        awk '
            NR == 1 { next }                       # the Subject line
            NR == 2 && $0 == "" { next }           # and the empty line after it
            { lines[++n] = $0 }
            END {
                # The message ends in an empty line, the tear line and the
                # origin line (a stored message has one more empty line);
                # they are no part of the section.
                while (n > 0 && lines[n] == "") n--
                if (n > 0 && lines[n] ~ /^ \* Origin: /) n--
                if (n > 0 && lines[n] ~ /^--- /) n--
                if (n > 0 && lines[n] == "") n--
                for (i = 1; i <= n; i++) {
                    if (lines[i] ~ /^section [0-9][0-9]* of [0-9][0-9]* of file /) {
                        if (lines[i + 1] == "") i++
                        continue
                    }
                    print lines[i]
                }
            }' "$part"
    done
    exit 0
fi

[ $# -ge 2 ] || usage
dir=$1
shift
mkdir -p "$dir"
for file in "$@"; do convert "$file" "$dir"; done
