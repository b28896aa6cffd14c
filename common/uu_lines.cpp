#include "common/uu_lines.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define UU_VECTOR 1
#endif

namespace common {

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

namespace {

// The last line of n < 45 bytes at `at`; returns its length.
size_t EncodeShortLine(const unsigned char* in, size_t n, char* at)
{
    unsigned char block[kBlockBytes] = {};
    std::memcpy(block, in, n);
    char chars[kFullLine];
    EncodeGroups(block, chars, static_cast<int>((n + 2) / 3));
    size_t count = (4 * n + 2) / 3;
    at[0] = kValueChars.c[n];
    std::memcpy(at + 1, chars, count);
    at[1 + count] = '\r';
    at[2 + count] = '\n';
    return count + 3;
}

// The 60 data characters of a full line, by the table.
void EncodeFullLine(const unsigned char* in, char* out)
{
    EncodeGroups(in, out, kBlockBytes / 3);  // a fixed count the compiler unrolls
}

#ifdef UU_VECTOR
// Sixteen characters of the twelve bytes at in[skip..skip+12) of the sixteen
// at `in`: every group of three bytes spread over a 32-bit lane, its four
// 6-bit values shifted into the lane's four bytes, and each value v made the
// character 32 + v, or the grave accent (96) where v is 0.
__attribute__((target("ssse3"))) inline __m128i Chars16(const unsigned char* in, int skip)
{
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i spread = skip == 0 ? _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1)
                                     : _mm_set_epi8(14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
    bytes = _mm_shuffle_epi8(bytes, spread);
    __m128i high = _mm_mulhi_epu16(_mm_and_si128(bytes, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    __m128i low = _mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    __m128i values = _mm_or_si128(high, low);
    __m128i zero = _mm_cmpeq_epi8(values, _mm_setzero_si128());
    return _mm_add_epi8(_mm_add_epi8(values, _mm_set1_epi8(32)), _mm_and_si128(zero, _mm_set1_epi8(64)));
}

// The 60 data characters of a full line in four steps of sixteen: bytes 0,
// 12, 24 and 33 (the last step loaded from byte 29, so that nothing behind
// the line's 45 bytes is read; its first four characters repeat the third
// step's last four). Stored at `out` and, unless it is null, at `second`:
// reading the line back to copy it would wait for the overlapping stores.
__attribute__((target("ssse3"))) inline void FullLineVector(const unsigned char* in, char* out, char* second)
{
    __m128i a = Chars16(in, 0);
    __m128i b = Chars16(in + 12, 0);
    __m128i c = Chars16(in + 24, 0);
    __m128i d = Chars16(in + 29, 4);
    char* const places[2] = {out, second};
    for (char* to : places) {
        if (!to) continue;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 44), d);
    }
}

__attribute__((target("ssse3"))) void EncodeFullLineVector(const unsigned char* in, char* out)
{
    FullLineVector(in, out, nullptr);
}

// Full lines in both forms: ended by CR LF at `out`, by CR at `message`.
__attribute__((target("ssse3"))) void FullLinesTwiceVector(const unsigned char* in, size_t lines, char* out,
                                                          char* message)
{
    for (size_t line = 0; line < lines; ++line, in += kBlockBytes, out += kFullLineBytes, message += kFullLineBytes - 1) {
        out[0] = message[0] = kValueChars.c[kBlockBytes];
        FullLineVector(in, out + 1, message + 1);
        out[1 + kFullLine] = message[1 + kFullLine] = '\r';
        out[2 + kFullLine] = '\n';
    }
}

bool HasVectors()
{
    __builtin_cpu_init();  // this may run before the constructors that would do it
    return __builtin_cpu_supports("ssse3");
}

bool vectorOn = HasVectors();
#else
bool vectorOn = false;
#endif

using FullLineEncoder = void (*)(const unsigned char*, char*);

FullLineEncoder FullLines()
{
#ifdef UU_VECTOR
    if (vectorOn) return EncodeFullLineVector;
#endif
    return EncodeFullLine;
}

}  // namespace

bool UseVectorEncoding(bool on)
{
    bool was = vectorOn;
#ifdef UU_VECTOR
    vectorOn = on && HasVectors();
#else
    (void)on;
#endif
    return was;
}

size_t EncodeLines(const unsigned char* in, size_t n, char* out)
{
    const FullLineEncoder encode = FullLines();
    char* at = out;
    for (; n >= kBlockBytes; n -= kBlockBytes, in += kBlockBytes, at += kFullLineBytes) {
        at[0] = kValueChars.c[kBlockBytes];
        encode(in, at + 1);
        at[1 + kFullLine] = '\r';
        at[2 + kFullLine] = '\n';
    }
    if (n > 0) at += EncodeShortLine(in, n, at);
    return static_cast<size_t>(at - out);
}

size_t EncodeLinesTwice(const unsigned char* in, size_t n, char* out, char* message)
{
    char* at = out;
    char* to = message;
#ifdef UU_VECTOR
    if (vectorOn) {
        const size_t lines = n / kBlockBytes;
        FullLinesTwiceVector(in, lines, at, to);
        in += lines * kBlockBytes;
        n -= lines * kBlockBytes;
        at += lines * kFullLineBytes;
        to += lines * (kFullLineBytes - 1);
    }
#endif
    // By the table, each line is encoded into the first form and copied into
    // the second while it is at hand.
    for (; n >= kBlockBytes; n -= kBlockBytes, in += kBlockBytes, at += kFullLineBytes, to += kFullLineBytes - 1) {
        at[0] = kValueChars.c[kBlockBytes];
        EncodeFullLine(in, at + 1);
        at[1 + kFullLine] = '\r';
        at[2 + kFullLine] = '\n';
        std::memcpy(to, at, kFullLineBytes - 1);
    }
    if (n > 0) {
        size_t length = EncodeShortLine(in, n, at);
        at += length;
        std::memcpy(to, at - length, length - 1);  // without the LF
        to += length - 1;
    }
    return static_cast<size_t>(to - message);
}

}  // namespace common
