// The text of a message: numbers as text, the date, the fields of the
// headers, and the body (control lines, the section's lines, tear and
// origin) as the writers build it.
#include <string>

#include "netmail/address.h"
#include "netmail/message_text.h"
#include "platform/byte_file.h"
#include "platform/io_status.h"
#include "tests/ftn/ftn_fixture.h"
#include "tests/netmail/message_body_writer.h"

using namespace netmail;
using ftntest::FtnTest;
using namespace std::string_literals;

namespace {

// Two digits are a least width, not a limit: 7 gains a zero, 123 stays whole. Lower case changes A
// to Z only and leaves bytes from 0x80 as they are.
TEST(MessageText, NumbersAndCase)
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

// The year is its last two digits, so 2000 gives "00", and two blanks part date and time. The last
// case sets only year and month; the day and the time carry over from the one before.
TEST(MessageText, DateText)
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

// The body into a file of its own, read back.
class MessageBody : public FtnTest {
protected:
    // The section's file must be in place before the call, since the body is built from it. The
    // writer's result goes out through `result` instead of being checked here, so that a failing
    // case can still look at the bytes written. The file is closed before it is read back.
    std::string body(const Address& origin, const Address& destination, bool* result = nullptr,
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

TEST_F(MessageBody, ControlLinesTextTearAndOrigin)
{
    // CR LF, a lone CR and a lone LF each end a line, and 0x1A ends the text, so "after end" must
    // not appear. The s suffix keeps the NUL inside the literal, which becomes a blank in the
    // body. Of the 300 x, 255 stay and 45 are dropped, without starting a second line.
    write("section.txt", "one\r\ntwo\rthree\nstill three\r\n\r\nnul\0here\r\n"s +
                             std::string(300, 'x') + "\r\nlast\x1A" "after end\r\n");
    bool ok = false;
    std::string got = body(Address{2, 502, 123, 5}, Address{2, 502, 99, 7}, &ok);
    EXPECT_TRUE(ok);
    // INTL names the destination before the origin and carries no points; these follow in FMPT
    // (origin, 5) and TOPT (destination, 7). The literal is split before FMPT because F would
    // otherwise be read as part of the hex escape.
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

// A point of 0 writes neither FMPT nor TOPT, and an empty section still leaves the blank line
// before the tear line.
TEST_F(MessageBody, NoPointsEmptySectionAndLongOrigin)
{
    write("section.txt", "");
    std::string got = body(Address{1, 2, 3, 0}, Address{4, 5, 6, 0}, nullptr, common::Text255(std::string(250, 'o')));
    // 11 characters of lead, 250 of text and 11 of address make 272; the cut to 255 takes the
    // whole address and six of the o's.
    std::string origin = (" * Origin: " + std::string(250, 'o') + " (2:5020/1)").substr(0, 255);
    EXPECT_EQ(got, "\x01PID Brannoc Vorlane v1.10\r\x01INTL 4:5/6 1:2/3\r\x01MSGID: 2:5020/1 0123abcd\r"
                   "\r--- Brannoc Vorlane v1.10\r" + origin + "\r");
}

// The control lines are already out when the section turns out to be missing, so they remain in
// the file, with no tear or origin line after them. The failure is told by the result alone: no
// I/O status may stay pending for a later operation.
TEST_F(MessageBody, MissingOrUnreadableSection)
{
    RunCommand("rm -f '" + at("section.txt") + "'");
    bool ok = true;
    std::string got = body(Address{2, 5020, 1, 0}, Address{2, 5020, 2, 0}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(got, "\x01PID Brannoc Vorlane v1.10\r\x01INTL 2:5020/2 2:5020/1\r\x01MSGID: 2:5020/1 0123abcd\r");
    EXPECT_EQ(dos::PendingIoStatus(), 0);

    // A read that fails part-way leaves the section incomplete: not a body.
    write("section.txt", std::string(200000, 'y') + "\r\n");
    // The text is long enough to need more than one read; the first succeeds and the second fails,
    // so an error after good data must also give false.
    fake.failPath("section.txt");
    fake.failNth(dos::Op::Read, 2, dos::kDiskRead);
    ok = true;
    body(Address{2, 5020, 1, 0}, Address{2, 5020, 2, 0}, &ok);
    EXPECT_FALSE(ok);
}

// A value shorter than its field gets a NUL and then blanks up to the width; one that is cut to
// fit gets no NUL, and width 0 writes nothing. A NUL inside a value becomes a blank, so that it
// can't end the field early.
TEST_F(MessageBody, Fields)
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
    // The length is given because the literal holds NULs: 6 + 4 + 4 + 0 bytes of fixed fields and
    // 4 of "x y" with its NUL make 18. The last CR is the empty text line.
    EXPECT_EQ(read("fields.bin"), std::string("abc\0  a c\0abcdx y\0", 18) + std::string(255, 'n') + '\0' + "\r");
}

}  // namespace
