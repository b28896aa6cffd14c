// The output stage with and without worker threads, through the real program
// in a host tree of the test's own. Threads only make the stage faster:
// whatever happens to them, a run ends as the run without threads ends and
// leaves the same files.
//
//   - A break (SIGINT) early, mid-run and late, with and without workers:
//     exit 255 after "^C", only whole messages or packets in the output
//     directory, each the section of the run without threads, no work file,
//     and the lock of the host free for the next run at once.
//   - No thread can start (or only the first), 32 open files, 128 MiB of
//     address space: the run goes through with 254 and leaves the files of
//     the run without threads byte for byte (on a clock that stands still).
//   - No workers, 1, 2 and 4, the machine's own count and one processor give
//     the same files for a plain request, for a packet name that is taken and
//     for a run that fails part-way (its messages, the temporary file and the
//     run file).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/system/system_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VOR_SANITIZED 1
#endif
#endif
#ifndef VOR_SANITIZED
#define VOR_SANITIZED 0
#endif

namespace {

using systemrun::Await;
using systemrun::Child;
using systemrun::Clock;
using systemrun::Ended;
using systemrun::FakeTimeLibrary;
using systemrun::HostTree;
using systemrun::kRunLimit;
using systemrun::Launch;
using systemrun::LinesButMsgId;
using systemrun::Mail;
using systemrun::MsgId;
using systemrun::NameOfMode;
using systemrun::Outcome;
using systemrun::RandomBytes;
using systemrun::ReadOutput;
using systemrun::ReadPacket;
using systemrun::ReadStored;
using systemrun::Request;
using systemrun::SectionCount;
using systemrun::SectionNumber;
using systemrun::SerialOf;
using testsupport::HostExists;
using testsupport::ListDir;
using testsupport::MakeDirs;
using testsupport::ReadHostFile;
using testsupport::RunCommand;
using testsupport::WriteHostFile;

// A clock that stands still (a bare date for libfaketime), and the date the
// messages then carry: two runs of one request give the same bytes.
const char kFrozenClock[] = "2024-03-05 09:05:07";
const char kFrozenDate[] = "05 Mar 24  09:05:07";

// The environment of a run: its worker count (-1: the machine's own), the
// libraries preloaded in front of the program, the clock that stands still.
std::vector<std::string> RunEnv(int workers, const std::string& preload, bool frozen)
{
    std::vector<std::string> env;
    if (workers >= 0) env.push_back("VORLANE_WORKERS=" + std::to_string(workers));
    std::string libraries = preload;
    if (frozen) {
        libraries += (libraries.empty() ? "" : ":") + FakeTimeLibrary();
        env.push_back(std::string("FAKETIME=") + kFrozenClock);
        env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    }
    if (!libraries.empty()) {
        env.push_back("LD_PRELOAD=" + libraries);
        // A sanitizer's runtime wants to come first; the preloaded libraries
        // are let in before it (the sanitizer builds run these tests too).
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    }
    return env;
}

// A file of random bytes in the cache directory of the build tree: made by
// the first test that needs it and kept for every later one.
std::string CachedData(size_t bytes, uint32_t seed)
{
    const std::string cache = SYSTEM_CACHE_DIR;
    const std::string path = cache + "/random-" + std::to_string(bytes) + "-" + std::to_string(seed) + ".bin";
    auto ready = [&] {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == bytes;
    };
    if (ready()) return path;
    // Tests that run at once wait for the one that makes it.
    MakeDirs(cache);
    int lock = open((cache + "/making.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    if (!ready()) {
        const std::string work = path + "." + std::to_string(getpid());
        WriteHostFile(work, RandomBytes(bytes, seed));
        std::rename(work.c_str(), path.c_str());
    }
    if (lock >= 0) close(lock);
    return path;
}

// How many entries the directory holds, counted up to `enough`.
size_t EntriesUpTo(const std::string& dir, size_t enough)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    size_t n = 0;
    while (n < enough) {
        const dirent* e = readdir(d);
        if (e == nullptr) break;
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    }
    closedir(d);
    return n;
}

uint64_t Digest(const std::string& bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h ^ bytes.size();
}

std::string Joined(const std::vector<std::string>& lines, const std::string& between)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? between : "") + lines[i];
    return out;
}

// A list of faults: the first few of them in full, and how many there are.
struct Notes {
    size_t count = 0;
    std::string text;
    void add(const std::string& note)
    {
        if (++count <= 5) text += "\n  " + note;
    }
    std::string str() const { return count == 0 ? std::string() : std::to_string(count) + ":" + text; }
};

// ---------------------------------------------------------------------------
// What a run delivered.

struct Section {
    std::string name;    // the file's name; empty when the section is not there
    uint64_t bytes = 0;  // digest of the whole file
    uint64_t text = 0;   // digest of its lines but the MSGID line
};

struct Delivery {
    std::vector<Section> sections;  // by section number - 1
    Notes faults;                   // entries that are no whole section of the request
    size_t named = 0;               // sections there
};

// The output directory of a request of `count` sections, read file by file:
// every entry must be a whole message or packet of the mode, named as the mode
// names it, holding one section of the request once.
Delivery ReadDelivery(const std::string& dir, char mode, const Request& r, uint64_t count, bool frozen)
{
    Delivery d;
    d.sections.resize(count);
    for (const std::string& name : ListDir(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !NameOfMode(name, mode)) {
            d.faults.add(name + ": no message file of mode " + std::string(1, mode));
            continue;
        }
        const std::string bytes = ReadHostFile(path);
        const Mail m = mode == 'N' ? ReadStored(bytes) : ReadPacket(bytes);
        if (!m.fault.empty()) {
            d.faults.add(name + ": " + m.fault);
            continue;
        }
        const uint64_t k = SectionNumber(m.subject, r.name, count);
        if (k == 0) {
            d.faults.add(name + ": subject \"" + m.subject + "\"");
            continue;
        }
        Section& s = d.sections[k - 1];
        if (!s.name.empty()) {
            d.faults.add(name + ": section " + std::to_string(k) + " again, first in " + s.name);
            continue;
        }
        if (mode == 'N' && name != std::to_string(k + 1) + ".msg") d.faults.add(name + ": section " + std::to_string(k));
        if (mode == 'P' && name != SerialOf(MsgId(m)) + ".pkt") d.faults.add(name + ": not named by its serial");
        if (frozen && m.date != kFrozenDate) d.faults.add(name + ": dated " + m.date + ", the clock was not faked");
        s.name = name;
        s.bytes = Digest(bytes);
        s.text = Digest(Joined(LinesButMsgId(m), "\r"));
        ++d.named;
    }
    return d;
}

// Where the sections of a run differ from those of the run without threads.
// `partial`: the run may have ended after any section, so only the first
// ones need be there. On a clock that stands still the names and every byte
// must be the same; else the text but the MSGID line.
std::string Differences(const Delivery& got, const Delivery& expected, bool partial, bool frozen)
{
    Notes notes;
    bool gap = false;
    for (size_t k = 0; k < got.sections.size(); ++k) {
        const Section& g = got.sections[k];
        const Section& e = expected.sections[k];
        const std::string which = "section " + std::to_string(k + 1);
        if (g.name.empty()) {
            if (!partial) notes.add(which + " (" + e.name + ") is missing");
            gap = true;
            continue;
        }
        if (gap) notes.add(which + " (" + g.name + ") is there after a missing one");
        if (frozen && g.name != e.name) {
            notes.add(which + " is " + g.name + ", without threads " + e.name);
        } else if (g.text != e.text || (frozen && g.bytes != e.bytes)) {
            notes.add(which + " (" + g.name + ") differs from the one without threads");
        }
    }
    return notes.str();
}

// The whole files of a directory, by name.
std::map<std::string, std::string> FilesOf(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : ListDir(dir)) files[name] = ReadHostFile(dir + "/" + name);
    return files;
}

std::string FileDifferences(const std::map<std::string, std::string>& got,
                            const std::map<std::string, std::string>& expected)
{
    Notes notes;
    for (const auto& [name, bytes] : expected) {
        auto it = got.find(name);
        if (it == got.end()) notes.add(name + " is missing");
        else if (it->second != bytes) notes.add(name + " differs");
    }
    for (const auto& [name, bytes] : got) {
        if (expected.count(name) == 0) notes.add(name + " is there too");
    }
    return notes.str();
}

// A path of exactly `length` characters under `base`, made of components of
// 50 characters and one shorter.
std::string PathOfLength(const std::string& base, size_t length)
{
    std::string path = base;
    while (path.size() + 51 < length) path += "/" + std::string(50, 'd');
    path += "/" + std::string(length - path.size() - 1, 'e');
    return path;
}

// ---------------------------------------------------------------------------
// Breaks and tight limits, with and without workers.

enum class Trouble { BreakEarly, BreakMidRun, BreakLate, NoThreadStarts, OneThreadStarts, OpenFiles32, AddressSpace128MiB };

struct StageCase {
    char mode;
    int workers;  // VORLANE_WORKERS
    Trouble trouble;
};

bool IsBreak(Trouble t) { return t == Trouble::BreakEarly || t == Trouble::BreakMidRun || t == Trouble::BreakLate; }

std::string RowName(const StageCase& c)
{
    static const std::map<Trouble, const char*> kNames = {
        {Trouble::BreakEarly, "break_early"},
        {Trouble::BreakMidRun, "break_mid_run"},
        {Trouble::BreakLate, "break_late"},
        {Trouble::NoThreadStarts, "no_thread_can_start"},
        {Trouble::OneThreadStarts, "only_one_thread_can_start"},
        {Trouble::OpenFiles32, "32_open_files"},
        {Trouble::AddressSpace128MiB, "128_mib_of_address_space"},
    };
    return std::string(c.mode == 'N' ? "messages_" : "packets_") +
           (c.workers == 0 ? "no_workers_" : std::to_string(c.workers) + "_workers_") + kNames.at(c.trouble);
}

std::ostream& operator<<(std::ostream& out, const StageCase& c) { return out << RowName(c); }

std::vector<StageCase> StageCases()
{
    std::vector<StageCase> cases;
    for (char mode : {'N', 'P'}) {
        for (int workers : {0, 4}) {
            for (Trouble t : {Trouble::BreakEarly, Trouble::BreakMidRun, Trouble::BreakLate, Trouble::NoThreadStarts,
                              Trouble::OneThreadStarts, Trouble::OpenFiles32, Trouble::AddressSpace128MiB}) {
                // Without workers no second thread is asked for.
                if (t == Trouble::OneThreadStarts && workers == 0) continue;
                cases.push_back(StageCase{mode, workers, t});
            }
        }
    }
    return cases;
}

// The last serial the run file holds: of its two records ("VSEQ", the
// generation, the serial, a check value; little-endian) the later one.
uint32_t LastSerial(const std::string& bytes)
{
    auto get = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
        return v;
    };
    const bool first = bytes.size() >= 16 && bytes.compare(0, 4, "VSEQ") == 0;
    const bool second = bytes.size() >= 32 && bytes.compare(16, 4, "VSEQ") == 0;
    if (!first && !second) return 0;
    size_t at = first ? 0 : 16;
    if (first && second && static_cast<int32_t>(get(20) - get(4)) > 0) at = 16;
    return get(at + 8);
}

// The runs of these tests force tens of thousands of files to the disk, and
// many tests run at once: in memory, the syncs of one do not wait for the
// files of all the others. They test threads and limits, not the disk.
class ThreadedStage : public HostTree, public testing::WithParamInterface<StageCase> {
protected:
    void SetUp() override
    {
        inMemory = true;
        HostTree::SetUp();
    }
protected:
    std::string runFile() const { return dir + "HOST/PLUGINS/vorlane.run"; }

    // The file of the request in the folder's FILES: a link to the cached one.
    void addFile(const std::string& folder, const std::string& base, size_t bytes, uint32_t seed)
    {
        const std::string cached = CachedData(bytes, seed);
        const std::string path = folderDir(folder) + "FILES/" + base;
        if (link(cached.c_str(), path.c_str()) != 0) {
            ASSERT_EQ(symlink(cached.c_str(), path.c_str()), 0) << path;
        }
    }
};

// Breaks: 100 MiB in 400-line sections, about half a second without threads,
// broken once the first file is named, once an eighth of the sections are,
// or once seven eighths are (earlier when the run ends before the break
// comes). A sanitizer's build encodes some hundred times slower: there a
// quarter of the bytes in 100-line sections, the same 5826 sections and
// batches of names, so that the two runs of a row fit their time beside a
// busy loop on every processor. The others: 10 MiB in 10-line sections, 23302 of them, so that
// whatever a section holds on to adds up. Where the scratch directory cannot be
// in memory (a user in a chroot whose /dev/shm is root's) the syncs of the
// disk, which wait for the files of every test beside, would set their time:
// there an eighth of that, 2913 sections, still ninety times what 32 open
// files hold.
TEST_P(ThreadedStage, EndsAsWithoutThreads)
{
    const StageCase& c = GetParam();
    const bool isBreak = IsBreak(c.trouble);
    const bool frozen = !FakeTimeLibrary().empty();
    if (!isBreak && !frozen) {
        GTEST_SKIP() << "libfaketime is not installed: without a clock that stands still the files cannot be "
                        "held against those of the run without threads byte for byte";
    }
    if (c.trouble == Trouble::AddressSpace128MiB && VOR_SANITIZED) {
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit in 128 MiB of address space";
    }

    const bool onDisk = dir.rfind("/dev/shm/", 0) != 0;
    const size_t bytes = isBreak ? (VOR_SANITIZED ? 25u : 100u) << 20 : onDisk ? 10u << 17 : 10u << 20;
    const uint64_t lines = isBreak ? (VOR_SANITIZED ? 100 : 400) : 10;
    const uint64_t count = SectionCount(bytes, lines);
    makeFolder("ENCODER", "data data.bin\r\n", "", "");
    addFile("ENCODER", "data.bin", bytes, isBreak ? 41 : 42);
    Request r;
    r.lines = std::to_string(lines);
    r.mode = std::string(1, c.mode);

    // The run without threads and without limits.
    r.outputDir = at("plain");
    MakeDirs(r.outputDir);
    Outcome plain = run(r, Launch{RunEnv(0, "", frozen), {}, false}, 120);
    ASSERT_TRUE(plain.inTime && plain.exited && plain.code == 254) << "the run without threads: " << plain;
    const Delivery expected = ReadDelivery(r.outputDir, c.mode, r, count, frozen);
    ASSERT_EQ(expected.faults.str(), "") << "the run without threads";
    ASSERT_EQ(expected.named, count) << "the run without threads";
    const std::string expectedRunFile = ReadHostFile(runFile());
    RunCommand("rm -rf '" + r.outputDir + "'");
    const double limit = kRunLimit + 10 * plain.seconds;

    Launch launch{RunEnv(c.workers, "", frozen), {}, false};
    if (c.trouble == Trouble::NoThreadStarts || c.trouble == Trouble::OneThreadStarts) {
        launch.env = RunEnv(c.workers, THREAD_SHIM, frozen);
        if (c.trouble == Trouble::OneThreadStarts) launch.env.push_back("THREADS_THAT_START=1");
    }
    if (c.trouble == Trouble::OpenFiles32) launch.limits.push_back({RLIMIT_NOFILE, 32});
    if (c.trouble == Trouble::AddressSpace128MiB) launch.limits.push_back({RLIMIT_AS, rlim_t(128) << 20});
    r.outputDir = at("out");

    if (!isBreak) {
        MakeDirs(r.outputDir);
        // The run file as the run without threads found it: none.
        std::remove(runFile().c_str());
        Outcome o = run(r, launch, limit);
        ASSERT_TRUE(o.inTime && o.exited && o.code == 254) << o;
        EXPECT_EQ(o.err, "");
        const Delivery got = ReadDelivery(r.outputDir, c.mode, r, count, frozen);
        EXPECT_EQ(got.faults.str(), "");
        EXPECT_EQ(got.named, count);
        EXPECT_EQ(Differences(got, expected, false, frozen), "");
        // The same serials: the last one handed out. (The records that hold
        // it are written once a batch, and a limit of open files makes the
        // batches smaller: the bytes of the run file may differ.)
        EXPECT_EQ(LastSerial(ReadHostFile(runFile())), LastSerial(expectedRunFile))
            << "the run file holds other serials than the one without threads";
        return;
    }

    // The number of sections named when the break comes; a run that ended
    // before its break gets another, at an earlier moment.
    std::vector<size_t> moments;
    if (c.trouble == Trouble::BreakEarly) moments = {1};
    if (c.trouble == Trouble::BreakMidRun) moments = {count / 8};
    if (c.trouble == Trouble::BreakLate) moments = {count - count / 8, count - count / 4, count / 2};
    Outcome o;
    size_t moment = 0;
    for (size_t m : moments) {
        moment = m;
        RunCommand("rm -rf '" + r.outputDir + "'");
        MakeDirs(r.outputDir);
        std::remove(runFile().c_str());
        Child child = start(r, "break", launch);
        const auto giveUp = child.started + std::chrono::seconds(60);
        while (!Ended(child) && EntriesUpTo(r.outputDir, moment) < moment && Clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(child.pid, SIGINT);
        o = Await(child, limit, false);
        if (!o.inTime) {
            // Still running after the break: whether it holds the lock of the
            // host shows in a second run of the request meanwhile.
            Request next = r;
            next.outputDir = at("meanwhile");
            MakeDirs(next.outputDir);
            Outcome meanwhile = run(next, launch, 5 + 3 * plain.seconds);
            Await(child, 0);
            FAIL() << "no end within " << limit << " s of the start, the break came after " << moment << " of "
                   << count << " sections; a run of the request meanwhile: " << meanwhile;
        }
        if (!(o.exited && o.code == 254)) break;
    }
    EXPECT_TRUE(o.exited && o.code == 255) << "the break after " << moment << " of " << count << " sections: " << o;
    EXPECT_TRUE(o.out.size() >= 3 && o.out.compare(o.out.size() - 3, 3, "^C\n") == 0)
        << "standard output ends \"" << o.out.substr(o.out.size() < 20 ? 0 : o.out.size() - 20) << "\"";
    EXPECT_EQ(o.err, "");
    const Delivery got = ReadDelivery(r.outputDir, c.mode, r, count, frozen);
    EXPECT_EQ(got.faults.str(), "");
    EXPECT_EQ(Differences(got, expected, true, frozen), "");
    std::printf("a break after %zu of %llu sections: %zu delivered\n", moment, static_cast<unsigned long long>(count),
                got.named);

    // The lock of the host is free: the same request goes through at once.
    Request next = r;
    next.outputDir = at("next");
    MakeDirs(next.outputDir);
    Outcome after = run(next, launch, 5 + 3 * plain.seconds);
    EXPECT_TRUE(after.inTime && after.exited && after.code == 254) << "the next run of the request: " << after;
}

INSTANTIATE_TEST_SUITE_P(Rows, ThreadedStage, testing::ValuesIn(StageCases()),
                         [](const testing::TestParamInfo<StageCase>& info) { return RowName(info.param); });

// ---------------------------------------------------------------------------
// The same files whatever the number of workers.

enum class Twist {
    None,
    FirstNameTaken,     // a file stands under the name of the first section's packet
    NameTooLongFrom10,  // the netmail directory leaves room for 9.msg (section 8), not for 10.msg
    NameTooLong,        // the packet directory leaves no room for a packet's name
};

struct SameCase {
    const char* what;
    char mode;
    int lines;  // a section's lines; the file makes 40 sections
    Twist twist;
};

std::ostream& operator<<(std::ostream& out, const SameCase& c) { return out << c.what; }

class WorkerCounts : public HostTree, public testing::WithParamInterface<SameCase> {
protected:
    void SetUp() override
    {
        inMemory = true;
        HostTree::SetUp();
    }
};

// What one run left: its end, the output directory, the temporary file and
// the run file.
struct Leftovers {
    Outcome outcome;
    std::map<std::string, std::string> files;
    std::string tempFile;  // "(none)" when there is none
    std::string runFile;
};

// A request of 40 sections, on a clock that stands still; each run starts from
// the same state: no run file, no temporary file, the output directory empty
// but for a planted name. A run with threads is made three times, for a
// difference that comes with the threads' timing.
TEST_P(WorkerCounts, GiveTheSameFiles)
{
    const SameCase& c = GetParam();
    if (FakeTimeLibrary().empty()) {
        GTEST_SKIP() << "libfaketime is not installed: without a clock that stands still two runs differ in their "
                        "dates and serials";
    }
    const uint64_t kCount = 40;
    const size_t bytes = kCount * 45 * static_cast<size_t>(c.lines) - 100;
    ASSERT_EQ(SectionCount(bytes, static_cast<uint64_t>(c.lines)), kCount);
    makeFolder("ENCODER", "data data.bin\r\n", "PASW secret\r\nORIGIN Same Station\r\n", "For @@@FNAME @@@LNAME\r\n");
    WriteHostFile(folderDir("ENCODER") + "FILES/data.bin", RandomBytes(bytes, 77));
    Request r;
    r.lines = std::to_string(c.lines);
    r.mode = std::string(1, c.mode);
    r.outputDir = at("out");
    // With its backslash 250 characters: 9.msg makes a path of 255, 10.msg one of 256.
    if (c.twist == Twist::NameTooLongFrom10) r.outputDir = PathOfLength(at("long"), 249);
    // 247 characters: a packet name with its directory passes 255.
    if (c.twist == Twist::NameTooLong) r.outputDir = PathOfLength(at("long"), 247);
    const std::string tempPath = folderDir("ENCODER") + "tempfile.$$$";
    const std::string runPath = dir + "HOST/PLUGINS/vorlane.run";

    std::string planted;
    auto once = [&](const Launch& launch) {
        RunCommand("rm -rf '" + r.outputDir + "'");
        MakeDirs(r.outputDir);
        std::remove(tempPath.c_str());
        std::remove(runPath.c_str());
        if (!planted.empty()) WriteHostFile(r.outputDir + "/" + planted, "");
        Leftovers l;
        l.outcome = run(r, launch);
        l.files = FilesOf(r.outputDir);
        l.tempFile = HostExists(tempPath) ? ReadHostFile(tempPath) : "(none)";
        l.runFile = ReadHostFile(runPath);
        return l;
    };
    struct Way {
        const char* what;
        Launch launch;
    };
    const std::vector<Way> ways = {
        {"no workers", Launch{RunEnv(0, "", true), {}, false}},
        {"1 worker", Launch{RunEnv(1, "", true), {}, false}},
        {"2 workers", Launch{RunEnv(2, "", true), {}, false}},
        {"4 workers", Launch{RunEnv(4, "", true), {}, false}},
        {"the machine's count", Launch{RunEnv(-1, "", true), {}, false}},
        {"one processor", Launch{RunEnv(-1, "", true), {}, true}},
    };

    if (c.twist == Twist::FirstNameTaken) {
        // The name that the first section's packet gets in a run without threads.
        Leftovers first = once(ways[0].launch);
        ASSERT_EQ(first.outcome.code, 254) << first.outcome;
        for (const Mail& m : ReadOutput(r.outputDir, c.mode)) {
            if (SectionNumber(m.subject, r.name, kCount) == 1) planted = m.name;
        }
        ASSERT_NE(planted, "");
    }

    // The run without threads does what the case says.
    const Leftovers expected = once(ways[0].launch);
    const Outcome& o = expected.outcome;
    ASSERT_TRUE(o.inTime && o.exited) << o;
    for (const Mail& m : ReadOutput(r.outputDir, c.mode)) {
        if (m.name != planted) {
            EXPECT_EQ(m.fault, "") << m.name;
        }
    }
    switch (c.twist) {
    case Twist::None:
    case Twist::FirstNameTaken:
        ASSERT_EQ(o.code, 254) << o;
        EXPECT_EQ(expected.files.size(), kCount + (planted.empty() ? 0 : 1));
        EXPECT_EQ(expected.tempFile, "(none)");
        if (!planted.empty()) {
            EXPECT_EQ(expected.files.at(planted), "") << "the file under the taken name was replaced";
        }
        break;
    case Twist::NameTooLongFrom10:
        ASSERT_EQ(o.code, 0) << o;
        EXPECT_EQ(expected.files.size(), 8u);  // 2.msg to 9.msg
        break;
    case Twist::NameTooLong:
        ASSERT_EQ(o.code, 0) << o;
        EXPECT_EQ(expected.files.size(), 0u);
        break;
    }
    if (o.code == 0) {
        EXPECT_EQ(testsupport::SplitText(o.err, "\n").size(), 1u) << "one reason line: " << o.err;
    }

    for (size_t w = 1; w < ways.size(); ++w) {
        for (int n = 1; n <= 3; ++n) {
            const Leftovers got = once(ways[w].launch);
            const Outcome& g = got.outcome;
            const std::string which = std::string(ways[w].what) + ", run " + std::to_string(n);
            const std::string files = FileDifferences(got.files, expected.files);
            EXPECT_TRUE(g.inTime && g.exited && g.code == o.code) << which << ": " << g;
            EXPECT_EQ(g.err, o.err) << which << ": standard error";
            EXPECT_EQ(files, "") << which << ": the output directory";
            EXPECT_TRUE(got.tempFile == expected.tempFile) << which << ": tempfile.$$$ differs";
            EXPECT_TRUE(got.runFile == expected.runFile) << which << ": vorlane.run differs";
            // One difference of a way is enough to show.
            if (g.code != o.code || g.err != o.err || !files.empty() || got.tempFile != expected.tempFile ||
                got.runFile != expected.runFile)
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WorkerCounts,
    testing::Values(SameCase{"messages", 'N', 400, Twist::None}, SameCase{"packets", 'P', 400, Twist::None},
                    // Short sections: the stream runs far ahead of the naming.
                    SameCase{"packets_first_name_taken", 'P', 5, Twist::FirstNameTaken},
                    SameCase{"messages_10_msg_cannot_be_named", 'N', 40, Twist::NameTooLongFrom10},
                    SameCase{"packets_no_name_fits", 'P', 40, Twist::NameTooLong}),
    [](const testing::TestParamInfo<SameCase>& info) { return std::string(info.param.what); });

}  // namespace
