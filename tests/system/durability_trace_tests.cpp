// What "delivered" means on the disk, read off the system calls of real runs
// (strace -f), modes N and P, small and large, with and without workers, in
// one batch and in many: every message or packet gets its name only after
// the bytes written into its file were forced to the disk, and after a record
// of the run file that holds its serial was; the output directory is forced
// to the disk after the last name and before the program ends.
//
// The calls of the run's threads overlap, and strace shows a call that
// others interrupt as its beginning and its end on lines of their own. The
// trace is read as the kernel ran it: a sync covers the writes that ended
// before it began, and a name relies on the syncs that ended before it began.
// strace writes a call's end once the call is done and its beginning before
// the call runs, so a call whose end comes before another's beginning ran
// before that one.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/system/system_support.h"

namespace systemrun {
namespace {

struct TraceCase {
    const char* name;
    char mode;
    size_t bytes;
    const char* lines;
    const char* workers;
    rlim_t openFiles;  // the run's limit of open files, which sets how many sections a batch holds; 0: the test's
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

// The file system state the calls of one run leave, call by call.
struct TraceCheck {
    struct File {
        long writes = 0;  // writes ended
        long synced = 0;  // of them, those a sync that has ended covers
    };
    // A record of the run file: the last serial handed out that it holds, and
    // the number of the run file's write that put it there.
    struct Record {
        uint32_t serial = 0;
        long write = 0;
    };
    // A call begun and not yet ended: what it will have done once it has.
    struct Begun {
        std::vector<std::pair<size_t, long>> covers;  // files and their writes a sync takes to the disk
        long links = 0;                                // names a sync of the directory takes along
        std::vector<std::string> faults;               // of a name
    };

    std::map<std::string, uint32_t> serials;  // the serial each file of the output carries, by name
    std::vector<File> files;                  // every file the run opened
    std::map<int, size_t> open;               // descriptor -> its file
    size_t runFile = SIZE_MAX;
    std::map<long, Record> records;           // the run file's records, by offset
    std::map<std::string, Begun> begun;       // by thread
    int outputDir = -1;
    long links = 0;
    long dirSynced = 0;                       // names a sync of the directory took to the disk
    std::vector<std::string> faults;

    void begin(const std::string& pid, const std::string& name, const std::string& args)
    {
        std::vector<std::string> a = Split(args);
        Begun& call = begun[pid];
        call = Begun();
        if (name == "fsync" || name == "fdatasync" || name == "syncfs") {
            for (const auto& [fd, file] : open) {
                if (name == "syncfs" || fd == Fd(a, 0)) call.covers.push_back({file, files[file].writes});
            }
            if (name == "syncfs" || Fd(a, 0) == outputDir) call.links = links;
        } else if (name == "linkat") {
            int fd = Fd(a, 0);
            if (a.size() > 1 && Unquote(a[1]).rfind("/proc/self/fd/", 0) == 0) {
                fd = std::atoi(Unquote(a[1]).substr(14).c_str());
            }
            const std::string named = a.size() > 3 ? Unquote(a[3]) : "?";
            if (!open.count(fd) || files[open[fd]].writes > files[open[fd]].synced) {
                call.faults.push_back(named + " named before its bytes were forced to the disk");
            }
            if (!serials.count(named)) {
                call.faults.push_back(named + " named, but no file of the output has that name");
            } else if (!Covered(serials[named])) {
                call.faults.push_back(named + " named before a record of the run file that holds its serial"
                                              " was forced to the disk");
            }
        }
    }

    void end(const std::string& pid, const std::string& name, const std::string& args, long result)
    {
        std::vector<std::string> a = Split(args);
        Begun call = begun[pid];
        begun.erase(pid);
        if (name == "openat" && result >= 0) {
            open[static_cast<int>(result)] = files.size();
            if (a.size() > 1 && Unquote(a[1]).find("vorlane.run") != std::string::npos) runFile = files.size();
            files.push_back(File());
        } else if ((name == "pwrite64" || name == "write") && result > 0 && open.count(Fd(a, 0))) {
            const size_t file = open[Fd(a, 0)];
            ++files[file].writes;
            if (file == runFile) noteRecord(a, result);
        } else if ((name == "fsync" || name == "fdatasync" || name == "syncfs") && result == 0) {
            for (const auto& [file, writes] : call.covers) {
                if (files[file].synced < writes) files[file].synced = writes;
            }
            if (dirSynced < call.links) dirSynced = call.links;
        } else if (name == "close") {
            open.erase(Fd(a, 0));
        } else if (name == "linkat" && result == 0) {
            outputDir = Fd(a, 2);  // the directory the names are made in
            faults.insert(faults.end(), call.faults.begin(), call.faults.end());
            ++links;
        }
    }

    // A record is 16 bytes: "VSEQ", its generation, the last serial handed
    // out, its check, numbers little-endian.
    void noteRecord(const std::vector<std::string>& a, long result)
    {
        const std::string bytes = a.size() > 1 ? Unquote(a[1]) : "";
        if (a.size() < 4 || result != 16 || bytes.size() != 16 || bytes.compare(0, 4, "VSEQ") != 0) {
            faults.push_back("a write into the run file that is no record of 16 bytes at an offset");
            return;
        }
        uint32_t serial = 0;
        for (int i = 3; i >= 0; --i) serial = serial << 8 | static_cast<unsigned char>(bytes[8 + i]);
        records[std::atol(a[3].c_str())] = Record{serial, files[runFile].writes};
    }

    // Whether a record that holds the serial, or a later one, is on the disk:
    // its write was covered by a sync that has ended, and nothing has been
    // written over it since.
    bool Covered(uint32_t serial) const
    {
        if (runFile == SIZE_MAX) return false;
        for (const auto& [offset, record] : records) {
            if (record.write <= files[runFile].synced && static_cast<int32_t>(record.serial - serial) >= 0) return true;
        }
        return false;
    }

    static int Fd(const std::vector<std::string>& a, size_t i) { return i < a.size() ? std::atoi(a[i].c_str()) : -1; }

    static std::vector<std::string> Split(const std::string& args)
    {
        std::vector<std::string> out;
        std::string cur;
        bool quoted = false;
        for (size_t i = 0; i < args.size(); ++i) {
            char c = args[i];
            if (c == '\\' && quoted && i + 1 < args.size()) {
                cur += c;
                cur += args[++i];
                continue;
            }
            if (c == '"') quoted = !quoted;
            if (c == ',' && !quoted) {
                out.push_back(Trim(cur));
                cur.clear();
                continue;
            }
            cur += c;
        }
        if (!cur.empty()) out.push_back(Trim(cur));
        return out;
    }
    static std::string Trim(const std::string& s)
    {
        size_t b = s.find_first_not_of(' ');
        size_t e = s.find_last_not_of(' ');
        return b == std::string::npos ? "" : s.substr(b, e - b + 1);
    }
    // The bytes of a string as strace writes it: in quotes, with C escapes
    // (octal ones of up to three digits).
    static std::string Unquote(const std::string& s)
    {
        if (s.size() < 2 || s.front() != '"') return s;
        std::string out;
        for (size_t i = 1; i < s.size() && s[i] != '"'; ++i) {
            if (s[i] != '\\' || i + 1 >= s.size()) {
                out += s[i];
                continue;
            }
            char c = s[++i];
            if (c >= '0' && c <= '7') {
                int value = 0;
                for (int n = 0; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n, ++i) {
                    value = value * 8 + (s[i] - '0');
                }
                --i;
                out += static_cast<char>(value);
            } else if (c == 'x' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                switch (c) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'v': out += '\v'; break;
                case 'f': out += '\f'; break;
                default: out += c; break;
                }
            }
        }
        return out;
    }
};

class DurableRun : public HostTree, public testing::WithParamInterface<TraceCase> {};

TEST_P(DurableRun, NamesOnlyForBytesOnTheDiskAndTheDirectoryLast)
{
    if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
    const TraceCase& c = GetParam();
    makeFolder("ENCODER", "data DATA.BIN\r\n", "", "");
    testsupport::WriteHostFile(folderDir("ENCODER") + "FILES/DATA.BIN", RandomBytes(c.bytes, 11));
    Request r;
    r.mode = std::string(1, c.mode);
    r.lines = c.lines;
    r.outputDir = dir + "OUT/";
    testsupport::MakeDirs(r.outputDir);
    const std::string trace = dir + "trace.txt";
    std::string strace;
    testsupport::RunCommand("command -v strace", &strace);
    std::vector<std::string> args = {strace.substr(0, strace.find('\n')), "-f", "-qq", "-o", trace, "-e",
                                     "trace=openat,pwrite64,write,linkat,syncfs,fsync,fdatasync,close",
                                     folderDir(r.folder) + "vorlane", r.folder, r.name, r.lines, r.robotName,
                                     r.robotAddress, r.requesterName, r.requesterAddress, r.mode, Dos(r.outputDir)};
    Launch launch;
    // LeakSanitizer cannot work under ptrace; the sanitizer build's other
    // tests look for leaks.
    launch.env = {std::string("VORLANE_WORKERS=") + c.workers, "ASAN_OPTIONS=detect_leaks=0"};
    if (c.openFiles > 0) launch.limits = {{RLIMIT_NOFILE, c.openFiles}};
    Outcome o = Await(Start(args, launch, dir + "run.out", dir + "run.err"), 60);
    ASSERT_TRUE(o.exited) << o;
    if (o.code != 254 && o.err.find("ptrace") != std::string::npos) GTEST_SKIP() << "strace cannot trace here: " << o.err;
    ASSERT_EQ(o.code, 254) << o;
    const size_t sections = SectionCount(c.bytes, std::stoull(c.lines));
    TraceCheck check;
    for (const Mail& mail : ReadOutput(r.outputDir, c.mode)) {
        check.serials[mail.name] = static_cast<uint32_t>(std::stoul(SerialOf(MsgId(mail)), nullptr, 16));
    }
    ASSERT_EQ(check.serials.size(), sections);

    // Each call whole, "pid name(args) = result", or its beginning,
    // "pid name(args <unfinished ...>", and later its end,
    // "pid <... name resumed> rest) = result".
    const std::regex whole(R"(^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
    const std::regex begun(R"(^(\d+)\s+(\w+)\((.*) <unfinished \.\.\.>$)");
    const std::regex resumed(R"(^(\d+)\s+<\.\.\. (\w+) resumed>(.*)\)\s+=\s+(-?\d+).*$)");
    std::map<std::string, std::string> pending;  // pid -> the args of its unfinished call
    std::istringstream lines(testsupport::ReadHostFile(trace));
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, begun)) {
            pending[m[1]] = m[3];
            check.begin(m[1], m[2], m[3]);
        } else if (std::regex_match(line, m, resumed)) {
            check.end(m[1], m[2], pending[m[1]] + m[3].str(), std::stol(m[4]));
        } else if (std::regex_match(line, m, whole)) {
            check.begin(m[1], m[2], m[3]);
            check.end(m[1], m[2], m[3], std::stol(m[4]));
        }
    }
    EXPECT_EQ(check.links, static_cast<long>(sections));
    for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
    EXPECT_NE(check.runFile, SIZE_MAX) << "the run file was not seen";
    EXPECT_EQ(check.dirSynced, check.links)
        << "names made that no sync of the directory, begun after them, took to the disk";
}

// With few open files a batch holds few sections, and the run file gets a
// record for every batch; with workers a batch is sealed, its record written
// and its sync asked for while the batch before it is named.
INSTANTIATE_TEST_SUITE_P(Modes, DurableRun,
                         testing::Values(TraceCase{"messages_small", 'N', 3000, "40", "0", 0},
                                         TraceCase{"packets_small", 'P', 3000, "40", "0", 0},
                                         TraceCase{"messages_large_workers", 'N', 45 * 10 * 600, "10", "4", 0},
                                         TraceCase{"packets_large_workers", 'P', 45 * 10 * 600, "10", "4", 0},
                                         TraceCase{"messages_batches", 'N', 45 * 10 * 600, "10", "0", 128},
                                         TraceCase{"messages_batches_workers", 'N', 45 * 10 * 600, "10", "4", 128},
                                         TraceCase{"packets_batches_workers", 'P', 45 * 10 * 600, "10", "4", 128}),
                         [](const testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systemrun
