#include "join/join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "join/ask.h"
#include "join/directory.h"
#include "join/inputs.h"
#include "join/output_file.h"
#include "join/part_files.h"
#include "join/quoted_names.h"
#include "join/requests.h"
#include "platform/console.h"

namespace join {

namespace {

constexpr size_t kChunkBytes = 1 << 20;

volatile std::sig_atomic_t stopSignal = 0;

void OnStop(int sig) { stopSignal = sig; }

struct WriteSink : LineSink {
    OutputFile* out = nullptr;
    void bytes(const unsigned char* data, size_t count) override { WriteOutput(*out, data, count); }
};

// The input file of a copy, kept open while the copies come from it.
struct OpenInput {
    size_t input = kNone;
    int fd = -1;
    ~OpenInput()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The data lines of the copy read again from its file and decoded into the
// output; false with the reason when they are not the lines the scan found.
bool CopyInto(const Scan& scan, const Copy& copy, OpenInput& open, WriteSink& sink, std::vector<char>& buffer,
              std::string* why)
{
    const Input& input = scan.inputs[copy.input];
    if (open.input != copy.input) {
        if (open.fd >= 0) ::close(open.fd);
        open.fd = ::open(input.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        open.input = open.fd >= 0 ? copy.input : kNone;
        if (open.fd < 0) {
            *why = std::string("cannot open it again: ") + std::strerror(errno);
            return false;
        }
    }
    const Section& s = copy.section;
    const bool exportText = input.kind == InputKind::TextExport;
    uint64_t at = copy.textAt + s.dataAt;
    const uint64_t end = copy.textAt + s.dataEnd;
    DataTally tally;
    size_t have = 0;
    while (at < end || have > 0) {
        if (stopSignal) {
            *why = "stopped";
            return false;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size() - have, end - at));
        if (want > 0) {
            ssize_t got = ::pread(open.fd, buffer.data() + have, want, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                *why = "it changed since it was read (it is shorter now)";
                return false;
            }
            at += static_cast<uint64_t>(got);
            have += static_cast<size_t>(got);
        }
        // Whole lines only, unless the region is all read: a CR at the end
        // of the buffer waits, as an LF may follow it.
        size_t cut = have;
        if (at < end) {
            cut = 0;
            for (size_t i = have; i-- > 0;) {
                if (buffer[i] == '\n' || (buffer[i] == '\r' && i + 1 < have)) {
                    cut = i + 1;
                    break;
                }
            }
            if (cut == 0) {
                *why = "it changed since it was read (a line longer than any data line)";
                return false;
            }
        }
        if (!DecodeRegion(buffer.data(), cut, exportText, tally, &sink, why)) {
            *why = "it changed since it was read (" + *why + ")";
            return false;
        }
        std::memmove(buffer.data(), buffer.data() + cut, have - cut);
        have -= cut;
        if (at >= end) break;
    }
    if (tally.lines != s.data.lines || tally.bytes != s.data.bytes || tally.hash.value != s.data.hash.value) {
        *why = "it changed since it was read";
        return false;
    }
    return true;
}

// A file of the output directory as the join names it: the name alone in
// the current directory.
std::string Shown(const std::string& dir, const std::string& name) { return dir == "." ? name : PathIn(dir, name); }

uint64_t RequestBytes(const Scan& scan, const Request& r)
{
    uint64_t bytes = 0;
    for (size_t c : r.chosen) bytes += scan.copies[c].section.data.bytes;
    return bytes;
}

std::string SectionsText(uint32_t n) { return std::to_string(n) + (n == 1 ? " section" : " sections"); }

// The files of this run: what a request wrote (or found there with its
// bytes) is never replaced by a later request of the run, -f or not; the
// file is known by its inode, whatever name reaches it.
struct RunFile {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string label;  // of the request it is the file of, with its MSGID
};

// The run's file that has `name` now, or nullptr.
const RunFile* RunFileNamed(const std::vector<RunFile>& files, int dirFd, const std::string& name)
{
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    for (const RunFile& f : files) {
        if (f.dev == st.st_dev && f.ino == st.st_ino) return &f;
    }
    return nullptr;
}

void NoteRunFile(std::vector<RunFile>& files, int dirFd, const std::string& name, const Request& r)
{
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        files.push_back({st.st_dev, st.st_ino, RequestLabelWithMsgid(r)});
    }
}

// Writes one whole request; true when its file is there afterwards.
bool WriteRequest(const Scan& scan, const Request& r, const JoinOptions& o, int dirFd, std::vector<char>& buffer,
                  std::vector<RunFile>& runFiles)
{
    const std::string label = RequestLabel(r);
    const Section& first = scan.copies[r.chosen[0]].section;
    std::string name, why;
    if (!SafeName(first.beginName, &name, &why)) {
        SayErr(label + ": not written: " + why);
        return false;
    }
    OutputFile out;
    if (!StartOutput(out, dirFd, o.outDir, &why)) {
        SayErr(label + ": not written: " + why);
        return false;
    }
    WriteSink sink;
    sink.out = &out;
    OpenInput open;
    for (uint32_t k = 1; k <= r.count; ++k) {
        const Copy& copy = scan.copies[r.chosen[k - 1]];
        if (stopSignal || !CopyInto(scan, copy, open, sink, buffer, &why) || !OutputGood(out, &why)) {
            AbandonOutput(out);
            if (stopSignal) {
                SayErr(label + ": not written: stopped");
            } else {
                SayErr(label + ": not written: section " + std::to_string(k) + " (" + CopyPlace(scan, copy) + "): " +
                    why);
            }
            return false;
        }
    }
    const std::string shown = Shown(o.outDir, QuotedName(name));
    if (!SyncOutput(out, SafeMode(first.beginMode), &why)) {
        SayErr(label + ": not written: " + why);
        return false;
    }
    // A stop that came while the file was synced: it is given up before it
    // has a name. Once named, it is finished (whole, and said so).
    if (stopSignal) {
        AbandonOutput(out);
        SayErr(label + ": not written: stopped");
        return false;
    }
    const RunFile* earlier = RunFileNamed(runFiles, dirFd, name);
    Finish finish = Finish::Written;
    if (!NameOutput(out, name, o.replace && !earlier, &finish, &why)) {
        SayErr(label + ": not written: " + why);
        return false;
    }
    std::string renamed = name == first.beginName ? "" : " (its begin line names " + QuotedName(first.beginName) + ")";
    const std::string link = out.linkTarget.empty() ? "a symbolic link" : "a symbolic link to " + QuotedName(out.linkTarget);
    switch (finish) {
    case Finish::Written:
        if (!out.linkTarget.empty()) renamed += " (in the place of " + link + ")";
        SayOut(shown + ": " + std::to_string(RequestBytes(scan, r)) + " bytes from " + SectionsText(r.count) + renamed);
        NoteRunFile(runFiles, dirFd, name, r);
        return true;
    case Finish::Same:
        SayOut(shown + ": there already, the same " + std::to_string(RequestBytes(scan, r)) + " bytes" + renamed);
        if (!earlier) NoteRunFile(runFiles, dirFd, name, r);
        return true;
    case Finish::Exists:
        if (earlier) {
            // Two requests of one run for one file: the person picks.
            const std::string pick = RequestPick(r);
            SayErr(RequestLabelWithMsgid(r) + ": not written: " + shown + " is the file of " + earlier->label +
                ", written in this run, and this one holds other bytes" +
                (pick.empty() ? "" : " (-r \"" + pick + "\" takes this one alone)"));
        } else {
            SayErr(label + ": not written: " + shown + " exists and holds other bytes (-f replaces it)");
        }
        return false;
    case Finish::Link:
        SayErr(label + ": " + shown + " is " + link + "; not written (-f replaces the link itself)");
        return false;
    }
    return false;
}

}  // namespace

void InstallStopSignals()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    for (int sig : dos::kStopSignals) sigaction(sig, &sa, nullptr);
}

void EndIfStopped()
{
    // From here on no signal changes how the program ends.
    sigset_t set;
    dos::StopSignalSet(set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    const int sig = stopSignal;
    if (sig == 0) return;
    std::fflush(nullptr);
    signal(sig, SIG_DFL);
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached: the signal's default ends the program
}

int RunJoin(const JoinOptions& o)
{
    Scan scan;
    for (const std::string& path : o.paths) ScanPath(path, scan);
    for (const std::string& note : scan.notes) SayErr("vorlane-join: " + note);
    if (scan.usageError) return 2;
    if (stopSignal) return 1;
    std::vector<std::string> resentNotes;
    const std::vector<Request> requests = FindRequests(scan, o.only, resentNotes);
    for (const std::string& note : resentNotes) SayErr(note);
    if (!o.askDir.empty() && !requests.empty()) return RunAsk(o, scan, requests);
    int dirFd = -1;
    if (!o.listOnly && o.askDir.empty()) {
        std::string why;
        if (!OpenOutputDir(o.outDir, &dirFd, &why)) {
            SayErr("vorlane-join: " + why);
            return 2;
        }
        RemoveStaleParts(dirFd, std::time(nullptr));
    }
    int code = 0;
    if (requests.empty()) {
        const std::string of = o.only.empty() ? std::string() : " of " + QuotedName(o.only);
        SayErr(resentNotes.empty() ? "vorlane-join: no sections" + of + " found"
                                : "vorlane-join: no request" + of + " found, only resent sections");
        code = 1;
    }
    std::vector<char> buffer(kChunkBytes);
    std::vector<RunFile> runFiles;
    for (const Request& r : requests) {
        if (stopSignal) {
            code = 1;
            break;
        }
        const std::string label = RequestLabel(r);
        if (!r.missing.empty() || !r.bad.empty()) {
            const std::string what = !r.missing.empty() ? MissingText(r) : r.bad;
            if (o.listOnly) SayOut(label + ": " + what);
            else SayErr(label + ": " + what);
            code = 1;
            continue;
        }
        if (o.listOnly) {
            const Section& first = scan.copies[r.chosen[0]].section;
            std::string name, why;
            if (!SafeName(first.beginName, &name, &why)) {
                SayOut(label + ": whole, but " + why);
                code = 1;
            } else {
                SayOut(label + ": whole, " + SectionsText(r.count) + ", " + std::to_string(RequestBytes(scan, r)) +
                    " bytes: " + QuotedName(name));
            }
            continue;
        }
        if (!WriteRequest(scan, r, o, dirFd, buffer, runFiles)) code = 1;
    }
    if (dirFd >= 0) ::close(dirFd);
    std::fflush(stdout);
    return code;
}

}  // namespace join
