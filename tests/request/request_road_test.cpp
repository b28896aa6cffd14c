// The whole road with the real tosser, two nodes of crashmail: the
// requester's request packet tossed by the robot's crashmail, whose netmail
// filter runs vorlane-request; the sections (and the reply) exported by the
// robot's SCAN in mode N, or tossed from its inbound in mode P; the
// requester's crashmail tosses them into its netmail area, and
// sections-to-files.sh with uudecode gives each file back byte for byte.
#include <algorithm>

#include "netmail/stored_message.h"
#include "tests/request/request_fixture.h"
#include "tests/support/crashmail.h"

using namespace requesttest;
using testsupport::Have;
using testsupport::ListDir;
using testsupport::RandomBytes;
using testsupport::ReadHostFile;
using testsupport::RunCommand;
using testsupport::RunCrashmail;

namespace {

class RequestRoad : public testsupport::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        if (!Have("crashmail") || !Have("uudecode")) GTEST_SKIP() << "crashmail or sharutils not installed";
        host = at("HOST/");
        robot = at("robot/");
        requester = at("requester/");
        files = {{"data.bin", RandomBytes(30000, 7)}, {"other.bin", RandomBytes(5000, 8)}};
        MakeHostTree(host, files);
    }

    void makeNodes(const std::string& mode, const std::string& outDir)
    {
        MakeRoadNodes(robot, requester, host, mode, outDir, 150);
    }

    void tossRequest(const std::string& subject)
    {
        Request r;
        r.subject = subject;
        std::string out;
        ASSERT_EQ(TossRequest(robot, r, &out), 0) << out;
    }

    // What the robot's outbound holds, into the requester's inbound as packets; tossed there.
    void carryToRequester()
    {
        ASSERT_GT(testsupport::CarryOutbound(robot, requester), 0) << ReadHostFile(robot + "crashmail.log");
        std::string out;
        ASSERT_EQ(RunCrashmail(requester, "TOSS", &out), 0) << out;
        EXPECT_TRUE(ListDir(requester + "bad").empty()) << ReadHostFile(requester + "crashmail.log");
        EXPECT_FALSE(MessageFiles(requester + "netmail").empty()) << ReadHostFile(requester + "crashmail.log");
    }

    // The file of a request as the requester gets it back.
    std::string decoded(const std::string& name)
    {
        std::string out;
        const std::string result = at(name + ".decoded");
        EXPECT_EQ(RunCommand("sh '" SOURCE_DIR "/examples/sections-to-files.sh' -j -r '" + name + "' '" +
                                 requester + "netmail/'*.msg | uudecode -o '" + result + "'",
                             &out),
                  0)
            << out;
        return ReadHostFile(result);
    }

    // The requester's messages from the robot that are no sections.
    std::vector<netmail::NetMessage> replies()
    {
        std::vector<netmail::NetMessage> found;
        for (const std::string& name : MessageFiles(requester + "netmail")) {
            netmail::NetMessage m = netmail::ReadStoredMessage(ReadHostFile(requester + "netmail/" + name));
            if (m.subject.find(" [") == std::string::npos) found.push_back(m);
        }
        return found;
    }

    std::string host, robot, requester;
    std::vector<std::pair<std::string, std::string>> files;
};

TEST_F(RequestRoad, ModeNTwoFilesAndAReplyForTheNameNotThere)
{
    makeNodes("N", robot + "netmail");
    tossRequest("data.bin other.bin nothere");
    // The filter answered it: the request itself is not imported.
    for (const std::string& name : MessageFiles(robot + "netmail")) {
        EXPECT_EQ(netmail::ReadStoredMessage(ReadHostFile(robot + "netmail/" + name)).fromName, "File Robot");
    }
    std::string out;
    ASSERT_EQ(RunCrashmail(robot, "SCAN", &out), 0) << out;
    carryToRequester();
    EXPECT_TRUE(decoded("data.bin") == files[0].second);
    EXPECT_TRUE(decoded("other.bin") == files[1].second);
    const std::vector<netmail::NetMessage> got = replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].toName, "Ivan Petrov");
    EXPECT_EQ(got[0].fromName, "File Robot");
    EXPECT_NE(got[0].text.find("\"nothere\": not found here."), std::string::npos) << got[0].text;
    EXPECT_EQ(got[0].text.find("data.bin"), std::string::npos);

    // One serial sequence: the reply's MSGID follows those of the sections.
    std::vector<std::string> serials;
    std::string replySerial;
    for (const std::string& name : MessageFiles(requester + "netmail")) {
        netmail::NetMessage m = netmail::ReadStoredMessage(ReadHostFile(requester + "netmail/" + name));
        const std::string id = netmail::ReadKludges(m.text).msgid;
        ASSERT_EQ(id.rfind("2:5020/1 ", 0), 0u) << id;
        serials.push_back(id.substr(9));
        if (m.subject == got[0].subject) replySerial = serials.back();
    }
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(std::adjacent_find(serials.begin(), serials.end()), serials.end());
    EXPECT_EQ(serials.back(), replySerial);
}

TEST_F(RequestRoad, ModePThroughTheRobotsInbound)
{
    makeNodes("P", robot + "in");
    tossRequest("data.bin nothere");
    // The packets wait in the robot's inbound for its next toss.
    std::string out;
    ASSERT_EQ(RunCrashmail(robot, "TOSS", &out), 0) << out;
    EXPECT_TRUE(ListDir(robot + "in").empty()) << ReadHostFile(robot + "crashmail.log");
    carryToRequester();
    EXPECT_TRUE(decoded("data.bin") == files[0].second);
    const std::vector<netmail::NetMessage> got = replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].text.find("\"nothere\": not found here."), std::string::npos) << got[0].text;
}

TEST_F(RequestRoad, ARequestFromTheRobotsOwnAddressSendsNothing)
{
    makeNodes("N", robot + "netmail");
    Request r;
    r.fromNode = 1;
    r.fromPoint = 0;
    r.fromName = "Ivan Petrov";
    std::string out;
    ASSERT_EQ(TossRequest(robot, r, &out), 0) << out;
    // Not answered: crashmail imports it (exit 10) and nothing else is there.
    const std::vector<std::string> names = MessageFiles(robot + "netmail");
    ASSERT_EQ(names.size(), 1u) << ReadHostFile(robot + "crashmail.log");
    EXPECT_EQ(netmail::ReadStoredMessage(ReadHostFile(robot + "netmail/" + names[0])).toName, "File Robot");
}

// Two robots of different names, each behind its own node's filter, and a
// forged request to the first "from" the second: the first answers once
// (a reply, or a section), and the second answers none of it.
TEST_F(RequestRoad, TwoRobotsNeverAnswerEachOther)
{
    makeNodes("N", robot + "netmail");
    const std::string robotB = at("robotB/");
    const std::string hostB = at("HOSTB/");
    MakeHostTree(hostB, {{"readme", "Robot B's own file\n"}});
    testsupport::CrashmailPrefs(robotB, "2:5020/2", "2:5020/1",
                                "FILTER TYPE=NETMAIL and TOLOCALAKA and TONAME=\"Robot B\"\n"
                                "EXECUTE \"'" + std::string(REQUEST_BINARY) + "' --host '" + hostB +
                                    "' --robot 'Robot B' --out '" + robotB + "netmail' %m\"\n");
    testsupport::WriteHostFile(robotB + "netmail/lastread", std::string("\x02\x00", 2));
    for (const char* subject : {"nothere", "data.bin"}) {
        SCOPED_TRACE(subject);
        Request forged;
        forged.fromName = "Robot B";
        forged.fromNode = 2;
        forged.fromPoint = 0;
        forged.subject = subject;
        forged.msgid = std::string("2:5020/2 ") + (subject[0] == 'n' ? "00000001" : "00000002");
        std::string out;
        ASSERT_EQ(TossRequest(robot, forged, &out), 0) << out;
        ASSERT_EQ(RunCrashmail(robot, "SCAN", &out), 0) << out;
        ASSERT_GT(testsupport::CarryOutbound(robot, robotB), 0);
        ASSERT_EQ(RunCrashmail(robotB, "TOSS", &out), 0) << out;
        ASSERT_EQ(RunCrashmail(robotB, "SCAN", &out), 0) << out;
        // Robot B wrote nothing: no message from it, nothing on its way back.
        for (const std::string& name : MessageFiles(robotB + "netmail")) {
            const netmail::NetMessage m = netmail::ReadStoredMessage(ReadHostFile(robotB + "netmail/" + name));
            EXPECT_EQ(m.fromName, "File Robot") << name << ": " << m.subject;
        }
        EXPECT_EQ(testsupport::CarryOutbound(robotB, robot), 0);
    }
}

// Ten copies of a name give one copy; a pattern serves the names the list
// offers (the one asked by name too, once); FILES lists them.
TEST_F(RequestRoad, EachNameOnceAPatternAndTheListOfFiles)
{
    makeNodes("N", robot + "netmail");
    // A short name for the file, so that ten copies fit the subject.
    testsupport::WriteHostFile(host + "PLUGINS/ENCODER/files.lst",
                               ReadHostFile(host + "PLUGINS/ENCODER/files.lst") + "d data.bin\r\n");
    tossRequest("d D d D d D d D d D");
    std::string out;
    ASSERT_EQ(RunCrashmail(robot, "SCAN", &out), 0) << out;
    carryToRequester();
    auto sectionsOf = [&](const std::string& name) {
        size_t n = 0;
        for (const std::string& f : MessageFiles(requester + "netmail"))
            n += netmail::ReadStoredMessage(ReadHostFile(requester + "netmail/" + f)).subject.rfind(name + " [", 0) == 0;
        return n;
    };
    EXPECT_EQ(sectionsOf("d"), 5u);  // 30000 bytes at 150 lines a section, once
    EXPECT_TRUE(replies().empty());

    Request r;
    r.subject = "*.BIN FILES";
    r.msgid = "2:5020/2.3 0badcb02";
    ASSERT_EQ(TossRequest(robot, r, &out), 0) << out;
    ASSERT_EQ(RunCrashmail(robot, "SCAN", &out), 0) << out;
    carryToRequester();
    EXPECT_EQ(sectionsOf("data.bin"), 5u);
    EXPECT_TRUE(decoded("other.bin") == files[1].second);
    const std::vector<netmail::NetMessage> got = replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].text.find("\r  data.bin              30000 bytes\r"), std::string::npos) << got[0].text;
    EXPECT_NE(got[0].text.find("\r  other.bin             5000 bytes\r"), std::string::npos) << got[0].text;
    EXPECT_NE(got[0].text.find("\r  d                     30000 bytes\r"), std::string::npos) << got[0].text;
}

// Two sections lost on the route: the requester's join names them and
// writes nothing, asks for them with --ask, its tosser sends the request,
// the robot's filter sends exactly those two (each with a REPLY line), and
// the join then writes the file byte for byte.
TEST_F(RequestRoad, LostSectionsAskedForAgainArriveAlone)
{
    makeNodes("N", robot + "netmail");
    tossRequest("data.bin");
    // Two of the five sections lost before the robot's SCAN.
    for (const std::string& name : MessageFiles(robot + "netmail")) {
        const std::string path = robot + "netmail/" + name;
        const std::string subject = netmail::ReadStoredMessage(ReadHostFile(path)).subject;
        if (subject == "data.bin [2/5]" || subject == "data.bin [4/5]") {
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
    }
    std::string out;
    ASSERT_EQ(RunCrashmail(robot, "SCAN", &out), 0) << out;
    auto carry = [&](const std::string& from, const std::string& to) {
        ASSERT_GT(testsupport::CarryOutbound(from, to), 0) << ReadHostFile(from + "crashmail.log");
        ASSERT_EQ(RunCommand("rm -rf '" + from + "out/'*"), 0);
        ASSERT_EQ(RunCrashmail(to, "TOSS", &out), 0) << out;
        EXPECT_TRUE(ListDir(to + "bad").empty()) << ReadHostFile(to + "crashmail.log");
    };
    carry(robot, requester);

    const std::string files = at("files/");
    testsupport::MakeDirs(files);
    ProgramRun j = testsupport::RunProgram(JOIN_BINARY, {"-o", files, requester + "netmail"}, "", dir + "join.err");
    EXPECT_EQ(j.code, 1);
    EXPECT_NE(j.err.find("sections 2, 4 of 5 missing"), std::string::npos) << j.err;
    EXPECT_TRUE(ListDir(files).empty());
    j = testsupport::RunProgram(JOIN_BINARY, {"--ask", requester + "netmail", requester + "netmail"}, "",
                                dir + "join.err");
    EXPECT_EQ(j.code, 0) << j.out << j.err;

    // The request to the robot, and the two sections back.
    ASSERT_EQ(RunCrashmail(requester, "SCAN", &out), 0) << out;
    carry(requester, robot);
    ASSERT_EQ(RunCrashmail(robot, "SCAN", &out), 0) << out;
    carry(robot, requester);
    size_t resent = 0;
    for (const std::string& name : MessageFiles(requester + "netmail")) {
        const netmail::NetMessage m = netmail::ReadStoredMessage(ReadHostFile(requester + "netmail/" + name));
        if (m.text.find("\x01REPLY: ") == std::string::npos) continue;
        ++resent;
        EXPECT_TRUE(m.subject == "data.bin [2/5]" || m.subject == "data.bin [4/5]") << m.subject;
    }
    EXPECT_EQ(resent, 2u);
    for (const netmail::NetMessage& m : replies()) EXPECT_NE(m.fromName, "File Robot") << m.text;  // no reply
    j = testsupport::RunProgram(JOIN_BINARY, {"-o", files, requester + "netmail"}, "", dir + "join.err");
    EXPECT_EQ(j.code, 0) << j.out << j.err;
    EXPECT_TRUE(ReadHostFile(files + "data.bin") == this->files[0].second);
}

}  // namespace
