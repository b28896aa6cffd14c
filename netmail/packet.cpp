/*
 * Builds the start of a one-message packet in memory and reads packets of many messages back, both
 * by the field positions of packet_header and packed_header. PacketStart writes the two headers,
 * the NUL-ended fields and the control lines; the message text and AppendMessageEnd must follow to
 * complete the packet. ReadPacket checks the packet header and then calls ReadPackedMessage in a
 * loop, sharing one offset that moves only past whole messages. The packet header also supplies
 * the zones and points of each message.
 */
#include "netmail/packet.h"

#include <cstring>

#include "netmail/message_text.h"

namespace netmail {

namespace {

namespace ph = packet_header;
namespace mh = packed_header;


// A string ended by NUL from `at`, of at most `limit` bytes before the NUL
// (longer ones are cut there and read on to their NUL, as tossers do);
// false when the bytes end before the NUL.
bool NulString(const unsigned char* bytes, size_t size, size_t& at, size_t limit, std::string& out)
{
    // Needs at <= size on entry and keeps it so, also on failure, when it is left at size.
    size_t start = at;
    while (at < size && bytes[at] != 0) ++at;
    size_t n = at - start;
    // The limit bounds what is kept, not what is passed over: with limit 3, "abcde" gives "abc"
    // and `at` still lands behind the NUL.
    out.assign(reinterpret_cast<const char*>(bytes + start), n < limit ? n : limit);
    // The bytes ran out; out still holds what was there, and ReadPackedMessage hands that on in
    // its fields.
    if (at == size) return false;
    ++at;
    return true;
}

}  // namespace

void AppendNulField(std::vector<char>& out, const common::Text255& text)
{
    // A NUL inside the text would end the field early and make a reader take the rest for the next
    // field.
    const common::Text255 blanked = NulToBlank(text);
    out.insert(out.end(), blanked.data(), blanked.data() + blanked.size());
    out.push_back('\0');
}

MessageStart PacketStart(const Address& from, const Address& to, const dos::DateTime& when,
                         const common::Text255& password, const common::Text255& toName,
                         const common::Text255& fromName, const common::Text255& subject,
                         const common::Text255& senderAddressText, const common::Text255& serial,
                         std::vector<char>& out)
{
    // The vector may already hold bytes; the packet begins behind them. The resize zeroes both
    // headers, so a field not set below reads as 0.
    const size_t base = out.size();
    out.resize(base + ph::kBytes + mh::kBytes, '\0');
    // This pointer is into the vector's buffer, so both headers must be filled before the first
    // append below, which may move that buffer.
    char* header = out.data() + base;
    PutWord(header, ph::kOrigNode, from.node);
    PutWord(header, ph::kDestNode, to.node);
    PutWord(header, ph::kYear, when.year);
    // The packet header counts months from 0, so January goes in as 0, while the date text of the
    // message uses 1 to 12.
    PutWord(header, ph::kMonth, static_cast<uint16_t>(when.month - 1));
    PutWord(header, ph::kDay, when.day);
    PutWord(header, ph::kHour, when.hour);
    PutWord(header, ph::kMinute, when.minute);
    PutWord(header, ph::kSecond, when.second);
    PutWord(header, ph::kBaud, 0);
    PutWord(header, ph::kPacketType, 2);
    // ReadPacket reverses this: it takes the net from kAuxNet when it finds 0xFFFF here and a
    // point that is not 0.
    PutWord(header, ph::kOrigNet, from.point != 0 ? 0xFFFF : from.net);
    PutWord(header, ph::kDestNet, to.net);
    header[ph::kProductCodeLow.at] = '\0';
    header[ph::kRevisionMajor.at] = '\0';
    // The password as the receiving tosser compares it: blank-padded to eight.
    const common::Text255 padded = PadOrCut(password, static_cast<uint8_t>(ph::kPassword.size), ' ');
    // Copies the full field without a NUL; PadOrCut has made the text exactly that long, so the
    // copy stays inside it.
    std::memcpy(header + ph::kPassword.at, padded.data(), ph::kPassword.size);
    PutWord(header, ph::kOrigZone, from.zone);
    PutWord(header, ph::kDestZone, to.zone);
    PutWord(header, ph::kAuxNet, from.point != 0 ? from.net : 0);
    PutWord(header, ph::kCapabilityCopy, 0x0100);  // the capability word byte-swapped
    header[ph::kProductCodeHigh.at] = '\0';
    header[ph::kRevisionMinor.at] = '\0';
    // Must stay the byte-swapped twin of kCapabilityCopy above: ReadPacket ignores the points when
    // the two words do not match.
    PutWord(header, ph::kCapability, 0x0001);  // Type 2+
    // The zones are written a second time here; ReadPacket uses the first pair, at kOrigZone and
    // kDestZone.
    PutWord(header, ph::kOrigZone2, from.zone);
    PutWord(header, ph::kDestZone2, to.zone);
    PutWord(header, ph::kOrigPoint, from.point);
    PutWord(header, ph::kDestPoint, to.point);
    // The product data stays 0.

    char* packed = header + ph::kBytes;
    PutWord(packed, mh::kMessageType, 2);
    PutWord(packed, mh::kOrigNode, from.node);
    PutWord(packed, mh::kDestNode, to.node);
    PutWord(packed, mh::kOrigNet, from.net);  // the real net, also from a point
    PutWord(packed, mh::kDestNet, to.net);
    PutWord(packed, mh::kAttributes, kAttrPrivate | kAttrKillSent | kAttrLocal);  // 0x0181
    PutWord(packed, mh::kCost, 0);

    // These fields carry neither name nor length, so their order alone tells them apart.
    // ReadPackedMessage reads them in the same order: date, to, from, subject.
    AppendNulField(out, FtsDateText(when));
    AppendNulField(out, toName);
    AppendNulField(out, fromName);
    AppendNulField(out, subject);
    MessageStart start = AppendControlLines(out, from, to, senderAddressText, serial);
    // AppendControlLines counts from the start of the vector, the caller from the start of the
    // packet: with base 100, an offset of 400 becomes 300.
    start.serialAt -= base;
    return start;
}

Packet ReadPacket(const unsigned char* bytes, size_t size, size_t maxMessages)
{
    Packet p;
    if (size == 0) {
        p.problems = kProblemEmpty;
        return p;
    }
    // The header reads below rely on this check for their bounds.
    if (size < ph::kBytes) {
        p.problems = kProblemHeaderCut;
        return p;
    }
    if (WordAt(bytes, ph::kPacketType) != 2) {
        p.problems = kProblemNotPacket;
        return p;
    }
    p.from.node = WordAt(bytes, ph::kOrigNode);
    p.to.node = WordAt(bytes, ph::kDestNode);
    p.from.net = WordAt(bytes, ph::kOrigNet);
    p.to.net = WordAt(bytes, ph::kDestNet);
    p.from.zone = WordAt(bytes, ph::kOrigZone);
    p.to.zone = WordAt(bytes, ph::kDestZone);
    const uint16_t capability = WordAt(bytes, ph::kCapability);
    const uint16_t validation = WordAt(bytes, ph::kCapabilityCopy);
    // The points are read only when bit 0 is set and the copy mirrors the word. For a copy of
    // 0x0100 the shifts give 0x0001 and 0x10000; the cast drops the high bit, which leaves 0x0001.
    const bool typePlus = (capability & 0x0001) != 0 &&
                          capability == static_cast<uint16_t>((validation >> 8) | (validation << 8));
    if (typePlus) {
        p.from.point = WordAt(bytes, ph::kOrigPoint);
        p.to.point = WordAt(bytes, ph::kDestPoint);
        // Without a point, 0xFFFF is kept as the net it was read as.
        if (p.from.net == 0xFFFF && p.from.point != 0) p.from.net = WordAt(bytes, ph::kAuxNet);
    }
    p.password = FieldText(bytes, ph::kPassword);

    size_t at = ph::kBytes;
    // Stopping at the limit sets no problem bit, so a packet with more messages looks the same as
    // one that ended there.
    while (p.messages.size() < maxMessages) {
        NetMessage m;
        const PackedStep step = ReadPackedMessage(bytes, size, at, p, m);
        if (step == PackedStep::End) break;
        if (step == PackedStep::Cut) {
            // Set wherever the cut fell, even inside a message header; the message's own bits tell
            // the place.
            p.problems |= kProblemTextUnended;
            // No problem bit in m means that not even a message type was left, so there is nothing
            // to keep.
            if (m.problems != kProblemNone) p.messages.push_back(std::move(m));
            break;
        }
        p.messages.push_back(std::move(m));
    }
    return p;
}

PackedStep ReadPackedMessage(const unsigned char* bytes, size_t size, size_t& at, const Packet& p, NetMessage& m)
{
    if (at + EndOf(mh::kMessageType) > size) return PackedStep::Cut;
    const uint16_t type = WordAt(bytes, at + mh::kMessageType.at);
    if (type != 2) return PackedStep::End;  // 0 ends the packet; anything else is no message
    if (at + mh::kBytes > size) {
        m.problems = kProblemHeaderCut;
        return PackedStep::Cut;
    }
    const unsigned char* header = bytes + at;
    m.headerFrom.node = WordAt(header, mh::kOrigNode);
    m.headerTo.node = WordAt(header, mh::kDestNode);
    m.headerFrom.net = WordAt(header, mh::kOrigNet);
    m.headerTo.net = WordAt(header, mh::kDestNet);
    m.attributes = WordAt(header, mh::kAttributes);
    // The zones and points come from p, so the packet header must have been read before the first
    // message.
    m.headerFrom.zone = p.from.zone;
    m.headerTo.zone = p.to.zone;
    m.headerFrom.point = p.from.point;
    m.headerTo.point = p.to.point;
    size_t next = at + mh::kBytes;
    // The chain stops at the first field without a NUL: that field holds the remaining bytes and
    // the later ones stay empty.
    bool whole = NulString(bytes, size, next, mh::kDateMost, m.date) &&
                 NulString(bytes, size, next, mh::kToNameMost, m.toName) &&
                 NulString(bytes, size, next, mh::kFromNameMost, m.fromName) &&
                 NulString(bytes, size, next, mh::kSubjectMost, m.subject);
    if (!whole) m.problems |= kProblemHeaderCut;
    m.textAt = next;
    // With the size of all the bytes as the limit, the text is never shortened.
    if (whole && !NulString(bytes, size, next, size, m.text)) m.problems |= kProblemTextUnended;
    if (m.problems != kProblemNone) return PackedStep::Cut;
    // Moved only for a whole message; after a Cut `at` still points to the start of the broken
    // one.
    at = next;
    return PackedStep::Message;
}

}  // namespace netmail
