// The built plug-in asked by a person: `vorlane --check FOLDER` on a sound
// plug-in folder and on the same folder with one problem planted in it, and
// the options --help, -h and --version. Each call is started by its path in
// a host tree, as the host starts the program, and must leave the tree as it
// found it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// The host tree of a test: the host's directory and the plug-in folder
// ENCODER, both ending in "/".
struct Tree {
    std::string host;
    std::string plugin;

    void append(const std::string& name, const std::string& text) const
    {
        testsupport::WriteHostFile(plugin + name, testsupport::ReadHostFile(plugin + name) + text);
    }
    void replace(const std::string& name, const std::string& from, const std::string& to) const
    {
        std::string text = testsupport::ReadHostFile(plugin + name);
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        testsupport::WriteHostFile(plugin + name, text.replace(at, from.size(), to));
    }
};

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

class PluginCheck : public testsupport::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        // Open to another user, for the test that drops root.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        tree.host = at("HOST/");
        tree.plugin = tree.host + "PLUGINS/ENCODER/";
        testsupport::MakeDirs(tree.plugin + "FILES/sub");
        ASSERT_EQ(symlink(VORLANE_BINARY, (tree.plugin + "vorlane").c_str()), 0);
        testsupport::WriteHostFile(tree.plugin + "FILES/doc.zip", "zip");
        testsupport::WriteHostFile(tree.plugin + "FILES/sub/readme.txt", "text");
        write("abs.txt", "elsewhere");
        // A sound folder: a comment line in each file of settings and list,
        // a path under FILES\ with a folder in it, one with a drive, and every
        // macro in the template beside an e-mail address and the date with
        // one "@" in front of it.
        testsupport::WriteHostFile(tree.plugin + "vorlane.cfg",
                                   "; the station's settings\r\n"
                                   "ORIGIN My Station, Moscow\r\n"
                                   "PASW secret\r\n"
                                   "LOG YES\r\n");
        testsupport::WriteHostFile(tree.plugin + "files.lst",
                                   "; name  path\r\n"
                                   "doc     doc.zip\r\n"
                                   "Readme  sub\\readme.txt\r\n"
                                   "abs     C:" + testsupport::DosPath(at("abs.txt")).str() + "\r\n");
        testsupport::WriteHostFile(tree.plugin + "header.tpl",
                                   "Section of @@@SUBJ (@@@FILE) for @@@FNAME @@@LNAME\r\n"
                                   "Sent @@@@@@DATE @@@@TIME by @@@ROBNAME; questions to sysop@example.org\r\n"
                                   "@@@@@@@DATE\r\n");
    }

    // Every entry of the host tree with its kind, size, mode and times of
    // change (not of reading), one line each.
    std::string listing() const
    {
        std::string out;
        const std::string command = "cd '" + tree.host + "' && find . -printf '%y %p %s %m %T@ %C@\\n' | sort";
        EXPECT_EQ(testsupport::RunCommand(command, &out), 0);
        return out;
    }

    // Runs `prefix vorlane args` from the root directory, with no drive mapped.
    Result run(const std::string& args, const std::string& prefix = "", const std::string& program = "")
    {
        const std::string path = program.empty() ? "'" + tree.plugin + "vorlane'" : program;
        Result r;
        r.code = testsupport::RunCommand("( cd / && env -u DOSDRIVE_C " + prefix + " timeout 20 " + path + " " + args +
                                         " >'" + at("out") + "' 2>'" + at("err") + "' )");
        r.out = read("out");
        r.err = read("err");
        return r;
    }

    // The check, and the proof that it wrote nothing.
    Result check(const std::string& prefix = "")
    {
        const std::string before = listing();
        Result r = run("--check ENCODER", prefix);
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(r.err, "");
        return r;
    }

    std::string expand(std::string text) const
    {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{plugin}", tree.plugin},
                                          std::pair<std::string, std::string>{"{host}", tree.host}}) {
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
                text.replace(at, mark.size(), value);
            }
        }
        return text;
    }

    Tree tree;
};

TEST_F(PluginCheck, SoundFolderHasNoProblems)
{
    Result r = check();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, tree.plugin.substr(0, tree.plugin.size() - 1) + ": no problems found\n");
}

// With --out the netmail directory of mode N too: there and writable, and
// the first number its lastread gives (never below 2).
TEST_F(PluginCheck, NetmailDirectoryOfModeN)
{
    struct Row {
        const char* what;
        bool made;
        const char* lastread;  // nullptr: none
        size_t bytes;          // of it
        int code;
        std::string out;       // {dir}: the directory
    };
    const std::string sound = tree.plugin.substr(0, tree.plugin.size() - 1) + ": no problems found; mode N into {dir} ";
    const Row rows[] = {
        {"no lastread", true, nullptr, 0, 0, sound + "takes the first free number from 2 on (no lastread)\n"},
        {"lastread 0", true, "\x00\x00", 2, 0, sound + "takes the first free number from 2 on (lastread holds 0)\n"},
        {"lastread 100", true, "\x64\x00", 2, 0, sound + "takes the first free number from 100 on (lastread holds 100)\n"},
        {"lastread of one byte", true, "\x05", 1, 1,
         "{dir}/lastread: holds fewer than two bytes: it is taken as missing, the numbers start at 2\n"},
        {"no directory", false, nullptr, 0, 1, "{dir}: no such directory; every run in mode N into it ends with 0\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string netmail = at("NETMAIL");
        testsupport::RunCommand("rm -rf '" + netmail + "'");
        if (row.made) testsupport::MakeDirs(netmail);
        if (row.lastread) write("NETMAIL/lastread", std::string(row.lastread, row.bytes));
        const std::string before = listing();
        Result r = run("--check ENCODER --out '" + netmail + "'");
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(r.code, row.code) << r.out;
        std::string expected = row.out;
        for (size_t at = expected.find("{dir}"); at != std::string::npos; at = expected.find("{dir}")) {
            expected.replace(at, 5, netmail);
        }
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
    }
}

struct Planted {
    const char* name;
    void (*plant)(const Tree&);
    const char* line;  // the one line reported; {plugin} and {host} stand for the tree's directories
};

void PrintTo(const Planted& row, std::ostream* os) { *os << row.name; }

class PluginCheckPlanted : public PluginCheck, public ::testing::WithParamInterface<Planted> {};

TEST_P(PluginCheckPlanted, IsReportedWithItsFileAndLine)
{
    GetParam().plant(tree);
    Result r = check();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, expand(GetParam().line) + "\n");
}

const std::string kLongTail(300, ' ');

INSTANTIATE_TEST_SUITE_P(
    Table, PluginCheckPlanted,
    ::testing::Values(
        Planted{"UnknownSetting", [](const Tree& t) { t.append("vorlane.cfg", "PASWORD other\r\n"); },
                "{plugin}vorlane.cfg:5: \"PASWORD\" is no setting: the line sets nothing (the settings are ORIGIN, "
                "PASW and LOG)"},
        Planted{"TabAfterTheKey", [](const Tree& t) { t.replace("vorlane.cfg", "PASW secret", "PASW\tsecret"); },
                "{plugin}vorlane.cfg:3: a tab after PASW: the line sets nothing (a blank must separate the key and "
                "its value)"},
        Planted{"PasswordCut", [](const Tree& t) { t.replace("vorlane.cfg", "PASW secret", "PASW secret123"); },
                "{plugin}vorlane.cfg:3: the password has 9 characters: a packet carries only its first 8"},
        Planted{"PasswordSetAgain", [](const Tree& t) { t.append("vorlane.cfg", "pasw other\r\n"); },
                "{plugin}vorlane.cfg:3: PASW is set again on line 5: this line sets nothing"},
        Planted{"LogNoAfterLogYes", [](const Tree& t) { t.append("vorlane.cfg", "LOG NO\r\n"); },
                "{plugin}vorlane.cfg:5: LOG NO does not switch off the log that line 4 switched on"},
        Planted{"TabInTheList", [](const Tree& t) { t.append("files.lst", "new\tnew.zip\r\n"); },
                "{plugin}files.lst:5: a tab where a blank must be: the name is \"new<TAB>new.zip\", which no request "
                "can give"},
        Planted{"ListedFileMissing", [](const Tree& t) { t.append("files.lst", "gone gone.zip\r\n"); },
                "{plugin}files.lst:5: cannot open {plugin}FILES/gone.zip: file not found (DOS error 2)"},
        Planted{"ListedFileEmpty",
                [](const Tree& t) {
                    testsupport::WriteHostFile(t.plugin + "FILES/empty.zip", "");
                    t.append("files.lst", "empty empty.zip\r\n");
                },
                "{plugin}files.lst:5: warning: \"empty\" names an empty file (0 bytes): a run sends nothing for it"},
        Planted{"ListedFileIsAFifo",
                [](const Tree& t) {
                    ASSERT_EQ(mkfifo((t.plugin + "FILES/pipe").c_str(), 0644), 0);
                    t.append("files.lst", "pipe pipe\r\n");
                },
                "{plugin}files.lst:5: cannot open {plugin}FILES/pipe: access denied (DOS error 5)"},
        Planted{"NameListedTwice", [](const Tree& t) { t.append("files.lst", "DOC other.zip\r\n"); },
                "{plugin}files.lst:5: \"DOC\" is listed already on line 2 (names are compared with a to z taken as A "
                "to Z): this entry is never reached"},
        // Lines ended by LF alone and by CR alone before it count as the run
        // counts them.
        Planted{"ListLineCut",
                [](const Tree& t) {
                    t.replace("files.lst", "doc.zip\r\n", "doc.zip\n");
                    t.replace("files.lst", "readme.txt\r\n", "readme.txt\r");
                    t.append("files.lst", "big doc.zip" + kLongTail + "x\r\n");
                },
                "{plugin}files.lst:5: the line has 312 characters: a run reads only the first 255"},
        Planted{"ListTextBehindTheEndMark", [](const Tree& t) { t.append("files.lst", "\x1A" "late late.zip\r\n"); },
                "{plugin}files.lst:5: text behind an end-of-file mark (the byte 0x1A): a run reads nothing of it"},
        Planted{"TemplateLineCut", [](const Tree& t) { t.append("header.tpl", std::string(300, '=') + "\r\n"); },
                "{plugin}header.tpl:4: the line has 300 characters: a run reads only the first 255"},
        Planted{"NoMacro", [](const Tree& t) { t.append("header.tpl", "Hello @@@fname,\r\n"); },
                "{plugin}header.tpl:4: \"@@@fname\" is no macro and stays as it is: the macro is @@@FNAME"},
        Planted{"NoFileList", [](const Tree& t) { std::remove((t.plugin + "files.lst").c_str()); },
                "{plugin}files.lst: cannot be opened: file not found (DOS error 2); every request ends with "
                "\"Error! 1\""},
        Planted{"NoFilesFolder",
                [](const Tree& t) { testsupport::RunCommand("rm -r '" + t.plugin + "FILES'"); },
                "{plugin}FILES: no such directory: 2 entries of files.lst (from line 2) lie under it"},
        Planted{"RunFileCannotBeOpened", [](const Tree& t) { testsupport::MakeDirs(t.host + "PLUGINS/vorlane.run"); },
                "{host}PLUGINS/vorlane.run: cannot be opened for reading and writing: access denied (DOS error 5); "
                "no run can take the run lock, every run ends with 0"},
        Planted{"RunFileIsALink",
                [](const Tree& t) {
                    testsupport::WriteHostFile(t.host + "elsewhere", "");
                    testsupport::RunCommand("ln -s '" + t.host + "elsewhere' '" + t.host + "PLUGINS/vorlane.run'");
                },
                "{host}PLUGINS/vorlane.run: cannot be opened for reading and writing: access denied (DOS error 5); "
                "no run can take the run lock, every run ends with 0"},
        Planted{"LogCannotBeOpened", [](const Tree& t) { testsupport::MakeDirs(t.plugin + "vorlane.log"); },
                "{plugin}vorlane.log: cannot be opened for writing: access denied (DOS error 5); runs go through "
                "without their log line"}),
    [](const ::testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

// HOST/PLUGINS/ where the run file is not there and cannot be made. Root
// may write anywhere: the check then runs as the user nobody, for whom the
// plug-in folder is opened up and PLUGINS is not. The program is then a copy
// in the tree rather than a link to the build, which may lie where only root
// can enter (a checkout under a 0700 directory).
TEST_F(PluginCheck, PluginsWithoutWriteAccess)
{
    std::string prefix;
    if (geteuid() == 0) {
        if (testsupport::RunCommand("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        const std::string program = tree.plugin + "vorlane";
        ASSERT_EQ(std::remove(program.c_str()), 0);
        ASSERT_EQ(testsupport::RunCommand("cp '" VORLANE_BINARY "' '" + program + "'"), 0);
        // Readable by all whatever root's umask, the plug-in folder open to all.
        ASSERT_EQ(testsupport::RunCommand("chmod -R go+rX '" + dir + "'"), 0);
        ASSERT_EQ(chmod(tree.plugin.c_str(), 0777), 0);
        if (testsupport::RunCommand(prefix + " test -x '" + program + "'") != 0 ||
            testsupport::RunCommand(prefix + " test -r '" + tree.plugin + "vorlane.cfg'") != 0) {
            GTEST_SKIP() << "the user nobody cannot reach the scratch directory " << dir;
        }
    } else {
        ASSERT_EQ(chmod((tree.host + "PLUGINS").c_str(), 0555), 0);
    }
    Result r = check(prefix);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, expand("{host}PLUGINS: no write access: no run can make the run file vorlane.run here, every run "
                            "ends with 0\n"));
}

// Started by its bare name through PATH the program has the path the system
// knows, in no host tree: it says so and how to start it. The program is a
// copy in the scratch directory, so that what it takes for the host's
// directory lies there too, wherever the build lies.
TEST_F(PluginCheck, StartedThroughPath)
{
    testsupport::MakeDirs(at("elsewhere/usr/bin"));
    ASSERT_EQ(testsupport::RunCommand("cp '" VORLANE_BINARY "' '" + at("elsewhere/usr/bin/vorlane") + "'"), 0);
    char* real = realpath(at("elsewhere/usr/bin/vorlane").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string program = real;
    std::free(real);
    std::string hostDir = program;
    for (int up = 0; up < 3; ++up) hostDir = hostDir.substr(0, hostDir.rfind('/'));
    ASSERT_FALSE(testsupport::HostExists(hostDir + "/PLUGINS"));
    const std::string bin = program.substr(0, program.rfind('/'));

    const std::string before = listing();
    Result r = run("--check ENCODER", "PATH='" + bin + "':\"$PATH\"", "vorlane");
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, hostDir + "/PLUGINS: no such directory: vorlane was started through PATH (as " + program +
                         "), so the host's directory is taken as " + hostDir +
                         "/; start it by its path in the host tree, as the host does: HOST/PLUGINS/ENCODER/vorlane "
                         "--check ENCODER\n");
    EXPECT_EQ(r.err, "");
}

// The options of a person: one argument (or --check and a folder). Every
// other count, and any other single word, is the usage on standard error
// and 255, as before; nothing is touched either way.
struct Option {
    const char* name;
    const char* args;
    int code;
    const char* out;  // its first line; "" for none
    bool usage;       // the usage text on standard error
};

void PrintTo(const Option& row, std::ostream* os) { *os << row.name; }

class PluginOptions : public PluginCheck, public ::testing::WithParamInterface<Option> {};

TEST_P(PluginOptions, AnswerAndTouchNothing)
{
    const Option& row = GetParam();
    const std::string before = listing();
    Result r = run(row.args);
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), std::string(row.out) + (*row.out ? "\n" : ""));
    if (row.usage) {
        EXPECT_EQ(r.err.rfind("usage: vorlane FOLDER NAME LINES", 0), 0u) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PluginOptions,
    ::testing::Values(
        Option{"Help", "--help", 0,
               "Usage: vorlane FOLDER NAME LINES ROBOT_NAME ROBOT_ADDRESS REQUESTER_NAME REQUESTER_ADDRESS MODE "
               "OUTPUT_DIR",
               false},
        Option{"ShortHelp", "-h", 0,
               "Usage: vorlane FOLDER NAME LINES ROBOT_NAME ROBOT_ADDRESS REQUESTER_NAME REQUESTER_ADDRESS MODE "
               "OUTPUT_DIR",
               false},
        Option{"Version", "--version", 0, "vorlane " VORLANE_VERSION, false},
        Option{"OtherWord", "--HELP", 255, "", true}, Option{"HelpAndMore", "--help more", 255, "", true},
        Option{"CheckWithoutFolder", "--check", 255, "", true},
        Option{"CheckWithTwoFolders", "--check ENCODER ENCODER", 255, "", true},
        Option{"NoArguments", "", 255, "", true}),
    [](const ::testing::TestParamInfo<Option>& info) { return std::string(info.param.name); });

TEST_F(PluginCheck, HelpIsTheSameForBothSpellings)
{
    Result longForm = run("--help");
    Result shortForm = run("-h");
    EXPECT_EQ(longForm.out, shortForm.out);
    EXPECT_NE(longForm.out.find("--check FOLDER"), std::string::npos);
}

}  // namespace
