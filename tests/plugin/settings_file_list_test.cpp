#include <ostream>
#include <string>

#include "platform/io_status.h"
#include "plugin/file_list.h"
#include "tests/plugin/run_fixture.h"
#include "tests/support/test_support.h"

namespace {

// A literal with its NUL bytes, without the terminating one.
template <size_t N>
std::string Bytes(const char (&text)[N])
{
    // The length is passed because a string built from the pointer alone would stop at the first
    // NUL.
    return std::string(text, N - 1);
}

struct ListCase {
    std::string list;
    std::string request;
    bool matches;
    std::string name;
    std::string path;  // "@" stands for the plug-in directory
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << runtest::Escaped(c.list) << " -> " << runtest::Escaped(c.request); }


class PluginFileList : public testsupport::ScratchTest, public ::testing::WithParamInterface<ListCase> {
protected:
    // The table is built before a test object exists, so its rows cannot hold the real directory:
    // "@FILES\doc.zip" becomes that directory followed at once by "FILES\doc.zip".
    std::string expand(const std::string& path) const
    {
        std::string out;
        for (char c : path) out += c == '@' ? dosAt("").str() : std::string(1, c);
        return out;
    }
};

TEST_P(PluginFileList, Lookup)
{
    const ListCase& c = GetParam();
    write("files.lst", c.list);
    plugin::ListLookup found = plugin::FindListEntry(dosAt(""), c.request);
    EXPECT_TRUE(found.opened);
    EXPECT_EQ(found.matches, c.matches);
    EXPECT_EQ(found.entry.name.str(), c.name);
    EXPECT_EQ(found.entry.path.str(), expand(c.path));
    EXPECT_EQ(dos::PendingIoStatus(), 0);
}

// Asking for "doc" passes the second line, whose name is ";doc", and gets f.zip. Asking for ";DOC"
// hits it, but gets r.zip from the line above.
const char kWithComment[] = "readme r.zip\r\n;doc old.zip\r\ndoc f.zip\r\n";

// "FILES\" is prefixed only on a match and only if the path has no colon, so a failed search
// yields the bare "l.txt". The literal "a\x1A" is split from "b c" because the hex escape would
// take in the b as another digit.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginFileList,
    ::testing::Values(
        ListCase{"doc doc.zip\r\nDOC other.zip\r\n", "Doc", true, "doc", "@FILES\\doc.zip"},
        ListCase{"readme D:README.TXT\r\n", "readme", true, "readme", "D:README.TXT"},
        ListCase{"readme \\PUB\\README.TXT\r\n", "readme", true, "readme", "@FILES\\\\PUB\\README.TXT"},
        ListCase{"readme pub:x\r\n", "readme", true, "readme", "pub:x"},  // a colon anywhere
        ListCase{"readme\r\n", "readme", true, "readme", "@FILES\\"},  // no path: the folder
        ListCase{"a a.txt\r\nreadme   r.txt  ignored words\r\n", "README", true, "readme", "@FILES\\r.txt"},
        ListCase{"a a.txt\r\nreadme r.txt", "readme", true, "readme", "@FILES\\r.txt"},  // no line end
        ListCase{"a a.txt\r\nlast l.txt\r\n", "zzz", false, "last", "l.txt"},
        ListCase{"a a.txt\r\nlast l.txt\r\n\r\n", "zzz", false, "", ""},
        ListCase{"a a.txt\n;b old.txt\nb b.txt\n", "b", true, "b", "@FILES\\b.txt"},  // LF line ends
        ListCase{"a a.txt\nlast l.txt\n", "zzz", false, "last", "l.txt"},
        ListCase{"", "readme", false, "", ""},
        ListCase{kWithComment, "doc", true, "doc", "@FILES\\f.zip"},
        ListCase{kWithComment, ";DOC", true, ";doc", "@FILES\\r.zip"},  // a comment keeps the path before it
        ListCase{"a a.txt\r\nb\r\n;c c.txt\r\n", "zzz", false, ";c", ""},
        // Cyrillic letters keep their case: small "док" does not match capital "ДОК".
        ListCase{"\xA4\xAE\xAA d.txt\r\n", "\x84\x8E\x8A", false, "\xA4\xAE\xAA", "d.txt"},
        ListCase{"\tdoc d.txt\r\n", "doc", false, "\tdoc", "d.txt"},
        ListCase{"a\x1A" "b c\r\n", "a", true, "a", "@FILES\\"},  // 0x1A ends the list
        ListCase{std::string(300, 'n') + " x.txt\r\nok o.txt\r\n", "ok", true, "ok", "@FILES\\o.txt"},
        ListCase{Bytes("n\0 p\0q\r\nok o.txt"), "n", false, "ok", "o.txt"},
        ListCase{Bytes("n\0 p\0q\r\n"), Bytes("N\0"), true, Bytes("n\0"),
                 Bytes("@FILES\\p\0q")}));

TEST_F(PluginFileList, MissingOrDirectoryListCannotBeOpened)
{
    plugin::ListLookup found = plugin::FindListEntry(dosAt(""), "readme");
    EXPECT_FALSE(found.opened);
    EXPECT_FALSE(found.matches);
    testsupport::MakeDirs(at("files.lst"));
    found = plugin::FindListEntry(dosAt(""), "readme");
    EXPECT_FALSE(found.opened);
    EXPECT_EQ(dos::PendingIoStatus(), 0);
}

TEST_F(PluginFileList, LongLinesAreCutAndTheRestSkipped)
{
    // The name runs to the 255th character; the rest of the line is skipped.
    std::string name(255, 'x');
    write("files.lst", name + "tail path\r\nnext n.txt\r\n");
    plugin::ListLookup found = plugin::FindListEntry(dosAt(""), name);
    EXPECT_TRUE(found.matches);
    EXPECT_EQ(found.entry.name.str(), name);
    EXPECT_EQ(found.entry.path.str(), dosAt("").str() + "FILES\\");
}

}  // namespace
