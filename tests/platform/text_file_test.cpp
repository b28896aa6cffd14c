// DOS text files: line ends, the end-of-text byte, the 255-character cut,
// appending, and the pending failure that stops reads and writes.
#include "platform/io_status.h"
#include "platform/text_file.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScratchTest;

class CommonTextFile : public ScratchTest {
protected:
    std::vector<std::string> readAll(const std::string& bytes)
    {
        write("t.txt", bytes);
        dos::TextFile t;
        std::vector<std::string> lines;
        if (!dos::TextReset(t, dosAt("t.txt"))) return lines;
        while (!dos::TextEof(t) && lines.size() < 100000) lines.push_back(dos::TextReadLine(t).str());
        EXPECT_EQ(dos::TextReadLine(t).str(), "");  // nothing more after the end
        dos::TextClose(t);
        return lines;
    }
};

TEST_F(CommonTextFile, ReadingConventions)
{
    using Lines = std::vector<std::string>;
    struct Case {
        std::string bytes;
        Lines lines;
    };
    const std::string x255(255, 'x');
    const Case cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r c", {"a", "b", " c"}},                 // CR alone ends a line
        {"a\r\r\nb", {"a", "", "b"}},                   // no final line end
        {"a\nb\n", {"a", "b"}},                         // LF alone ends a line too
        {"a\nb\r\nc\rd\n\re", {"a", "b", "c", "d", "", "e"}},  // mixed ends
        {"a\n\nb", {"a", "", "b"}},                     // LF LF: an empty line
        {"a\r\n\nb", {"a", "", "b"}},                   // only one LF taken with the CR
        {"\n", {""}},
        {"a\nb\x1a" "c\nd\n", {"a", "b"}},
        {"a\r\nb\x1a" "c\r\nd\r\n", {"a", "b"}},        // 0x1A ends the text
        {"\x1a" "a\r\n", {}},
        {"", {}},
        {"\r\n", {""}},
        {x255 + "yyy\r\nnext\r\n", {x255, "next"}},     // cut at 255, the rest skipped
        {x255 + std::string(70000, 'z') + "\rlast", {x255, "last"}},
        {x255 + "yyy\nnext\n", {x255, "next"}},         // the rest up to a lone LF
        {x255 + std::string(70000, 'z') + "\nlast", {x255, "last"}},
        {std::string(65535, 'q') + "\r\nz", {std::string(255, 'q'), "z"}},
    };
    for (const Case& c : cases) EXPECT_EQ(readAll(c.bytes), c.lines) << c.bytes.substr(0, 20);
}

TEST_F(CommonTextFile, CrLfSplitAcrossTheBuffer)
{
    // Lines of 254 characters and CR LF: one CR LF falls on the 64 KiB edge.
    std::string bytes;
    std::vector<std::string> lines;
    while (bytes.size() < 70000) {
        std::string line(254, static_cast<char>('a' + lines.size() % 26));
        bytes += line + "\r\n";
        lines.push_back(line);
    }
    ASSERT_EQ(65536 % 256, 0);  // 256 bytes a line: the edge falls after a CR
    EXPECT_EQ(readAll(bytes), lines);
}

TEST_F(CommonTextFile, WritingAndAppending)
{
    dos::TextFile t;
    ASSERT_TRUE(dos::TextRewrite(t, dosAt("log.txt")));
    dos::TextWrite(t, "one");
    dos::TextWriteLine(t, " two");
    dos::TextWriteLine(t, "");
    EXPECT_TRUE(dos::TextClose(t));
    EXPECT_EQ(read("log.txt"), "one two\r\n\r\n");

    struct Case {
        std::string before;
        std::string after;
    };
    const std::string long200(200, 'L');
    const Case cases[] = {
        {"abc\r\n", "abc\r\nnew\r\n"},
        {"abc\r\n\x1a", "abc\r\nnew\r\n"},              // cut at the 0x1A
        {"ab\x1a" "c\x1a\x1a", "abnew\r\n"},            // the first one of the tail
        {"a\x1a" + long200, "a\x1a" + long200 + "new\r\n"},  // not among the last 128
        {long200 + "\x1a" + std::string(127, 'T'), long200 + "new\r\n"},
        {"", "new\r\n"},
    };
    for (const Case& c : cases) {
        write("app.txt", c.before);
        ASSERT_TRUE(dos::TextAppend(t, dosAt("app.txt")));
        dos::TextWriteLine(t, "new");
        EXPECT_TRUE(dos::TextClose(t));
        EXPECT_EQ(read("app.txt"), c.after) << c.before.substr(0, 10);
    }
    EXPECT_FALSE(dos::TextAppend(t, dosAt("none.txt")));
    EXPECT_EQ(dos::IoResult(), dos::kFileNotFound);
}

TEST_F(CommonTextFile, PendingFailureStopsLineReadsAndTextWrites)
{
    write("in.txt", "first\r\nsecond\r\n");
    dos::TextFile in;
    ASSERT_TRUE(dos::TextReset(in, dosAt("in.txt")));
    dos::TextFile out;
    ASSERT_TRUE(dos::TextRewrite(out, dosAt("out.txt")));
    dos::SetIoStatus(dos::kFileNotFound);
    EXPECT_TRUE(dos::TextEof(in));
    EXPECT_EQ(dos::TextReadLine(in).str(), "");
    dos::TextWriteLine(out, "lost");
    dos::TextWrite(out, "lost too");
    EXPECT_EQ(dos::IoResult(), dos::kFileNotFound);
    // Cleared: reading goes on where it stood, writing works again.
    EXPECT_FALSE(dos::TextEof(in));
    EXPECT_EQ(dos::TextReadLine(in).str(), "first");
    dos::TextWriteLine(out, "kept");
    EXPECT_TRUE(dos::TextClose(in));
    EXPECT_TRUE(dos::TextClose(out));
    EXPECT_EQ(read("out.txt"), "kept\r\n");

    // A failed write shows at the close and stays pending.
    fake.failNth(dos::Op::Write, fake.count(dos::Op::Write) + 1, dos::kDiskWrite);
    ASSERT_TRUE(dos::TextRewrite(out, dosAt("out.txt")));
    dos::TextWriteLine(out, "a line");
    EXPECT_FALSE(dos::TextClose(out));
    EXPECT_EQ(dos::IoResult(), dos::kDiskWrite);

    // Text files open read-only for reading: a read-only file can be read.
    write("ro.txt", "r\r\n");
    testsupport::RunCommand("chmod 444 '" + at("ro.txt") + "'");
    ASSERT_TRUE(dos::TextReset(in, dosAt("RO.TXT")));
    EXPECT_EQ(dos::TextReadLine(in).str(), "r");
    dos::TextClose(in);
}

}  // namespace
