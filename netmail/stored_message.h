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
