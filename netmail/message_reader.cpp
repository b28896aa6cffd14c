/*
 * Turns the bytes of a stored message into a NetMessage, noting damage as bits in `problems` and
 * reading on, except for an empty input or a cut header, where it returns at once.
 */
#include "netmail/message_reader.h"

#include <cstring>

namespace netmail {

namespace {

// A field of `size` bytes at `at`: its text up to the NUL; the whole field,
// and the problem noted, when it has none.
std::string Field(const unsigned char* bytes, size_t at, size_t size, uint32_t& problems)
{
    const char* start = reinterpret_cast<const char*>(bytes + at);
    size_t n = 0;
    while (n < size && start[n] != '\0') ++n;
    // A 36-byte name without a NUL keeps all 36 characters and is marked; 35 characters and a NUL
    // pass unmarked.
    if (n == size) problems |= kProblemFieldUnended;
    return std::string(start, n);
}

}  // namespace

NetMessage ReadStoredMessage(const unsigned char* bytes, size_t size)
{
    NetMessage m;
    if (size == 0) {
        m.problems = kProblemEmpty;
        return m;
    }
    // The fixed offsets below are read without further checks, so a shorter input has to leave
    // here.
    if (size < kStoredHeaderBytes) {
        m.problems = kProblemHeaderCut;
        return m;
    }
    m.fromName = Field(bytes, 0, 36, m.problems);
    m.toName = Field(bytes, 36, 36, m.problems);
    m.subject = Field(bytes, 72, 72, m.problems);
    m.date = Field(bytes, 144, 20, m.problems);
    m.headerTo.node = WordAt(bytes, 166);
    m.headerFrom.node = WordAt(bytes, 168);
    m.headerFrom.net = WordAt(bytes, 172);
    m.headerTo.net = WordAt(bytes, 174);
    m.headerTo.zone = WordAt(bytes, 176);
    m.headerFrom.zone = WordAt(bytes, 178);
    m.headerTo.point = WordAt(bytes, 180);
    m.headerFrom.point = WordAt(bytes, 182);
    m.attributes = WordAt(bytes, kAttributesAt);
    const char* text = reinterpret_cast<const char*>(bytes + kStoredHeaderBytes);
    const size_t left = size - kStoredHeaderBytes;
    const void* nul = std::memchr(text, '\0', left);
    // Without a NUL the text runs to the end of the input. A header with nothing behind it has
    // `left` 0, so its empty text counts as unended too.
    const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : left;
    if (n == left) m.problems |= kProblemTextUnended;
    m.text.assign(text, n);
    m.textAt = kStoredHeaderBytes;
    return m;
}

}  // namespace netmail
