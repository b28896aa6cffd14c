#include "common/uu_lines.h"

#include <cstring>

namespace uu {

namespace {

constexpr char kGrave = 0x60;  // stands for the value 0

struct ValueChars {
    char c[64];
    constexpr ValueChars() : c()
    {
        c[0] = kGrave;
        for (int v = 1; v < 64; ++v) c[v] = static_cast<char>(32 + v);
    }
};
constexpr ValueChars kValueChars;

// The characters of every pair of 6-bit values, indexed by their 12 bits, so
// that a group of three bytes takes two look-ups.
struct PairChars {
    char c[4096][2];
    constexpr PairChars() : c()
    {
        for (int v = 0; v < 4096; ++v) {
            c[v][0] = kValueChars.c[v >> 6];
            c[v][1] = kValueChars.c[v & 0x3F];
        }
    }
};
constexpr PairChars kPairChars;

}  // namespace

char ValueChar(unsigned value) { return kValueChars.c[value & 0x3F]; }

// Groups of three bytes b0, b1, b2 give four characters each: b0 shifted
// right by 2; the low 2 bits of b0 and the high 4 of b1; the low 4 bits of b1
// and the high 2 of b2; the low 6 bits of b2.
void EncodeGroups(const unsigned char* in, char* out, int groups)
{
    for (int g = 0; g < groups; ++g, in += 3, out += 4) {
        unsigned bits = unsigned{in[0]} << 16 | unsigned{in[1]} << 8 | in[2];
        std::memcpy(out, kPairChars.c[bits >> 12], 2);
        std::memcpy(out + 2, kPairChars.c[bits & 0xFFF], 2);
    }
}

size_t LinesBytes(size_t n)
{
    size_t full = n / kBlockBytes;
    size_t rest = n % kBlockBytes;
    return full * kFullLineBytes + (rest ? 1 + (4 * rest + 2) / 3 + 2 : 0);
}

size_t EncodeLines(const unsigned char* in, size_t n, char* out)
{
    char* at = out;
    while (n >= kBlockBytes) {
        at[0] = kValueChars.c[kBlockBytes];
        EncodeGroups(in, at + 1, kBlockBytes / 3);  // a fixed count the compiler unrolls
        at[1 + kFullLine] = '\r';
        at[2 + kFullLine] = '\n';
        at += kFullLineBytes;
        in += kBlockBytes;
        n -= kBlockBytes;
    }
    if (n > 0) {
        unsigned char block[kBlockBytes] = {};
        std::memcpy(block, in, n);
        char chars[kFullLine];
        EncodeGroups(block, chars, static_cast<int>((n + 2) / 3));
        size_t count = (4 * n + 2) / 3;
        at[0] = kValueChars.c[n];
        std::memcpy(at + 1, chars, count);
        at[1 + count] = '\r';
        at[2 + count] = '\n';
        at += count + 3;
    }
    return static_cast<size_t>(at - out);
}

size_t EncodeLinesTwice(const unsigned char* in, size_t n, char* out, char* message)
{
    size_t written = EncodeLines(in, n, out);
    // Every line is a full one of 63 bytes but for the last.
    char* to = message;
    const char* from = out;
    const char* end = out + written;
    while (end - from >= static_cast<long>(kFullLineBytes) && from[kFullLineBytes - 1] == '\n') {
        std::memcpy(to, from, kFullLineBytes - 1);
        to += kFullLineBytes - 1;
        from += kFullLineBytes;
    }
    if (from < end) {
        size_t rest = static_cast<size_t>(end - from) - 1;  // without the LF
        std::memcpy(to, from, rest);
        to += rest;
    }
    return static_cast<size_t>(to - message);
}

}  // namespace uu
