// The packet writer: both headers byte by byte, the strings, the name from
// the serial, and what is left in the directory when a call fails.
#include <cstdio>
#include <set>
#include <string>

#include "tests/ftn/ftn_fixture.h"

using ftntest::FtnTest;
using ftntest::Word;
using ftntest::WorkFilesIn;
using namespace std::string_literals;

namespace {

class FtnPacket : public FtnTest {
protected:
    std::vector<std::string> packets()
    {
        std::vector<std::string> names;
        for (const std::string& n : testsupport::ListDir(at("out"))) {
            if (n.size() == 12 && n.compare(8, 4, ".pkt") == 0) names.push_back(n);
        }
        return names;
    }
    // The one packet in the directory.
    std::string onlyPacket(std::string* name = nullptr)
    {
        std::vector<std::string> names = packets();
        EXPECT_EQ(names.size(), 1u);
        if (names.empty()) return std::string();
        if (name) *name = names[0];
        return read("out/" + names[0]);
    }
    uint8_t counter() { return writers.packetModule().messageCounter; }
};

TEST_F(FtnPacket, HeadersFromAPointToANode)
{
    ASSERT_TRUE(sendPacket("2:502/123.5", "2:502/99", "Ab"));
    std::string name;
    std::string p = onlyPacket(&name);
    ASSERT_GT(p.size(), 72u);
    std::string expected =
        "\x7B\x00" "\x63\x00" "\xCF\x07" "\x02\x00" "\x0F\x00"  // nodes, 1999, March = 2, 15
        "\x0A\x00" "\x14\x00" "\x1E\x00" "\x00\x00" "\x02\x00"  // 10:20:30, baud, type 2
        "\xFF\xFF" "\xF6\x01" "\x00\x00" "Ab      "             // origin net -1, dest net 502
        "\x02\x00" "\x02\x00" "\xF6\x01" "\x00\x01"             // zones, auxiliary net 502
        "\x00\x00" "\x01\x00" "\x02\x00" "\x02\x00"             // capability, zones again
        "\x05\x00" "\x00\x00" "\x00\x00\x00\x00"s;              // points, product data
    ASSERT_EQ(expected.size(), 58u);
    EXPECT_EQ(p.substr(0, 58), expected);
    EXPECT_EQ(p.substr(58, 14), "\x02\x00\x7B\x00\x63\x00\xF6\x01\xF6\x01\x81\x01\x00\x00"s);
    std::string strings = "15 Mar 99  10:20:30\0Ivan Petrov\0Robot\0a.zip [1/1]\0"s;
    EXPECT_EQ(p.substr(72, strings.size()), strings);
    std::string body = p.substr(72 + strings.size());
    std::string serial = name.substr(0, 8);
    std::string head = "\x01PID Brannoc Vorlane v1.10\r\x01INTL 2:502/99 2:502/123\r\x01" "FMPT 5\r"
                       "\x01MSGID: 2:502/123.5 " + serial + "\r";
    EXPECT_EQ(body.substr(0, head.size()), head);
    std::string tail = "\r--- Brannoc Vorlane v1.10\r * Origin: Test origin (2:502/123.5)\r\0\0\0"s;
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
    EXPECT_EQ(counter(), 1);
    EXPECT_EQ(WorkFilesIn(at("out")), 0);
}

TEST_F(FtnPacket, NodeToPointAndJanuary)
{
    dos::DateTime jan = ftntest::KnownMoment();
    jan.month = 1;
    jan.day = 2;
    fake.setClock(jan, 1);
    ASSERT_TRUE(sendPacket("1:2/3", "4:5/6.7"));
    std::string p = onlyPacket();
    EXPECT_EQ(Word(p, 6), 0);         // January
    EXPECT_EQ(Word(p, 20), 2);        // origin net: real
    EXPECT_EQ(Word(p, 22), 5);        // destination net: real
    EXPECT_EQ(Word(p, 38), 0);        // no auxiliary net
    EXPECT_EQ(Word(p, 50), 0);
    EXPECT_EQ(Word(p, 52), 7);        // destination point
    EXPECT_EQ(Word(p, 58 + 8), 5);    // message header: destination net
    EXPECT_EQ(p.substr(72, 20), "02 Jan 99  10:20:30\0"s);
    EXPECT_NE(p.find("\r\x01TOPT 7\r"), std::string::npos);
    EXPECT_EQ(p.find("FMPT"), std::string::npos);
}

TEST_F(FtnPacket, PasswordIsBlankPadded)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "        "}, {"Ab", "Ab      "}, {"NineChars", "NineChar"}, {"eightchr", "eightchr"},
    };
    for (const auto& c : cases) {
        RunCommand("rm -f '" + at("out") + "'/*");
        ASSERT_TRUE(sendPacket("2:5020/1", "2:5020/2", c.first)) << c.first;
        EXPECT_EQ(onlyPacket().substr(26, 8), c.second) << c.first;
    }
}

TEST_F(FtnPacket, StringsWholeAndTheLength)
{
    std::string toName(50, 't');
    common::Text255 subject("sub\0ject", 8);
    ASSERT_TRUE(sendPacket("2:5020/1", "2:5020/2", "", subject, toName, "Robot"));
    std::string p = onlyPacket();
    EXPECT_EQ(p.substr(92, 51 + 6 + 9), toName + "\0Robot\0sub ject\0"s);
    // The message text: from behind the subject's NUL to the three NUL bytes.
    size_t textStart = 92 + 51 + 6 + 9;
    std::string text = p.substr(textStart, p.size() - textStart - 3);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(p.size(), 58 + 14 + 20 + (50 + 1) + (5 + 1) + (8 + 1) + text.size() + 3);
}

// A file of the candidate name is never replaced; the writer takes the next
// serial, and the name and the MSGID always agree.
TEST_F(FtnPacket, NameTakenGoesToTheNextSerial)
{
    fake.setClock(ftntest::KnownMoment(), 0);
    write("out/8d11372d.pkt", "theirs");
    ASSERT_TRUE(sendPacket());
    EXPECT_EQ(read("out/8d11372d.pkt"), "theirs");
    ASSERT_TRUE(exists("out/8d11372e.pkt"));
    EXPECT_NE(read("out/8d11372e.pkt").find("MSGID: 2:5020/1 8d11372e\r"), std::string::npos);

    // Taken between the search and the final name: written anew under the
    // next serial (8d11372f went to the name that was taken).
    fake.failNth(dos::Op::LinkUnnamed, fake.count(dos::Op::LinkUnnamed) + 1, dos::kFileExists);
    ASSERT_TRUE(sendPacket());
    ASSERT_TRUE(exists("out/8d113730.pkt")) << testing::PrintToString(packets());
    EXPECT_NE(read("out/8d113730.pkt").find("MSGID: 2:5020/1 8d113730\r"), std::string::npos);
    EXPECT_EQ(packets().size(), 3u);
    EXPECT_EQ(WorkFilesIn(at("out")), 0);
}

// With the clock standing still every packet still gets a name of its own,
// even when more than a hundred of the candidates are already there.
TEST_F(FtnPacket, FrozenClockLosesNoSection)
{
    fake.setClock(ftntest::KnownMoment(), 0);
    for (int i = 0; i < 150; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "out/%08x.pkt", 0x8d11372du + static_cast<unsigned>(i));
        write(name, "old");
    }
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(sendPacket()) << i;
    EXPECT_EQ(packets().size(), 210u);
    EXPECT_EQ(counter(), 60);
}

// Both writers together never give two messages of a run the same serial.
TEST_F(FtnPacket, SerialsAreUniqueAcrossBothWriters)
{
    fake.setClock(ftntest::KnownMoment(), 0);
    ASSERT_TRUE(sendMessage());
    ASSERT_TRUE(sendPacket());
    std::string m = read("out/2.msg");
    EXPECT_NE(m.find("MSGID: 2:5020/1 8d11372d\r"), std::string::npos);
    EXPECT_TRUE(exists("out/8d11372e.pkt"));
}

TEST_F(FtnPacket, FailuresLeaveNothingBehind)
{
    EXPECT_FALSE(sendPacket("2:5020/1 ", "2:5020/2"));
    EXPECT_FALSE(sendPacket("2:5020/1", "x"));
    EXPECT_EQ(fake.count(dos::Op::LinkUnnamed), 0);

    const std::pair<dos::Op, int> cases[] = {
        {dos::Op::CreateUnnamed, dos::kAccessDenied}, {dos::Op::WriteAt, dos::kDiskWrite},
        {dos::Op::LinkUnnamed, dos::kAccessDenied},
        {dos::Op::OpenDirectory, dos::kPathNotFound}, {dos::Op::Open, dos::kFileNotFound},
        {dos::Op::Read, dos::kDiskRead},
    };
    for (const auto& c : cases) {
        fake.clearFailures();
        fake.failFrom(c.first, fake.count(c.first) + 1, c.second);
        EXPECT_FALSE(sendPacket()) << static_cast<int>(c.first);
        EXPECT_TRUE(testsupport::ListDir(at("out")).empty()) << static_cast<int>(c.first);
    }
    // The name taken, and the next serial cannot be put into the MSGID line.
    fake.clearFailures();
    fake.failNth(dos::Op::LinkUnnamed, fake.count(dos::Op::LinkUnnamed) + 1, dos::kFileExists);
    fake.failNth(dos::Op::WriteAt, fake.count(dos::Op::WriteAt) + 1, dos::kDiskWrite);
    EXPECT_FALSE(sendPacket());
    EXPECT_TRUE(testsupport::ListDir(at("out")).empty());

    fake.clearFailures();
    RunCommand("rm '" + at("section.txt") + "'");
    EXPECT_FALSE(sendPacket());
    EXPECT_TRUE(testsupport::ListDir(at("out")).empty());
    EXPECT_EQ(counter(), 0);
    EXPECT_EQ(dos::PendingIoStatus(), 0);
}

}  // namespace
