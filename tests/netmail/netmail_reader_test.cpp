// The readers of stored messages and packets: the fields and the 4D
// addresses of a request as a tosser writes it, the packets our own writer
// makes, and what they say of bytes that are no whole message.
#include "netmail/stored_message.h"
#include "netmail/packet.h"
#include "tests/ftn/ftn_fixture.h"
#include "tests/request/request_fixture.h"

using namespace netmail;

namespace {

TEST(NetmailReader, StoredRequestWithItsAddresses)
{
    requesttest::Request r;
    // The point must come back out of the control lines: the destination below is expected as
    // 2:5020/1.5.
    r.toPoint = 5;
    NetMessage m = ReadStoredMessage(requesttest::StoredRequest(r));
    EXPECT_EQ(m.problems, kProblemNone);
    EXPECT_EQ(m.fromName, "Ivan Petrov");
    EXPECT_EQ(m.toName, "File Robot");
    EXPECT_EQ(m.subject, "data.bin");
    EXPECT_EQ(m.date, "02 Jan 27  12:00:00");
    EXPECT_EQ(m.attributes, 0x0001);
    const Kludges k = ReadKludges(m.text);
    EXPECT_EQ(k.msgid, "2:5020/2.3 0badcafe");
    // The last argument is a zone to fall back on. It is 9 here, unlike the message's own zone 2,
    // so a result starting with 2 shows that the control lines win.
    EXPECT_EQ(AddressText(FromAddress(m, k, 9)), "2:5020/2.3");
    EXPECT_EQ(AddressText(ToAddress(m, k, 9)), "2:5020/1.5");

    // Without control lines the header's net and node, the zone given.
    m.text = "just text\r";
    // The point .3 goes away together with the control lines, and the zone is now the given 9.
    EXPECT_EQ(AddressText(FromAddress(m, ReadKludges(m.text), 9)), "9:5020/2");
}

TEST(NetmailReader, BytesThatAreNoWholeMessage)
{
    // Each case damages this one message in a single way. The header takes 190 bytes, so 189 cut
    // it and exactly 190 leave a text without even its NUL. The replacements keep the length, so
    // later offsets hold.
    const std::string whole = requesttest::StoredRequest(requesttest::Request());
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t problems;
    } cases[] = {
        {"nothing", "", kProblemEmpty},
        {"the header cut", whole.substr(0, 189), kProblemHeaderCut},
        {"the text cut", whole.substr(0, whole.size() - 1), kProblemTextUnended},
        {"the header only", whole.substr(0, 190), kProblemTextUnended},
        {"a subject of 72 bytes", std::string(whole).replace(72, 72, std::string(72, 's')), kProblemFieldUnended},
        {"a date without NUL", std::string(whole).replace(144, 20, std::string(20, '1')), kProblemFieldUnended},
    };
    for (const Case& c : cases) {
        NetMessage m = ReadStoredMessage(c.bytes);
        // Compared for equality, so a second problem reported beside the expected one fails too.
        EXPECT_EQ(m.problems, c.problems) << c.what;
        EXPECT_FALSE(ProblemWords(m.problems).empty()) << c.what;
    }
    // A subject without NUL is still delivered, and ends at its 72 bytes instead of running on
    // into the date.
    EXPECT_EQ(ReadStoredMessage(std::string(whole).replace(72, 72, std::string(72, 's'))).subject,
              std::string(72, 's'));
}

TEST(NetmailReader, AddressTexts)
{
    struct Case {
        const char* text;
        bool ok;
        const char* back;
    } cases[] = {
        {"2:5020/1", true, "2:5020/1"},     {"2:5020/1.3", true, "2:5020/1.3"},
        {"5020/1", true, "0:5020/1"},       {"2:5020/1@fidonet", true, "2:5020/1"},
        {"2:5020/1 abc", true, "2:5020/1"}, {"2:5020", false, ""},
        {"2:65536/1", false, ""},           {"2:5020/1x", false, ""},
        {"", false, ""},                    {"2:5020/1.", false, ""},
    };
    for (const Case& c : cases) {
        Address a;
        EXPECT_EQ(ParseAddressStrict(c.text, a), c.ok) << c.text;
        // The address is looked at only after a success; a missing zone reads back as 0.
        if (c.ok) {
            EXPECT_EQ(AddressText(a), c.back) << c.text;
        }
    }
}

class PacketReader : public ftntest::FtnTest {};

TEST_F(PacketReader, ReadsThePacketsOfOurWriter)
{
    write("section.txt", "line one\r\nline two\r\n");
    ASSERT_TRUE(SendSectionAsPacket(writers, "2:5020/1.4", "2:5020/1.4", "3:50/2.3", "data.bin [1/1]", "Ivan Petrov",
                                    "Robot", "secret", sectionPath(), dosAt(""), "Test origin"));
    std::vector<std::string> names = testsupport::ListDir(dir);
    std::string packet;
    // The packet is named after its serial, so it is found by its extension; section.txt lies in
    // the same directory.
    for (const std::string& n : names) {
        if (n.size() > 4 && n.substr(n.size() - 4) == ".pkt") packet = read(n);
    }
    ASSERT_FALSE(packet.empty());
    Packet p = ReadPacket(packet);
    EXPECT_EQ(p.problems, kProblemNone);
    EXPECT_EQ(AddressText(p.from), "2:5020/1.4");
    EXPECT_EQ(AddressText(p.to), "3:50/2.3");
    // The field is 8 bytes wide and the reader keeps its padding: six letters and two blanks.
    EXPECT_EQ(p.password, "secret  ");
    ASSERT_EQ(p.messages.size(), 1u);
    const NetMessage& m = p.messages[0];
    EXPECT_EQ(m.subject, "data.bin [1/1]");
    EXPECT_EQ(m.toName, "Ivan Petrov");
    EXPECT_EQ(m.fromName, "Robot");
    // The section's CR LF line ends have become single CRs.
    EXPECT_NE(m.text.find("line one\rline two\r"), std::string::npos);
    const Kludges k = ReadKludges(m.text);
    // With 0 as the fallback, zones 2 and 3 can only come from the control lines.
    EXPECT_EQ(AddressText(FromAddress(m, k, 0)), "2:5020/1.4");
    EXPECT_EQ(AddressText(ToAddress(m, k, 0)), "3:50/2.3");

    // Cut anywhere, it is never read beyond its bytes, and said to be cut.
    for (size_t cut = 0; cut < packet.size(); ++cut) {
        Packet part = ReadPacket(packet.substr(0, cut));
        EXPECT_NE(part.problems, kProblemNone) << cut;
    }
}

}  // namespace
