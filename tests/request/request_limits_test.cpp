// The limits a sysop sets, with the real plug-in: the names and bytes one
// requester address is served in 24 hours, the largest file; an empty file
// told in the reply; the record of every name (--log) and what was sent to
// whom (--served).
#include "netmail/stored_message.h"
#include "tests/request/request_fixture.h"

using namespace requesttest;
using testsupport::MakeDirs;
using testsupport::RandomBytes;
using testsupport::ReadHostFile;

namespace {

class RequestLimits : public HostScratchTest {
protected:
    void SetUp() override
    {
        HostScratchTest::SetUp();
        MakeHostTree(host, {{"a.bin", RandomBytes(1000, 1)}, {"big.bin", RandomBytes(3000, 2)}, {"empty.bin", ""}});
    }

    ProgramRun ask(const std::string& subject, int serial, int fromNode, std::vector<std::string> options = {})
    {
        Request r;
        r.subject = subject;
        r.fromNode = fromNode;
        char msgid[40];
        std::snprintf(msgid, sizeof msgid, "2:5020/%d.3 %08x", fromNode, serial);
        r.msgid = msgid;
        write("req.msg", StoredRequest(r));
        std::vector<std::string> args = {"--host", host, "--out", out, "--log", at("robot.log")};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(at("req.msg"));
        return RunRequest(args, dir);
    }

    // The messages of the netmail directory: the subjects of the sections
    // of `name`, and the texts of the replies, in their order.
    size_t sectionsOf(const std::string& name)
    {
        size_t n = 0;
        for (const std::string& f : MessageFiles(out))
            n += netmail::ReadStoredMessage(ReadHostFile(out + f)).subject.rfind(name + " [", 0) == 0;
        return n;
    }
    std::vector<std::string> replies()
    {
        std::vector<std::string> texts;
        for (const std::string& f : MessageFiles(out)) {
            const netmail::NetMessage m = netmail::ReadStoredMessage(ReadHostFile(out + f));
            if (m.subject == "Your file request") texts.push_back(m.text);
        }
        return texts;
    }

};

TEST_F(RequestLimits, ADayOfOneRequesterEndsAtItsLimitsAndAnotherIsServed)
{
    // The largest file and an empty one, in one request.
    ProgramRun p = ask("a.bin big.bin empty.bin nothere", 1, 2, {"--max-size", "2500"});
    EXPECT_EQ(p.code, 0) << p.err;
    EXPECT_EQ(sectionsOf("a.bin"), 1u);
    EXPECT_EQ(sectionsOf("big.bin"), 0u);
    ASSERT_EQ(replies().size(), 1u);
    const std::string reply = replies()[0];
    EXPECT_NE(reply.find("\"big.bin\": not sent: larger than the limit of 2500 bytes for one file."), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("\"empty.bin\": the file is empty (0 bytes): there is nothing to send."), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("\"nothere\": not found here."), std::string::npos) << reply;

    // 25 requests from one address: 20 names a day (the 2 above among
    // them), then the reply names the limit and when it frees; another
    // address is served meanwhile.
    for (int i = 2; i <= 25; ++i) EXPECT_EQ(ask("a.bin", i, 2).code, 0);
    EXPECT_EQ(sectionsOf("a.bin"), 19u);  // with empty.bin, 20 names
    const std::vector<std::string> texts = replies();
    ASSERT_EQ(texts.size(), 1u + 6u);
    EXPECT_NE(texts.back().find("\"a.bin\": not sent: over the limit of 20 names a day for 2:5020/2.3; try again "
                                "after 20"),
              std::string::npos)
        << texts.back();
    EXPECT_EQ(ask("a.bin", 26, 4).code, 0);
    EXPECT_EQ(sectionsOf("a.bin"), 20u);

    // The bytes of a day: 1000 bytes a file, 2500 a day.
    EXPECT_EQ(ask("a.bin", 27, 4, {"--day-bytes", "2500"}).code, 0);
    EXPECT_EQ(ask("a.bin", 28, 4, {"--day-bytes", "2500"}).code, 0);
    EXPECT_EQ(sectionsOf("a.bin"), 21u);
    EXPECT_NE(replies().back().find("over the limit of 2500 bytes a day for 2:5020/4.3; try again after"),
              std::string::npos)
        << replies().back();

    // The record: a line for each name.
    const std::string log = ReadHostFile(at("robot.log"));
    EXPECT_NE(log.find(" Ivan Petrov 2:5020/2.3 \"a.bin\": sent, 1 sections, 1000 bytes, folder ENCODER\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"big.bin\": not sent: larger than the limit"), std::string::npos) << log;
    EXPECT_NE(log.find("\"empty.bin\": empty (0 bytes), nothing sent"), std::string::npos) << log;
    EXPECT_NE(log.find("\"nothere\": not found"), std::string::npos) << log;
    EXPECT_NE(log.find("2:5020/4.3 \"a.bin\": not sent: over the limit of 2500 bytes"), std::string::npos) << log;
    // The same request again: its line says so.
    ask("a.bin", 28, 4);
    EXPECT_NE(ReadHostFile(at("robot.log")).find("2:5020/4.3 \"a.bin\": answered before"), std::string::npos);

    // What was sent to whom, the newest first.
    p = RunRequest({"--served", "--host", host}, dir);
    EXPECT_EQ(p.code, 0) << p.err;
    const std::vector<std::string> lines = testsupport::SplitText(p.out, "\n");
    ASSERT_EQ(lines.size(), 2u) << p.out;
    EXPECT_NE(lines[0].find("  2:5020/4.3  Ivan Petrov: 2 names, 2000 bytes"), std::string::npos) << p.out;
    EXPECT_NE(lines[1].find("  2:5020/2.3  Ivan Petrov: 20 names, 19000 bytes"), std::string::npos) << p.out;
}

// Wildcards match the names the lists offer, each match served as if asked;
// FILES gets the list of them, in netmails of at most 16 KiB of text.
TEST_F(RequestLimits, PatternsServeTheMatchesAndFilesListsThem)
{
    ProgramRun p = ask("?.BIN *.zip", 1, 2);
    EXPECT_EQ(p.code, 0) << p.err;
    EXPECT_EQ(sectionsOf("a.bin"), 1u);
    ASSERT_EQ(replies().size(), 1u);
    EXPECT_NE(replies()[0].find("\"*.zip\": no name offered here matches."), std::string::npos) << replies()[0];
    EXPECT_NE(replies()[0].find("Ask for FILES to get the list of the files offered here."), std::string::npos);

    // In list order, within the names of one request; a name asked beside
    // its pattern once.
    p = ask("big.bin *.bin", 2, 2, {"--max-names", "2"});
    EXPECT_EQ(p.code, 0) << p.err;
    EXPECT_EQ(sectionsOf("big.bin"), 1u);
    EXPECT_EQ(sectionsOf("a.bin"), 2u);
    ASSERT_EQ(replies().size(), 2u);
    EXPECT_NE(replies()[1].find("\"*.bin\": 2 names match, 1 sent; 1 beyond the 2 names one request is served"),
              std::string::npos)
        << replies()[1];

    p = ask("files", 3, 2);
    EXPECT_EQ(p.code, 0) << p.err;
    ASSERT_EQ(replies().size(), 3u);
    const std::string list = replies()[2];
    EXPECT_NE(list.find("  a.bin                 1000 bytes\r"), std::string::npos) << list;
    EXPECT_NE(list.find("  big.bin               3000 bytes\r"), std::string::npos) << list;
    EXPECT_NE(list.find("  empty.bin             0 bytes\r"), std::string::npos) << list;
    EXPECT_LT(list.find("a.bin"), list.find("big.bin"));

    // A list of 800 names: two netmails, none over 16 KiB of text.
    std::string lst;
    for (int i = 0; i < 800; ++i) lst += "name-of-a-file-" + std::to_string(i) + ".zip a.bin\r\n";
    testsupport::WriteHostFile(host + "PLUGINS/ENCODER/files.lst", lst);
    p = ask("FILES", 4, 2);
    EXPECT_EQ(p.code, 0) << p.err;
    const std::vector<std::string> texts = replies();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_NE(texts[3].find("800 names"), std::string::npos);
    EXPECT_NE(texts[4].find("name-of-a-file-799.zip"), std::string::npos);
    for (size_t i = 3; i < 5; ++i) EXPECT_LE(texts[i].size(), 16u * 1024 + 400);

    // FILES counts as a name: asked without end, it ends at the limit.
    EXPECT_EQ(ask("FILES", 6, 2, {"--day-names", "4"}).code, 0);  // 4 names so far
    EXPECT_EQ(replies().size(), 6u);
    EXPECT_NE(replies().back().find("\"FILES\": not sent: over the limit of 4 names a day"), std::string::npos)
        << replies().back();

    // A list that has FILES as a name: its entry wins.
    testsupport::WriteHostFile(host + "PLUGINS/ENCODER/files.lst", "FILES a.bin\r\n");
    EXPECT_EQ(ask("FILES", 5, 2).code, 0);
    EXPECT_EQ(sectionsOf("FILES"), 1u);
}

}  // namespace
