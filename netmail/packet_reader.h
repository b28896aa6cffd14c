// The reader of Type 2 packets (*.pkt) with the Type 2+ fields: the 58-byte
// packet header (origin node 0, destination node 2, origin net 20 (-1 for a
// point, the net then in the auxiliary net at 38), destination net 22, zones
// 34 and 36, capability word 44 with its byte-swapped copy at 40, points 50
// and 52), then packed messages: the 14-byte header (type 2, nodes, nets,
// attribute, cost), date, to, from and subject, each ended by NUL, and the
// text up to its NUL; a message type of 0 ends the packet.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "netmail/net_message.h"

namespace netmail {

constexpr size_t kPacketHeaderBytes = 58;

struct Packet {
    Address4D from;
    Address4D to;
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
