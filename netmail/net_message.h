// What a stored message (*.msg) and a packed message of a packet (*.pkt)
// share: the text of the message, written and read.
//
// Written: the control lines (PID, INTL, FMPT, TOPT, MSGID, REPLY), the lines
// of the text ended by a CR, the tear and origin lines, and the bytes that
// end a message.
//
// Read: one message back from its bytes: the header's names, subject, date,
// the two addresses of the header, the attribute word and the text; and the
// 4D addresses that the INTL, FMPT and TOPT lines of the text make of them.
// The readers take any bytes (a file cut short, a field without its NUL,
// nothing at all) and never read outside them; what they found wrong is
// told in `problems`, and the caller decides what it takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text255.h"
#include "netmail/address.h"
#include "netmail/header_layout.h"

namespace netmail {

// Attribute bits of FTS-0001, of a stored message and a packed one alike.
enum : uint16_t {
    kAttrPrivate = 0x0001,
    kAttrReceived = 0x0004,
    kAttrSent = 0x0008,
    kAttrKillSent = 0x0080,
    kAttrLocal = 0x0100,
};

// Where the MSGID serial stands in the bytes of a message start: its offset
// and how many of its eight characters the MSGID line holds (fewer only when
// the sender's address text is so long that the line is cut at 255).
struct MessageStart {
    size_t serialAt = 0;
    int serialCount = 0;
};

// One line of message text: NUL bytes as blanks, then one CR.
void AppendTextLine(std::vector<char>& out, const char* text, size_t count);

// The control lines: PID, INTL, FMPT and TOPT for points, MSGID.
MessageStart AppendControlLines(std::vector<char>& out, const Address& origin, const Address& destination,
                                const common::Text255& senderAddressText, const common::Text255& serial);

// The REPLY control line naming the MSGID a message answers.
void AppendReplyLine(std::vector<char>& out, const common::Text255& msgid);

// An empty line, the tear line and the origin line.
void AppendBodyEnd(std::vector<char>& out, const common::Text255& originText, const common::Text255& senderAddressText);

// The body's end and the bytes that end the message: CR NUL for a stored
// message, three NULs for a packet (its message's NUL and the type 0 that
// ends the packet).
void AppendMessageEnd(std::vector<char>& out, bool packet, const common::Text255& originText,
                      const common::Text255& senderAddressText);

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
    Address headerFrom;
    Address headerTo;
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
    Address intlTo;
    Address intlFrom;
    bool hasFmpt = false;
    uint16_t fmpt = 0;
    bool hasTopt = false;
    uint16_t topt = 0;
    std::string msgid;  // the whole MSGID value, "" when none
};

Kludges ReadKludges(const std::string& text);

// A MSGID's value "ADDRESS SERIAL" (a REPLY names a MSGID so): the address
// text, a blank, and the serial as eight hexadecimal digits.
//
// ReadMsgidSerial: the eight digits (of either case) alone. SplitMsgid: the
// address before the last blank (not empty) and the serial behind it. False
// for anything else; the outputs are then left as they were.
bool ReadMsgidSerial(const std::string& text, uint32_t& serial);
bool SplitMsgid(const std::string& value, std::string& address, uint32_t& serial);
// The serial as eight lower-case hexadecimal digits, and "ADDRESS SERIAL".
std::string MsgidSerialText(uint32_t serial);
std::string MsgidText(const std::string& address, uint32_t serial);

// The sender's and the addressee's 4D addresses: INTL over the header's
// zone, net and node, FMPT and TOPT over its points. A zone that nothing
// gives is `defaultZone`.
Address FromAddress(const NetMessage& message, const Kludges& kludges, uint16_t defaultZone);
Address ToAddress(const NetMessage& message, const Kludges& kludges, uint16_t defaultZone);

}  // namespace netmail
