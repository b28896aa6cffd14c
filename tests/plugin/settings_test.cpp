#include <ostream>
#include <string>

#include "platform/io_status.h"
#include "plugin/file_list.h"
#include "plugin/settings.h"
#include "tests/plugin/run_fixture.h"
#include "tests/support/test_support.h"

namespace {

// A literal with its NUL bytes, without the terminating one.
template <size_t N>
std::string Bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

struct SettingsCase {
    std::string file;
    std::string origin;
    std::string password;
    bool log;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << runtest::Escaped(c.file); }


class PluginSettingsFile : public testsupport::ScratchTest,
                       public ::testing::WithParamInterface<SettingsCase> {
protected:
    plugin::PluginSettings readFrom(const std::string& bytes)
    {
        write("vorlane.cfg", bytes);
        return readHere();
    }
    plugin::PluginSettings readHere()
    {
        plugin::PluginSettings s;
        s.origin = "default origin";
        plugin::ReadSettings(dosAt(""), s);
        return s;
    }
};

TEST_P(PluginSettingsFile, Lines)
{
    const SettingsCase& c = GetParam();
    plugin::PluginSettings s = readFrom(c.file);
    EXPECT_EQ(s.origin.str(), c.origin);
    EXPECT_EQ(s.password.str(), c.password);
    EXPECT_EQ(s.logEnabled, c.log);
    EXPECT_EQ(dos::PendingIoStatus(), 0);
}

// Must stay the same text as the preset in readHere.
const std::string kDef = "default origin";

// ORIGIN takes the rest of its line, yet PASW and LOG are still found after it: "ORIGIN PASW key
// and more" sets both values. A later ORIGIN or PASW replaces the earlier one, while LOG NO does
// not undo LOG YES. Lines are cut at 255 characters, so the 7 of "ORIGIN " leave 248 of the 300
// letters.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginSettingsFile,
    ::testing::Values(
        SettingsCase{"origin   My Station, Moscow  \r\n", "My Station, Moscow", "", false},
        SettingsCase{"ORIGIN\r\n", "", "", false},
        SettingsCase{"   Origin  spaced  out  ", "spaced  out", "", false},
        SettingsCase{"Log yes\r\n", kDef, "", true},
        SettingsCase{"LOG YES\r\nLOG NO\r\n", kDef, "", true},
        SettingsCase{"LOGGING YES\r\nLOG\r\nLOG YESS\r\n", kDef, "", false},
        SettingsCase{"PASW Secret Other\r\n", kDef, "Secret", false},
        SettingsCase{"ORIGIN\tTabbed\r\nPASW\tx\r\n", kDef, "", false},  // a tab separates nothing
        SettingsCase{"ORIGIN PASW key and more\r\n", "PASW key and more", "key", false},
        SettingsCase{"ORIGIN log Yes\r\n", "log Yes", "", true},
        SettingsCase{"ORIGIN one\r\nORIGIN two\r\nPASW a\r\nPASW b\r\n", "two", "b", false},
        SettingsCase{"\r\n; comment\r\nunknown key\r\n", kDef, "", false},
        SettingsCase{"ORIGIN last line without end", "last line without end", "", false},
        SettingsCase{"ORIGIN x\r\n\x1APASW hidden\r\n", "x", "", false},  // 0x1A ends the text
        SettingsCase{"LOG\nYES\r\n", kDef, "", false},  // a lone LF ends the line: LOG stands alone
        SettingsCase{"ORIGIN Linux box\nPASW pw\nLOG YES\n", "Linux box", "pw", true},  // LF line ends
        SettingsCase{"ORIGIN " + std::string(300, 'o') + "\r\nPASW p\r\n", std::string(248, 'o'), "p",
                     false},
        SettingsCase{Bytes("ORIGIN a\0b\xFF\r\n"), Bytes("a\0b\xFF"), "", false},
        SettingsCase{"", kDef, "", false}));

TEST_F(PluginSettingsFile, MissingOrUnopenableFileKeepsDefaults)
{
    plugin::PluginSettings s = readHere();  // no file at all
    EXPECT_EQ(s.origin.str(), kDef);
    EXPECT_FALSE(s.logEnabled);

    testsupport::MakeDirs(at("vorlane.cfg"));  // a directory cannot be opened as a file
    s = readHere();
    EXPECT_EQ(s.origin.str(), kDef);
    EXPECT_EQ(dos::PendingIoStatus(), 0);
}

TEST_F(PluginSettingsFile, AccessDeniedKeepsDefaults)
{
    write("vorlane.cfg", "ORIGIN other\r\nLOG YES\r\n");
    fake.failNth(dos::Op::Open, 1, dos::kAccessDenied);
    plugin::PluginSettings s = readHere();
    EXPECT_EQ(s.origin.str(), kDef);
    EXPECT_FALSE(s.logEnabled);
    EXPECT_EQ(dos::PendingIoStatus(), 0);
}

// A read error ends the reading quietly; it must not be left pending, where it
// would make the file list that is opened next look unopenable.
TEST_F(PluginSettingsFile, ReadErrorStopsReadingAndIsNotLeftPending)
{
    write("vorlane.cfg", "ORIGIN other\r\nLOG YES\r\n");
    write("files.lst", "readme r.txt\r\n");
    fake.failNth(dos::Op::Read, 1, dos::kDiskRead);
    plugin::PluginSettings s = readHere();
    EXPECT_EQ(s.origin.str(), kDef);
    EXPECT_FALSE(s.logEnabled);
    plugin::ListLookup found = plugin::FindListEntry(dosAt(""), "readme");
    EXPECT_TRUE(found.opened);
    EXPECT_TRUE(found.matches);
}

}  // namespace
