// The encoded text of the section stream: data lines, the lines that frame a
// section, the hand-over to the writers and the sections a file is cut into.
#include <climits>

#include "tests/plugin/stream_fixture.h"

namespace streamtest {
namespace {

using PluginStreamEncoding = StreamTest;
using PluginStreamSections = StreamTest;

// The first character is 32 plus the byte count: 32 + 45 = 77, "M". The bytes 43 61 74 (hex) split
// into the 6-bit values 16, 54, 5 and 52, and adding 32 to each gives "0V%T".
const std::string kCatLine = "M" + Repeat("0V%T", 15);  // 45 bytes of "Cat" repeated

struct LineCase {
    const char* what;
    std::string bytes;
    // Expected data lines, without their CR LF.
    std::vector<std::string> lines;
};

TEST_F(PluginStreamEncoding, DataLinesOfShortFiles)
{
    // A short last group is not padded: "A" gives the values 16 and 16, so two characters, and
    // "AB" gives 16, 20 and 8, so three. The value 0 is written as a backquote, not as a blank,
    // and 63 as an underscore. The 46th byte starts a second line with its own count, "!" for 1.
    const LineCase cases[] = {
        {"Cat", "Cat", {"#0V%T"}},
        {"one byte", "A", {"!00"}},
        {"two bytes", "AB", {"\"04("}},
        {"three zero bytes", std::string(3, '\0'), {"#````"}},
        {"45 bytes", Repeat("Cat", 15), {kCatLine}},
        {"46 bytes", Repeat("Cat", 15) + "A", {kCatLine, "!00"}},
        {"high bits", "\xFF\xFF\xFF", {"#____"}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        Handovers().clear();
        ASSERT_TRUE(stream(c.bytes, 400, "CAT.TXT"));
        std::string expected = Opening(1, 1, "CAT.TXT") + "begin 644 CAT.TXT\r\n" + Lines(c.lines) + kTrailer;
        EXPECT_EQ(temp(), expected);
        ASSERT_EQ(Handovers().size(), 1u);
        EXPECT_EQ(Handovers()[0].text, expected);
        EXPECT_EQ(Handovers()[0].subject, "MyFile [1/1]");
    }
}

// The values 1 to 63 become 0x21 to 0x5F and 0 becomes 0x60, so a blank, 0x20, must not occur.
TEST_F(PluginStreamEncoding, EveryDataCharacterLiesBetween21And60)
{
    std::string bytes = RandomBytes(45 * 50 + 7, 11);
    ASSERT_TRUE(stream(bytes, 400));
    std::string text = temp();
    // 20 is the length of the begin line with its CR LF.
    size_t from = text.find("begin 644 FILE.BIN\r\n") + 20;
    size_t to = text.rfind(kTrailer);
    int lines = 0;
    for (size_t i = from; i < to; ++i) {
        char c = text[i];
        if (c == '\r') {
            ASSERT_EQ(text[i + 1], '\n');
            ++i;
            ++lines;
            continue;
        }
        ASSERT_TRUE(c >= 0x21 && c <= 0x60) << "byte " << i;
    }
    // 2257 bytes make 50 full lines and one of 7 bytes.
    EXPECT_EQ(lines, 51);
}

// No data lines means a count of 0, hence the opening for section 1 of 0. The temporary file is
// still written in full, but no writer is called.
TEST_F(PluginStreamEncoding, EmptyFileGetsOpeningAndTrailerAndIsNotHandedOver)
{
    write("plug/header.tpl", "Hello\r\n");
    ASSERT_TRUE(stream("", 400, "EMPTY.DAT"));
    EXPECT_EQ(temp(), "Hello\r\n" + Opening(1, 0, "EMPTY.DAT") + "begin 644 EMPTY.DAT\r\n" + kTrailer);
    EXPECT_TRUE(Handovers().empty());
}

// Characters past the 255th are dropped, not carried to a new line, and the unterminated last line
// gains a CR LF.
TEST_F(PluginStreamEncoding, TemplateLinesAreExpandedAndCutTo255)
{
    std::string longLine(300, 'x');
    write("plug/header.tpl", "To @@@FNAME\r\n" + longLine + "\r\nlast line without end");
    ASSERT_TRUE(stream("Cat", 400, "CAT.TXT"));
    EXPECT_EQ(temp(), "To Some\r\n" + std::string(255, 'x') + "\r\nlast line without end\r\n" +
                          Opening(1, 1, "CAT.TXT") + "begin 644 CAT.TXT\r\n#0V%T\r\n" + kTrailer);
}

TEST_F(PluginStreamEncoding, TemplateWithLfLineEndsIsWrittenWithCrLf)
{
    write("plug/header.tpl", "To @@@FNAME\n\nBye\n");
    ASSERT_TRUE(stream("Cat", 400, "CAT.TXT"));
    EXPECT_EQ(temp(), "To Some\r\n\r\nBye\r\n" + Opening(1, 1, "CAT.TXT") + "begin 644 CAT.TXT\r\n#0V%T\r\n" +
                          kTrailer);
}

// 135 bytes are three lines, so two sections of at most two lines. The template and the begin line
// go into the first only, the trailer into the last only, and the opening into both.
TEST_F(PluginStreamSections, TwoLineSectionsOf135Bytes)
{
    write("plug/header.tpl", "Header\r\n");
    ASSERT_TRUE(stream(Repeat("Cat", 45), 2, "CAT.TXT"));
    ASSERT_EQ(Handovers().size(), 2u);
    EXPECT_EQ(Handovers()[0].subject, "MyFile [1/2]");
    EXPECT_EQ(Handovers()[0].text, "Header\r\n" + Opening(1, 2, "CAT.TXT") + "begin 644 CAT.TXT\r\n" +
                                       Lines({kCatLine, kCatLine}));
    EXPECT_EQ(Handovers()[1].subject, "MyFile [2/2]");
    EXPECT_EQ(Handovers()[1].text, Opening(2, 2, "CAT.TXT") + Lines({kCatLine}) + kTrailer);
    for (const Handover& h : Handovers()) EXPECT_TRUE(h.tempOpen);  // kept open, written over
}

TEST_F(PluginStreamSections, SubjectsCountTheSections)
{
    run.params.requestName = "MyFile";
    ASSERT_TRUE(stream(RandomBytes(100, 3), 1));  // 45 + 45 + 10 bytes
    ASSERT_EQ(Handovers().size(), 3u);
    EXPECT_EQ(Handovers()[0].subject, "MyFile [1/3]");
    EXPECT_EQ(Handovers()[1].subject, "MyFile [2/3]");
    EXPECT_EQ(Handovers()[2].subject, "MyFile [3/3]");
}

TEST_F(PluginStreamSections, ModeChoosesTheWriterAndItsArguments)
{
    const std::string tempPath = run.tempPath.str();
    const std::string out = run.params.outputDir.str();

    run.params.mode = "N";
    ASSERT_TRUE(stream("Cat", 400));
    ASSERT_EQ(Handovers().size(), 1u);
    EXPECT_EQ(Handovers()[0].writer, 'N');
    EXPECT_EQ(Handovers()[0].args,
              (std::vector<std::string>{"2:5020/9", "2:5020/9", "2:50/1.3", "MyFile [1/1]", "Some User",
                                        "File Robot", out, tempPath, "The origin"}));

    Handovers().clear();
    run.params.mode = "P";
    ASSERT_TRUE(stream("Cat", 400));
    ASSERT_EQ(Handovers().size(), 1u);
    EXPECT_EQ(Handovers()[0].writer, 'P');
    EXPECT_EQ(Handovers()[0].args,
              (std::vector<std::string>{"2:5020/9", "2:5020/9", "2:50/1.3", "MyFile [1/1]", "Some User",
                                        "File Robot", "PW", tempPath, out, "The origin"}));

    for (const char* other : {"X", "", "n", "PN"}) {
        SCOPED_TRACE(other);
        Handovers().clear();
        run.params.mode = other;
        ASSERT_TRUE(stream(Repeat("Cat", 45), 2, "CAT.TXT"));
        EXPECT_TRUE(Handovers().empty());
        EXPECT_EQ(temp(), Opening(2, 2, "CAT.TXT") + Lines({kCatLine}) + kTrailer);
    }
}

// A section length below 1 would divide by zero: the whole file goes in one
// section. A very long one gives one section as well.
TEST_F(PluginStreamSections, SectionLengthBelowOneGivesOneSection)
{
    // INT32_MIN cannot be negated in 32 bits, and rounding up by adding the length less one would
    // overflow for INT32_MAX.
    for (int32_t lines : {0, -3, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(lines);
        Handovers().clear();
        ASSERT_TRUE(stream(Repeat("Cat", 45), lines, "CAT.TXT"));
        ASSERT_EQ(Handovers().size(), 1u);
        EXPECT_EQ(Handovers()[0].subject, "MyFile [1/1]");
        EXPECT_EQ(Handovers()[0].text, Opening(1, 1, "CAT.TXT") + "begin 644 CAT.TXT\r\n" +
                                           Lines({kCatLine, kCatLine, kCatLine}) + kTrailer);

        Handovers().clear();
        ASSERT_TRUE(stream("", lines, "EMPTY"));
        EXPECT_TRUE(Handovers().empty());
        EXPECT_EQ(temp(), Opening(1, 0, "EMPTY") + "begin 644 EMPTY\r\n" + kTrailer);
    }
}

// When the data lines fill the last section exactly, that section still gets
// the trailer, and no further section is started or handed over.
TEST_F(PluginStreamSections, ExactMultipleOfSectionLength)
{
    struct Case { int32_t lines; size_t dataLines; };
    // Each count is a multiple of its length, so the division below is exact: 9 lines in threes
    // give 3 sections.
    for (Case c : {Case{1, 1}, Case{2, 2}, Case{2, 4}, Case{3, 9}}) {
        SCOPED_TRACE(testing::Message() << "L=" << c.lines << " lines=" << c.dataLines);
        Handovers().clear();
        ASSERT_TRUE(stream(Repeat("Cat", 15 * c.dataLines), c.lines, "CAT.TXT"));
        size_t sections = c.dataLines / static_cast<size_t>(c.lines);
        ASSERT_EQ(Handovers().size(), sections);
        std::vector<std::string> full(static_cast<size_t>(c.lines), kCatLine);
        for (size_t k = 1; k <= sections; ++k) {
            std::string expected = Opening(k, sections, "CAT.TXT");
            if (k == 1) expected += "begin 644 CAT.TXT\r\n";
            expected += Lines(full);
            if (k == sections) expected += kTrailer;
            EXPECT_EQ(Handovers()[k - 1].text, expected) << "section " << k;
            EXPECT_EQ(Handovers()[k - 1].subject,
                      "MyFile [" + std::to_string(k) + "/" + std::to_string(sections) + "]");
        }
        // A section begun after the last would have replaced this text.
        EXPECT_EQ(temp(), Handovers().back().text);
    }
}

// Section numbers and the count are not limited to 16 bits.
TEST_F(PluginStreamSections, MoreThan65535Sections)
{
    // The text of 65537 hand-overs is not needed, as only the subjects and the last temporary file
    // are compared.
    RecordTexts(false);
    // 65536 full lines and one of a single byte, at one line a section, make 65537, which would
    // wrap to 1 in 16 bits.
    ASSERT_TRUE(stream(std::string(45 * 65536 + 1, 'A'), 1, "BIG"));
    ASSERT_EQ(Handovers().size(), 65537u);
    EXPECT_EQ(Handovers()[0].subject, "MyFile [1/65537]");
    EXPECT_EQ(Handovers()[65535].subject, "MyFile [65536/65537]");
    EXPECT_EQ(Handovers()[65536].subject, "MyFile [65537/65537]");
    EXPECT_EQ(temp(), Opening(65537, 65537, "BIG") + "!00\r\n" + kTrailer);
}

}  // namespace
}  // namespace streamtest
