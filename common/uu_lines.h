// UU-encoded data lines: 45 source bytes to a line, the length character,
// the data characters (four for every three bytes, a shorter last line not
// filled up), CR LF. Every 6-bit value v is the character 32 + v, the value 0
// the grave accent, so that a data line never holds a blank.
#pragma once

#include <cstddef>

namespace common {

constexpr size_t kBlockBytes = 45;  // source bytes of a full line
constexpr size_t kFullLine = 60;    // data characters of a full line
constexpr size_t kFullLineBytes = 1 + kFullLine + 2;

// The character of a 6-bit value.
char ValueChar(unsigned value);

// The data characters of `groups` groups of three bytes.
void EncodeGroups(const unsigned char* in, char* out, int groups);

// The lines of n source bytes (the last one shorter when n is no multiple of
// 45; the bits behind its last byte are 0). `out` has room for
// LinesBytes(n). Returns the bytes written.
size_t EncodeLines(const unsigned char* in, size_t n, char* out);
size_t LinesBytes(size_t n);

// The same lines twice in one pass: ended by CR LF into `out`, and ended by
// a single CR (as a message holds them) into `message`, which has room for
// LinesBytes(n). Returns the bytes written into `message`.
size_t EncodeLinesTwice(const unsigned char* in, size_t n, char* out, char* message);

// Whether full lines are encoded with the processor's vector instructions
// where it has them (the default), or by the table alone; returns the
// previous choice. The lines are the same either way.
bool UseVectorEncoding(bool on);

}  // namespace common
