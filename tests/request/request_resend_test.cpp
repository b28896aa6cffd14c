// A requester asks again for the sections a route lost (a VORRESEND control
// line): only those go out, their text the same bytes as the first time,
// each with a REPLY line naming the section it stands for; a file that
// changed, a request not known or not the asker's, and sections that are no
// sections of it get the file whole, and the reply says why.
#include <sys/stat.h>
#include <utime.h>

#include <map>

#include "netmail/stored_message.h"
#include "netmail/packet.h"
#include "tests/request/request_fixture.h"

using namespace requesttest;
using testsupport::ListDir;
using testsupport::MakeDirs;
using testsupport::RandomBytes;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

namespace {

struct Sent {
    netmail::NetMessage message;
    std::string msgid;
    std::string reply;  // its REPLY line's MSGID, "" for none
    std::string body;   // the text without its control lines
};

class RequestResend : public HostScratchTest {
protected:
    void SetUp() override
    {
        HostScratchTest::SetUp();
        bytes = RandomBytes(30000, 9);
        MakeHostTree(host, {{"data.bin", bytes}});
    }

    ProgramRun ask(const std::string& subject, const std::string& kludge, int serial, int fromNode = 2)
    {
        Request r;
        r.subject = subject;
        r.fromNode = fromNode;
        r.firstLine = kludge;
        char msgid[40];
        std::snprintf(msgid, sizeof msgid, "2:5020/%d.3 %08x", fromNode, serial);
        r.msgid = msgid;
        write("req.msg", StoredRequest(r));
        return RunRequest({"--host", host, "--out", out, "--lines", "10", at("req.msg")}, dir);
    }

    // Every message of the netmail directory, in the order of their numbers.
    std::vector<Sent> sent()
    {
        std::vector<Sent> all;
        for (const std::string& f : MessageFiles(out)) {
            Sent s;
            s.message = netmail::ReadStoredMessage(ReadHostFile(out + f));
            s.msgid = netmail::ReadKludges(s.message.text).msgid;
            size_t at = 0;
            const std::string& t = s.message.text;
            while (at < t.size() && t[at] == '\x01') {
                const size_t end = t.find('\r', at);
                const std::string line = t.substr(at, end - at);
                if (line.rfind("\x01REPLY: ", 0) == 0) s.reply = line.substr(8);
                at = end + 1;
            }
            s.body = t.substr(at);
            all.push_back(s);
        }
        return all;
    }

    std::string resendLine(const std::string& sections, const std::string& msgid)
    {
        return "\x01VORRESEND: " + sections + " " + msgid;
    }

    std::string bytes;
};

TEST_F(RequestResend, OnlyTheSectionsAskedWithTheirTextAndAReplyLine)
{
    ASSERT_EQ(ask("data.bin", "", 1).code, 0);
    const std::vector<Sent> first = sent();
    ASSERT_EQ(first.size(), 67u);  // 30000 bytes, 10 lines of 45 a section
    ASSERT_EQ(first[0].message.subject, "data.bin [1/67]");
    const std::string msgid = first[0].msgid;

    ProgramRun p = ask("data.bin", resendLine("3,7/67", msgid), 2);
    EXPECT_EQ(p.code, 0) << p.err;
    std::vector<Sent> now = sent();
    ASSERT_EQ(now.size(), 69u);
    for (size_t i = 0; i < 2; ++i) {
        const Sent& again = now[67 + i];
        const Sent& original = first[i == 0 ? 2 : 6];
        EXPECT_EQ(again.message.subject, original.message.subject);
        EXPECT_EQ(again.reply, original.msgid);
        EXPECT_NE(again.msgid, original.msgid);
        EXPECT_EQ(again.body, original.body);
    }

    // The scratch directory of the plug-in's run is gone.
    for (const std::string& n : ListDir(host + "PLUGINS")) EXPECT_EQ(n.find(".vorlane-resend"), std::string::npos) << n;

    // Asked twice: a person asked twice, sent twice.
    EXPECT_EQ(ask("data.bin", resendLine("5/67", msgid), 3).code, 0);
    now = sent();
    ASSERT_EQ(now.size(), 70u);
    EXPECT_EQ(now.back().reply, first[4].msgid);
    EXPECT_EQ(now.back().body, first[4].body);
}

// In packets: the sections asked, each a packet of its own with its REPLY line.
TEST_F(RequestResend, InPacketsToo)
{
    ASSERT_EQ(ask("data.bin", "", 1).code, 0);
    const std::vector<Sent> first = sent();
    const std::string inbound = at("inbound/");
    MakeDirs(inbound);
    Request r;
    r.subject = "data.bin";
    r.firstLine = resendLine("1,67/67", first[0].msgid);
    r.msgid = "2:5020/2.3 00000002";
    write("req.msg", StoredRequest(r));
    ProgramRun p = RunRequest({"--host", host, "--out", inbound, "--mode", "P", "--lines", "10", at("req.msg")}, dir);
    EXPECT_EQ(p.code, 0) << p.err;
    std::map<std::string, std::string> replyOf;  // subject: REPLY
    for (const std::string& f : ListDir(inbound)) {
        const netmail::Packet packet = netmail::ReadPacket(ReadHostFile(inbound + f));
        ASSERT_EQ(packet.messages.size(), 1u) << f;
        const std::string& t = packet.messages[0].text;
        const size_t at = t.find("\x01REPLY: ");
        ASSERT_NE(at, std::string::npos) << t;
        replyOf[packet.messages[0].subject] = t.substr(at + 8, t.find('\r', at) - at - 8);
    }
    ASSERT_EQ(replyOf.size(), 2u);
    EXPECT_EQ(replyOf["data.bin [1/67]"], first[0].msgid);
    EXPECT_EQ(replyOf["data.bin [67/67]"], first[66].msgid);
}

// What is no resend of a request of the asker's gets the file whole, to the
// one who asks, of the file his subject names; the reply says why.
TEST_F(RequestResend, ElseTheFileWholeAndWhy)
{
    ASSERT_EQ(ask("data.bin", "", 1).code, 0);
    const std::string msgid = sent()[0].msgid;
    struct Case {
        const char* what;
        std::string kludge;
        int fromNode;
        const char* why;
    };
    const Case cases[] = {
        {"an unknown MSGID", resendLine("3/67", "2:5020/1 0badf00d"), 2, "is not known here"},
        {"another requester's request", resendLine("3/67", msgid), 4, "is not known here"},
        {"sections that are none of it", resendLine("0,999/67", msgid), 2, "no section from 1 to 67 was asked"},
        {"another count", resendLine("3/15", msgid), 2, "the request has 67 sections, not 15"},
    };
    int serial = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = sent().size();
        ProgramRun p = ask("data.bin", c.kludge, ++serial, c.fromNode);
        EXPECT_EQ(p.code, 0) << p.err;
        const std::vector<Sent> now = sent();
        ASSERT_EQ(now.size(), before + 67 + 1);
        const Sent& reply = now.back();
        EXPECT_EQ(reply.message.subject, "Your file request");
        EXPECT_EQ(reply.message.toName, "Ivan Petrov");
        EXPECT_NE(reply.body.find(c.why), std::string::npos) << reply.body;
        EXPECT_NE(reply.body.find("sent whole."), std::string::npos) << reply.body;
        for (size_t i = before; i < before + 67; ++i) EXPECT_EQ(now[i].reply, "");
    }

    // The file changed since: sent whole.
    WriteHostFile(host + "PLUGINS/ENCODER/FILES/data.bin", RandomBytes(30000, 10));
    const size_t before = sent().size();
    EXPECT_EQ(ask("data.bin", resendLine("3/67", msgid), 20).code, 0);
    const std::vector<Sent> now = sent();
    ASSERT_EQ(now.size(), before + 68);
    EXPECT_NE(now.back().body.find("the file changed since 20"), std::string::npos) << now.back().body;
}

}  // namespace
