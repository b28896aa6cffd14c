#include "tests/sweep/run_file_reader.h"

namespace runfile {

namespace {

constexpr int kSlots = 20;
constexpr size_t kStateBytes = 8 + 4 * kSlots;

uint32_t GetLong(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

}  // namespace

StoredSerials ReadRunFile(const std::string& bytes)
{
    StoredSerials stored;
    // What the plug-in reads: the first 88 bytes, with the tag first.
    if (bytes.size() < kStateBytes || bytes.compare(0, 4, "VSER") != 0) return stored;
    stored.readable = true;
    stored.known = GetLong(bytes, 4) & ((1u << kSlots) - 1);
    for (int c = 0; c < kSlots; ++c) stored.last[c] = GetLong(bytes, 8 + 4 * static_cast<size_t>(c));
    return stored;
}

bool SerialAhead(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

bool Covers(const StoredSerials& stored, uint32_t serial, unsigned counter)
{
    if (!stored.readable) return false;
    const unsigned slot = counter % kSlots;
    if ((stored.known & (1u << slot)) == 0) return false;
    return !SerialAhead(serial, stored.last[slot]);
}

bool MsgIdSerial(const std::string& line, uint32_t& serial)
{
    if (line.rfind("\x01MSGID: ", 0) != 0) return false;
    size_t blank = line.rfind(' ');
    if (blank == std::string::npos || line.size() - blank - 1 != 8) return false;
    serial = 0;
    for (size_t i = blank + 1; i < line.size(); ++i) {
        const char c = line[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        serial = serial << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

}  // namespace runfile
