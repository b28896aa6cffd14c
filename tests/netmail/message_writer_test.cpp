// The stored message writer: the .msg layout, the choice of the number, and
// what is left in the netmail directory when a call fails.
#include <set>
#include <string>

#include "tests/ftn/ftn_fixture.h"

using ftntest::FtnTest;
using ftntest::Word;
using ftntest::WorkFilesIn;
using namespace std::string_literals;

namespace {

class FtnMessage : public FtnTest {
protected:
    std::string lastreadOf(uint16_t n) { return std::string{char(n & 0xFF), char(n >> 8)}; }
    std::vector<std::string> outFiles() { return testsupport::ListDir(at("out")); }
    uint8_t counter() { return writers.messageModule().messageCounter; }
};

TEST_F(FtnMessage, HeaderFieldByFieldAndBody)
{
    ASSERT_TRUE(sendMessage("2:502/123.5", "2:503/99.7", "a.zip [1/1]", "Ivan Petrov", "Robot"));
    std::string m = read("out/2.msg");
    ASSERT_GT(m.size(), 190u);
    EXPECT_EQ(m.substr(0, 36), "Robot\0"s + std::string(30, ' '));
    EXPECT_EQ(m.substr(36, 36), "Ivan Petrov\0"s + std::string(24, ' '));
    EXPECT_EQ(m.substr(72, 72), "a.zip [1/1]\0"s + std::string(60, ' '));
    // The clock moves by a hundredth per reading; the date is 15 Mar 1999.
    EXPECT_EQ(m.substr(144, 19), "15 Mar 99  10:20:30");
    EXPECT_EQ(m[163], '\0');
    EXPECT_EQ(Word(m, 164), 0);    // timesRead
    EXPECT_EQ(Word(m, 166), 99);   // destNode
    EXPECT_EQ(Word(m, 168), 123);  // origNode
    EXPECT_EQ(Word(m, 170), 0);    // cost
    EXPECT_EQ(Word(m, 172), 502);  // origNet: the real net, points go in FMPT
    EXPECT_EQ(Word(m, 174), 503);  // destNet
    EXPECT_EQ(m.substr(176, 8), std::string(8, '\0'));
    EXPECT_EQ(m.substr(184, 6), "\x02\x00\x81\x01\x6F\x00"s);
    std::string body = m.substr(190);
    std::string head = "\x01PID Brannoc Vorlane v1.10\r\x01INTL 2:503/99 2:502/123\r\x01" "FMPT 5\r\x01TOPT 7\r";
    EXPECT_EQ(body.substr(0, head.size()), head);
    EXPECT_NE(body.find("\r\x01MSGID: 2:502/123.5 "), std::string::npos);
    EXPECT_NE(body.find("\rsection 1 of 1 of file a.zip\r\rbegin 644 a.zip\r#0V%T\r`\rend\r"), std::string::npos);
    std::string tail = "end\r\r--- Brannoc Vorlane v1.10\r * Origin: Test origin (2:502/123.5)\r\r\0"s;
    ASSERT_GT(body.size(), tail.size());
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
    EXPECT_EQ(counter(), 1);
    EXPECT_EQ(WorkFilesIn(at("out")), 0);
}

TEST_F(FtnMessage, NamesAreCutToTheirFields)
{
    ASSERT_TRUE(sendMessage("2:5020/1", "2:5020/2", std::string(80, 's'), std::string(36, 't'), std::string(35, 'f')));
    std::string m = read("out/2.msg");
    EXPECT_EQ(m.substr(0, 36), std::string(35, 'f') + '\0');
    EXPECT_EQ(m.substr(36, 36), std::string(36, 't'));
    EXPECT_EQ(m.substr(72, 72), std::string(72, 's'));
}

struct LastreadCase {
    const char* what;
    bool haveLastread;
    std::string lastread;
    std::vector<std::string> present;
    std::string expected;
};

TEST_F(FtnMessage, StartsAtLastreadAndTakesTheFirstFreeNumber)
{
    const LastreadCase cases[] = {
        // 1.msg is the tosser's highwater mark and 0 no number: never given.
        {"no lastread", false, "", {}, "2.msg"},
        {"no lastread, the tosser's 1.msg there", false, "", {"1.msg"}, "2.msg"},
        {"lastread 0", true, "\x00\x00"s, {}, "2.msg"},
        {"lastread 1", true, "\x01\x00"s, {}, "2.msg"},
        {"lastread 2", true, "\x02\x00"s, {}, "2.msg"},
        {"lastread 5, 5 taken", true, "\x05\x00"s, {"5.msg"}, "6.msg"},
        {"lastread 65535, free", true, "\xFF\xFF"s, {}, "65535.msg"},
        {"lastread 65535, taken", true, "\xFF\xFF"s, {"65535.msg"}, "2.msg"},
        {"lastread 65535, taken, 2 taken", true, "\xFF\xFF"s, {"65535.msg", "2.msg"}, "3.msg"},
        {"lastread of one byte", true, "\x05"s, {}, "2.msg"},
        {"upper-case name is taken", true, "\x03\x00more"s, {"3.MSG"}, "4.msg"},
        {"two-byte number", true, "\x01\x01"s, {"257.msg"}, "258.msg"},
    };
    for (const LastreadCase& c : cases) {
        RunCommand("rm -rf '" + at("out") + "'; mkdir '" + at("out") + "'");
        writers.reset();
        if (c.haveLastread) write("out/lastread", c.lastread);
        for (const std::string& name : c.present) write("out/" + name, "x");
        ASSERT_TRUE(sendMessage()) << c.what;
        EXPECT_TRUE(exists("out/" + c.expected)) << c.what;
        EXPECT_EQ(outFiles().size(), c.present.size() + (c.haveLastread ? 2 : 1)) << c.what;
    }

    // A subdirectory named like a message takes the number; numbers below
    // lastread are never used; lastread stays as it was.
    RunCommand("rm -rf '" + at("out") + "'; mkdir -p '" + at("out/7.msg") + "'");
    writers.reset();
    write("out/lastread", "\x07\x00"s);
    ASSERT_TRUE(sendMessage());
    ASSERT_TRUE(sendMessage());
    EXPECT_EQ(outFiles(), (std::vector<std::string>{"7.msg", "8.msg", "9.msg", "lastread"}));
    EXPECT_EQ(read("out/lastread"), "\x07\x00"s);

    // A lastread that cannot be opened for writing counts as missing.
    RunCommand("rm -rf '" + at("out") + "'; mkdir '" + at("out") + "'");
    writers.reset();
    write("out/lastread", "\x09\x00"s);
    RunCommand("chmod a-w '" + at("out/lastread") + "'");
    ASSERT_TRUE(sendMessage());
    EXPECT_TRUE(exists("out/2.msg"));
}

// Within a run the search goes on behind the previous message: a message the
// mail software removes meanwhile does not put a later section in front.
TEST_F(FtnMessage, LaterSectionsFollowEarlierOnes)
{
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sendMessage());
    RunCommand("rm '" + at("out/2.msg") + "'");
    ASSERT_TRUE(sendMessage());
    EXPECT_EQ(outFiles(), (std::vector<std::string>{"3.msg", "4.msg", "5.msg"}));

    // Another netmail directory in between: the search starts there anew, and
    // back in the first one it starts from lastread again.
    testsupport::MakeDirs(at("other"));
    ASSERT_TRUE(SendSectionAsMessage(writers, "2:5020/1", "2:5020/1", "2:5020/2", "s", "t", "f", dosAt("other/"),
                                     sectionPath(), "o"));
    EXPECT_TRUE(exists("other/2.msg"));
    ASSERT_TRUE(sendMessage());
    EXPECT_TRUE(exists("out/2.msg"));
}

TEST_F(FtnMessage, RejectedAddressesCreateNothing)
{
    EXPECT_FALSE(sendMessage("2:5020/1@fidonet", "2:5020/2"));
    EXPECT_FALSE(sendMessage("2:5020/1", "2:5020/2 "));
    EXPECT_TRUE(outFiles().empty());
    EXPECT_EQ(fake.count(dos::Op::CreateUnnamed), 2);  // only the looks whether the directory has them
    EXPECT_EQ(fake.count(dos::Op::LinkUnnamed), 0);
    EXPECT_EQ(counter(), 0);
}

struct FailureCase {
    const char* what;
    dos::Op op;
    long nth;
    int error;
    bool onwards;
};

// Every failure leaves the directory as it was and the counter unchanged: the
// message is written into a file without a name, which vanishes unless it is
// named whole.
TEST_F(FtnMessage, FailuresLeaveNothingBehind)
{
    const FailureCase cases[] = {
        // 1: the look whether the directory has unnamed files
        {"message file cannot be created", dos::Op::CreateUnnamed, 2, dos::kAccessDenied, false},
        {"no unnamed files and no work file", dos::Op::CreateUnnamed, 1, dos::kAccessDenied, false},
        {"directory cannot be opened", dos::Op::OpenDirectory, 1, dos::kPathNotFound, false},
        {"disk full on the first write", dos::Op::WriteAt, 1, dos::kDiskWrite, true},
        {"name refused otherwise than taken", dos::Op::LinkUnnamed, 1, dos::kSharingViolation, false},
        {"final name cannot be given", dos::Op::LinkUnnamed, 1, dos::kAccessDenied, false},
        {"section cannot be opened", dos::Op::Open, 2, dos::kFileNotFound, false},  // 1: lastread
        {"section read fails", dos::Op::Read, 2, dos::kDiskRead, false},            // 1: lastread
    };
    write("out/lastread", "\x01\x00"s);
    for (const FailureCase& c : cases) {
        fake.clearFailures();
        if (c.onwards) fake.failFrom(c.op, fake.count(c.op) + c.nth, c.error);
        else fake.failNth(c.op, fake.count(c.op) + c.nth, c.error);
        EXPECT_FALSE(sendMessage()) << c.what;
        EXPECT_EQ(outFiles(), std::vector<std::string>{"lastread"}) << c.what;
        EXPECT_EQ(counter(), 0) << c.what;
    }
    fake.clearFailures();
    RunCommand("rm '" + at("section.txt") + "'");
    EXPECT_FALSE(sendMessage());
    EXPECT_EQ(outFiles(), std::vector<std::string>{"lastread"});
    EXPECT_EQ(counter(), 0);
    EXPECT_EQ(dos::PendingIoStatus(), 0);
}

// A message that appears under the chosen number between the search and the
// moment ours is complete is never replaced: ours takes the next free number.
TEST_F(FtnMessage, NumberTakenMeanwhileMovesOn)
{
    write("out/3.msg", "theirs");
    fake.failNth(dos::Op::LinkUnnamed, 1, dos::kFileExists);  // as if 2.msg appeared
    ASSERT_TRUE(sendMessage());
    EXPECT_EQ(outFiles(), (std::vector<std::string>{"3.msg", "4.msg"}));
    EXPECT_EQ(read("out/3.msg"), "theirs");
    EXPECT_EQ(counter(), 1);

    // A name taken in another letter case is taken: DOS names ignore case.
    write("out/5.MSG", "theirs too");
    ASSERT_TRUE(sendMessage());
    EXPECT_EQ(outFiles(), (std::vector<std::string>{"3.msg", "4.msg", "5.MSG", "6.msg"}));
    EXPECT_EQ(read("out/5.MSG"), "theirs too");
}

// Without unnamed files the messages are written under work names; the ones
// that runs killed meanwhile left behind are removed, nothing else.
TEST_F(FtnMessage, WorkFilesOfKilledRunsAreRemoved)
{
    write("out/~3605100-0.$$$", "cut short");
    write("out/~12-7.$$$", "cut short too");
    write("out/~note.$$$", "not ours");
    write("out/report-1.$$$", "not ours");
    fake.failFrom(dos::Op::CreateUnnamed, 1, dos::kInvalidFunction);
    ASSERT_TRUE(sendMessage());
    EXPECT_EQ(outFiles(), (std::vector<std::string>{"2.msg", "report-1.$$$", "~note.$$$"}));
}

TEST_F(FtnMessage, SearchThatCannotEndReturnsFalse)
{
    // No such directory.
    EXPECT_FALSE(SendSectionAsMessage(writers, "2:5020/1", "2:5020/1", "2:5020/2", "s", "t", "f", dosAt("missing/"),
                                      sectionPath(), "o"));
    EXPECT_EQ(fake.count(dos::Op::CreateUnnamed), 0);
    // The directory cannot be opened (drive not ready).
    fake.failFrom(dos::Op::OpenDirectory, 1, dos::kDriveNotReady);
    EXPECT_FALSE(sendMessage());
    fake.clearFailures();
    EXPECT_TRUE(outFiles().empty());

    // All 65534 numbers taken (2 to 65535): every name the message is
    // offered is refused as taken, as a directory holding them all would.
    long before = fake.count(dos::Op::LinkUnnamed);
    fake.failFrom(dos::Op::LinkUnnamed, before + 1, dos::kFileExists);
    EXPECT_FALSE(sendMessage());
    fake.clearFailures();
    EXPECT_EQ(fake.count(dos::Op::LinkUnnamed) - before, 65534);
    EXPECT_EQ(WorkFilesIn(at("out")), 0);
    EXPECT_TRUE(outFiles().empty());
}

TEST_F(FtnMessage, FrozenClockStillGivesDistinctSerials)
{
    fake.setClock(ftntest::KnownMoment(), 0);
    std::set<std::string> ids;
    for (int i = 1; i <= 45; ++i) {
        ASSERT_TRUE(sendMessage()) << i;
        std::string m = read("out/" + std::to_string(i + 1) + ".msg");
        size_t at = m.find("MSGID: 2:5020/1 ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_TRUE(ids.insert(m.substr(at + 16, 8)).second) << "message " << i;
    }
    EXPECT_EQ(counter(), 45);
}

}  // namespace
