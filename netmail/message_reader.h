// The reader of stored messages (*.msg): the 190-byte header of FTS-0001
// (from 0, to 36, subject 72, date 144, then the 16-bit words: destination
// node 166, origin node 168, cost 170, origin net 172, destination net 174,
// destination zone 176, origin zone 178, destination point 180, origin point
// 182, reply-to 184, attribute 186, next reply 188), then the text up to its
// NUL.
#pragma once

#include <cstddef>
#include <string>

#include "netmail/net_message.h"

namespace netmail {

constexpr size_t kStoredHeaderBytes = 190;
constexpr size_t kAttributesAt = 186;
// Attribute bits of FTS-0001.
enum : uint16_t { kAttrPrivate = 0x0001, kAttrReceived = 0x0004, kAttrSent = 0x0008, kAttrLocal = 0x0100 };

// The message in the bytes; its `problems` tell what is missing. A message
// with problems still has what the bytes hold of its fields.
NetMessage ReadStoredMessage(const unsigned char* bytes, size_t size);
inline NetMessage ReadStoredMessage(const std::string& bytes)
{
    return ReadStoredMessage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace netmail
