// The readers of stored messages and packets, and of their control lines,
// over arbitrary bytes.
//
// Checked: nothing is read outside the bytes (the sanitizers); a stored
// message without problems has its header, its text up to the first NUL
// behind it, and fields that are the header's bytes up to their NUL; each
// field is at most its size and holds no NUL; a packet's messages hold no
// NUL in their fields or text, and a packet said to be whole ends in a
// message type that is not 2. And a stored message built from the input's
// parts (names, subject, text) reads back as those parts.
#include <cstdint>
#include <string>

#include "netmail/stored_message.h"
#include "netmail/packet.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckFields(const netmail::NetMessage& m, const std::string& what)
{
    FUZZ_CHECK(m.fromName.size() <= 36 && m.toName.size() <= 36, what + ": a name beyond its field");
    FUZZ_CHECK(m.subject.size() <= 72 && m.date.size() <= 20, what + ": the subject or date beyond its field");
    for (const std::string* s : {&m.fromName, &m.toName, &m.subject, &m.date, &m.text}) {
        FUZZ_CHECK(s->find('\0') == std::string::npos, what + ": a NUL inside a field: " + fuzz::Escaped(*s));
    }
    // The addresses the control lines give are always made.
    const netmail::Kludges k = netmail::ReadKludges(m.text);
    netmail::Address a = netmail::FromAddress(m, k, 2);
    netmail::Address back;
    FUZZ_CHECK(netmail::ParseAddressStrict(netmail::AddressText(a), back) && back == a,
               what + ": the sender's address does not read back: " + netmail::AddressText(a));
}

std::string Cut(const std::string& s, size_t n) { return s.substr(0, s.size() < n ? s.size() : n); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const netmail::NetMessage m = netmail::ReadStoredMessage(data, size);
    CheckFields(m, "stored message");
    if (m.problems == netmail::kProblemNone) {
        FUZZ_CHECK(size > netmail::kStoredHeaderBytes + m.text.size(), "a whole message beyond its bytes");
        FUZZ_CHECK(data[netmail::kStoredHeaderBytes + m.text.size()] == 0, "a whole message's text not ended by NUL");
        FUZZ_CHECK(bytes.compare(0, m.fromName.size(), m.fromName) == 0, "the sender is not the header's");
        FUZZ_CHECK(bytes.compare(72, m.subject.size(), m.subject) == 0, "the subject is not the header's");
    }

    const netmail::Packet p = netmail::ReadPacket(data, size, 64);
    FUZZ_CHECK(p.messages.size() <= 64, "more messages than asked for");
    for (const netmail::NetMessage& pm : p.messages) CheckFields(pm, "packed message");
    if (p.problems == netmail::kProblemNone && p.messages.size() < 64) {
        size_t at = netmail::kPacketHeaderBytes;
        for (const netmail::NetMessage& pm : p.messages) {
            (void)pm;
            FUZZ_CHECK(at + 14 <= size, "a whole packet's message beyond its bytes");
            at += 14;
            for (int field = 0; field < 5; ++field) {
                while (at < size && data[at] != 0) ++at;
                ++at;
            }
        }
        FUZZ_CHECK(at + 2 <= size && (data[at] | (data[at + 1] << 8)) != 2,
                   "a whole packet not ended by a type other than 2");
    }

    // Parts of the input as a tosser writes them: they read back.
    const size_t quarter = size / 4;
    std::string parts[4] = {bytes.substr(0, quarter), bytes.substr(quarter, quarter),
                            bytes.substr(2 * quarter, quarter), bytes.substr(3 * quarter)};
    for (std::string& part : parts) part = part.substr(0, part.find('\0'));
    std::string from = Cut(parts[0], 35), to = Cut(parts[1], 35), subject = Cut(parts[2], 71);
    std::string built = from;
    built.resize(36, '\0');
    built += to;
    built.resize(72, '\0');
    built += subject;
    built.resize(190, '\0');
    built += parts[3];
    built += '\0';
    const netmail::NetMessage back = netmail::ReadStoredMessage(built);
    FUZZ_CHECK(back.problems == netmail::kProblemNone, "a built message has problems");
    FUZZ_CHECK(back.fromName == from && back.toName == to && back.subject == subject && back.text == parts[3],
               "a built message does not read back: " + fuzz::Escaped(built));
    return 0;
}
