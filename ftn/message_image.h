// The bytes of a stored message and of a packet, built in memory: the header,
// the control lines, the section's lines and the end of the text, exactly as
// they go into the file.
#pragma once

#include <cstddef>
#include <vector>

#include "common/text255.h"
#include "ftn/ftn_address.h"
#include "ftn/ftn_module.h"

namespace ftn {

// Where the MSGID serial stands in the bytes of a message start: its offset
// and how many of its eight characters the MSGID line holds (fewer only when
// the sender's address text is so long that the line is cut at 255).
struct MessageStart {
    size_t serialAt = 0;
    int serialCount = 0;
};

// The 190-byte header of a stored message (dated by the clock now), then the
// control lines with the serial.
MessageStart StoredMessageStart(const FtnAddress& from, const FtnAddress& to, const common::Text255& toName, const common::Text255& fromName, const common::Text255& subject,
                                const common::Text255& senderAddressText, const common::Text255& serial,
                                std::vector<char>& out);

// The packet header, the packed message header, the date, names and subject
// of a packet (dated by the module's date fields), then the control lines.
MessageStart PacketStart(const FtnAddress& from, const FtnAddress& to, const FtnModule& module,
                         const common::Text255& password, const common::Text255& toName, const common::Text255& fromName,
                         const common::Text255& subject, const common::Text255& senderAddressText, const common::Text255& serial,
                         std::vector<char>& out);

// Exactly width bytes: the text with NUL bytes as blanks, one NUL, then
// blanks; a text of width or more characters gives its first width, no NUL.
void AppendFixedField(std::vector<char>& out, const common::Text255& text, uint8_t width);
// The text with NUL bytes as blanks and its NUL, also behind 255 characters.
void AppendNulField(std::vector<char>& out, const common::Text255& text);

// One line of message text: NUL bytes as blanks, then one CR.
void AppendTextLine(std::vector<char>& out, const char* text, size_t count);

// The control lines: PID, INTL, FMPT and TOPT for points, MSGID.
MessageStart AppendControlLines(std::vector<char>& out, const FtnAddress& origin, const FtnAddress& destination,
                                const common::Text255& senderAddressText, const common::Text255& serial);

// The REPLY control line naming the MSGID a message answers.
void AppendReplyLine(std::vector<char>& out, const common::Text255& msgid);

// An empty line, the tear line and the origin line.
void AppendBodyEnd(std::vector<char>& out, const common::Text255& originText, const common::Text255& senderAddressText);

// The body's end and the bytes that end the file: CR NUL for a stored
// message, three NULs for a packet.
void AppendMessageEnd(std::vector<char>& out, bool packet, const common::Text255& originText,
                      const common::Text255& senderAddressText);

}  // namespace ftn
