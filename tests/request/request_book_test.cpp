// The book of requests: a request answered in part is retried for the rest
// only (a name that fails after one that was sent, a reply that cannot be
// written, the adapter stopped or killed in the middle of a large file);
// the keys tell two requests apart; a book that cannot be read answers
// nothing; the earlier answered-requests file is taken over.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "netmail/stored_message.h"
#include "request/old_book.h"
#include "tests/request/request_fixture.h"

extern char** environ;

using namespace requesttest;
using testsupport::Have;
using testsupport::ListDir;
using testsupport::MakeDirs;
using testsupport::ReadHostFile;
using testsupport::RunCommand;
using testsupport::ShellQuoted;
using testsupport::WriteHostFile;

namespace {

// Whether a process runs the program (its first argument is the path).
bool Running(const std::string& program)
{
    for (const std::string& pid : ListDir("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = ReadHostFile("/proc/" + pid + "/cmdline");
        if (cmdline.compare(0, program.size() + 1, program + std::string(1, '\0')) == 0) return true;
    }
    return false;
}

class RequestBookTest : public HostScratchTest {
protected:
    void SetUp() override
    {
        HostScratchTest::SetUp();
        area = at("netmail/");
        MakeDirs(area);
        MakeDirs(host + "PLUGINS");
        MakeSpyFolder(host, "SPY");
    }

    ProgramRun scan()
    {
        return RunRequest({"--host", host, "--folder", "SPY", "--out", out, "--scan", area, "--address", "2:5020/1"},
                          dir);
    }
    ProgramRun answer(const std::string& msg)
    {
        return RunRequest({"--host", host, "--folder", "SPY", "--out", out, at(msg)}, dir);
    }
    // How often the spy was asked for the name.
    size_t callsFor(const std::string& name)
    {
        size_t n = 0;
        for (const auto& c : SpyCalls(host, "SPY")) n += c.size() > 1 && c[1] == name;
        return n;
    }
    void exitFor(const std::string& name, int code)
    {
        WriteHostFile(host + "PLUGINS/SPY/exit." + name, std::to_string(code) + "\n");
    }
    bool received(const std::string& msg)
    {
        return netmail::ReadStoredMessage(ReadHostFile(area + msg)).attributes & netmail::kAttrReceived;
    }

    std::string area;
};

// A request answered in part: three scans that fail for the rest send the
// part once; the scan after the fault is mended sends only the rest.
TEST_F(RequestBookTest, ARetrySendsOnlyWhatWasNotSent)
{
    struct Case {
        const char* what;
        const char* subject;
        std::function<void()> fault, mend;
        size_t repliesAfter;  // the reply's messages once it went through
    };
    const Case cases[] = {
        {"a name that fails after one that was sent", "readme broken",
         [this] { exitFor("broken", 0); }, [this] { exitFor("broken", 254); }, 0},
        {"a reply that cannot be written", "readme missing",
         // The run file in the place of a symbolic link: the reply's lock is
         // refused, as a full disk would refuse its message.
         [this] { ASSERT_EQ(symlink("/nowhere", (host + "PLUGINS/vorlane.run").c_str()), 0); },
         [this] { ASSERT_EQ(unlink((host + "PLUGINS/vorlane.run").c_str()), 0); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Request r;
        r.subject = c.subject;
        WriteHostFile(area + "2.msg", StoredRequest(r));
        exitFor("readme", 254);
        c.fault();
        for (int i = 0; i < 3; ++i) {
            ProgramRun p = scan();
            EXPECT_EQ(p.code, 1) << p.err;
            EXPECT_FALSE(received("2.msg"));
        }
        EXPECT_EQ(callsFor("readme"), 1u);
        EXPECT_TRUE(ListDir(out).empty());
        c.mend();
        ProgramRun p = scan();
        EXPECT_EQ(p.code, 0) << p.err;
        EXPECT_TRUE(received("2.msg"));
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(callsFor("readme"), 1u);
        EXPECT_EQ(MessageFiles(out).size(), c.repliesAfter);
        // Answered: neither a scan nor the same request tossed again sends more.
        WriteHostFile(area + "2.msg", StoredRequest(r));
        EXPECT_EQ(scan().code, 0);
        write("again.msg", StoredRequest(r));
        EXPECT_EQ(answer("again.msg").code, 0);
        EXPECT_EQ(callsFor("readme"), 1u);
        EXPECT_EQ(MessageFiles(out).size(), c.repliesAfter);
    }
}

TEST_F(RequestBookTest, KeysTellRequestsApartAndABookThatCannotBeReadAnswersNothing)
{
    WriteHostFile(host + "PLUGINS/SPY/exit", "254\n");
    Request first;
    first.subject = "readme";
    write("1.msg", StoredRequest(first));
    ASSERT_EQ(answer("1.msg").code, 0);
    // The same MSGID with another subject is another request.
    Request later = first;
    later.subject = "other";
    write("2.msg", StoredRequest(later));
    ProgramRun p = answer("2.msg");
    EXPECT_EQ(p.code, 0) << p.err;
    EXPECT_EQ(callsFor("other"), 1u);
    // The first again: answered before.
    p = answer("1.msg");
    EXPECT_EQ(p.code, 0);
    EXPECT_NE(p.err.find("answered before"), std::string::npos) << p.err;
    EXPECT_EQ(callsFor("readme"), 1u);

    // Books that cannot be used: exit 10 with the reason, nothing sent.
    Request fresh;
    fresh.subject = "fresh";
    fresh.msgid = "2:5020/2.3 12345678";
    write("3.msg", StoredRequest(fresh));
    const std::string db = host + "PLUGINS/vorlane-request.db";
    const std::string kept = ReadHostFile(db);
    struct Broken {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const Broken broken[] = {
        {"not a database", [&] {
             ASSERT_EQ(RunCommand("rm -f " + ShellQuoted(db) + "-*"), 0);
             WriteHostFile(db, std::string(8192, 'x'));
         }, "not a database"},
        {"a symbolic link", [&] {
             ASSERT_EQ(RunCommand("rm -f " + ShellQuoted(db) + "*"), 0);
             ASSERT_EQ(symlink((host + "elsewhere.db").c_str(), db.c_str()), 0);
         }, "symbolic link"},
        {"an earlier book larger than it ever grew", [&] {
             ASSERT_EQ(RunCommand("rm -f " + ShellQuoted(db) + "*"), 0);
             WriteHostFile(host + "PLUGINS/vorlane.answered", std::string(200000, 'a'));
         }, "larger than"},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.what);
        b.make();
        p = answer("3.msg");
        EXPECT_EQ(p.code, 10);
        EXPECT_NE(p.err.find(b.reason), std::string::npos) << p.err;
        EXPECT_NE(p.err.find("not answered"), std::string::npos) << p.err;
        EXPECT_EQ(callsFor("fresh"), 0u);
    }
    EXPECT_TRUE(ListDir(out).empty());
}

// An upgraded node: the keys of the earlier answered-requests file are taken
// over once, so its requests are not answered again; the keys a request was
// noted under go after the days the book keeps them.
TEST_F(RequestBookTest, TheEarlierBookIsTakenOverAndOldKeysGo)
{
    WriteHostFile(host + "PLUGINS/SPY/exit", "254\n");
    Request old;
    old.subject = "readme";
    const netmail::NetMessage m = netmail::ReadStoredMessage(StoredRequest(old));
    const netmail::Kludges k = netmail::ReadKludges(m.text);
    const std::string oldKey = request::OldBookKey(m, netmail::FromAddress(m, k, 2), k.msgid);
    WriteHostFile(host + "PLUGINS/vorlane.answered", "0123456789abcdef\nbadline\n" + oldKey + "\n");
    write("1.msg", StoredRequest(old));
    ProgramRun p = answer("1.msg");
    EXPECT_EQ(p.code, 0) << p.err;
    EXPECT_NE(p.err.find("answered before"), std::string::npos) << p.err;
    EXPECT_EQ(callsFor("readme"), 0u);
    // Taken over once: the file no longer counts.
    WriteHostFile(host + "PLUGINS/vorlane.answered", "");
    EXPECT_NE(answer("1.msg").err.find("answered before"), std::string::npos);

    if (!Have("faketime")) GTEST_SKIP() << "faketime not installed: the book's days not tried";
    Request r;
    r.subject = "data";
    r.msgid = "2:5020/2.3 87654321";
    write("2.msg", StoredRequest(r));
    ASSERT_EQ(answer("2.msg").code, 0);
    auto later = [&](const char* offset) {
        std::string o;
        // A sanitizer's runtime wants to come first: faketime's library is
        // let in before it (the sanitizer builds run this test too).
        RunCommand("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 faketime -f '" + std::string(offset) + "' " +
                       ShellQuoted(REQUEST_BINARY) + " --host " +
                       ShellQuoted(host) + " --folder SPY --out " + ShellQuoted(out) + " " + ShellQuoted(at("2.msg")),
                   &o);
        return o;
    };
    EXPECT_NE(later("+89d").find("answered before"), std::string::npos);
    EXPECT_EQ(callsFor("data"), 1u);
    later("+91d");
    EXPECT_EQ(callsFor("data"), 2u);
}

// The adapter stopped (SIGTERM) or killed (SIGKILL) while its plug-in sends
// a large file: the plug-in ends with it, the host's lock is free, and three
// scans then give exactly one whole copy of the file.
TEST_F(RequestBookTest, StoppedOrKilledInTheMiddleOfALargeFile)
{
    if (!Have("uudecode")) GTEST_SKIP() << "sharutils not installed";
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
        TearDown();
        inMemory = true;  // some 500 MB written and removed: not the disk's test
        ScratchTest::SetUp();
        host = at("HOST/");
        out = at("out/");
        area = at("netmail/");
        MakeDirs(out);
        MakeDirs(area);
        // Large enough that the plug-in is still at work when the first
        // sections are named.
        MakeHostTree(host, {{"big.bin", ""}});
        const std::string file = host + "PLUGINS/ENCODER/FILES/big.bin";
        ASSERT_EQ(RunCommand("head -c 100000000 /dev/urandom >" + ShellQuoted(file)), 0);
        Request r;
        r.subject = "big.bin";
        WriteHostFile(area + "2.msg", StoredRequest(r));

        const std::string program = REQUEST_BINARY;
        std::vector<std::string> args = {program, "--host", host,       "--out", out,           "--scan",
                                         area,    "--address", "2:5020/1", "--day-bytes", "1G"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 2, (dir + "stopped.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&quiet);
        // Some sections out, then the signal.
        const auto start = std::chrono::steady_clock::now();
        while (ListDir(out).empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(ListDir(out).empty());
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (sig == SIGTERM) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_NE(read("stopped.txt").find("stopped by signal 15"), std::string::npos) << read("stopped.txt");
        }
        // No plug-in of this host runs on 10 s later.
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = !Running(host + "PLUGINS/ENCODER/vorlane");
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(gone) << "a plug-in runs on after its adapter ended";
        const size_t before = MessageFiles(out).size();
        EXPECT_LT(before, 4000u) << "the plug-in was not stopped";

        for (int i = 0; i < 3; ++i) {
            ProgramRun p = RunRequest(
                {"--host", host, "--out", out, "--scan", area, "--address", "2:5020/1", "--day-bytes", "1G"}, dir);
            EXPECT_EQ(p.code, 0) << p.err;
        }
        EXPECT_TRUE(netmail::ReadStoredMessage(ReadHostFile(area + "2.msg")).attributes & netmail::kAttrReceived);
        // One whole copy: the join takes the whole request and names the one
        // broken off as incomplete.
        const std::string decoded = at("decoded/");
        MakeDirs(decoded);
        ProgramRun j = testsupport::RunProgram(JOIN_BINARY, {"-n", out}, "", dir + "join.txt");
        size_t whole = 0, pos = 0;
        while ((pos = j.out.find("big.bin", pos)) != std::string::npos) {
            const size_t eol = j.out.find('\n', pos);
            whole += j.out.substr(pos, eol - pos).find("whole") != std::string::npos;
            pos = eol;
        }
        EXPECT_EQ(whole, 1u) << j.out << j.err;
        ProgramRun w = testsupport::RunProgram(JOIN_BINARY, {"-o", decoded, out}, "", dir + "join.txt");
        EXPECT_EQ(RunCommand("cmp " + ShellQuoted(file) + " " + ShellQuoted(decoded + "big.bin")), 0) << w.err;
    }
}

}  // namespace
