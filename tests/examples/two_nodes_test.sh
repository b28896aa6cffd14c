#!/bin/sh
# The road of docs/two-nodes.md between two nodes, each with its own
# crashmail and binkd on the loopback address, run from the page's own
# blocks so that it cannot drift from the programs: the request routed at
# node A, A's binkd calling B's, B's toss answering it in mode N and in
# mode P (with the second toss), A tossing the sections and vorlane-join
# giving the file of 17 sections back; the reply for a name not there; a
# packet with the wrong password and the page's fix; and a session killed
# in the middle of the transfer, after which a poll does nothing until the
# page's recipe clears the stale flags, and then every section arrives
# exactly once.
#
# A block of the page is the indented block after a line
# "<!-- two nodes: NAME -->". Its lines run as the page has them, but:
# /srv, the programs' /usr/bin and ~ lie under a scratch root, the
# examples are those of the source tree, B's port is a free one, sudo goes
# (the test runs as whoever runs it), the lines that make the user or give
# the trees to it are left out, and every binkd, crashmail and crashwrite
# gets a time limit. Every binkd is stopped by its process id, and nothing
# is left running.
#
#   two_nodes_test.sh BUILD_DIR SOURCE_DIR
set -u

build=${1:?build directory}
src=${2:?source directory}
src=$(cd "$src" && pwd) || exit 1
binkd=/usr/sbin/binkd
for tool in crashmail crashwrite timeout; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool not installed (Debian's crashmail, coreutils)"; exit 77; }
done
[ -x "$binkd" ] || { echo "SKIP: $binkd not installed (Debian's binkd)"; exit 77; }
[ -r /proc/net/tcp ] || { echo "SKIP: no /proc/net/tcp to find a free port in"; exit 77; }

doc=$src/docs/two-nodes.md
root=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-two-nodes.XXXXXX") || exit 1
home=$root/home
a=$root/srv/node-a
b=$root/srv/node-b
server=""   # the time limit of B's binkd, the leader of its process group
poller=""   # a poll of A's in the background
cleanup() {
    [ -n "$poller" ] && kill "$poller" 2>/dev/null && wait "$poller" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
mkdir -p "$root/usr/bin" "$home"
for p in vorlane vorlane-request vorlane-join; do
    cp "$build/$p" "$root/usr/bin/$p" || exit 1
done
PATH="$root/usr/bin:$PATH"
export PATH

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "--- A's binkd.log:"; tail -n 30 "$a/binkd/binkd.log" 2>/dev/null
        echo "--- B's binkd.log:"; tail -n 30 "$b/binkd/binkd.log" 2>/dev/null
        echo "--- B's crashmail.log:"; tail -n 20 "$b/crashmail/crashmail.log" 2>/dev/null
        echo "$failures failure(s)"
        exit 1
    fi
    echo "OK: docs/two-nodes.md runs as written through binkd, modes N and P, a killed session"
    exit 0
}

# A free port on the loopback address, below the range of ephemeral ports.
free_port() {
    while :; do
        p=$((20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 12000))
        grep -q ":$(printf '%04X' "$p") " /proc/net/tcp /proc/net/tcp6 2>/dev/null || break
    done
    echo "$p"
}
port=$(free_port)

# The lines of the block NAME as the page has them, without the indentation
# of the block; the blank lines inside it kept.
block() {
    awk -v marker="<!-- two nodes: $1 -->" '
        !on { t = $0; sub(/^ */, "", t); if (t == marker) { on = 1; ind = length($0) - length(t) + 4 }; next }
        /^ *$/ { if (seen) blanks++; next }
        substr($0, 1, ind) ~ /^ *$/ && length($0) > ind {
            for (; blanks > 0; blanks--) print ""
            print substr($0, ind + 1); seen = 1; next
        }
        { exit }
    ' "$doc"
}
# A line of the page as this test runs it.
adapt() {
    sed -e 's/sudo -u fido //g' -e 's/sudo //g' \
        -e "s|/srv/|$root/srv/|g" -e "s|/usr/bin/vorlane|$root/usr/bin/vorlane|g" -e "s|~/|$home/|g" \
        -e "s|/usr/share/doc/vorlane/examples/|$src/examples/|g" -e "s|:24555|:$port|g" \
        -e "s#^\\($binkd\\|crashmail\\|crashwrite\\) #timeout 60 \\1 #"
}
# The lines that make the user or hand it the trees.
left_out() { grep -v -e '^id fido' -e '^useradd' -e '^chown' -e '^apt-get'; }

# Runs the block NAME in one shell that stops at the first failure.
run() {
    block "$1" | adapt | left_out >"$root/block.sh"
    if [ ! -s "$root/block.sh" ]; then
        fail "docs/two-nodes.md has no block \"$1\""
        return 1
    fi
    if ! (cd "$home" && sh -e "$root/block.sh") >"$root/block.out" 2>&1; then
        fail "block \"$1\" stops: $(tail -n 5 "$root/block.out")"
        return 1
    fi
}
# What a terminal shows: a line that returns to its start (CR) shows what
# follows the last CR; blanks between words as one.
normal() { sed 's/.*\r//' | tr -s ' \n' '  ' | sed 's/ *$//'; }
# Runs the transcript NAME command by command ("$ " lines) and, unless
# --quiet, compares each one's output with the lines that follow it; a
# third argument is a sed expression that changes the block first.
transcript() {
    name=$1
    compare=true
    [ "${2:-}" = "--quiet" ] && compare=false
    block "$name" | sed -e "${3:-}" | adapt >"$root/transcript"
    [ -s "$root/transcript" ] || { fail "docs/two-nodes.md has no block \"$name\""; return 1; }
    rm -f "$root"/cmd.* "$root"/want.*
    awk -v dir="$root" '
        /^\$ / { n++; print substr($0, 3) >(dir "/cmd." n); printf "" >(dir "/want." n); next }
        n { print >>(dir "/want." n) }
    ' "$root/transcript"
    i=1
    while [ -f "$root/cmd.$i" ]; do
        (cd "$home" && sh -c "$(cat "$root/cmd.$i")") >"$root/got" 2>&1
        if $compare; then
            got=$(normal <"$root/got")
            want=$(normal <"$root/want.$i")
            [ "$got" = "$want" ] ||
                fail "\"$name\", command $i: the page shows \"$want\", the programs printed \"$got\""
        fi
        i=$((i + 1))
    done
}
# The timer's command of the crontab block NAME.
timer() {
    block "$1" | grep -v '^#' | cut -d' ' -f6- | adapt | sed 's/; crashmail /; timeout 60 crashmail /' >"$root/timer.sh"
    (cd "$home" && sh "$root/timer.sh") >"$root/timer.out" 2>&1 || fail "the timer of \"$1\" fails: $(tail -n 3 "$root/timer.out")"
}

# The process ids of the process group $1, one a line.
group() {
    pgid=$1
    for stat in /proc/[0-9]*/stat; do
        { read -r line <"$stat"; } 2>/dev/null || continue
        # After the name in parentheses: the state, the parent, the group.
        set -- ${line##*) }
        if [ "$3" = "$pgid" ]; then
            pid=${stat#/proc/}
            echo "${pid%/stat}"
        fi
    done
}
# B's binkd under its time limit, a process group of its own; on a port
# another program takes before it, again on another.
start_b() {
    cmd=$(block b-starts | adapt | sed -e 's/^timeout 60 //' -e 's/ *&$//')
    tries=0
    while [ "$tries" -lt 5 ]; do
        sh -c "exec timeout 200 $cmd" >>"$root/b-binkd.out" 2>&1 &
        server=$!
        hex=$(printf '%04X' "$port")
        i=0
        while [ "$i" -lt 100 ] && kill -0 "$server" 2>/dev/null; do
            grep -q "^ *[0-9]*: 0100007F:$hex 00000000:0000 0A" /proc/net/tcp && return 0
            sleep 0.1
            i=$((i + 1))
        done
        kill "$server" 2>/dev/null
        wait "$server"
        server=""
        old=$port
        port=$(free_port)
        sed -i "s/:$old\$/:$port/; s/:$old /:$port /" "$a/binkd.cfg" "$b/binkd.cfg"
        tries=$((tries + 1))
    done
    fail "B's binkd does not listen on 127.0.0.1: $(tail -n 3 "$root/b-binkd.out")"
    return 1
}
# B's binkd stopped by the page's block, once its sessions have ended; then
# nothing of it may be left.
stop_b() {
    i=0
    while [ "$(group "$server" | wc -l)" -gt 2 ] && [ "$i" -lt 100 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    run b-stops
    wait "$server"
    i=0
    while [ -n "$(group "$server")" ] && [ "$i" -lt 50 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    if [ -n "$(group "$server")" ]; then
        fail "B's binkd left processes running after its stop: $(group "$server" | tr '\n' ' ')"
        kill -KILL -- "-$server" 2>/dev/null
    fi
    server=""
}

# The subject of the stored message $1: the field up to its first NUL.
subject() { dd if="$1" bs=1 skip=72 count=72 2>/dev/null | tr '\000' '\n' | head -n 1; }
# The subjects of the stored messages in the netmail area $1, one a line.
subjects() {
    for m in "$1"/*.msg; do
        [ -f "$m" ] && subject "$m"
    done
}
# The text of the message of the area $1 whose subject is $2, one line a line.
message_text() {
    for m in "$1"/*.msg; do
        [ -f "$m" ] || continue
        [ "$(subject "$m")" = "$2" ] || continue
        tail -c +191 "$m" | tr '\r\000' '\n\036' | awk 'BEGIN { RS = "\036" } { print; exit }'
        echo
    done
}
# Each section of the request $1 of $2 sections exactly once in A's area.
sections_once() {
    subjects "$a/NETMAIL" >"$root/subjects"
    k=1
    while [ "$k" -le "$2" ]; do
        n=$(grep -cxF "$1 [$k/$2]" "$root/subjects")
        [ "$n" = 1 ] || fail "$3: section $k of $2 of $1 is in A's netmail area $n times"
        k=$((k + 1))
    done
    n=$(grep -c "^$1 \[" "$root/subjects")
    [ "$n" = "$2" ] || fail "$3: A's netmail area holds $n sections of $1, not $2"
}
# The file of the request back out of A's area, into a fresh directory.
joined() {
    rm -rf "$root/joined"
    mkdir "$root/joined"
    vorlane-join -o "$root/joined" "$a/NETMAIL" >"$root/join.out" 2>&1 || fail "$1: vorlane-join: $(cat "$root/join.out")"
    cmp -s "$root/joined/nodelist.zip" "$b/ROBOT/PLUGINS/ENCODER/FILES/nodelist.zip" ||
        fail "$1: the file back is not the file sent"
}
clear_area() { rm -f "$a/NETMAIL/"*.msg; }
# crashwrite makes the MSGID of a request from the clock's second: the same
# request written again in the same second is the same request, answered once.
next_second() {
    s=$(date +%s)
    while [ "$(date +%s)" = "$s" ]; do sleep 0.1; done
}

# The configuration files of the page are the samples of the package.
for pair in b-crashmail:node-b/crashmail.prefs b-binkd:node-b/binkd.cfg a-crashmail:node-a/crashmail.prefs \
            a-binkd:node-a/binkd.cfg; do
    block "${pair%%:*}" | sed -e '1d' -e '$d' >"$root/sample"
    cmp -s "$root/sample" "$src/examples/two-nodes/${pair#*:}" ||
        fail "the block \"${pair%%:*}\" is not examples/two-nodes/${pair#*:}"
done
for pair in b-timer:node-b/crontab a-timer:node-a/crontab; do
    block "${pair%%:*}" >"$root/sample"
    grep -v '^#' "$src/examples/two-nodes/${pair#*:}" | cmp -s "$root/sample" - ||
        fail "the block \"${pair%%:*}\" is not the line of examples/two-nodes/${pair#*:}"
done

# The set-up.
for name in dirs robot b-crashmail b-binkd a-crashmail a-binkd; do
    run "$name" || finish
done
start_b || finish

# Mode N, as the page goes: the request, the poll, B's toss and scan, the
# poll back, A's toss, the file and the reply.
transcript request
run poll
transcript b-toss
run poll-back
transcript a-toss
transcript join
sections_once nodelist 17 "mode N"
message_text "$a/NETMAIL" "Your file request" >"$root/reply"
[ -s "$root/reply" ] || fail "no reply in A's netmail area"
block reply | while IFS= read -r line; do
    [ -z "$line" ] || grep -qxF -- "$line" "$root/reply" || echo "$line"
done >"$root/missing"
[ -s "$root/missing" ] && fail "the reply lacks the page's lines: $(cat "$root/missing") (it reads: $(cat "$root/reply"))"

# The wrong packet password at B: the request for a name not there waits
# as a *.pkt.bad until the NODE line is mended and the page's fix renames
# it; then its reply, and nothing else, arrives.
clear_area
sed -i 's/^NODE 2:5020\/2 "" "pktpass"$/NODE 2:5020\/2 "" "typo"/' "$b/crashmail.prefs"
transcript request --quiet 's/SUBJECT "nodelist nosuchfile"/SUBJECT "nothere"/'
run poll
timer b-timer
ls "$b/INBOUND/"*.pkt.bad >/dev/null 2>&1 || fail "a packet with the wrong password leaves no *.pkt.bad in B's inbound"
sed -i 's/^NODE 2:5020\/2 "" "typo"$/NODE 2:5020\/2 "" "pktpass"/' "$b/crashmail.prefs"
run bad
timer b-timer
ls "$b/INBOUND/"*.pkt* >/dev/null 2>&1 && fail "B's inbound still holds: $(ls "$b/INBOUND")"
timer a-timer
[ "$(subjects "$a/NETMAIL")" = "Your file request" ] || fail "after the fix, A's netmail area holds: $(subjects "$a/NETMAIL")"
message_text "$a/NETMAIL" "Your file request" >"$root/reply"
grep -qxF '  "nothere": not found here.' "$root/reply" || fail "the reply for nothere reads: $(cat "$root/reply")"
grep -q "on their way" "$root/reply" && fail "the reply for nothere speaks of other names: $(cat "$root/reply")"

# Mode P: the first toss routes none of the plug-in's packets, the second
# all of them.
clear_area
run mode-p
next_second
transcript request
run poll
transcript b-toss-p
timer a-timer
sections_once nodelist 17 "mode P"
joined "mode P"

# A session killed in the middle of the transfer. B sends slowly, so that
# the kill falls inside the sections' packet.
clear_area
next_second
transcript request --quiet
run poll
timer b-timer
timer b-timer
[ -n "$(ls "$b/OUTBOUND/"*.out 2>/dev/null)" ] || fail "B's outbound holds nothing for A: $(ls "$b/OUTBOUND")"
stop_b
sed -i "s/^node 2:5020\/2 - /node 2:5020\/2 -bw 256k - /" "$b/binkd.cfg"
start_b || finish
sh -c "exec $(block poll | adapt)" >"$root/killed-poll.out" 2>&1 &
poller=$!
i=0
while [ "$i" -lt 300 ]; do
    size=$(cat "$a/binkd/temp/"*.dt 2>/dev/null | wc -c)
    [ "$size" -ge 65536 ] && [ -n "$(ls "$a/OUTBOUND/"*.bsy 2>/dev/null)" ] && break
    sleep 0.05
    i=$((i + 1))
done
session=$(cat "$a/OUTBOUND/"*.bsy 2>/dev/null | head -n 1)
if [ -n "$session" ] && [ -z "$(ls "$a/INBOUND/"*.pkt 2>/dev/null)" ]; then
    kill -KILL "$session"
else
    fail "no session in the middle of its transfer to kill (received: $(ls "$a/INBOUND" "$a/binkd/temp"))"
fi
wait "$poller"
poller=""
[ -n "$(ls "$a/OUTBOUND/"*.bsy 2>/dev/null)" ] || fail "the killed session left no busy flag in A's outbound"
[ -z "$(ls "$a/INBOUND/"*.pkt 2>/dev/null)" ] || fail "the killed session still delivered its packet"
# The stale flags: the next poll does nothing.
run poll
[ -z "$(ls "$a/INBOUND/"*.pkt 2>/dev/null)" ] || fail "a poll with the stale flags still brought: $(ls "$a/INBOUND")"
run flags
[ -z "$(ls "$a/OUTBOUND/"*.[bc]sy 2>/dev/null)" ] || fail "the page's recipe leaves the flags: $(ls "$a/OUTBOUND")"
run poll
transcript a-toss --quiet
sections_once nodelist 17 "after the killed session"
joined "after the killed session"
[ -z "$(ls "$b/OUTBOUND/"*.out 2>/dev/null)" ] || fail "B's outbound still holds: $(ls "$b/OUTBOUND")"
for dir in "$a/OUTBOUND" "$b/OUTBOUND"; do
    [ -z "$(ls "$dir/"*.[bc]sy 2>/dev/null)" ] || fail "flags left in $dir: $(ls "$dir")"
done

stop_b
finish
