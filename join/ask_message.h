// The resend request: a stored message (*.msg) from the requester to the
// robot whose subject is the request's name and whose text asks for the
// sections that did not arrive, in the control line
//
//   ^AVORRESEND: 3,7/15 2:5020/1 f6d34009
//
// (the sections wanted, ascending, without blanks or ranges; the count of
// the request's sections; the MSGID of its section 1) and in a line a
// person reads. A robot that does not know the control line takes the
// subject as an ordinary request and sends the file whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netmail/net_message.h"

namespace join {

// Attributes of the message: Private, KillSent and Local, as the sections have.
constexpr uint16_t kAskAttributes = netmail::kAttrPrivate | netmail::kAttrKillSent | netmail::kAttrLocal;

struct AskMessage {
    std::string fromName;  // the requester: the sections' To name
    std::string toName;    // the robot: the sections' From name
    netmail::Address from;
    netmail::Address to;
    std::string subject;   // the request's name
    std::string date;      // "DD Mon YY  HH:MM:SS"
    uint32_t serial = 0;   // of its own MSGID, with the requester's address
    std::vector<uint32_t> sections;  // wanted, ascending; none: the file whole, without a VORRESEND line
    uint32_t count = 0;    // M
    std::string request;   // the MSGID of section 1: "ADDRESS SERIAL"
};

// "section 3 of 15", "sections 3, 7 of 15": the sections wanted, ascending,
// of the request's count.
std::string SectionsOfText(const std::vector<uint32_t>& sections, uint32_t count);

// The whole stored message: the 190-byte header, then the text (INTL, FMPT
// and TOPT as a message from the requester has them, MSGID, VORRESEND, the
// line for a person, an empty line, the tear line), ended by a NUL. A name
// or subject longer than its field holds is cut there.
std::string AskMessageBytes(const AskMessage& m);

// The date of a stored message's header for the local time `when`.
std::string MessageDate(long long when);

}  // namespace join
