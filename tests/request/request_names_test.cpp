// The names of a request and what our reply makes of a stranger's bytes.
#include "request/names.h"
#include "request/reply.h"
#include "tests/support/test_support.h"

namespace {

TEST(RequestNames, SubjectWordsAndArguments)
{
    EXPECT_EQ(request::SubjectNames("  a.zip   b\tc  "), (std::vector<std::string>{"a.zip", "b\tc"}));
    EXPECT_TRUE(request::SubjectNames("   ").empty());
    EXPECT_TRUE(request::IsArgument("$(rm${IFS}-rf);x"));
    EXPECT_FALSE(request::IsArgument("b\tc"));
    EXPECT_FALSE(request::IsArgument(""));
    EXPECT_EQ(request::NameArgument("Ivan  Petrov\x01"), "Ivan__Petrov_");
    EXPECT_TRUE(request::SameNameNoCase("file ROBOT", "File Robot"));
    EXPECT_FALSE(request::SameNameNoCase("File Robot ", "File Robot"));
}

TEST(RequestNames, QuotedNamesShowControlBytesAndAreCut)
{
    EXPECT_EQ(request::QuotedName("a\x01INTL 1:2/3 4:5/6\rb\x1f"), "a^AINTL 1:2/3 4:5/6^Mb^_");
    EXPECT_EQ(request::QuotedName(std::string(100, 'x')), std::string(72, 'x'));
    // Cut at 72 characters, never between "^" and its letter.
    EXPECT_EQ(request::QuotedName(std::string(71, 'x') + "\x01"), std::string(71, 'x'));
    EXPECT_EQ(request::QuotedName("\xE0\xAF\xE0"), "\xE0\xAF\xE0");  // code page 866 letters as they are
}

// No name, whatever it holds, gives the reply a control line, a tear line or
// an origin line of its own.
TEST(RequestNames, TheReplyHoldsNoLineAStrangerPlanted)
{
    const std::vector<request::ReplyEntry> entries = {
        {request::ReplyEntry::kNotFound, "\x01INTL 1:1/1 2:5020/1"},
        {request::ReplyEntry::kNotAName, "x\r\x01MSGID: 1:1/1 1\r--- \r * Origin: x (1:1/1)"},
        {request::ReplyEntry::kBeyondMax, "\r\n--- fake"},
        {request::ReplyEntry::kNotFound, std::string(200, 'n')},
    };
    const std::string text = request::ReplyText("File Robot", 10, entries, true);
    const std::vector<std::string> lines = testsupport::SplitText(text, "\r\n");
    ASSERT_EQ(lines.size(), 2u + entries.size() + 3u);
    EXPECT_EQ(lines.back(), "Ask for FILES to get the list of the files offered here.");
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find_first_of("\r\n\x01"), std::string::npos) << line;
        EXPECT_NE(line.rfind("---", 0), 0u) << line;
        EXPECT_NE(line.rfind(" * Origin", 0), 0u) << line;
        EXPECT_LE(line.size(), 130u);
    }
    EXPECT_EQ(lines[2], "  \"^AINTL 1:1/1 2:5020/1\": not found here.");
    EXPECT_EQ(lines[5], "  \"" + std::string(72, 'n') + "\": not found here.");
}

}  // namespace
