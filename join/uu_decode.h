// Decoding the data lines of a section: each line the length character (the
// number n of bytes it holds, 1 to 45), then the characters of n bytes, four
// for every three (the plug-in leaves a short last group short; a line filled
// up to a whole group is taken too). Every character is a 6-bit value v
// written as 32 + v, the grave accent standing for 0; the plug-in writes no
// blank, so a blank or anything outside 0x21..0x60 is a damaged line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace join {

constexpr size_t kLineBytes = 45;  // bytes of a full data line

// The bytes of one data line (its length character first, no line end) into
// `out` (room for 45), their number in `count`. False when the line is
// damaged, with how in `why`.
bool DecodeLine(const char* line, size_t length, unsigned char* out, size_t* count, std::string* why);

// The length of the line at `text` (of `size` bytes): up to its CR or LF.
size_t LineLength(const char* text, size_t size);

// One line of a text ended by CR, LF or CR LF.
struct Line {
    const char* start;
    size_t length;  // without its end (and without end blanks when trimmed)
    size_t at;      // offset of the line in the text
    size_t next;    // offset behind its end
};

// The line from `at`; false at the end of the text. `trimBlanks` (a text
// export): blanks and tabs at its end are not part of it.
bool NextLine(const char* text, size_t size, size_t at, bool trimBlanks, Line& line);

// A hash of decoded bytes, fed a line at a time: two copies of a section with
// the same bytes have the same hash.
struct ByteHash {
    uint64_t value = 0x9E3779B97F4A7C15ull;
    void add(const unsigned char* bytes, size_t count);
};

// What the data lines of a section hold, line by line.
struct DataTally {
    uint32_t lines = 0;
    uint64_t bytes = 0;
    uint32_t shortLines = 0;     // lines of fewer than 45 bytes
    bool lastShort = false;      // the last line is one of them
    ByteHash hash;
    void take(const unsigned char* bytes, size_t count);
};

// The lines of a data region: ended by CR, LF or CR LF. `trimBlanks` (a
// text export): blanks and tabs at a line's end are dropped first. Every
// line is decoded into `tally`; its bytes go to `sink` when it is not null
// (called with the bytes of one line). False at the first damaged line,
// with "data line N: " (N the line's number, counted on from the lines the
// tally holds) and how it is damaged in `why`. The region holds whole lines
// only: the last one may lack its line end.
struct LineSink {
    virtual ~LineSink() = default;
    virtual void bytes(const unsigned char* data, size_t count) = 0;
};
bool DecodeRegion(const char* text, size_t size, bool trimBlanks, DataTally& tally, LineSink* sink, std::string* why);

}  // namespace join
