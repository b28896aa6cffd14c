// DOS paths on the host: drives, both separators, letter case found as DOS
// would, and the name a created file gets.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/posix_platform.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScratchTest;

// Drive Q is the scratch directory.
class PlatformPaths : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        setenv("DOSDRIVE_Q", dir.c_str(), 1);
        unsetenv("DOSDRIVE_Z");
    }
    void TearDown() override
    {
        unsetenv("DOSDRIVE_Q");
        ScratchTest::TearDown();
    }
};

TEST_F(PlatformPaths, DrivesAndSeparators)
{
    testsupport::MakeDirs(at("pub/doc"));
    struct Case {
        const char* dos;
        std::string host;
    };
    const Case cases[] = {
        {"Q:\\pub\\doc\\a.zip", dir + "pub/doc/a.zip"},
        {"q:/pub\\doc/a.zip", dir + "pub/doc/a.zip"},     // either separator, lower-case drive
        {"Q:README.TXT", dir + "README.TXT"},              // drive-relative: from the drive's root
        {"Q:\\\\pub\\\\", dir + "pub/"},                   // doubled separators collapse
        {"Q:", dir},                                       // the root as DOSDRIVE_Q names it
        {"Z:\\tmp\\x", "/tmp/x"},                         // no DOSDRIVE_Z: the host's root
        {"\\tmp\\x", "/tmp/x"},                           // no drive, absolute
        {"sub\\x.txt", "sub/x.txt"},                      // no drive, relative
    };
    for (const Case& c : cases) EXPECT_EQ(dos::HostPath(c.dos), c.host) << c.dos;
}

TEST_F(PlatformPaths, RelativePathsStartAtTheCurrentDirectory)
{
    testsupport::MakeDirs(at("Work/Sub"));
    write("Work/Sub/Data.Txt", "x");
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(at("Work").c_str()), 0);
    std::string mapped = dos::HostPath("SUB\\DATA.TXT");
    int handle = -1;
    int code = fake.open("sub\\data.txt", dos::OpenMode::Read, handle);
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(mapped, "Sub/Data.Txt");
    ASSERT_EQ(code, dos::kOk);
    fake.close(handle);
}

TEST_F(PlatformPaths, LetterCaseOfDirectoriesAndFiles)
{
    testsupport::MakeDirs(at("plugins/encoder"));
    write("plugins/encoder/FILES.LST", "a");
    // Several entries differ only in case: the first in byte order wins, both
    // for short names (probed) and long ones (the directory is read).
    write("abc.d", "1");
    write("Abc.d", "2");
    write("ABC.D", "3");
    write("longname.txt", "4");
    write("LongName.txt", "5");
    write("LONGNAME.TXT", "6");
    write("exact.TXT", "7");
    write("EXACT.txt", "8");
    // Code page 866 letters are no ASCII letters: their case is not folded.
    write("\x8f.txt", "9");
    struct Case {
        const char* dos;
        std::string host;
    };
    const Case cases[] = {
        {"Q:\\PLUGINS\\ENCODER\\files.lst", dir + "plugins/encoder/FILES.LST"},
        {"Q:\\Plugins\\Encoder\\Files.Lst", dir + "plugins/encoder/FILES.LST"},
        {"Q:\\abc.D", dir + "ABC.D"},
        {"Q:\\abc.d", dir + "abc.d"},                      // as written when it exists
        {"Q:\\longname.TXT", dir + "LONGNAME.TXT"},
        {"Q:\\exact.TXT", dir + "exact.TXT"},
        {"Q:\\Exact.Txt", dir + "EXACT.txt"},
        {"Q:\\\xaf.TXT", dir + "\xaf.TXT"},               // п is not П
        {"Q:\\\x8f.TXT", dir + "\x8f.txt"},
        {"Q:\\PLUGINS\\missing\\FILES.LST", dir + "plugins/missing/FILES.LST"},
        {"Q:\\NOPE\\ENCODER", dir + "NOPE/ENCODER"},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::HostPath(c.dos), c.host) << c.dos;
}

TEST_F(PlatformPaths, DirectoryFoundOnceFollowsItsReplacement)
{
    // The directory found in another case is remembered; when it goes and
    // another takes its place, the new one is found.
    testsupport::MakeDirs(at("NetMail"));
    EXPECT_EQ(dos::HostPath("Q:\\NETMAIL\\1.MSG"), dir + "NetMail/1.MSG");
    EXPECT_EQ(dos::HostPath("Q:\\NETMAIL\\"), dir + "NetMail/");
    ASSERT_EQ(rmdir(at("NetMail").c_str()), 0);
    testsupport::MakeDirs(at("netmail"));
    EXPECT_EQ(dos::HostPath("Q:\\NETMAIL\\1.MSG"), dir + "netmail/1.MSG");
    EXPECT_EQ(dos::HostPath("Q:\\NETMAIL\\"), dir + "netmail/");
}

TEST_F(PlatformPaths, CreatedFileKeepsItsNameUnlessAnotherCaseExists)
{
    int handle = -1;
    ASSERT_EQ(fake.create("Q:\\New.Txt", handle), dos::kOk);
    fake.write(handle, "one", 3);
    fake.close(handle);
    EXPECT_EQ(testsupport::ListDir(dir), std::vector<std::string>{"New.Txt"});

    // A create in another case truncates and reuses the existing entry.
    ASSERT_EQ(fake.create("Q:\\NEW.TXT", handle), dos::kOk);
    fake.write(handle, "two", 3);
    fake.close(handle);
    EXPECT_EQ(testsupport::ListDir(dir), std::vector<std::string>{"New.Txt"});
    EXPECT_EQ(read("New.Txt"), "two");

    // The exclusive create sees the entry in any case.
    EXPECT_EQ(fake.createNew("Q:\\new.txt", handle), dos::kFileExists);
    ASSERT_EQ(fake.createNew("Q:\\Other.MSG", handle), dos::kOk);
    fake.close(handle);
    EXPECT_EQ(testsupport::ListDir(dir), (std::vector<std::string>{"New.Txt", "Other.MSG"}));
}

std::string Upper(std::string name)
{
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The name with only its last letter in upper case ("e.msG"): after the name
// in upper case in byte order.
std::string LastLetterUp(std::string name)
{
    for (size_t i = name.size(); i-- > 0;) {
        if (std::isalpha(static_cast<unsigned char>(name[i]))) {
            name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
            break;
        }
    }
    return name;
}

// The letter-case lookup must follow both the program's own changes and
// changes that others make meanwhile: for the names the index holds (the
// output's message numbers and packet names) and for the others, which are
// looked for in the directory itself.
TEST_F(PlatformPaths, LetterCaseFollowsChangesOfTheDirectory)
{
    struct Family {
        const char* what;
        const char* names[5];  // in lower case
    };
    const Family families[] = {
        {"names the index does not hold", {"a.msg", "b.msg", "c.msg", "d.msg", "e.msg"}},
        {"message numbers", {"1.msg", "2.msg", "3.msg", "0.msg", "65535.msg"}},
        {"packet names", {"0000000a.pkt", "abcdef01.pkt", "ffffffff.pkt", "00000000.pkt", "0badcafe.pkt"}},
    };
    // File time stamps of directories advance in clock ticks: changes by
    // others are made a tick after the program's own.
    auto tick = [] { usleep(50 * 1000); };
    for (const Family& family : families) {
        SCOPED_TRACE(family.what);
        testsupport::RunCommand("rm -rf '" + at("net") + "'");
        testsupport::MakeDirs(at("net"));
        auto found = [&](const std::string& dosName) {
            dos::FindData entry;
            int code = fake.findFirst(common::Text255("Q:\\net\\" + dosName), dos::kAttrAny, entry);
            return code == dos::kOk ? entry.name.str() : "(" + std::to_string(code) + ")";
        };
        const std::string a = family.names[0], b = family.names[1], c = family.names[2], d = family.names[3],
                          e = family.names[4];
        int handle = -1;
        tick();

        write("net/" + Upper(a), "x");
        EXPECT_EQ(found(a), Upper(a));

        ASSERT_EQ(fake.createNew("Q:\\net\\" + b, handle), dos::kOk);
        fake.close(handle);
        EXPECT_EQ(found(Upper(b)), b);
        EXPECT_EQ(fake.createNew("Q:\\net\\" + Upper(b), handle), dos::kFileExists);

        tick();
        write("net/" + Upper(c), "x");
        EXPECT_EQ(found(c), Upper(c));

        ASSERT_EQ(fake.erase("Q:\\net\\" + a), dos::kOk);
        EXPECT_EQ(found(a), "(18)");

        ASSERT_EQ(fake.linkNew("Q:\\net\\" + b, "Q:\\net\\" + d), dos::kOk);
        EXPECT_EQ(found(Upper(d)), d);
        EXPECT_EQ(found(Upper(b)), "(18)");

        // Two entries differing in case: the first in byte order, then the
        // other once the first is gone, then none.
        tick();
        write("net/" + LastLetterUp(e), "x");
        write("net/" + Upper(e), "x");
        EXPECT_EQ(found(e), Upper(e));
        ASSERT_EQ(fake.erase("Q:\\net\\" + Upper(e)), dos::kOk);
        EXPECT_EQ(found(e), LastLetterUp(e));
        ASSERT_EQ(fake.erase("Q:\\net\\" + e), dos::kOk);
        EXPECT_EQ(found(e), "(18)");

        tick();
        testsupport::RunCommand("mv '" + at("net/" + Upper(c)) + "' '" + at("net/" + LastLetterUp(c)) + "'");
        EXPECT_EQ(found(Upper(c)), LastLetterUp(c));
        std::vector<std::string> left = {LastLetterUp(c), d};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(testsupport::ListDir(at("net")), left);
    }
}

}  // namespace
