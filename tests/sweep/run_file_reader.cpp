/*
 * Finds the last serial in the bytes of a run file and tells whether a serial read from a message
 * lies at or behind it. ReadRunFile tries the two checksummed records first and falls back to the
 * older slot layout only when neither passes; Covers and the slot scan share the wrapping
 * comparison of SerialAhead.
 */
#include "tests/sweep/run_file_reader.h"

namespace runfile {

namespace {

constexpr int kSlots = 20;
constexpr size_t kOldBytes = 8 + 4 * kSlots;
constexpr size_t kRecordBytes = 16;

uint32_t GetLong(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

uint32_t Crc32(const std::string& bytes, size_t at, size_t count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= static_cast<unsigned char>(bytes[at + i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

bool RecordPasses(const std::string& bytes, size_t at)
{
    // The size test comes first: the later terms index up to at + 15 with no check of their own.
    return bytes.size() >= at + kRecordBytes && bytes.compare(at, 4, "VSEQ") == 0 &&
           Crc32(bytes, at, 12) == GetLong(bytes, at + 12);
}

}  // namespace

// The difference wraps, so 2 is ahead of 0xFFFFFFFE by 4; equal serials are not ahead.
bool SerialAhead(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

StoredSerials ReadRunFile(const std::string& bytes)
{
    StoredSerials stored;
    const bool first = RecordPasses(bytes, 0), second = RecordPasses(bytes, kRecordBytes);
    if (first || second) {
        size_t at = first ? 0 : kRecordBytes;
        // On equal generations the first record stays chosen.
        if (first && second && SerialAhead(GetLong(bytes, kRecordBytes + 4), GetLong(bytes, 4))) at = kRecordBytes;
        stored.readable = true;
        stored.last = GetLong(bytes, at + 8);
        return stored;
    }
    // The earlier layout: "VSER", the mask of the slots that hold a serial,
    // the twenty last serials; read as the furthest of them.
    if (bytes.size() < kOldBytes || bytes.compare(0, 4, "VSER") != 0) return stored;
    const uint32_t known = GetLong(bytes, 4) & ((1u << kSlots) - 1);
    for (int c = 0; c < kSlots; ++c) {
        if ((known & (1u << c)) == 0) continue;
        const uint32_t serial = GetLong(bytes, 8 + 4 * static_cast<size_t>(c));
        // The first known slot is taken without comparing, since the initial 0 is no stored
        // serial.
        if (!stored.readable || SerialAhead(serial, stored.last)) stored.last = serial;
        stored.readable = true;
    }
    return stored;
}

bool Covers(const StoredSerials& stored, uint32_t serial, unsigned)
{
    return stored.readable && !SerialAhead(serial, stored.last);
}

bool MsgIdSerial(const std::string& line, uint32_t& serial)
{
    if (line.rfind("\x01MSGID: ", 0) != 0) return false;
    size_t blank = line.rfind(' ');
    if (blank == std::string::npos || line.size() - blank - 1 != 8) return false;
    serial = 0;
    for (size_t i = blank + 1; i < line.size(); ++i) {
        const char c = line[i];
        // Capitals A to F are refused, and serial then keeps the digits read so far.
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        serial = serial << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

}  // namespace runfile
