// The common FTN routines: addresses, serials, date text, fields and the body.
#include <set>
#include <string>

#include "platform/byte_file.h"
#include "platform/io_status.h"
#include "ftn/ftn_address.h"
#include "ftn/ftn_text.h"
#include "ftn/serial_store.h"
#include "tests/ftn/ftn_fixture.h"
#include "tests/ftn/ftn_output.h"
#include "tests/ftn/serial_helpers.h"

using namespace ftn;
using ftntest::FtnTest;
using ftntest::KnownMoment;
using namespace std::string_literals;

namespace {

struct AddressCase {
    const char* text;
    bool ok;
    uint16_t zone, net, node, point;
};

TEST(FtnAddress, ParsesEveryFormOfTheText)
{
    const AddressCase cases[] = {
        {"2:502/123.4", true, 2, 502, 123, 4},
        {"2:502/123", true, 2, 502, 123, 0},
        {"2:502", true, 2, 502, 0, 0},
        {"502/123", true, 0, 0, 0, 0},
        {"123", true, 123, 0, 0, 0},
        {"2:502/12.3.4", true, 2, 502, 12, 0},
        {"2:50.1/3", true, 2, 0, 3, 0},
        {"", true, 0, 0, 0, 0},
        {"2:502/123.0", true, 2, 502, 123, 0},
        {"2:502/123.", true, 2, 502, 123, 0},
        {"65535:65535/65535.65535", true, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
        {"2:00065535/1", true, 2, 0xFFFF, 1, 0},
        // A part above 65535 would name another node when cut to 16 bits.
        {"2:70000/1", false, 0, 0, 0, 0},
        {"65536:1/1", false, 0, 0, 0, 0},
        {"2:1/65536", false, 0, 0, 0, 0},
        {"2:1/1.65536", false, 0, 0, 0, 0},
        {"2:65537/0001", false, 0, 0, 0, 0},
        {"2:99999999999999999999/1", false, 0, 0, 0, 0},
        {"2:4294967297/1", false, 0, 0, 0, 0},
        {"2:1/1.2.70000", true, 2, 1, 1, 0},  // the point "2.70000" is no number: 0
        {"2:502/123@fidonet", false, 0, 0, 0, 0},
        {"2:502/123 ", false, 0, 0, 0, 0},
        {"2:502/-1", false, 0, 0, 0, 0},
        {"+2:502/1", false, 0, 0, 0, 0},
        {"f2:502/1", false, 0, 0, 0, 0},
    };
    for (const AddressCase& c : cases) {
        FtnAddress a{9, 9, 9, 9};
        EXPECT_EQ(ParseFtnAddress(common::Text255(c.text), a), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(a.zone + a.net + a.node + a.point, 36) << c.text << ": numbers changed";
            continue;
        }
        EXPECT_EQ(a.zone, c.zone) << c.text;
        EXPECT_EQ(a.net, c.net) << c.text;
        EXPECT_EQ(a.node, c.node) << c.text;
        EXPECT_EQ(a.point, c.point) << c.text;
    }
}

TEST(FtnText, NumbersAndCase)
{
    EXPECT_EQ(NumText(0), "0");
    EXPECT_EQ(NumText(65535), "65535");
    EXPECT_EQ(TwoDigits(7), "07");
    EXPECT_EQ(TwoDigits(0), "00");
    EXPECT_EQ(TwoDigits(123), "123");
    EXPECT_EQ(HexText(0x1A2B), "00001A2B");
    EXPECT_EQ(HexText(0xFFFFFFFFu), "FFFFFFFF");
    EXPECT_EQ(LowerText("AbZ\x80\x8F-9"), "abz\x80\x8F-9");
    EXPECT_EQ(NulToBlank(common::Text255("a\0b\0", 4)), "a b ");
    EXPECT_EQ(PadOrCut("ab", 4, '.'), "ab..");
    EXPECT_EQ(PadOrCut("abcdef", 4, '.'), "abcd");
    EXPECT_EQ(PadOrCut("abc", 0, '.'), "");
}

TEST(FtnText, DateText)
{
    dos::DateTime when;
    when.year = 2001;
    when.month = 3;
    when.day = 5;
    when.hour = 9;
    when.minute = 7;
    when.second = 3;
    EXPECT_EQ(FtsDateText(when), "05 Mar 01  09:07:03");
    when.year = 2000;
    when.month = 12;
    when.day = 31;
    when.hour = 23;
    when.minute = 59;
    when.second = 59;
    EXPECT_EQ(FtsDateText(when), "31 Dec 00  23:59:59");
    when.year = 1999;
    when.month = 1;
    EXPECT_EQ(FtsDateText(when), "31 Jan 99  23:59:59");
}

class FtnSerial : public FtnTest {};

TEST_F(FtnSerial, KnownValues)
{
    EXPECT_EQ(SerialValue(0, KnownMoment()), 0x8d11372du);
    EXPECT_EQ(SerialValue(1, KnownMoment()), 0x7713772du);
    EXPECT_EQ(SerialValue(20, KnownMoment()), SerialValue(0, KnownMoment()));
    dos::DateTime early;
    early.year = 0;
    early.month = 0;
    early.day = 0;
    EXPECT_EQ(LowerText(HexText(SerialValue(0, early))), "00000000");
    // The formula gives the first serial of a host; the next is that one
    // plus one, whatever the counter.
    fake.setClock(KnownMoment(), 0);
    FtnModule module;
    EXPECT_EQ(MakeMsgIdSerial(module), "8d11372d");
    module.messageCounter = 1;
    EXPECT_EQ(MakeMsgIdSerial(module), "8d11372e");
}

// With a clock that does not move, the formula would repeat every 20
// messages; the serials of a run follow each other, and wrap after ffffffff.
TEST_F(FtnSerial, NeverRepeatsWithinARun)
{
    fake.setClock(KnownMoment(), 0);
    FtnModule module;
    std::set<std::string> seen;
    uint32_t expected = 0x8d11372du;
    for (int i = 0; i < 600; ++i) {
        common::Text255 serial = MakeMsgIdSerial(module);
        ASSERT_EQ(serial.size(), 8);
        for (char c : serial.view()) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        EXPECT_EQ(serial, LowerText(HexText(expected++))) << i;
        EXPECT_TRUE(seen.insert(serial.str()).second) << "repeated " << serial.str() << " at " << i;
        module.messageCounter = static_cast<uint8_t>(module.messageCounter + 1);
    }
    // A moment whose formula value is ffffffff (2^25 - 1 seconds into the
    // formula's count, the low bits all set): the next serial wraps.
    ForgetSerials();
    dos::DateTime last;
    last.year = 0;
    last.month = 0;
    last.day = 0;
    last.hour = 0x1FFFFFF / 3600;
    last.minute = 0x1FFFFFF % 3600 / 60;
    last.second = 0x1FFFFFF % 60;
    last.hundredths = 0x7F;
    ASSERT_EQ(SerialValue(0, last), 0xFFFFFFFFu);
    fake.setClock(last, 0);
    EXPECT_EQ(MakeMsgIdSerialFor(0), "ffffffff");
    EXPECT_EQ(MakeMsgIdSerialFor(1), "00000000");
}

// Serials made ahead of their messages reach the run file no later than the
// naming of the message that holds them; one write takes every serial made
// until then.
TEST_F(FtnSerial, SerialsMadeAheadReachTheRunFileBeforeTheirNames)
{
    fake.setClock(KnownMoment(), 0);
    dos::ByteFile run;
    ASSERT_TRUE(dos::FileCreate(run, dosAt("state.run")));
    EXPECT_EQ(UseSerialState(run.handle), dos::kOk);
    uint64_t first = 0, second = 0;
    EXPECT_EQ(MakeMsgIdSerialAhead(0, first), "8d11372d");
    EXPECT_EQ(MakeMsgIdSerialAhead(20, second), "8d11372e");
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(read("state.run"), "") << "nothing is written while no message is named";
    EXPECT_EQ(StoreSerialsThrough(first), dos::kOk);
    const std::string state = read("state.run");
    ASSERT_EQ(state.size(), 16u);
    EXPECT_EQ(state.substr(0, 12), "VSEQ\x01\0\0\0\x2e\x37\x11\x8d"s) << "the later serial is in as well";
    write("state.run", "untouched");
    EXPECT_EQ(StoreSerialsThrough(second), dos::kOk);
    EXPECT_EQ(read("state.run"), "untouched") << "no second write for a serial written already";
    // The next run of the host steps on from the file, whatever its counter.
    write("state.run", state);
    EXPECT_EQ(UseSerialState(run.handle), dos::kOk);
    EXPECT_EQ(MakeMsgIdSerialAhead(7, first), "8d11372f");
    ASSERT_TRUE(dos::FileClose(run));
    UseSerialState(-1);
}

// The body into a file of its own, read back.
class FtnBody : public FtnTest {
protected:
    std::string body(const FtnAddress& origin, const FtnAddress& destination, bool* result = nullptr,
                     const common::Text255& originText = "Test origin", const common::Text255& sender = "2:5020/1")
    {
        dos::ByteFile out;
        EXPECT_TRUE(dos::FileCreate(out, dosAt("body.bin")));
        bool ok = WriteMessageBody(out, origin, destination, sender, "0123abcd", sectionPath(), originText);
        if (result) *result = ok;
        EXPECT_TRUE(dos::FileClose(out));
        return read("body.bin");
    }
};

TEST_F(FtnBody, ControlLinesTextTearAndOrigin)
{
    write("section.txt", "one\r\ntwo\rthree\nstill three\r\n\r\nnul\0here\r\n"s +
                             std::string(300, 'x') + "\r\nlast\x1A" "after end\r\n");
    bool ok = false;
    std::string got = body(FtnAddress{2, 502, 123, 5}, FtnAddress{2, 502, 99, 7}, &ok);
    EXPECT_TRUE(ok);
    std::string expected =
        "\x01PID Brannoc Vorlane v1.10\r"
        "\x01INTL 2:502/99 2:502/123\r"
        "\x01" "FMPT 5\r"
        "\x01TOPT 7\r"
        "\x01MSGID: 2:5020/1 0123abcd\r"
        "one\rtwo\rthree\rstill three\r\rnul here\r" +
        std::string(255, 'x') + "\r"  // 255 characters keep their CR
        "last\r"
        "\r"
        "--- Brannoc Vorlane v1.10\r"
        " * Origin: Test origin (2:5020/1)\r";
    EXPECT_EQ(got, expected);
}

TEST_F(FtnBody, NoPointsEmptySectionAndLongOrigin)
{
    write("section.txt", "");
    std::string got = body(FtnAddress{1, 2, 3, 0}, FtnAddress{4, 5, 6, 0}, nullptr, common::Text255(std::string(250, 'o')));
    std::string origin = (" * Origin: " + std::string(250, 'o') + " (2:5020/1)").substr(0, 255);
    EXPECT_EQ(got, "\x01PID Brannoc Vorlane v1.10\r\x01INTL 4:5/6 1:2/3\r\x01MSGID: 2:5020/1 0123abcd\r"
                   "\r--- Brannoc Vorlane v1.10\r" + origin + "\r");
}

TEST_F(FtnBody, MissingOrUnreadableSection)
{
    RunCommand("rm -f '" + at("section.txt") + "'");
    bool ok = true;
    std::string got = body(FtnAddress{2, 5020, 1, 0}, FtnAddress{2, 5020, 2, 0}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(got, "\x01PID Brannoc Vorlane v1.10\r\x01INTL 2:5020/2 2:5020/1\r\x01MSGID: 2:5020/1 0123abcd\r");
    EXPECT_EQ(dos::PendingIoStatus(), 0);

    // A read that fails part-way leaves the section incomplete: not a body.
    write("section.txt", std::string(200000, 'y') + "\r\n");
    fake.failPath("section.txt");
    fake.failNth(dos::Op::Read, 2, dos::kDiskRead);
    ok = true;
    body(FtnAddress{2, 5020, 1, 0}, FtnAddress{2, 5020, 2, 0}, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(FtnBody, Fields)
{
    dos::ByteFile out;
    ASSERT_TRUE(dos::FileCreate(out, dosAt("fields.bin")));
    WriteFixedField(out, "abc", 6);
    WriteFixedField(out, common::Text255("a\0c", 3), 4);
    WriteFixedField(out, "abcdefgh", 4);
    WriteFixedField(out, "abcdefgh", 0);
    WriteNulField(out, common::Text255("x\0y", 3));
    WriteNulField(out, common::Text255(std::string(255, 'n')));
    WriteTextLine(out, "");
    ASSERT_TRUE(dos::FileClose(out));
    EXPECT_EQ(read("fields.bin"), std::string("abc\0  a c\0abcdx y\0", 18) + std::string(255, 'n') + '\0' + "\r");
}

}  // namespace
