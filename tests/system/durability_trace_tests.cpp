// What "delivered" means on the disk, read off the system calls of real runs
// (strace -f), modes N and P, small and large, with and without workers:
// every message or packet gets its name only after the bytes written into
// its file were forced to the disk, and after the run file holding the
// serials was; the output directory is forced to the disk after the last
// name and before the program ends.
#include <gtest/gtest.h>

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
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

// The file system state the calls of one run leave, call by call.
struct TraceCheck {
    std::map<int, bool> dirty;  // a descriptor written since it was last forced to the disk
    std::map<int, std::string> paths;
    int runFile = -1;
    int outputDir = -1;
    long links = 0;
    bool linkSinceDirSync = false;
    bool dirSyncedAtEnd = false;
    std::vector<std::string> faults;

    void call(const std::string& name, const std::string& args, long result)
    {
        std::vector<std::string> a = Split(args);
        auto fd = [&](size_t i) { return i < a.size() ? std::atoi(a[i].c_str()) : -1; };
        if (name == "openat" && result >= 0) {
            std::string path = a.size() > 1 ? Unquote(a[1]) : "";
            paths[static_cast<int>(result)] = path;
            dirty[static_cast<int>(result)] = false;
            if (path.find("vorlane.run") != std::string::npos) runFile = static_cast<int>(result);
        } else if ((name == "pwrite64" || name == "write") && result > 0) {
            dirty[fd(0)] = true;
        } else if ((name == "fsync" || name == "fdatasync") && result == 0) {
            dirty[fd(0)] = false;
            if (fd(0) == outputDir && outputDir >= 0) {
                linkSinceDirSync = false;
                dirSyncedAtEnd = true;
            }
        } else if (name == "syncfs" && result == 0) {
            for (auto& [d, isDirty] : dirty) isDirty = false;
            linkSinceDirSync = false;
            dirSyncedAtEnd = true;
        } else if (name == "close") {
            dirty.erase(fd(0));
            paths.erase(fd(0));
        } else if (name == "linkat" && result == 0) {
            int file = fd(0);
            if (a.size() > 1 && Unquote(a[1]).rfind("/proc/self/fd/", 0) == 0) {
                file = std::atoi(Unquote(a[1]).substr(14).c_str());
            }
            std::string named = a.size() > 3 ? Unquote(a[3]) : "?";
            outputDir = fd(2);  // the directory the names are made in
            if (dirty[file]) faults.push_back(named + " named before its bytes were forced to the disk");
            if (runFile >= 0 && dirty[runFile]) faults.push_back(named + " named before the run file was forced to the disk");
            ++links;
            linkSinceDirSync = true;
            dirSyncedAtEnd = false;
        }
    }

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
    static std::string Unquote(const std::string& s)
    {
        if (s.size() >= 2 && s.front() == '"') {
            size_t end = s.find('"', 1);
            return s.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        }
        return s;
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
    launch.env = {std::string("VORLANE_WORKERS=") + c.workers};
    Outcome o = Await(Start(args, launch, dir + "run.out", dir + "run.err"), 60);
    ASSERT_TRUE(o.exited) << o;
    if (o.code != 254 && o.err.find("ptrace") != std::string::npos) GTEST_SKIP() << "strace cannot trace here: " << o.err;
    ASSERT_EQ(o.code, 254) << o;
    const size_t sections = SectionCount(c.bytes, std::stoull(c.lines));
    ASSERT_EQ(ReadOutput(r.outputDir, c.mode).size(), sections);

    // Each call as it completed: "pid name(args) = result", or an unfinished
    // call and its "<... name resumed> rest) = result" later.
    const std::regex whole(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
    const std::regex begun(R"(^(\d+)\s+(\w+)\((.*) <unfinished \.\.\.>$)");
    const std::regex resumed(R"(^(\d+)\s+<\.\.\. (\w+) resumed>(.*)\)\s+=\s+(-?\d+).*$)");
    std::map<std::string, std::string> pending;  // pid -> the args of its unfinished call
    TraceCheck check;
    std::istringstream lines(testsupport::ReadHostFile(trace));
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, begun)) {
            pending[m[1]] = m[3];
        } else if (std::regex_match(line, m, resumed)) {
            check.call(m[2], pending[m[1]] + m[3].str(), std::stol(m[4]));
        } else if (std::regex_match(line, m, whole)) {
            check.call(m[1], m[2], std::stol(m[3]));
        }
    }
    EXPECT_EQ(check.links, static_cast<long>(sections));
    for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
    EXPECT_GE(check.runFile, 0) << "the run file was not seen";
    EXPECT_FALSE(check.linkSinceDirSync) << "a name made after the directory was last forced to the disk";
    EXPECT_TRUE(check.dirSyncedAtEnd) << "the directory was not forced to the disk before the end";
}

INSTANTIATE_TEST_SUITE_P(Modes, DurableRun,
                         testing::Values(TraceCase{"messages_small", 'N', 3000, "40", "0"},
                                         TraceCase{"packets_small", 'P', 3000, "40", "0"},
                                         TraceCase{"messages_large_workers", 'N', 45 * 10 * 600, "10", "4"},
                                         TraceCase{"packets_large_workers", 'P', 45 * 10 * 600, "10", "4"}),
                         [](const testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systemrun
