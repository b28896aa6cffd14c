// The lines of a text read whole as bytes: a message's text (lines ended by
// CR) or the answered-requests file of the earlier layout (lines ended by
// LF). Not the DOS text file's reading: a line keeps every byte (no cut at
// 255 characters, no end at 0x1A, no other byte taken for a line end).
#pragma once

#include <cstddef>
#include <string_view>

namespace request {

// The line that begins at `at`: the bytes up to the next `end` byte (not
// part of it) or to the text's end, `at` moved behind that byte. False when
// `at` is at the text's end. The last line needs no end byte; an end byte
// that ends the text begins no empty line after it.
bool NextLine(std::string_view text, char end, size_t& at, std::string_view& line);

}  // namespace request
