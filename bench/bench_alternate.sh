#!/usr/bin/env bash
# What a run costs apart from the encoding, for two vorlane programs side by
# side: single runs of a 1000-byte request (one packet) taking turns, A then
# B, B then A, each in a host tree of its own on the working directory's
# file system, where the run file is there (as every run but a host's first
# finds it). The machine's drift falls on both alike, which back-to-back
# series of one program (bench_ftn.sh --quick) cannot promise on a shared
# machine. First the fsync of a directory that nothing changed, as a run
# makes it of HOST/PLUGINS/.
#
# Usage: bench/bench_alternate.sh [--runs N] PROGRAM_A PROGRAM_B
#   --runs N   runs of each program (default 400)
set -euo pipefail

runs=400
usage() { sed -n '/^# Usage:/,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift ;;
        -*) usage ;;
        *) break ;;
    esac
    shift
done
[ $# = 2 ] || usage
command -v python3 >/dev/null || { echo "python3 is not installed" >&2; exit 1; }
for program in "$1" "$2"; do
    [ -x "$program" ] || { echo "no program $program" >&2; exit 1; }
done
work=$(mktemp -d "$PWD/bench-alternate.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "file system: $(df -T "$work" | awk 'NR == 2 { print $2 }') at $PWD; $runs runs of each, taking turns"

python3 - "$work" "$runs" "$(realpath "$1")" "$(realpath "$2")" <<'EOF'
import os, shutil, statistics, subprocess, sys, time

work, runs, programs = sys.argv[1], int(sys.argv[2]), sys.argv[3:5]

def quartiles(ts, unit="ms", scale=1e3):
    q = statistics.quantiles(ts, n=4)
    return "median %.3f %s (quartiles %.3f, %.3f)" % (statistics.median(ts) * scale, unit, q[0] * scale, q[2] * scale)

# A host tree with the program, a list of one file and an output directory.
trees = []
for k, program in enumerate(programs):
    tree = os.path.join(work, "tree%d" % k)
    folder = os.path.join(tree, "HOST/PLUGINS/ENCODER")
    os.makedirs(folder + "/FILES")
    os.makedirs(tree + "/OUT")
    shutil.copy(program, folder + "/vorlane")
    with open(folder + "/FILES/tiny.bin", "wb") as f:
        f.write(os.urandom(1000))
    with open(folder + "/files.lst", "w") as f:
        f.write("tiny tiny.bin\r\n")
    trees.append(tree)

plugins = os.open(os.path.join(trees[0], "HOST/PLUGINS"), os.O_RDONLY | os.O_DIRECTORY)
ts = []
for _ in range(2000):
    t = time.perf_counter()
    os.fsync(plugins)
    ts.append(time.perf_counter() - t)
os.close(plugins)
print("fsync of HOST/PLUGINS/, nothing changed: " + quartiles(ts, "us", 1e6))

def run(tree):
    out = tree + "/OUT"
    for name in os.listdir(out):
        os.unlink(os.path.join(out, name))
    args = [tree + "/HOST/PLUGINS/ENCODER/vorlane", "ENCODER", "tiny", "400", "File_Robot", "2:5020/1",
            "Some_User", "2:5020/2", "P", out.replace("/", "\\") + "\\"]
    t = time.perf_counter()
    code = subprocess.call(args, stdout=subprocess.DEVNULL)
    t = time.perf_counter() - t
    if code != 254:
        sys.exit("%s ended with %d" % (args[0], code))
    return t

times = [[], []]
for tree in trees:
    run(tree)  # the run file is there from here on
for i in range(runs):
    for k in ((0, 1) if i % 2 == 0 else (1, 0)):
        times[k].append(run(trees[k]))
for k, program in enumerate(programs):
    print("%s  a run: %s" % ("AB"[k], quartiles(times[k])))
    print("   %s" % program)
print("B - A, medians: %+.3f ms a run" % ((statistics.median(times[1]) - statistics.median(times[0])) * 1e3))
EOF
