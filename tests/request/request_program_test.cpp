// vorlane-request as a tosser's filter and a scan start it, with a spy in
// the place of the plug-in where the calls themselves are the point: the
// nine arguments, a name that a shell would take apart, the names beyond the
// limit, requests that must not be answered, two scans at once, and the
// messages that cannot be read.
#include <sys/stat.h>

#include <thread>

#include "netmail/message_text.h"
#include "netmail/stored_message.h"
#include "tests/request/request_fixture.h"

using namespace requesttest;
using testsupport::ListDir;
using testsupport::MakeDirs;
using testsupport::ReadHostFile;
using testsupport::RunCommand;
using testsupport::WriteHostFile;

namespace {

class RequestProgram : public HostScratchTest {
protected:
    void SetUp() override
    {
        HostScratchTest::SetUp();
        MakeDirs(host + "PLUGINS");
        MakeSpyFolder(host, "SPY");
    }

    ProgramRun run(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {"--host", host, "--folder", "SPY", "--out", out};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunRequest(args, dir);
    }

};

TEST_F(RequestProgram, StartsThePluginWithTheHostsNineArguments)
{
    Request r;
    // Every byte of this name would mean something to a shell.
    const std::string hostile = "$(touch${IFS}pwned);`touch${IFS}pwned2`'\"|&>x../../etc";
    r.subject = "data.bin " + hostile;
    write("req.msg", StoredRequest(r));
    WriteHostFile(host + "PLUGINS/SPY/exit", "254\n");
    ProgramRun p = run({"--mode", "P", "--lines", "150", at("req.msg")});
    EXPECT_EQ(p.code, 0) << p.err;
    EXPECT_EQ(p.err, "");
    const std::vector<std::vector<std::string>> calls = SpyCalls(host, "SPY");
    ASSERT_EQ(calls.size(), 2u);
    const std::vector<std::string> want = {"SPY", "data.bin", "150", "File_Robot", "2:5020/1", "Ivan_Petrov",
                                           "2:5020/2.3", "P", out};
    EXPECT_EQ(calls[0], want);
    EXPECT_EQ(calls[1].size(), 9u);
    EXPECT_EQ(calls[1].at(1), hostile);
    EXPECT_FALSE(exists("pwned"));
    EXPECT_FALSE(exists("pwned2"));
    EXPECT_FALSE(testsupport::HostExists(host + "pwned"));
    EXPECT_TRUE(ListDir(out).empty());  // everything sent: no reply

    // Asked again (the same request tossed twice): not answered again.
    p = run({"--mode", "P", "--lines", "150", at("req.msg")});
    EXPECT_EQ(p.code, 0) << p.err;
    EXPECT_EQ(SpyCalls(host, "SPY").size(), 2u);
}

// Started with SIGCHLD ignored (a tosser may leave it so): the plug-in's end
// is still seen, and a name it sent is noted as sent.
TEST_F(RequestProgram, ThePluginsEndIsSeenWithSigchldIgnored)
{
    Request r;
    write("req.msg", StoredRequest(r));
    WriteHostFile(host + "PLUGINS/SPY/exit", "254\n");
    if (!testsupport::Have("perl")) GTEST_SKIP() << "no perl to start the program with SIGCHLD ignored";
    const std::string command = "perl -e '$SIG{CHLD} = \"IGNORE\"; exec @ARGV' " +
                                testsupport::ShellQuoted(REQUEST_BINARY) + " --host " + testsupport::ShellQuoted(host) +
                                " --folder SPY --out " + testsupport::ShellQuoted(out) + " " +
                                testsupport::ShellQuoted(at("req.msg"));
    std::string said;
    EXPECT_EQ(RunCommand(command, &said), 0) << said;
    EXPECT_EQ(RunCommand(command, &said), 0) << said;
    EXPECT_NE(said.find("answered before"), std::string::npos) << said;
    EXPECT_EQ(SpyCalls(host, "SPY").size(), 1u);
}

TEST_F(RequestProgram, FoldersInOrderAndTheNamesBeyondTheLimitInTheReply)
{
    MakeSpyFolder(host, "SECOND");
    WriteHostFile(host + "PLUGINS/SECOND/exit", "254\n");
    Request r;
    r.subject = "one two three";
    write("req.msg", StoredRequest(r));
    WriteHostFile(out + "lastread", std::string("\x02\x00", 2));
    ProgramRun p = RunRequest({"--host", host, "--folder", "SPY", "--folder", "SECOND", "--out", out,
                               "--max-names", "2", "--keep", at("req.msg")},
                              dir);
    EXPECT_EQ(p.code, 10) << p.err;  // --keep: the tosser imports it too
    ASSERT_EQ(SpyCalls(host, "SPY").size(), 2u);
    ASSERT_EQ(SpyCalls(host, "SECOND").size(), 2u);
    EXPECT_EQ(SpyCalls(host, "SECOND")[1].at(1), "two");
    const std::vector<std::string> replies = MessageFiles(out);
    ASSERT_EQ(replies.size(), 1u);
    netmail::NetMessage reply = netmail::ReadStoredMessage(ReadHostFile(out + replies[0]));
    EXPECT_EQ(reply.toName, "Ivan Petrov");
    EXPECT_EQ(reply.fromName, "File Robot");
    EXPECT_NE(reply.text.find("\x01INTL 2:5020/2 2:5020/1\r"), std::string::npos);
    EXPECT_NE(reply.text.find("\x01TOPT 3\r"), std::string::npos);
    EXPECT_NE(reply.text.find("\"three\": not sent"), std::string::npos) << reply.text;
    EXPECT_EQ(reply.text.find("\"one\""), std::string::npos);
}

// A name asked twice is served once; a name the list's rules would not find
// as an entry's first word (a comment line's ";") is refused by name.
TEST_F(RequestProgram, EachNameOnceAndNoNameOfACommentLine)
{
    WriteHostFile(host + "PLUGINS/SPY/exit", "254\n");
    Request r;
    r.subject = "readme README ;rules Readme ; data readme * ?";
    write("req.msg", StoredRequest(r));
    ProgramRun p = run({at("req.msg")});
    EXPECT_EQ(p.code, 0) << p.err;
    std::vector<std::string> asked;
    for (const auto& c : SpyCalls(host, "SPY")) asked.push_back(c.at(1));
    EXPECT_EQ(asked, (std::vector<std::string>{"readme", "data"}));
    const std::vector<std::string> replies = MessageFiles(out);
    ASSERT_EQ(replies.size(), 1u);
    const std::string text = netmail::ReadStoredMessage(ReadHostFile(out + replies[0])).text;
    EXPECT_NE(text.find("\";rules\": cannot be requested: a name that begins with \";\""), std::string::npos) << text;
    EXPECT_NE(text.find("\";\": cannot be requested"), std::string::npos) << text;
    // Patterns never reach the plug-in as names: the spy's folder lists nothing.
    EXPECT_NE(text.find("\"*\": no name offered here matches."), std::string::npos) << text;
    EXPECT_NE(text.find("\"?\": no name offered here matches."), std::string::npos) << text;
    EXPECT_EQ(text.find("README"), std::string::npos) << text;
}

TEST_F(RequestProgram, NoAnswerToTheRobotItselfNorToWhatIsNoRequest)
{
    struct Case {
        const char* what;
        Request request;
        std::vector<std::string> options;
    };
    std::vector<Case> cases;
    Request own;  // from the robot's own address, to itself
    own.fromNode = 1;
    own.fromPoint = 0;
    cases.push_back({"from the robot's address", own, {}});
    Request aka;  // from another address of the robot
    aka.fromNode = 7;
    aka.fromPoint = 0;
    cases.push_back({"from the robot's other address", aka, {"--address", "2:5020/7"}});
    Request name;
    name.fromName = "FILE ROBOT";
    cases.push_back({"from the robot's name", name, {}});
    Request other;
    other.toName = "Sysop";
    cases.push_back({"to someone else", other, {}});
    Request empty;
    empty.subject = "   ";
    cases.push_back({"without names", empty, {}});
    // What another robot sends: its sections and replies.
    Request section;
    section.subject = "readme [1/3]";
    cases.push_back({"a robot's section", section, {}});
    Request reply;
    reply.subject = "your FILE request";
    cases.push_back({"a robot's reply", reply, {}});
    Request marked;
    marked.firstLine = netmail::kPidLine;
    cases.push_back({"a message with a robot's PID line", marked, {}});
    const std::string before = TreeSnapshot(host);
    for (const Case& c : cases) {
        write("req.msg", StoredRequest(c.request));
        std::vector<std::string> args = c.options;
        args.push_back(at("req.msg"));
        ProgramRun p = run(args);
        EXPECT_EQ(p.code, 10) << c.what;
        EXPECT_NE(p.err.find("not a request"), std::string::npos) << c.what << ": " << p.err;
    }
    EXPECT_TRUE(ListDir(out).empty());
    EXPECT_EQ(TreeSnapshot(host), before);
}

TEST_F(RequestProgram, MessagesThatCannotBeReadAreNotAnswered)
{
    Request r;
    const std::string whole = StoredRequest(r);
    std::string fromUnended = whole;
    fromUnended.replace(0, 36, std::string(36, 'A'));
    std::string subjectUnended = whole;
    subjectUnended.replace(72, 72, std::string(72, 'x'));
    write("truncated.msg", whole.substr(0, whole.size() - 20));
    write("header.msg", whole.substr(0, 100));
    write("from.msg", fromUnended);
    write("subject.msg", subjectUnended);
    write("empty.msg", "");
    MakeDirs(at("dir.msg"));
    ASSERT_EQ(mkfifo(at("fifo.msg").c_str(), 0600), 0);
    WriteHostFile(host + "PLUGINS/SPY/exit", "254\n");
    const std::string before = TreeSnapshot(host);
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"truncated.msg", "no NUL at the end"}, {"header.msg", "inside the message header"},
        {"from.msg", "has no NUL"},             {"subject.msg", "has no NUL"},
        {"empty.msg", "empty"},                 {"dir.msg", "access denied"},
        {"fifo.msg", "access denied"},          {"missing.msg", "file not found"},
    };
    for (const Case& c : cases) {
        ProgramRun p = run({at(c.file)});
        EXPECT_EQ(p.code, 10) << c.file;
        EXPECT_NE(p.err.find(c.reason), std::string::npos) << c.file << ": " << p.err;
        EXPECT_NE(p.err.find("not answered"), std::string::npos) << c.file << ": " << p.err;
    }
    EXPECT_TRUE(ListDir(out).empty());
    EXPECT_EQ(TreeSnapshot(host), before);
}

TEST_F(RequestProgram, AScanAnswersEachRequestOnceAndLeavesAMessageNotYetWhole)
{
    const std::string area = at("netmail/");
    MakeDirs(area);
    Request a;
    a.subject = "first";
    Request b;
    b.subject = "second";
    b.msgid = "2:5020/2.3 0badcaff";
    Request other;
    other.toName = "Sysop";
    Request transit;  // to the robot's name at another node: netmail in transit
    transit.toNode = 3;
    transit.msgid = "2:5020/2.3 0badcb01";
    WriteHostFile(area + "2.msg", StoredRequest(a));
    WriteHostFile(area + "3.msg", StoredRequest(other));
    WriteHostFile(area + "6.msg", StoredRequest(transit));
    const std::string growing = StoredRequest(b);
    WriteHostFile(area + "4.msg", growing.substr(0, growing.size() - 1));  // no NUL yet
    WriteHostFile(host + "PLUGINS/SPY/exit", "254\n");

    // Two scans at once, then one more: one call for the first request.
    std::vector<std::string> args = {"--host", host, "--folder", "SPY", "--out",     out,
                                     "--scan", area, "--address", "2:5020/9",   "--address", "2:5020/1"};
    ProgramRun p1, p2;
    std::thread t1([&] { p1 = RunRequest(args, dir + "a-"); });
    std::thread t2([&] { p2 = RunRequest(args, dir + "b-"); });
    t1.join();
    t2.join();
    EXPECT_EQ(p1.code, 0) << p1.err;
    EXPECT_EQ(p2.code, 0) << p2.err;
    ProgramRun p3 = RunRequest(args, dir);
    EXPECT_EQ(p3.code, 0) << p3.err;
    std::vector<std::vector<std::string>> calls = SpyCalls(host, "SPY");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].at(1), "first");
    auto attributes = [&](const char* name) {
        return netmail::ReadStoredMessage(ReadHostFile(area + name)).attributes;
    };
    EXPECT_EQ(attributes("2.msg"), 0x0001 | netmail::kAttrReceived);
    EXPECT_EQ(attributes("3.msg"), 0x0001);
    EXPECT_EQ(ReadHostFile(area + "3.msg"), StoredRequest(other));
    EXPECT_EQ(ReadHostFile(area + "6.msg"), StoredRequest(transit));
    // Without the node's addresses a scan would answer for any node.
    ProgramRun bare = RunRequest({"--host", host, "--folder", "SPY", "--out", out, "--scan", area}, dir);
    EXPECT_EQ(bare.code, 1);
    EXPECT_NE(bare.err.find("--scan needs --address"), std::string::npos) << bare.err;

    // Whole now: the next scan answers it.
    WriteHostFile(area + "4.msg", growing);
    EXPECT_EQ(RunRequest(args, dir).code, 0);
    calls = SpyCalls(host, "SPY");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].at(1), "second");
    EXPECT_EQ(attributes("4.msg"), 0x0001 | netmail::kAttrReceived);

    // A plug-in run that fails leaves the request for the sysop: exit 1,
    // not marked.
    Request c;
    c.subject = "third";
    c.msgid = "2:5020/2.3 0badcb00";
    WriteHostFile(area + "5.msg", StoredRequest(c));
    WriteHostFile(host + "PLUGINS/SPY/exit", "0\n");
    ProgramRun failed = RunRequest(args, dir);
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.err.find("ended with 0"), std::string::npos) << failed.err;
    EXPECT_EQ(attributes("5.msg"), 0x0001);
}

TEST_F(RequestProgram, DryRunAndCheckStartNothing)
{
    Request r;
    r.subject = "data.bin";
    write("req.msg", StoredRequest(r));
    ProgramRun p = run({"--dry-run", at("req.msg")});
    EXPECT_EQ(p.code, 10) << p.err;  // nothing answered: a tosser keeps the request
    EXPECT_EQ(p.out, "'" + host + "PLUGINS/SPY/vorlane' 'SPY' 'data.bin' '400' 'File_Robot' '2:5020/1' "
                     "'Ivan_Petrov' '2:5020/2.3' 'N' '" + out + "'\n");
    EXPECT_TRUE(SpyCalls(host, "SPY").empty());
    // Without --out, the calls show where the output directory goes.
    p = RunRequest({"--host", host, "--dry-run", at("req.msg")}, dir);
    EXPECT_EQ(p.code, 10) << p.err;
    EXPECT_EQ(p.out, "'" + host + "PLUGINS/SPY/vorlane' 'SPY' 'data.bin' '400' 'File_Robot' '2:5020/1' "
                     "'Ivan_Petrov' '2:5020/2.3' 'N' '<out>'\n");
    EXPECT_TRUE(SpyCalls(host, "SPY").empty());

    p = RunRequest({"--check", "--host", host}, dir);
    EXPECT_NE(p.out.find("folder SPY: " + host + "PLUGINS/SPY/vorlane"), std::string::npos) << p.out;
    ASSERT_EQ(SpyCalls(host, "SPY").size(), 1u);
    EXPECT_EQ(SpyCalls(host, "SPY")[0], (std::vector<std::string>{"--check", "SPY"}));

    p = RunRequest({"--host", at("nohost/"), "--out", out, at("req.msg")}, dir);
    EXPECT_EQ(p.code, 10);
    EXPECT_NE(p.err.find("has no PLUGINS folder"), std::string::npos) << p.err;

    // A usage error never stops the tosser (20) nor passes for an answer (0).
    p = RunRequest({"--host", host, "--out", out, "--mode", "X", at("req.msg")}, dir);
    EXPECT_EQ(p.code, 10);
    EXPECT_NE(p.err.find("--mode X"), std::string::npos) << p.err;
    p = RunRequest({"--host", host, "--scan", at("netmail"), "--address", "2:5020/1", "--out", "/no where"}, dir);
    EXPECT_EQ(p.code, 1);
    EXPECT_TRUE(SpyCalls(host, "SPY").size() == 1u && ListDir(out).empty());
}

}  // namespace
