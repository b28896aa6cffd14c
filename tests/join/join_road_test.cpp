// The whole road with the real tosser, two nodes of crashmail: the
// requester's request tossed by the robot's crashmail, whose netmail filter
// runs vorlane-request and with it the plug-in; the sections exported by the
// robot's SCAN (mode N) or tossed from its inbound (mode P); the requester's
// crashmail tosses them into its netmail area, where vorlane-join finds
// them, with the control lines and the Via lines the tossers added, and
// gives each file back byte for byte.
#include "tests/join/join_fixture.h"
#include "tests/support/crashmail.h"

using namespace jointest;
using testsupport::Have;
using testsupport::ListDir;
using testsupport::RandomBytes;
using testsupport::ReadHostFile;
using testsupport::RunCrashmail;

namespace {

class JoinRoad : public testsupport::ScratchTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        if (!Have("crashmail")) GTEST_SKIP() << "crashmail not installed";
        host = at("HOST/");
        robot = at("robot/");
        requester = at("requester/");
        files = {{"data.bin", RandomBytes(60000, 11)}, {"small.txt", "one line\n"}};
        requesttest::MakeHostTree(host, files);
    }

    std::string host, robot, requester;
    std::vector<std::pair<std::string, std::string>> files;
};

TEST_P(JoinRoad, TheRequestersNetmailAreaGivesTheFilesBack)
{
    const std::string mode = GetParam();
    // The robot's node 2:5020/1 and its filter; the requester's point 2:5020/2.3.
    requesttest::MakeRoadNodes(robot, requester, host, mode, mode == "N" ? robot + "netmail" : robot + "in", 100);
    requesttest::Request r;
    r.subject = "data.bin small.txt";
    std::string out;
    ASSERT_EQ(requesttest::TossRequest(robot, r, &out), 0) << out;
    // Mode N: the stored messages go out by the SCAN; mode P: the packets
    // wait in the robot's inbound for its next toss.
    ASSERT_EQ(RunCrashmail(robot, mode == "N" ? "SCAN" : "TOSS", &out), 0) << out;

    // What the robot's outbound holds, into the requester's inbound; tossed there.
    ASSERT_GT(testsupport::CarryOutbound(robot, requester), 0) << ReadHostFile(robot + "crashmail.log");
    ASSERT_EQ(RunCrashmail(requester, "TOSS", &out), 0) << out;
    ASSERT_TRUE(ListDir(requester + "bad").empty()) << ReadHostFile(requester + "crashmail.log");
    // data.bin in 14 sections of 100 lines, small.txt in one.
    ASSERT_EQ(SectionsOf(requester + "netmail/", "data.bin").size(), 14u);

    const requesttest::ProgramRun run = RunJoin({"-o", at("got"), requester + "netmail"}, dir);
    EXPECT_EQ(run.code, 2) << "no output directory yet: " << run.err;
    testsupport::MakeDirs(at("got"));
    const requesttest::ProgramRun joined = RunJoin({"-o", at("got"), requester + "netmail"}, dir);
    EXPECT_EQ(joined.code, 0) << joined.out << joined.err;
    EXPECT_TRUE(joined.err.empty()) << joined.err;
    EXPECT_EQ(ListDir(at("got")), (std::vector<std::string>{"data.bin", "small.txt"}));
    EXPECT_TRUE(ReadHostFile(at("got/data.bin")) == files[0].second);
    EXPECT_EQ(ReadHostFile(at("got/small.txt")), files[1].second);
}

INSTANTIATE_TEST_SUITE_P(Modes, JoinRoad, ::testing::Values("N", "P"));

}  // namespace
