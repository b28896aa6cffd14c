/*
 * Reads a packet from memory by fixed byte offsets. ReadPacket rejects empty, short or foreign
 * input before it touches any field, takes addresses and password from the header, and collects
 * messages until ReadPackedMessage reports the end or a cut. The two share the offset `at`, which
 * advances only past complete messages. A message that is cut is still kept with the fields that
 * could be read.
 */
#include "netmail/packet_reader.h"

namespace netmail {

namespace {

// A string ended by NUL from `at`, of at most `limit` bytes before the NUL
// (longer ones are cut there and read on to their NUL, as tossers do);
// false when the bytes end before the NUL.
bool NulString(const unsigned char* bytes, size_t size, size_t& at, size_t limit, std::string& out)
{
    size_t start = at;
    while (at < size && bytes[at] != 0) ++at;
    size_t n = at - start;
    // Only the kept part is bounded by the limit; `at` has already passed the whole string.
    out.assign(reinterpret_cast<const char*>(bytes + start), n < limit ? n : limit);
    if (at == size) return false;
    ++at;
    return true;
}

}  // namespace

Packet ReadPacket(const unsigned char* bytes, size_t size, size_t maxMessages)
{
    Packet p;
    if (size == 0) {
        p.problems = kProblemEmpty;
        return p;
    }
    // Keeps the fixed offsets below, the highest of them 52, inside the bytes.
    if (size < kPacketHeaderBytes) {
        p.problems = kProblemHeaderCut;
        return p;
    }
    if (WordAt(bytes, 18) != 2) {
        p.problems = kProblemNotPacket;
        return p;
    }
    p.from.node = WordAt(bytes, 0);
    p.to.node = WordAt(bytes, 2);
    p.from.net = WordAt(bytes, 20);
    p.to.net = WordAt(bytes, 22);
    p.from.zone = WordAt(bytes, 34);
    p.to.zone = WordAt(bytes, 36);
    const uint16_t capability = WordAt(bytes, 44);
    const uint16_t validation = WordAt(bytes, 40);
    // Both words must agree before the points are believed: 0x4001 needs the copy 0x0140, whose
    // swapped bytes give 0x4001 once the cast has dropped the bits above 16.
    const bool typePlus = (capability & 0x0001) != 0 &&
                          capability == static_cast<uint16_t>((validation >> 8) | (validation << 8));
    if (typePlus) {
        p.from.point = WordAt(bytes, 50);
        p.to.point = WordAt(bytes, 52);
        // The auxiliary net replaces 0xFFFF only for a point; otherwise the value stays as read.
        if (p.from.net == 0xFFFF && p.from.point != 0) p.from.net = WordAt(bytes, 38);
    }
    // A password that fills all eight bytes has no NUL, so the count must stop at 8 too. Blanks
    // used as padding stay in the result.
    size_t n = 0;
    while (n < 8 && bytes[26 + n] != 0) ++n;
    p.password.assign(reinterpret_cast<const char*>(bytes + 26), n);

    size_t at = kPacketHeaderBytes;
    while (p.messages.size() < maxMessages) {
        NetMessage m;
        const PackedStep step = ReadPackedMessage(bytes, size, at, p, m);
        if (step == PackedStep::End) break;
        if (step == PackedStep::Cut) {
            p.problems |= kProblemTextUnended;
            // A message without problem bits was cut before its type and holds nothing worth
            // keeping.
            if (m.problems != kProblemNone) p.messages.push_back(std::move(m));
            break;
        }
        p.messages.push_back(std::move(m));
    }
    return p;
}

PackedStep ReadPackedMessage(const unsigned char* bytes, size_t size, size_t& at, const Packet& p, NetMessage& m)
{
    if (at + 2 > size) return PackedStep::Cut;
    const uint16_t type = WordAt(bytes, at);
    if (type != 2) return PackedStep::End;  // 0 ends the packet; anything else is no message
    // Covers the reads up to at + 11 below and lets the first string start at or before size, as
    // NulString needs.
    if (at + 14 > size) {
        m.problems = kProblemHeaderCut;
        return PackedStep::Cut;
    }
    m.headerFrom.node = WordAt(bytes, at + 2);
    m.headerTo.node = WordAt(bytes, at + 4);
    m.headerFrom.net = WordAt(bytes, at + 6);
    m.headerTo.net = WordAt(bytes, at + 8);
    m.attributes = WordAt(bytes, at + 10);
    m.headerFrom.zone = p.from.zone;
    m.headerTo.zone = p.to.zone;
    m.headerFrom.point = p.from.point;
    m.headerTo.point = p.to.point;
    size_t next = at + 14;
    // A name of 40 bytes keeps 36, yet the next field is still found behind its NUL. After a field
    // without a NUL the rest are not tried.
    bool whole = NulString(bytes, size, next, 20, m.date) && NulString(bytes, size, next, 36, m.toName) &&
                 NulString(bytes, size, next, 36, m.fromName) && NulString(bytes, size, next, 72, m.subject);
    if (!whole) m.problems |= kProblemHeaderCut;
    // On a cut header this is the point where reading stopped, the end of the bytes, and text
    // stays empty.
    m.textAt = next;
    if (whole && !NulString(bytes, size, next, size, m.text)) m.problems |= kProblemTextUnended;
    if (m.problems != kProblemNone) return PackedStep::Cut;
    // A caller that reads message by message can pass the same `at` again; after a Cut or End it
    // has not moved.
    at = next;
    return PackedStep::Message;
}

}  // namespace netmail
