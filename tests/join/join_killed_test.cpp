// What a join leaves on the disk when it does not end by itself, and in what
// order a written file reaches it. A join killed (SIGKILL) or stopped
// (SIGTERM, SIGINT, SIGHUP) while it writes a large file leaves the file
// whole or not at all, and nothing of its own after the next join: with files
// without a name (O_TMPFILE) and where the file system refuses them (a
// preloaded shim stands for such a file system). A temporary file left
// behind goes only when its writer is surely gone. Under strace: a file's
// bytes are forced to the disk before it gets its name, and the directory
// after that, before the join says the file is written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <csignal>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "join/part_files.h"
#include "tests/join/join_fixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testsupport::ListDir;
using testsupport::MakeDirs;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

// The environment of a join on a file system that refuses files without a
// name. (A sanitizer's runtime wants to come first; the shim is let in
// before it.)
std::vector<std::string> NoUnnamedFiles()
{
    return {std::string("LD_PRELOAD=") + TMPFILE_REFUSED_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
}

// args[0] started with its arguments and the test's environment plus `env`,
// standard input from /dev/null, standard output and error into the files.
pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outFile,
            const std::string& errFile)
{
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool replaced = false;
        for (const std::string& mine : env) {
            const size_t name = mine.find('=') + 1;  // "NAME="
            replaced = replaced || v.compare(0, name, mine, 0, name) == 0;
        }
        if (!replaced) all.push_back(v);
    }
    all.insert(all.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : all) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// The wait status of the child; one that has not ended within a minute is
// killed (and fails the test).
int Wait(pid_t pid)
{
    int status = 0;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(2ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the join did not end within a minute";
    return status;
}

// The largest regular file that the process has open under `dir` (ends in
// "/", as the kernel names it), a file without a name included; -1 for none.
long long OpenFileSize(pid_t pid, const std::string& dir)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    DIR* d = ::opendir(fds.c_str());
    if (!d) return -1;
    long long size = -1;
    while (dirent* e = ::readdir(d)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink((fds + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target).rfind(dir, 0) != 0) continue;
        struct stat st;  // through the link, so a file without a name too
        if (::stat((fds + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) size = std::max<long long>(size, st.st_size);
    }
    ::closedir(d);
    return size;
}

// The scratch directory as the kernel names it (no link on the way).
std::string RealDir(const std::string& dir)
{
    char real[PATH_MAX];
    return ::realpath(dir.c_str(), real) ? std::string(real) + "/" : dir;
}

// A temporary file counts as left behind only once nothing was written into
// it for ten minutes: the test sets its clock back instead of waiting.
void Age(const std::string& path, time_t seconds)
{
    const struct timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class JoinKilled : public testsupport::ScratchTest {};

struct Kill {
    const char* name;
    int sig;
    bool unnamedFiles;  // the file system makes files without a name
};

TEST_F(JoinKilled, TheFileWholeOrAbsentAndNothingOfOursAfterTheNextJoin)
{
    ::umask(022);
    const std::string data = testsupport::RandomBytes(100u << 20, 7);  // 5,826 sections of 400 lines
    requesttest::MakeHostTree(at("HOST/"), {{"big.bin", data}});
    ASSERT_EQ(jointest::SendFile(at("HOST/"), "big.bin", 400, "N", at("area/")), 254);
    const std::string real = RealDir(dir);
    const Kill kills[] = {
        {"SIGKILL, a file without a name", SIGKILL, true},
        {"SIGKILL, a temporary name", SIGKILL, false},
        {"SIGTERM, a file without a name", SIGTERM, true},
        {"SIGTERM, a temporary name", SIGTERM, false},
        {"SIGINT, a file without a name", SIGINT, true},
        {"SIGHUP, a temporary name", SIGHUP, false},
    };
    int n = 0;
    for (const Kill& k : kills) {
        SCOPED_TRACE(k.name);
        const std::string out = real + "out" + std::to_string(++n) + "/";
        MakeDirs(out);
        const std::vector<std::string> env = k.unnamedFiles ? std::vector<std::string>{} : NoUnnamedFiles();
        const std::vector<std::string> args = {JOIN_BINARY, "-o", out, at("area")};
        const pid_t pid = Start(args, env, at("run.out"), at("run.err"));
        ASSERT_GT(pid, 0);

        // Caught writing: stopped once its file holds 4 MiB, then the signal.
        long long size = -1;
        for (auto until = std::chrono::steady_clock::now() + 60s; size < (4 << 20);) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "ended before it was caught writing";
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                FAIL() << "not caught writing within a minute";
            }
            size = OpenFileSize(pid, out);
            if (size < (4 << 20)) std::this_thread::sleep_for(200us);
        }
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        const bool midWrite = OpenFileSize(pid, out) < static_cast<long long>(data.size());
        ::kill(pid, k.sig);
        ::kill(pid, SIGCONT);
        status = Wait(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == k.sig) << "wait status " << status;
        const std::string err = ReadHostFile(at("run.err"));
        if (midWrite && k.sig != SIGKILL) {
            EXPECT_NE(err.find("big.bin: not written: stopped"), std::string::npos) << err;
        }

        // The file whole or absent; beside it at most the temporary file of
        // a join killed outright while it wrote under that name.
        for (const std::string& name : ListDir(out)) {
            long partPid = 0;
            if (name == "big.bin") {
                EXPECT_TRUE(ReadHostFile(out + name) == data) << "a file named before it was whole";
            } else {
                EXPECT_TRUE(k.sig == SIGKILL && !k.unnamedFiles && join::IsPartName(name, partPid) && partPid == pid)
                    << name << " left";
                Age(out + name, 3600);
            }
        }
        if (midWrite && k.sig == SIGKILL && !k.unnamedFiles) {
            EXPECT_EQ(ListDir(out).size(), 1u) << "the temporary file of a join killed while it wrote under that name";
        }

        const pid_t next = Start(args, env, at("next.out"), at("next.err"));
        status = Wait(next);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadHostFile(at("next.err"));
        EXPECT_EQ(ListDir(out), std::vector<std::string>{"big.bin"});
        EXPECT_TRUE(ReadHostFile(out + "big.bin") == data);
        testsupport::RunCommand("rm -rf " + testsupport::ShellQuoted(out));
    }
}

// Which temporary files a join removes from its output directory: the rule
// of part_files.h, case by case, in one directory.
TEST_F(JoinKilled, OnlyTheTemporaryFilesOfJoinsSurelyGoneAreRemoved)
{
    // Above every PID: they stay below pid_max, which is at most 2^22.
    const std::string dead = "4194304";
    const std::string alive = std::to_string(::getpid());
    struct Leftover {
        const char* what;
        std::string name;
        char kind;     // 'f' a file, 'l' a symbolic link to one, 'd' a directory
        int minutes;   // since it was last written
        bool locked;   // a writer holds its lock
        bool other;    // another user's
        bool removed;
    };
    const bool root = ::geteuid() == 0;
    std::vector<Leftover> cases = {
        {"a dead join's, quiet for eleven minutes", ".vorlane-join." + dead + ".1.part", 'f', 11, false, false, true},
        {"another of its files", ".vorlane-join." + dead + ".27.part", 'f', 600, false, false, true},
        {"written nine minutes ago", ".vorlane-join." + dead + ".2.part", 'f', 9, false, false, false},
        {"of a PID that runs", ".vorlane-join." + alive + ".1.part", 'f', 11, false, false, false},
        {"locked by its writer", ".vorlane-join." + dead + ".3.part", 'f', 11, true, false, false},
        {"a symbolic link", ".vorlane-join." + dead + ".4.part", 'l', 11, false, false, false},
        {"a directory", ".vorlane-join." + dead + ".5.part", 'd', 11, false, false, false},
        {"a leading zero", ".vorlane-join.0" + dead + ".1.part", 'f', 11, false, false, false},
        {"a serial with a leading zero", ".vorlane-join." + dead + ".01.part", 'f', 11, false, false, false},
        {"beyond a PID", ".vorlane-join.2147483648.1.part", 'f', 11, false, false, false},
        {"a sign", ".vorlane-join.+" + dead + ".1.part", 'f', 11, false, false, false},
        {"no serial", ".vorlane-join." + dead + "..part", 'f', 11, false, false, false},
        {"a third number", ".vorlane-join." + dead + ".1.2.part", 'f', 11, false, false, false},
        {"more behind", ".vorlane-join." + dead + ".1.part~", 'f', 11, false, false, false},
        {"another case", ".vorlane-join." + dead + ".1.PART", 'f', 11, false, false, false},
        {"no leading dot", "vorlane-join." + dead + ".1.part", 'f', 11, false, false, false},
    };
    if (root) cases.push_back({"another user's", ".vorlane-join." + dead + ".6.part", 'f', 11, false, true, false});
    const std::string out = at("out/");
    MakeDirs(out);
    WriteHostFile(out + "target", "a file of someone's");
    std::vector<int> locks;
    for (const Leftover& c : cases) {
        const std::string path = out + c.name;
        if (c.kind == 'f') WriteHostFile(path, "part of a file");
        if (c.kind == 'l') {
            ASSERT_EQ(::symlink("target", path.c_str()), 0);
        }
        if (c.kind == 'd') MakeDirs(path);
        if (c.other) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        if (c.locked) {
            locks.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
        }
        Age(path, c.minutes * 60);
    }
    const int dirFd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    int removed = 0;
    for (const Leftover& c : cases) removed += c.removed;
    EXPECT_EQ(join::RemoveStaleParts(dirFd, std::time(nullptr)), removed);
    ::close(dirFd);
    for (int fd : locks) ::close(fd);
    for (const Leftover& c : cases) {
        struct stat st;
        EXPECT_EQ(::lstat((out + c.name).c_str(), &st) != 0, c.removed) << c.what;
    }
    EXPECT_EQ(ReadHostFile(out + "target"), "a file of someone's");
}

// One call of a trace: its name, its arguments as strace shows them, its result.
struct Call {
    std::string name;
    std::vector<std::string> args;
    long result = -1;
};

// The arguments, split at the commas outside strings; strings unquoted.
std::vector<std::string> Arguments(const std::string& text)
{
    std::vector<std::string> args;
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size()) {
            cur += text.substr(i, 2);
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            args.push_back(cur);
            cur.clear();
            while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
        } else {
            cur += c;
        }
    }
    args.push_back(cur);
    return args;
}

// The calls of a trace (strace without -f): "name(args)", blanks, "= result".
std::vector<Call> ReadTrace(const std::string& path)
{
    std::vector<Call> calls;
    std::istringstream text(ReadHostFile(path));
    std::string l;
    while (std::getline(text, l)) {
        const size_t open = l.find('(');
        const size_t equals = l.rfind(" = ");
        if (open == std::string::npos || equals == std::string::npos || equals < open) continue;
        const size_t close = l.find_last_not_of(' ', equals);
        const std::string name = l.substr(0, open);
        if (l[close] != ')' || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
            continue;
        }
        calls.push_back({name, Arguments(l.substr(open + 1, close - open - 1)), std::atol(l.c_str() + equals + 3)});
    }
    return calls;
}

// The durability of the file `name` read off the calls: each naming of it
// comes from a file whose bytes were forced to the disk after they were
// last written (or, for a file there already, the file itself forced), and
// the directory is forced to the disk after that, before the line that says
// it is written.
struct DurableName {
    std::string name;
    int dirFd = -1;
    std::map<int, bool> dirty, synced;        // by descriptor
    std::map<int, std::string> openedAs;      // by descriptor
    std::map<std::string, int> temporary;     // temporary name -> its file's descriptor
    bool fileOnDisk = false, dirAfter = false, said = false;
    int names = 0;
    std::vector<std::string> faults;

    void named(int file)
    {
        ++names;
        if (!synced[file] || dirty[file]) faults.push_back(name + " named before its bytes were on the disk");
        fileOnDisk = true;
        dirAfter = false;
    }
    // The file of a link's source: a descriptor (AT_EMPTY_PATH), its /proc
    // name, or a temporary name.
    int source(const std::vector<std::string>& a)
    {
        if (a[1].empty()) return std::atoi(a[0].c_str());
        if (a[1].rfind("/proc/self/fd/", 0) == 0) return std::atoi(a[1].c_str() + 14);
        return temporary.count(a[1]) ? temporary[a[1]] : -1;
    }
    void call(const Call& c, const std::string& outDir)
    {
        const auto& a = c.args;
        const int fd = a.empty() ? -1 : std::atoi(a[0].c_str());
        if (c.name == "openat" && c.result >= 0) {
            const int f = static_cast<int>(c.result);
            openedAs[f] = a[1];
            dirty[f] = synced[f] = false;
            if (a[1] + "/" == outDir || a[1] == outDir) dirFd = f;
            if (a[1].rfind(".vorlane-join.", 0) == 0) temporary[a[1]] = f;
        } else if ((c.name == "write" || c.name == "pwrite64") && c.result > 0) {
            if (fd == 1 && a[1].find(name + ": ") != std::string::npos) {
                said = true;
                if (!fileOnDisk) faults.push_back("said before " + name + " was on the disk");
                if (!dirAfter) faults.push_back("said before the directory was forced to the disk after the name");
            }
            if (fd > 2) {
                dirty[fd] = true;
                synced[fd] = false;
            }
        } else if ((c.name == "fsync" || c.name == "fdatasync") && c.result == 0) {
            dirty[fd] = false;
            synced[fd] = true;
            if (fd == dirFd) dirAfter = true;
            if (openedAs[fd] == name) {  // the file there already
                fileOnDisk = true;
                dirAfter = false;
            }
        } else if (c.name == "linkat" && c.result == 0 && a.size() > 3) {
            if (a[3] == name) {
                named(source(a));
            } else {
                temporary[a[3]] = source(a);
            }
        } else if ((c.name == "renameat" || c.name == "renameat2") && c.result == 0 && a.size() > 3) {
            if (a[3] == name) named(temporary.count(a[1]) ? temporary[a[1]] : -1);
        } else if (c.name == "close") {
            openedAs.erase(fd);
        }
    }
};

TEST_F(JoinKilled, AFileSaidWrittenIsOnTheDiskWithItsName)
{
    if (!testsupport::Have("strace")) GTEST_SKIP() << "strace is not installed";
    ::umask(022);
    const std::string data = testsupport::RandomBytes(200000, 8);  // 12 sections of 400 lines
    requesttest::MakeHostTree(at("HOST/"), {{"data.bin", data}});
    ASSERT_EQ(jointest::SendFile(at("HOST/"), "data.bin", 400, "N", at("area/")), 254);
    std::string strace;
    testsupport::RunCommand("command -v strace", &strace);
    strace = strace.substr(0, strace.find('\n'));
    struct Case {
        const char* name;
        bool unnamedFiles;
        const char* there;  // the bytes of a file of that name there before, or nullptr
        bool replace;
        const char* said;
    };
    const Case cases[] = {
        {"a file without a name", true, nullptr, false, "bytes from 12 sections"},
        {"a temporary name", false, nullptr, false, "bytes from 12 sections"},
        {"without a name, replacing another file", true, "mine", true, "bytes from 12 sections"},
        {"a temporary name, replacing another file", false, "mine", true, "bytes from 12 sections"},
        {"the same file there already", true, "", false, "there already"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = at("out" + std::to_string(++n) + "/");
        MakeDirs(out);
        if (c.there) WriteHostFile(out + "data.bin", *c.there ? std::string(c.there) : data);
        const std::string trace = at("trace" + std::to_string(n));
        std::vector<std::string> args = {strace, "-qq", "-o", trace, "-s", "256", "-e",
                                         "trace=openat,write,pwrite64,fsync,fdatasync,linkat,renameat,renameat2,close",
                                         JOIN_BINARY, "-o", out, at("area")};
        if (c.replace) args.push_back("-f");
        // (A sanitizer's leak check does not work under strace.)
        const std::vector<std::string> env = c.unnamedFiles ? std::vector<std::string>{"ASAN_OPTIONS=detect_leaks=0"}
                                                            : NoUnnamedFiles();
        const int status = Wait(Start(args, env, at("run.out"), at("run.err")));
        const std::string err = ReadHostFile(at("run.err"));
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && err.find("ptrace") != std::string::npos) {
            GTEST_SKIP() << "strace cannot trace here: " << err;
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        EXPECT_NE(ReadHostFile(at("run.out")).find(c.said), std::string::npos);
        EXPECT_EQ(ListDir(out), std::vector<std::string>{"data.bin"});
        EXPECT_TRUE(ReadHostFile(out + "data.bin") == data);

        DurableName check;
        check.name = "data.bin";
        for (const Call& call : ReadTrace(trace)) check.call(call, out);
        EXPECT_GE(check.dirFd, 0) << "the output directory was not seen opened";
        EXPECT_EQ(check.names, c.there && !c.replace ? 0 : 1);
        EXPECT_TRUE(check.said) << "no line said the file was written";
        for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
    }
}

}  // namespace
