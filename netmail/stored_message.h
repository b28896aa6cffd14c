// The stored message (*.msg): the 190-byte header of FTS-0001 (its layout in
// netmail/header_layout.h), then the text up to its NUL. Its writer builds
// the bytes of a message's start in memory, exactly as they go into the
// file; its reader takes them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text255.h"
#include "netmail/address.h"
#include "netmail/header_layout.h"
#include "netmail/net_message.h"
#include "platform/platform.h"

namespace netmail {

constexpr size_t kStoredHeaderBytes = stored_header::kBytes;
constexpr size_t kAttributesAt = stored_header::kAttributes.at;

// The numbers of the messages of a *.msg area (N.msg). 0 and 1 are never
// given: 1.msg is the highwater mark of the area (tossers never send it on,
// some write over it) and 0 is no message number. The numbers run from 2 to
// 65535 and then from 2 again. The area's lastread holds in its first two
// bytes, low byte first, the number to go on from.
inline constexpr uint16_t kFirstMessageNumber = 2;
inline constexpr long kMessageNumbers = 65536 - kFirstMessageNumber;
inline constexpr const char* kLastreadName = "lastread";

// The number itself, 2 for 0 and 1.
inline uint16_t MessageNumberFrom(uint16_t number) { return number < kFirstMessageNumber ? kFirstMessageNumber : number; }
// The number after it, 2 after 65535.
inline uint16_t MessageNumberAfter(uint16_t number) { return MessageNumberFrom(static_cast<uint16_t>(number + 1)); }

// "no free message number in DIR: all 65534 from 2 to 65535 are taken", DIR
// as the caller names the directory.
std::string NoFreeMessageNumber(const std::string& dir);

// Writing.

// The header of a stored message dated `when` (private, kill/sent and
// local), then the control lines with the serial.
MessageStart StoredMessageStart(const Address& from, const Address& to, const dos::DateTime& when,
                                const common::Text255& toName, const common::Text255& fromName,
                                const common::Text255& subject, const common::Text255& senderAddressText,
                                const common::Text255& serial, std::vector<char>& out);

// Exactly width bytes: the text with NUL bytes as blanks, one NUL, then
// blanks; a text of width or more characters gives its first width, no NUL.
void AppendFixedField(std::vector<char>& out, const common::Text255& text, uint8_t width);

// Reading.

// The message in the bytes; its `problems` tell what is missing. A message
// with problems still has what the bytes hold of its fields.
NetMessage ReadStoredMessage(const unsigned char* bytes, size_t size);
inline NetMessage ReadStoredMessage(const std::string& bytes)
{
    return ReadStoredMessage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace netmail
