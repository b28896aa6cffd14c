// The writers against real FidoNet tools: a tosser takes our packets and
// reads our stored messages, and the section texts come back out of the
// messages as the original file, through uudecode and uudeview.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/ftn/ftn_fixture.h"
#include "tests/support/crashmail.h"

using ftntest::FtnTest;
using testsupport::ListDir;
using testsupport::MakeDirs;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

namespace {

using testsupport::Have;

// The lines include the control lines with their leading 0x01 byte, the tear line and the origin
// line.
struct Message {
    std::string from, to, subject;
    std::vector<std::string> lines;  // the text, split at CR
};

std::string CString(const std::string& bytes, size_t offset, size_t limit)
{
    std::string s = bytes.substr(offset, limit);
    // A field filled to its limit has no zero byte; find then gives npos and the whole field is
    // kept.
    return s.substr(0, s.find('\0'));
}

std::vector<std::string> SplitAtCr(const std::string& text)
{
    std::vector<std::string> lines = testsupport::SplitText(text, "\r");
    for (std::string& line : lines) {
        // Splitting CR LF at the CR leaves the LF at the head of the next piece, where it would
        // spoil comparisons of whole lines.
        if (!line.empty() && line[0] == '\n') line.erase(0, 1);  // a soft LF some tools add
    }
    return lines;
}

Message ReadStoredMessage(const std::string& bytes)
{
    Message m;
    // The text starts at byte 190, behind the fixed header. Shorter input gives an empty message,
    // which fails the later checks, where substr could throw.
    if (bytes.size() < 190) return m;
    m.from = CString(bytes, 0, 36);
    m.to = CString(bytes, 36, 36);
    m.subject = CString(bytes, 72, 72);
    m.lines = SplitAtCr(CString(bytes, 190, std::string::npos));
    return m;
}

// The messages of a Type 2 packet.
std::vector<Message> ReadPacket(const std::string& bytes)
{
    std::vector<Message> messages;
    // The messages start behind the 58-byte packet header. The loop goes on while the next word is
    // 2, the mark of a message, and so stops at the closing zero word or at the end of the bytes.
    size_t at = 58;
    while (at + 2 <= bytes.size() && ftntest::Word(bytes, at) == 2) {
        at += 14;
        // Takes one zero-ended field and moves past its zero byte. The fields have no fixed width
        // in a packet, so the calls below must follow their order exactly. The date, for instance,
        // is 19 characters and a zero.
        auto next = [&](size_t limit) {
            std::string s = CString(bytes, at, limit);
            at += s.size() + 1;
            return s;
        };
        Message m;
        next(20);  // date
        // The receiver comes before the sender here, the reverse of a stored message.
        m.to = next(36);
        m.from = next(36);
        m.subject = next(72);
        m.lines = SplitAtCr(next(std::string::npos));
        messages.push_back(m);
    }
    return messages;
}

bool HasLine(const Message& m, const std::string& line)
{
    return std::find(m.lines.begin(), m.lines.end(), line) != m.lines.end();
}

// The section text: the lines behind the MSGID line, up to the empty line in
// front of the tear line.
std::vector<std::string> SectionText(const Message& m)
{
    auto id = std::find_if(m.lines.begin(), m.lines.end(),
                           [](const std::string& l) { return l.rfind("\x01MSGID: ", 0) == 0; });
    auto tear = std::find_if(m.lines.begin(), m.lines.end(),
                             [](const std::string& l) { return l.rfind("--- ", 0) == 0; });
    if (id == m.lines.end() || tear == m.lines.end() || tear - id < 2) return {};
    return std::vector<std::string>(id + 1, tear - 1);
}

int SectionNumber(const std::string& subject)
{
    // The last bracket counts, so a bracket in the file name does no harm. atoi stops at the
    // slash: "data.bin [3/5]" gives 3. A subject without a bracket gives 0.
    size_t open = subject.rfind('[');
    return open == std::string::npos ? 0 : std::atoi(subject.c_str() + open + 1);
}

// The sections of the uuencoded file as the section stream writes them: a
// section line and an empty line, in the first the begin line, at most
// `lines` data lines, and in the last the trailer.
std::vector<std::string> MakeSections(const std::string& hostFile, const std::string& name, size_t lines)
{
    std::string encoded;
    EXPECT_EQ(RunCommand("uuencode '" + hostFile + "' " + name, &encoded), 0);
    std::vector<std::string> all;
    size_t start = 0;
    while (start < encoded.size()) {
        size_t nl = encoded.find('\n', start);
        all.push_back(encoded.substr(start, nl - start));
        start = nl + 1;
    }
    std::vector<std::string> data(all.begin() + 1, all.end() - 2);  // between begin and "`", "end"
    // Rounds up. 30000 bytes at 45 a line are 667 data lines; with 150 lines a section, (667 +
    // 149) / 150 gives 5, the last one holding 67.
    size_t count = (data.size() + lines - 1) / lines;
    std::vector<std::string> sections;
    for (size_t n = 1; n <= count; ++n) {
        std::string text = "section " + std::to_string(n) + " of " + std::to_string(count) + " of file " + name + "\r\n\r\n";
        if (n == 1) text += all[0] + "\r\n";
        // The bound is cut to the number of data lines, since the last section is seldom full.
        for (size_t i = (n - 1) * lines; i < std::min(n * lines, data.size()); ++i) text += data[i] + "\r\n";
        if (n == count) text += "`\r\nend\r\n";
        sections.push_back(text);
    }
    return sections;
}

class FtnInterop : public FtnTest {
protected:
    void SetUp() override
    {
        FtnTest::SetUp();
        std::string bytes(30000, '\0');
        // The fixed seed gives the same bytes in each run, so a failure can be repeated.
        std::mt19937 random(7);
        for (char& c : bytes) c = static_cast<char>(random());
        write("data.bin", bytes);
        original = bytes;
    }

    // Both ways back to the file: the section texts joined in order for
    // uudecode (the section line and the empty line that open the second and
    // later sections are not data lines, so they are left out, as a user joining
    // the parts does); and every message as a reader exports it, shuffled, for
    // uudeview, which orders the parts by their subjects.
    void expectRoundTrip(std::vector<Message> messages, const std::string& tag)
    {
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_FALSE(messages.empty());
        // The messages may arrive in the order of a directory listing, where 10.msg can stand
        // before 2.msg, so the subject decides the order.
        std::sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
            return SectionNumber(a.subject) < SectionNumber(b.subject);
        });
        std::string joined;
        for (size_t k = 0; k < messages.size(); ++k) {
            std::vector<std::string> text = SectionText(messages[k]);
            size_t skip = k == 0 ? 0 : 2;
            ASSERT_GE(text.size(), skip);
            for (size_t i = skip; i < text.size(); ++i) joined += text[i] + "\n";
        }
        // The tag keeps the files apart when one test makes two round trips.
        std::string work = at(tag + "/");
        MakeDirs(work + "uv");
        WriteHostFile(work + "joined.uu", joined);
        std::string out;
        EXPECT_EQ(RunCommand("cd '" + work + "' && uudecode -o decoded.bin joined.uu", &out), 0) << out;
        // Comparing inside EXPECT_TRUE keeps 30000 binary bytes out of the failure text.
        EXPECT_TRUE(ReadHostFile(work + "decoded.bin") == original) << tag << ": uudecode";

        // This tool is optional: without it the uudecode result above stands alone.
        if (!Have("uudeview")) return;
        std::shuffle(messages.begin(), messages.end(), std::mt19937(11));
        std::string files;
        for (size_t k = 0; k < messages.size(); ++k) {
            // The section line and the empty line stay in here, unlike in the joined text, because
            // the parts are separate files.
            std::string text = "Subject: " + messages[k].subject + "\n";
            for (const std::string& line : SectionText(messages[k])) text += line + "\n";
            std::string name = work + "part" + std::to_string(k) + ".txt";
            WriteHostFile(name, text);
            files += " '" + name + "'";
        }
        EXPECT_EQ(RunCommand("uudeview -i -q -p '" + work + "uv/'" + files, &out), 0) << out;
        // The tool names its output after the begin line, so data.bin must appear in the uv
        // directory.
        EXPECT_TRUE(ReadHostFile(work + "uv/data.bin") == original) << tag << ": uudeview " << out;
    }

    // Every section through the writer of the mode into the directory.
    std::vector<std::string> sendAll(char mode, const std::string& dir, size_t lines)
    {
        std::vector<std::string> sections = MakeSections(at("data.bin"), "data.bin", lines);
        for (size_t n = 0; n < sections.size(); ++n) {
            write("section.txt", sections[n]);
            common::Text255 subject("data.bin [" + std::to_string(n + 1) + "/" + std::to_string(sections.size()) + "]");
            bool ok = mode == 'P'
                          ? SendSectionAsPacket(writers, "2:5020/1.4", "2:5020/1.4", "2:5020/2.3", subject, "Ivan Petrov",
                                                "Robot", "secret", sectionPath(), dosAt(dir), "Test origin")
                          : SendSectionAsMessage(writers, "2:5020/1.4", "2:5020/1.4", "2:5020/2.3", subject, "Ivan Petrov",
                                                 "Robot", dosAt(dir), sectionPath(), "Test origin");
            EXPECT_TRUE(ok) << n;
        }
        return sections;
    }

    // A tosser set-up in its own directory: `aka` is the node it runs as,
    // `peer` the node it talks with; made anew, with `extra` lines at the end.
    std::string crashmailPrefs(const std::string& aka, const std::string& peer, const std::string& extra = "")
    {
        std::string c = at("cm/");
        RunCommand("rm -rf '" + c + "'");
        testsupport::CrashmailPrefs(c, aka, peer, extra);
        return c;
    }

    // The numbers follow from the addresses sendAll uses: 2:5020/1.4 gives FMPT 4, 2:5020/2.3
    // gives TOPT 3, and INTL carries both without points. The subject is built again from its own
    // part number and the expected count, so a damaged number or total shows up.
    void expectOurMessage(const Message& m, size_t count)
    {
        EXPECT_EQ(m.from, "Robot");
        EXPECT_EQ(m.to, "Ivan Petrov");
        int n = SectionNumber(m.subject);
        EXPECT_EQ(m.subject, "data.bin [" + std::to_string(n) + "/" + std::to_string(count) + "]");
        EXPECT_TRUE(HasLine(m, "\x01INTL 2:5020/2 2:5020/1")) << m.subject;
        EXPECT_TRUE(HasLine(m, "\x01" "FMPT 4")) << m.subject;
        EXPECT_TRUE(HasLine(m, "\x01TOPT 3")) << m.subject;
        EXPECT_TRUE(HasLine(m, "--- Brannoc Vorlane v1.10")) << m.subject;
        EXPECT_TRUE(HasLine(m, " * Origin: Test origin (2:5020/1.4)")) << m.subject;
    }

    std::string original;
};

std::string LinesOf(const std::vector<std::string>& lines)
{
    // Puts the CR LF line ends back, so that the text taken from a message can be compared with
    // the section as it was written to disk.
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

TEST_F(FtnInterop, TosserTakesEveryPacket)
{
    if (!Have("crashmail") || !Have("uuencode")) GTEST_SKIP() << "crashmail or sharutils not installed";
    // The tosser runs as the receiver of our packets, with their sender as its peer.
    std::string c = crashmailPrefs("2:5020/2.3", "2:5020/1.4");
    std::vector<std::string> sections = sendAll('P', "cm/in/", 150);
    ASSERT_GE(sections.size(), 4u);
    // One packet for each section: a name used twice would overwrite a packet and leave fewer
    // files.
    ASSERT_EQ(ListDir(c + "in").size(), sections.size());

    std::string out;
    ASSERT_EQ(RunCommand("crashmail SETTINGS '" + c + "crashmail.prefs' TOSS", &out), 0) << out;
    std::string log = ReadHostFile(c + "crashmail.log");
    EXPECT_TRUE(ListDir(c + "in").empty()) << log;  // no packet renamed to .bad
    EXPECT_TRUE(ListDir(c + "bad").empty()) << log;
    EXPECT_EQ(log.find("Wrong password"), std::string::npos) << log;

    std::vector<Message> stored;
    for (const std::string& name : ListDir(c + "netmail")) {
        // The tosser may keep files of its own in this directory, so other names are passed over.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".msg")
            stored.push_back(ReadStoredMessage(ReadHostFile(c + "netmail/" + name)));
    }
    ASSERT_EQ(stored.size(), sections.size()) << log;
    for (const Message& m : stored) {
        expectOurMessage(m, sections.size());
        // at() throws when the subject has no usable number: 0 - 1 wraps to a huge index, and the
        // test fails without reading outside the sections.
        EXPECT_EQ(LinesOf(SectionText(m)), sections.at(SectionNumber(m.subject) - 1)) << m.subject;
    }
    expectRoundTrip(stored, "tossed");
}

// The tosser keeps its highwater mark in 1.msg and never sends it on (with
// MSG_HIGHWATER its scan writes over it): whatever lastread says, our
// messages start at 2.msg, and one scan sends every section on.
TEST_F(FtnInterop, TosserSendsOnEveryStoredMessage)
{
    if (!Have("crashmail") || !Have("uuencode")) GTEST_SKIP() << "crashmail or sharutils not installed";
    struct ScanCase {
        const char* what;
        const char* lastread;  // nullptr: none
        const char* prefs;
    };
    const ScanCase cases[] = {
        {"no lastread", nullptr, ""},
        {"lastread 0", "\x00\x00", ""},
        {"lastread 1", "\x01\x00", ""},
        {"lastread 2", "\x02\x00", ""},
        {"no lastread, highwater marks", nullptr, "MSG_HIGHWATER\n"},
    };
    for (const ScanCase& sc : cases) {
        std::string c = crashmailPrefs("2:5020/1.4", "2:5020/2.3", sc.prefs);
        if (sc.lastread) WriteHostFile(c + "netmail/lastread", std::string(sc.lastread, 2));
        writers.reset();  // each row is a new run into a new directory
        std::vector<std::string> sections = sendAll('N', "cm/netmail/", 150);
        ASSERT_GE(sections.size(), 4u);

        std::vector<Message> ours;
        for (size_t n = 0; n < sections.size(); ++n)
            ours.push_back(ReadStoredMessage(ReadHostFile(c + "netmail/" + std::to_string(n + 2) + ".msg")));
        EXPECT_FALSE(testsupport::HostExists(c + "netmail/0.msg") || testsupport::HostExists(c + "netmail/1.msg"))
            << sc.what;
        for (const Message& m : ours) expectOurMessage(m, sections.size());
        expectRoundTrip(ours, "stored");

        std::string out;
        ASSERT_EQ(RunCommand("crashmail SETTINGS '" + c + "crashmail.prefs' SCAN", &out), 0) << sc.what << out;
        std::string log = ReadHostFile(c + "crashmail.log");
        std::string found;
        RunCommand("find '" + c + "out' -type f", &found);
        std::vector<Message> exported;
        size_t start = 0;
        while (start < found.size()) {
            size_t nl = found.find('\n', start);
            for (const Message& m : ReadPacket(ReadHostFile(found.substr(start, nl - start)))) exported.push_back(m);
            start = nl + 1;
        }
        ASSERT_EQ(exported.size(), sections.size()) << sc.what << "\n" << log;
        std::vector<bool> seen(sections.size(), false);
        for (const Message& m : exported) {
            expectOurMessage(m, sections.size());
            const int k = SectionNumber(m.subject);
            ASSERT_TRUE(k >= 1 && static_cast<size_t>(k) <= sections.size()) << m.subject;
            EXPECT_FALSE(seen[k - 1]) << sc.what << ": " << m.subject << " twice";
            seen[k - 1] = true;
            EXPECT_EQ(LinesOf(SectionText(m)), sections.at(k - 1)) << sc.what << ": " << m.subject;
        }
    }
}

#ifdef VORLANE_BINARY
// The whole plug-in, started as the host starts it, in both modes.
TEST_F(FtnInterop, EndToEndThroughThePlugin)
{
    if (!Have("crashmail") || !Have("uudecode")) GTEST_SKIP() << "crashmail or sharutils not installed";
    std::string host = at("HOST/");
    std::string plugin = host + "PLUGINS/ENCODER/";
    MakeDirs(plugin + "FILES");
    RunCommand("cp '" + std::string(VORLANE_BINARY) + "' '" + plugin + "vorlane' && cp '" + at("data.bin") + "' '" +
               plugin + "FILES/'");
    WriteHostFile(plugin + "files.lst", "data.bin data.bin\r\n");
    WriteHostFile(plugin + "vorlane.cfg", "ORIGIN Test origin\r\nPASW secret\r\n");
    std::string c = crashmailPrefs("2:5020/2.3", "2:5020/1.4");
    MakeDirs(at("netmail"));
    auto run = [&](const std::string& mode, const std::string& dir) {
        return RunCommand("cd '" + host + "' && '" + plugin + "vorlane' ENCODER data.bin 150 Robot 2:5020/1.4 "
                          "Ivan_Petrov 2:5020/2.3 " + mode + " '" + dir + "' >/dev/null");
    };
    ASSERT_EQ(run("N", at("netmail")), 254);
    std::vector<Message> stored;
    for (const std::string& name : ListDir(at("netmail"))) stored.push_back(ReadStoredMessage(ReadHostFile(at("netmail/" + name))));
    ASSERT_GE(stored.size(), 4u);
    for (const Message& m : stored) expectOurMessage(m, stored.size());
    expectRoundTrip(stored, "plugin-n");

    ASSERT_EQ(run("p", c + "in"), 254);
    EXPECT_EQ(ListDir(c + "in").size(), stored.size());
    std::string out;
    ASSERT_EQ(RunCommand("crashmail SETTINGS '" + c + "crashmail.prefs' TOSS", &out), 0) << out;
    std::string log = ReadHostFile(c + "crashmail.log");
    EXPECT_TRUE(ListDir(c + "in").empty()) << log;
    EXPECT_TRUE(ListDir(c + "bad").empty()) << log;
    std::vector<Message> tossed;
    for (const std::string& name : ListDir(c + "netmail")) tossed.push_back(ReadStoredMessage(ReadHostFile(c + "netmail/" + name)));
    ASSERT_EQ(tossed.size(), stored.size()) << log;
    for (const Message& m : tossed) expectOurMessage(m, tossed.size());
    expectRoundTrip(tossed, "plugin-p");
}
#endif

}  // namespace
