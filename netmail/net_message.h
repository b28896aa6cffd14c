// One netmail message as a stored message (*.msg) or a packet (*.pkt) holds
// it, read back from its bytes: the header's names, subject, date, the two
// addresses of the header, the attribute word and the text; and the 4D
// addresses that the INTL, FMPT and TOPT lines of the text make of them.
// The readers take any bytes (a file cut short, a field without its NUL,
// nothing at all) and never read outside them; what they found wrong is
// told in `problems`, and the caller decides what it takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace netmail {

struct Address4D {
    uint16_t zone = 0;
    uint16_t net = 0;
    uint16_t node = 0;
    uint16_t point = 0;
};

bool operator==(const Address4D& a, const Address4D& b);

// "zone:net/node", and ".point" when the point is not 0.
std::string AddressText(const Address4D& address);
// Reads "zone:net/node[.point]" (each part 0 to 65535, the zone and the point
// optional, the text ended by a blank, a CR or its end). False for anything
// else; `address` is then left as it was.
bool ParseAddress(const std::string& text, Address4D& address);

// The 16-bit word at `at`, low byte first, as the headers hold their numbers.
inline uint16_t WordAt(const unsigned char* bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// What a reader found wrong with a message: a set of these bits.
enum : uint32_t {
    kProblemNone = 0,
    kProblemEmpty = 1u << 0,        // no bytes at all
    kProblemHeaderCut = 1u << 1,    // the bytes end inside the header
    kProblemFieldUnended = 1u << 2, // a name, the subject or the date without its NUL
    kProblemTextUnended = 1u << 3,  // the text not ended by a NUL (cut short, or still being written)
    kProblemNotPacket = 1u << 4,    // a packet header that is not one of Type 2
};

// "the file is empty", "it ends inside the header", ...: the first problem in words.
std::string ProblemWords(uint32_t problems);

struct NetMessage {
    std::string fromName;  // each cut at its NUL, or at the field's end without one
    std::string toName;
    std::string subject;
    std::string date;
    // The header's addresses. A stored message has net and node, and the
    // zones and points of its optional fields (0 where the writer left them
    // out); a packed message has net and node, its packet the zones and
    // points.
    Address4D headerFrom;
    Address4D headerTo;
    uint16_t attributes = 0;
    std::string text;         // up to its NUL, lines ended by CR
    size_t textAt = 0;        // offset of the text in the bytes read
    uint32_t problems = kProblemNone;
};

// The control lines of a text (those that begin with 0x01) that give the
// addresses: INTL's two addresses, FMPT's and TOPT's points, and MSGID's
// address text and serial.
struct Kludges {
    bool hasIntl = false;
    Address4D intlTo;
    Address4D intlFrom;
    bool hasFmpt = false;
    uint16_t fmpt = 0;
    bool hasTopt = false;
    uint16_t topt = 0;
    std::string msgid;  // the whole MSGID value, "" when none
};

Kludges ReadKludges(const std::string& text);

// The sender's and the addressee's 4D addresses: INTL over the header's
// zone, net and node, FMPT and TOPT over its points. A zone that nothing
// gives is `defaultZone`.
Address4D FromAddress(const NetMessage& message, const Kludges& kludges, uint16_t defaultZone);
Address4D ToAddress(const NetMessage& message, const Kludges& kludges, uint16_t defaultZone);

}  // namespace netmail
