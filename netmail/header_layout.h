// The layout of the three netmail headers, for their writers and their
// readers alike: where each field stands and how many bytes it takes. The
// numbers are 16-bit words, low byte first; the names, the subject and the
// date of a stored message are fields of fixed size ended by a NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace netmail {

struct Field {
    size_t at;
    size_t size;
};

constexpr size_t EndOf(Field f) { return f.at + f.size; }

// The 16-bit word at `at`, low byte first, as the headers hold their numbers.
inline uint16_t WordAt(const unsigned char* bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
// The word of a field of a header that starts at `header`.
inline uint16_t WordAt(const unsigned char* header, Field f) { return WordAt(header, f.at); }

// The text of a field ended by a NUL, of a header that starts at `header`:
// up to its NUL, or the whole field when it has none.
inline std::string FieldText(const unsigned char* header, Field f)
{
    const char* start = reinterpret_cast<const char*>(header + f.at);
    size_t n = 0;
    while (n < f.size && start[n] != '\0') ++n;
    return std::string(start, n);
}

// Writes the word into the field of a header that starts at `header`.
inline void PutWord(char* header, Field f, uint16_t value)
{
    header[f.at] = static_cast<char>(value & 0xFF);
    header[f.at + 1] = static_cast<char>(value >> 8);
}

// Whether the fields follow each other from 0 without a gap and fill exactly
// `total` bytes.
template <size_t N>
constexpr bool FillsExactly(const Field (&fields)[N], size_t total)
{
    size_t at = 0;
    for (const Field& f : fields) {
        if (f.at != at || f.size == 0) return false;
        at = EndOf(f);
    }
    return at == total;
}

// The 190-byte header of a stored message (*.msg, FTS-0001). The zones and
// points are optional: a writer may leave them 0, and INTL, FMPT and TOPT
// give them.
namespace stored_header {
inline constexpr Field kFromName{0, 36};
inline constexpr Field kToName{36, 36};
inline constexpr Field kSubject{72, 72};
inline constexpr Field kDate{144, 20};
inline constexpr Field kTimesRead{164, 2};
inline constexpr Field kDestNode{166, 2};
inline constexpr Field kOrigNode{168, 2};
inline constexpr Field kCost{170, 2};
inline constexpr Field kOrigNet{172, 2};
inline constexpr Field kDestNet{174, 2};
inline constexpr Field kDestZone{176, 2};
inline constexpr Field kOrigZone{178, 2};
inline constexpr Field kDestPoint{180, 2};
inline constexpr Field kOrigPoint{182, 2};
inline constexpr Field kReplyTo{184, 2};
inline constexpr Field kAttributes{186, 2};
inline constexpr Field kNextReply{188, 2};
inline constexpr size_t kBytes = 190;

inline constexpr Field kAll[] = {
    kFromName, kToName, kSubject, kDate, kTimesRead, kDestNode, kOrigNode, kCost, kOrigNet,
    kDestNet, kDestZone, kOrigZone, kDestPoint, kOrigPoint, kReplyTo, kAttributes, kNextReply
};
static_assert(FillsExactly(kAll, kBytes), "the stored message header is 190 bytes of these fields");
}  // namespace stored_header

// The 58-byte header of a Type 2 packet (*.pkt) with the Type 2+ fields. A
// point sends with the origin net -1 and its net in the auxiliary net; the
// capability word has a byte-swapped copy that tells Type 2+ from others.
namespace packet_header {
inline constexpr Field kOrigNode{0, 2};
inline constexpr Field kDestNode{2, 2};
inline constexpr Field kYear{4, 2};
inline constexpr Field kMonth{6, 2};  // 0 to 11
inline constexpr Field kDay{8, 2};
inline constexpr Field kHour{10, 2};
inline constexpr Field kMinute{12, 2};
inline constexpr Field kSecond{14, 2};
inline constexpr Field kBaud{16, 2};
inline constexpr Field kPacketType{18, 2};  // 2
inline constexpr Field kOrigNet{20, 2};
inline constexpr Field kDestNet{22, 2};
inline constexpr Field kProductCodeLow{24, 1};
inline constexpr Field kRevisionMajor{25, 1};
inline constexpr Field kPassword{26, 8};  // up to a NUL
inline constexpr Field kOrigZone{34, 2};
inline constexpr Field kDestZone{36, 2};
inline constexpr Field kAuxNet{38, 2};
inline constexpr Field kCapabilityCopy{40, 2};  // the capability word byte-swapped
inline constexpr Field kProductCodeHigh{42, 1};
inline constexpr Field kRevisionMinor{43, 1};
inline constexpr Field kCapability{44, 2};  // bit 0: Type 2+
inline constexpr Field kOrigZone2{46, 2};
inline constexpr Field kDestZone2{48, 2};
inline constexpr Field kOrigPoint{50, 2};
inline constexpr Field kDestPoint{52, 2};
inline constexpr Field kProductData{54, 4};
inline constexpr size_t kBytes = 58;

inline constexpr Field kAll[] = {
    kOrigNode, kDestNode, kYear, kMonth, kDay, kHour, kMinute, kSecond, kBaud, kPacketType,
    kOrigNet, kDestNet, kProductCodeLow, kRevisionMajor, kPassword, kOrigZone, kDestZone, kAuxNet,
    kCapabilityCopy, kProductCodeHigh, kRevisionMinor, kCapability, kOrigZone2, kDestZone2,
    kOrigPoint, kDestPoint, kProductData
};
static_assert(FillsExactly(kAll, kBytes), "the packet header is 58 bytes of these fields");
}  // namespace packet_header

// The 14-byte header of a packed message, then its date, to, from and
// subject, each ended by a NUL and at most the given length before it, then
// the text up to its NUL. A message type of 0 ends the packet.
namespace packed_header {
inline constexpr Field kMessageType{0, 2};  // 2
inline constexpr Field kOrigNode{2, 2};
inline constexpr Field kDestNode{4, 2};
inline constexpr Field kOrigNet{6, 2};  // the real net, also from a point
inline constexpr Field kDestNet{8, 2};
inline constexpr Field kAttributes{10, 2};
inline constexpr Field kCost{12, 2};
inline constexpr size_t kBytes = 14;

inline constexpr Field kAll[] = {
    kMessageType, kOrigNode, kDestNode, kOrigNet, kDestNet, kAttributes, kCost
};
static_assert(FillsExactly(kAll, kBytes), "the packed message header is 14 bytes of these fields");

// The longest date, names and subject a reader takes (longer ones are cut).
inline constexpr size_t kDateMost = 20;
inline constexpr size_t kToNameMost = 36;
inline constexpr size_t kFromNameMost = 36;
inline constexpr size_t kSubjectMost = 72;
}  // namespace packed_header

}  // namespace netmail
