// Sections lost on the way, asked for again and resent: --ask writes one
// resend request per request that is not whole into the requester's
// netmail directory (its bytes, its number), and the resent sections (a new
// MSGID and a REPLY line naming the section they stand for) complete their
// request in a later run, from stored messages and from packets.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "netmail/stored_message.h"
#include "netmail/packet.h"
#include "tests/join/join_fixture.h"

using namespace jointest;
using testsupport::ListDir;
using testsupport::MakeDirs;
using testsupport::ReadHostFile;
using testsupport::RunCommand;
using testsupport::WriteHostFile;

namespace {

// The sections of `name` in a directory of stored messages or of packets of
// one message: the path of each by its number.
std::map<int, std::string> AnySectionsOf(const std::string& dir, const std::string& name)
{
    std::map<int, std::string> found;
    for (const std::string& file : ListDir(dir)) {
        const std::string bytes = ReadHostFile(dir + file);
        std::string subject;
        if (file.size() > 4 && file.substr(file.size() - 4) == ".pkt") {
            const netmail::Packet p = netmail::ReadPacket(bytes);
            if (p.messages.empty()) continue;
            subject = p.messages[0].subject;
        } else {
            subject = netmail::ReadStoredMessage(bytes).subject;
        }
        if (subject.compare(0, name.size() + 2, name + " [") == 0) found[std::atoi(subject.c_str() + name.size() + 2)] = dir + file;
    }
    return found;
}

// The MSGID value of a message's bytes (a stored message or a packet of one).
std::string MsgidOf(const std::string& bytes)
{
    const size_t at = bytes.find("\x01MSGID: ") + 8;
    return bytes.substr(at, bytes.find('\r', at) - at);
}

std::string Hex8(uint32_t v)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

// A resent copy of a section: its bytes with a MSGID serial of its own
// (the original's plus 0x10000) and, right after the MSGID line, a REPLY
// line naming `replyTo` (the original's MSGID unless told otherwise).
std::string Resent(const std::string& original, const std::string& replyTo = "")
{
    std::string bytes = original;
    const std::string msgid = MsgidOf(bytes);
    const size_t blank = msgid.rfind(' ');
    const uint32_t serial = static_cast<uint32_t>(std::stoul(msgid.substr(blank + 1), nullptr, 16));
    const size_t at = bytes.find("\x01MSGID: ") + 8 + blank + 1;
    bytes.replace(at, 8, Hex8(serial + 0x10000));
    bytes.insert(bytes.find('\r', at) + 1, "\x01REPLY: " + (replyTo.empty() ? msgid : replyTo) + "\r");
    return bytes;
}

// The MSGID of section k of a request whose section 1 has `first`.
std::string MsgidOfSection(const std::string& first, int k)
{
    const size_t blank = first.rfind(' ');
    return first.substr(0, blank + 1) + Hex8(static_cast<uint32_t>(std::stoul(first.substr(blank + 1), nullptr, 16)) + k - 1);
}

std::string Word(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

class JoinResend : public testsupport::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        ::umask(022);
        data = testsupport::RandomBytes(20000, 11);  // 15 sections of 30 lines
        other = testsupport::RandomBytes(5000, 12);  // 4 sections
        requesttest::MakeHostTree(at("HOST/"), {{"data.bin", data}, {"other.bin", other}});
        ASSERT_EQ(SendFile(at("HOST/"), "data.bin", 30, "N", at("sent/n/")), 254);
        ASSERT_EQ(SendFile(at("HOST/"), "other.bin", 30, "N", at("sent/n/")), 254);
        ASSERT_EQ(SendFile(at("HOST/"), "data.bin", 30, "P", at("sent/p/")), 254);
        for (const char* run : {"n", "p"}) {
            sections[run] = AnySectionsOf(at(std::string("sent/") + run + "/"), "data.bin");
            ASSERT_EQ(sections[run].size(), 15u);
        }
        ASSERT_EQ(AnySectionsOf(at("sent/n/"), "other.bin").size(), 4u);
        first = MsgidOf(ReadHostFile(sections["n"].at(1)));
        firstOther = MsgidOf(ReadHostFile(AnySectionsOf(at("sent/n/"), "other.bin").at(1)));
    }

    // A fresh area of the case, a copy of the run's messages ("n" or "p"),
    // less the sections of data.bin numbered in `lost`.
    std::string area(const std::string& caseName, const std::string& run, const std::vector<int>& lost)
    {
        const std::string dir = at("cases/" + caseName + "/area/");
        MakeDirs(dir);
        MakeDirs(at("cases/" + caseName + "/out"));
        for (const std::string& file : ListDir(at("sent/" + run + "/"))) {
            WriteHostFile(dir + file, ReadHostFile(at("sent/" + run + "/" + file)));
        }
        for (int k : lost) std::remove((dir + sections[run].at(k).substr(at("sent/" + run + "/").size())).c_str());
        return dir;
    }

    std::string data, other, first, firstOther;
    std::map<std::string, std::map<int, std::string>> sections;
};

// --ask: one message per request that is not whole, under the first free
// number from lastread (never 0 or 1), its bytes as the robot reads them;
// -n lists and writes nothing.
TEST_F(JoinResend, AskWritesOneResendRequestPerIncompleteRequest)
{
    struct Row {
        const char* name;
        const char* run;
        std::vector<int> lost;                       // sections of data.bin
        bool otherLost;                              // section 2 of other.bin too
        std::function<void(std::string&)> damage;    // of section 5's text, or nullptr
        std::map<std::string, std::string> there;    // in the netmail directory before
        std::vector<std::string> args;               // before --ask
        int code;
        std::vector<std::string> made;               // the new messages, in the order of the requests
        const char* resend;                          // the VORRESEND value of data.bin's, before its MSGID
        const char* said;
    };
    const std::string lastread5 = Word(5), lastread0 = Word(0), lastread1 = Word(1), lastreadTop = Word(65535);
    const std::vector<Row> rows = {
        {"an empty directory, two requests", "n", {3, 7}, true, nullptr, {}, {}, 0, {"2.msg", "3.msg"}, "3,7/15",
         "data.bin: asked 2:5020/1 for sections 3, 7 of 15 (the request 2:5020/1 "},
        {"packets", "p", {3, 7}, false, nullptr, {}, {}, 0, {"2.msg"}, "3,7/15", "asked 2:5020/1 for sections 3, 7 of 15"},
        {"beside messages and lastread", "n", {1}, false, nullptr,
         {{"1.msg", "x"}, {"5.msg", "x"}, {"6.MSG", "x"}, {"lastread", lastread5}}, {}, 0, {"7.msg"}, "1/15", ""},
        {"lastread holding 0", "n", {15}, false, nullptr, {{"2.msg", "x"}, {"lastread", lastread0}}, {}, 0, {"3.msg"}, "15/15", ""},
        {"lastread holding 1", "n", {15}, false, nullptr, {{"LASTREAD", lastread1}}, {}, 0, {"2.msg"}, "15/15", ""},
        {"lastread at 65535, taken", "n", {2}, false, nullptr, {{"65535.msg", "x"}, {"lastread", lastreadTop}}, {}, 0,
         {"2.msg"}, "2/15", ""},
        {"a damaged section asked for too", "n", {9}, false,
         [](std::string& t) { t[t.find("\r\rM") + 12] = 'a'; }, {}, {}, 0, {"2.msg"}, "5,9/15", ""},
        {"-n writes nothing", "n", {3, 7}, false, nullptr, {}, {"-n"}, 0, {}, nullptr,
         "data.bin: would ask 2:5020/1 for sections 3, 7 of 15 (the request 2:5020/1 "},
        {"nothing missing", "n", {}, false, nullptr, {}, {}, 0, {}, nullptr, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string a = area(row.name, row.run, row.lost);
        if (row.otherLost) std::remove((a + AnySectionsOf(a, "other.bin").at(2).substr(a.size())).c_str());
        if (row.damage) EditText(AnySectionsOf(a, "data.bin").at(5), row.damage);
        const std::string netmail = at(std::string("cases/") + row.name + "/netmail/");
        MakeDirs(netmail);
        for (const auto& [name, bytes] : row.there) WriteHostFile(netmail + name, bytes);
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--ask", netmail, a});
        const requesttest::ProgramRun run = RunJoin(args, at(""));
        EXPECT_EQ(run.code, row.code) << run.out << run.err;
        EXPECT_NE(run.out.find(row.said), std::string::npos) << row.said << "\n" << run.out << run.err;
        EXPECT_EQ(run.err, "");
        std::vector<std::string> expected;
        for (const auto& [name, bytes] : row.there) expected.push_back(name);
        for (const std::string& m : row.made) expected.push_back(m);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ListDir(netmail), expected) << run.out << run.err;
        for (const auto& [name, bytes] : row.there) EXPECT_EQ(ReadHostFile(netmail + name), bytes) << name;
        // The message as the robot reads it: from the requester (the
        // sections' To) to the robot (their From), the addresses turned round.
        const netmail::NetMessage section = netmail::ReadStoredMessage(ReadHostFile(sections["n"].at(1)));
        for (size_t i = 0; i < row.made.size(); ++i) {
            const std::string bytes = ReadHostFile(netmail + row.made[i]);
            const netmail::NetMessage m = netmail::ReadStoredMessage(bytes);
            EXPECT_EQ(m.problems, netmail::kProblemNone);
            EXPECT_EQ(m.fromName, section.toName);
            EXPECT_EQ(m.toName, section.fromName);
            EXPECT_EQ(m.subject, i == 0 ? "data.bin" : "other.bin");
            EXPECT_EQ(m.attributes, 0x0181);
            EXPECT_EQ(netmail::WordAt(reinterpret_cast<const unsigned char*>(bytes.data()), 168), 2);  // origin node
            EXPECT_EQ(netmail::WordAt(reinterpret_cast<const unsigned char*>(bytes.data()), 166), 1);  // destination node
            EXPECT_EQ(m.date.size(), 19u);
            const std::string own = MsgidOf(bytes);
            ASSERT_EQ(own.size(), 19u);
            EXPECT_EQ(own.substr(0, 11), "2:5020/2.3 ");
            const std::string request = i == 0 ? MsgidOf(ReadHostFile(sections[row.run].at(1))) : firstOther;
            const std::string resend = i == 0 ? std::string(row.resend) : std::string("2/4");
            const std::string wanted = i == 0 ? std::string(row.resend).substr(0, std::string(row.resend).find('/')) : "2";
            std::string list;
            for (char c : wanted) list += c == ',' ? std::string(", ") : std::string(1, c);
            const std::string plural = wanted.find(',') == std::string::npos ? "section " : "sections ";
            EXPECT_EQ(m.text, "\x01INTL 2:5020/1 2:5020/2\r\x01" "FMPT 3\r\x01MSGID: " + own + "\r\x01VORRESEND: " + resend + " " +
                                  request + "\rPlease send again " + plural + list + " of " + resend.substr(resend.find('/') + 1) +
                                  " of " + m.subject + " (the request " + request + ").\r\r--- vorlane-join 1.10\r");
            EXPECT_EQ(bytes.back(), '\0');
            EXPECT_EQ(bytes.size(), netmail::kStoredHeaderBytes + m.text.size() + 1);
        }
        // Nothing else was written anywhere: no file of the join's.
        EXPECT_EQ(ListDir(at(std::string("cases/") + row.name + "/out")), std::vector<std::string>{});
    }
}

// The resent sections given to a later run beside the originals: the file
// whole, byte for byte; alone, or disagreeing with their REPLY: named, and
// nothing written.
TEST_F(JoinResend, ResentSectionsCompleteTheirRequest)
{
    struct Row {
        const char* name;
        const char* run;
        std::vector<int> lost;
        std::vector<std::pair<int, std::string>> resent;  // a section resent, and what its REPLY names ("": itself)
        std::function<void(const std::string& area)> change;
        int code;
        std::vector<std::string> said;
        bool written;
    };
    const std::vector<Row> rows = {
        {"two lost, both resent", "n", {3, 7}, {{3, ""}, {7, ""}}, nullptr, 0, {"data.bin: 20000 bytes from 15 sections"}, true},
        {"two lost, both resent, packets", "p", {3, 7}, {{3, ""}, {7, ""}}, nullptr, 0,
         {"data.bin: 20000 bytes from 15 sections"}, true},
        {"the first and the last lost and resent", "n", {1, 15}, {{1, ""}, {15, ""}}, nullptr, 0,
         {"data.bin: 20000 bytes from 15 sections"}, true},
        {"a resend of a damaged section", "n", {}, {{5, ""}},
         [&](const std::string& a) {
             EditText(a + sections["n"].at(5).substr(at("sent/n/").size()), [](std::string& t) { t[t.find("\r\rM") + 12] = 'a'; });
         },
         0, {"data.bin: 20000 bytes from 15 sections"}, true},
        {"the original late and the resend too", "n", {}, {{3, ""}}, nullptr, 0, {"data.bin: 20000 bytes from 15 sections"}, true},
        // A REPLY to another address (the requester's own request, as the
        // robot's program may name it) leaves every section an ordinary one.
        {"every section replying to the request of the requester", "n", {}, {},
         [&](const std::string& a) {
             for (const std::string& f : ListDir(a)) {
                 EditText(a + f, [](std::string& t) {
                     const size_t msgid = t.find("\x01MSGID: ");
                     const size_t end = t.find('\r', msgid);
                     t.insert(end + 1, "\x01REPLY: 2:5020/2.3 6a1b2c3d\r");
                 });
             }
         },
         0, {"data.bin: 20000 bytes from 15 sections"}, true},
        {"the resend of other bytes than the original", "n", {}, {{3, ""}},
         [&](const std::string& a) {
             EditText(a + "resent3.msg", [](std::string& t) {
                 const size_t at = t.find("\r\rM") + 12;
                 t[at] = t[at] == '!' ? '"' : '!';
             });
         },
         1, {"data.bin: section 3: two copies differ"}, false},
        {"resent sections alone", "n", {}, {{3, ""}, {7, ""}},
         [&](const std::string& a) {
             for (const std::string& f : ListDir(a)) {
                 if (f.compare(0, 6, "resent") != 0) std::remove((a + f).c_str());
             }
         },
         1,
         {"data.bin [3/15] (", "data.bin [7/15] (",
          "): a resent section of a request not found here (REPLY " + MsgidOfSection(first, 3) +
              "); kept for a later run with the original's sections"},
         false},
        {"a REPLY whose section is not the one of the subject", "n", {3, 7}, {{3, "7"}, {7, ""}}, nullptr, 1,
         {"data.bin [3/15] (", "a resent section that disagrees with its request data.bin (MSGID " + first +
                                   "): its REPLY names section 7; ignored",
          "data.bin: section 3 of 15 missing"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string a = area(row.name, row.run, row.lost);
        for (const auto& [k, names] : row.resent) {
            const std::string reply = names.empty() ? "" : MsgidOfSection(first, std::stoi(names));
            const std::string ext = std::string(row.run) == "p" ? ".pkt" : ".msg";
            WriteHostFile(a + "resent" + std::to_string(k) + ext, Resent(ReadHostFile(sections[row.run].at(k)), reply));
        }
        if (row.change) row.change(a);
        const std::string out = at(std::string("cases/") + row.name + "/out");
        const requesttest::ProgramRun run = RunJoin({"-r", "data.bin", "-o", out, a}, at(""));
        EXPECT_EQ(run.code, row.code) << run.out << run.err;
        for (const std::string& s : row.said) EXPECT_NE((run.out + run.err).find(s), std::string::npos) << s << "\n" << run.out << run.err;
        EXPECT_EQ(ListDir(out), row.written ? std::vector<std::string>{"data.bin"} : std::vector<std::string>{});
        if (row.written) {
            EXPECT_TRUE(ReadHostFile(out + "/data.bin") == data);
        }
    }
}

// The whole round on the requester's side: two sections lost, --ask, the
// robot's answer (resent sections) beside the originals, the file whole.
TEST_F(JoinResend, AskedThenResentThenWhole)
{
    const std::string a = area("round", "n", {4, 11});
    MakeDirs(at("netmail"));
    requesttest::ProgramRun run = RunJoin({"--ask", at("netmail"), "-r", "data.bin", a}, at(""));
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const netmail::NetMessage asked = netmail::ReadStoredMessage(ReadHostFile(at("netmail/2.msg")));
    const size_t at4 = asked.text.find("\x01VORRESEND: ");
    ASSERT_NE(at4, std::string::npos);
    EXPECT_EQ(asked.text.substr(at4, asked.text.find('\r', at4) - at4), "\x01VORRESEND: 4,11/15 " + first);
    for (int k : {4, 11}) WriteHostFile(a + "9" + std::to_string(k) + ".msg", Resent(ReadHostFile(sections["n"].at(k))));
    run = RunJoin({"-o", at("cases/round/out"), a}, at(""));
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(ReadHostFile(at("cases/round/out/data.bin")) == data);
    EXPECT_TRUE(ReadHostFile(at("cases/round/out/other.bin")) == other);
}

}  // namespace
