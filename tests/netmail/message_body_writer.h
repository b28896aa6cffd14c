// The tests' own writer of a message's text into an open file: fields,
// lines ended by a single CR, and the whole body, as the stage builds them.
#pragma once

#include "platform/byte_file.h"
#include "common/text255.h"
#include "netmail/address.h"

namespace netmail {

// Exactly width bytes: the text with NUL bytes as blanks, one NUL, then
// blanks; a text of width or more characters gives its first width and no NUL.
void WriteFixedField(dos::ByteFile& out, const common::Text255& text, uint8_t width);
// The text with NUL bytes as blanks and one NUL (also behind 255 characters).
void WriteNulField(dos::ByteFile& out, const common::Text255& text);
// The text with NUL bytes as blanks and one CR (also behind 255 characters).
void WriteTextLine(dos::ByteFile& out, const common::Text255& text);

// Writes the control lines (PID, INTL, FMPT and TOPT when there is a point,
// MSGID), every line of the section's temporary file, an empty line, the tear
// line and the origin line. False when the temporary file cannot be opened
// (the control lines are then written) or cannot be read to its end.
bool WriteMessageBody(dos::ByteFile& out, const Address& origin, const Address& destination,
                      const common::Text255& senderAddressText, const common::Text255& serial,
                      const common::Text255& textPath, const common::Text255& originText);

}  // namespace netmail
