// The packet (*.pkt): Type 2 with the Type 2+ fields. The 58-byte packet
// header, then packed messages: the 14-byte header, date, to, from and
// subject, each ended by NUL, and the text up to its NUL; a message type of
// 0 ends the packet (the layouts in netmail/header_layout.h). Its writer
// builds the start of a packet of one message in memory, exactly as it goes
// into the file; its reader takes packets of any number of messages back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/text255.h"
#include "netmail/address.h"
#include "netmail/header_layout.h"
#include "netmail/net_message.h"
#include "platform/platform.h"

namespace netmail {

constexpr size_t kPacketHeaderBytes = packet_header::kBytes;

// Writing.

// The packet header, the packed message header, the date, names and subject
// of a packet of one message, all dated `when`, then the control lines with
// the serial. A point sends as one: the net -1 and its net in the auxiliary
// net.
MessageStart PacketStart(const Address& from, const Address& to, const dos::DateTime& when,
                         const common::Text255& password, const common::Text255& toName,
                         const common::Text255& fromName, const common::Text255& subject,
                         const common::Text255& senderAddressText, const common::Text255& serial,
                         std::vector<char>& out);

// The text with NUL bytes as blanks and its NUL, also behind 255 characters.
void AppendNulField(std::vector<char>& out, const common::Text255& text);

// Reading.

struct Packet {
    Address from;
    Address to;
    std::string password;  // the 8 bytes, up to a NUL
    std::vector<NetMessage> messages;
    // Of the packet itself: kProblemNotPacket, kProblemHeaderCut, or
    // kProblemTextUnended when the bytes end before the type 0 that ends it
    // (the last message read then holds the problem too).
    uint32_t problems = kProblemNone;
};

// At most `maxMessages` messages are read (the rest is left out).
Packet ReadPacket(const unsigned char* bytes, size_t size, size_t maxMessages = 100000);
inline Packet ReadPacket(const std::string& bytes, size_t maxMessages = 100000)
{
    return ReadPacket(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), maxMessages);
}

// One packed message at `at` of a packet's bytes, its packet's header read
// into `packet` (ReadPacket with maxMessages 0 reads only the header), so
// that a large packet can be read a message at a time. Message: `m` holds
// it, its textAt counted from `bytes`, and `at` is moved behind it. End: a
// type other than 2 at `at` (0 ends the packet). Cut: the bytes end before
// the message does; `m` then holds what they have of it (kProblemHeaderCut or
// kProblemTextUnended), or nothing when they end before its type.
enum class PackedStep { Message, End, Cut };
PackedStep ReadPackedMessage(const unsigned char* bytes, size_t size, size_t& at, const Packet& packet, NetMessage& m);

}  // namespace netmail
