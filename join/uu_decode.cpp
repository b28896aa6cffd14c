/*
 * Splits text into lines, turns each uuencoded line back into at most 45 bytes, and tallies those
 * bytes by count and hash. NextLine finds a line through LineLength, DecodeLine checks and decodes
 * it, and DataTally::take counts it and feeds ByteHash. DecodeRegion runs this chain over a
 * stretch of text and can pass the bytes to a sink, while ReadSection runs the same steps itself
 * so that it can stop at a trailer. The hash carries on from line to line, so the order of the
 * lines matters.
 */
#include "join/uu_decode.h"

#include <cstring>

namespace join {

namespace {

// The 6-bit value of each character; 0x40 marks the characters that are none.
struct Values {
    unsigned char v[256];
    constexpr Values() : v()
    {
        for (int c = 0; c < 256; ++c) v[c] = 0x40;
        // '!' gives 1, 'M' 45 and '_' 63, while '`' (0x60) wraps to 0 through the mask. A blank
        // keeps 0x40, so it is refused and not read as zero.
        for (int c = 0x21; c <= 0x60; ++c) v[c] = static_cast<unsigned char>((c - 32) & 0x3F);
    }
};
constexpr Values kValues;

// For a given word each step can be undone (the multiplier is odd), so different states stay
// different after taking the same word.
inline uint64_t Mix(uint64_t h, uint64_t word)
{
    h ^= word;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 29);
}

}  // namespace

// The size test keeps text[61] within the text; the two searches make sure that no earlier line
// end is skipped.
size_t LineLength(const char* text, size_t size)
{
    // A data line is 61 characters: its end is looked for there first.
    if (size > 61 && (text[61] == '\r' || text[61] == '\n') && !std::memchr(text, '\r', 61) &&
        !std::memchr(text, '\n', 61)) {
        return 61;
    }
    const void* cr = std::memchr(text, '\r', size);
    size_t length = cr ? static_cast<size_t>(static_cast<const char*>(cr) - text) : size;
    // An LF ends a line too (a text export saved on Linux).
    const void* lf = std::memchr(text, '\n', length);
    return lf ? static_cast<size_t>(static_cast<const char*>(lf) - text) : length;
}

void ByteHash::add(const unsigned char* bytes, size_t count)
{
    uint64_t h = value;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        h = Mix(h, word);
    }
    uint64_t rest = 0;
    // At most seven bytes remain, in bits 0 to 55, which leaves the top byte to the count: 45
    // bytes are five words and five bytes.
    for (size_t k = 0; i + k < count; ++k) rest |= uint64_t{bytes[i + k]} << (8 * k);
    // The count goes in too, so that lines cut elsewhere give another hash.
    value = Mix(h, rest ^ (uint64_t{count} << 56));
}

// `out` needs room for kLineBytes. On failure *count is not set, though `out` may already hold
// bytes of the refused line.
bool DecodeLine(const char* line, size_t length, unsigned char* out, size_t* count, std::string* why)
{
    const unsigned char* in = reinterpret_cast<const unsigned char*>(line);
    // Nearly every line is a full one: 45 bytes in 60 characters.
    if (length == 61 && in[0] == 'M') {
        unsigned bad = 0;
        const unsigned char* c = in + 1;
        for (int g = 0; g < 15; ++g, c += 4, out += 3) {
            const unsigned a = kValues.v[c[0]], b = kValues.v[c[1]], d = kValues.v[c[2]], e = kValues.v[c[3]];
            bad |= a | b | d | e;
            // Unmasked, a 0x40 spills into its neighbour's bits; the test after the loop then
            // refuses the whole line.
            const unsigned bits = a << 18 | b << 12 | d << 6 | e;
            out[0] = static_cast<unsigned char>(bits >> 16);
            out[1] = static_cast<unsigned char>(bits >> 8);
            out[2] = static_cast<unsigned char>(bits);
        }
        if (bad & 0x40) {
            *why = "a character outside the UU set";
            return false;
        }
        *count = kLineBytes;
        return true;
    }
    if (length == 0) {
        *why = "an empty line";
        return false;
    }
    const unsigned lengthValue = kValues.v[in[0]];
    if (lengthValue == 0x40) {
        *why = "a length character outside the UU set";
        return false;
    }
    const size_t n = lengthValue;
    if (n == 0 || n > kLineBytes) {
        *why = "a length character for no bytes";
        return false;
    }
    // The last group may be cut short or filled up to four characters: 44 bytes come as 59
    // characters or 60.
    const size_t exact = (4 * n + 2) / 3;
    const size_t filled = 4 * ((n + 2) / 3);
    const size_t chars = length - 1;
    if (chars != exact && chars != filled) {
        *why = "a line whose length does not match its length character";
        return false;
    }
    unsigned bad = 0;
    const unsigned char* c = in + 1;
    size_t got = 0;
    // Whole groups of four characters give three bytes each.
    size_t groups = chars / 4;
    for (size_t g = 0; g < groups; ++g, c += 4) {
        const unsigned a = kValues.v[c[0]], b = kValues.v[c[1]], d = kValues.v[c[2]], e = kValues.v[c[3]];
        bad |= a | b | d | e;
        const unsigned bits = (a & 0x3F) << 18 | (b & 0x3F) << 12 | (d & 0x3F) << 6 | (e & 0x3F);
        unsigned char three[3] = {static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 8),
                                  static_cast<unsigned char>(bits)};
        // A filled last group gives only the bytes still due: for n = 4 in 8 characters, three and
        // then one.
        const size_t take = n - got < 3 ? n - got : 3;
        std::memcpy(out + got, three, take);
        got += take;
    }
    // A short last group: two characters give one byte, three give two.
    const size_t left = chars % 4;
    if (left != 0) {
        unsigned bits = 0;
        for (size_t i = 0; i < 4; ++i) {
            // Zeros stand in for the absent characters, so the real bits move to the top: n = 4 in
            // 6 characters leaves two, and three[0] is the fourth byte.
            const unsigned v = i < left ? kValues.v[c[i]] : 0;
            bad |= v;
            bits = bits << 6 | (v & 0x3F);
        }
        const unsigned char three[3] = {static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 8),
                                        static_cast<unsigned char>(bits)};
        std::memcpy(out + got, three, n - got);
        got = n;
    }
    if (bad & 0x40) {
        *why = "a character outside the UU set";
        return false;
    }
    *count = n;
    return true;
}

void DataTally::take(const unsigned char* data, size_t count)
{
    ++lines;
    bytes += count;
    // This tells of the latest line only, while shortLines counts them all; Choose needs both to
    // see that a short line is the last.
    lastShort = count < kLineBytes;
    if (lastShort) ++shortLines;
    hash.add(data, count);
}

bool NextLine(const char* text, size_t size, size_t at, bool trimBlanks, Line& line)
{
    if (at >= size) return false;
    size_t end = at + LineLength(text + at, size - at);
    line.start = text + at;
    line.at = at;
    line.length = end - at;
    // CR, LF and CR LF each count as one end. A line of length 0 has such an end at `at`, so
    // `next` lies past `at` and the callers' loops finish.
    if (end < size && text[end] == '\r') ++end;
    if (end < size && text[end] == '\n') ++end;
    line.next = end;
    if (trimBlanks) {
        while (line.length > 0 && (line.start[line.length - 1] == ' ' || line.start[line.length - 1] == '\t')) {
            --line.length;
        }
    }
    return true;
}

// The tally is added to, not reset, and the line number in `why` follows from it. Lines before a
// bad one have already reached the sink, and `out` is reused, so a sink must be done with the
// bytes when it returns.
bool DecodeRegion(const char* text, size_t size, bool trimBlanks, DataTally& tally, LineSink* sink, std::string* why)
{
    unsigned char out[kLineBytes];
    Line line;
    for (size_t at = 0; NextLine(text, size, at, trimBlanks, line); at = line.next) {
        size_t n = 0;
        if (!DecodeLine(line.start, line.length, out, &n, why)) {
            *why = "data line " + std::to_string(tally.lines + 1) + ": " + *why;
            return false;
        }
        tally.take(out, n);
        if (sink) sink->bytes(out, n);
    }
    return true;
}

}  // namespace join
