// DOS text files in code page 866. Reading: a line ends at CR, one LF right
// after the CR is skipped; a line also ends at an LF that does not follow a
// CR, so that files saved on Linux read line by line too. The byte 0x1A or the
// physical end ends the text, and a line longer than 255 characters keeps its
// first 255 (the rest of it, up to its CR or lone LF, is skipped). Writing
// ends each line with CR LF. Appending first cuts the file at the first 0x1A
// among its last 128 bytes.
#pragma once

#include "platform/byte_file.h"
#include "common/text255.h"

namespace dos {

struct TextFile {
    ByteFile file;
    bool output = false;
};

// Opens for reading only.
bool TextReset(TextFile& text, const common::Text255& path);
// Creates anew (empty) for writing.
bool TextRewrite(TextFile& text, const common::Text255& path);
// Opens an existing file for writing at its end.
bool TextAppend(TextFile& text, const common::Text255& path);

// The next line; the empty text at the end, or while a failure is pending.
// With `length`, also the characters the line has in the file (more than
// 255 when its end was skipped).
common::Text255 TextReadLine(TextFile& text, size_t* length = nullptr);
// True at the end of the text (0x1A or the physical end next), and while a
// failure is pending.
bool TextEof(TextFile& text);

// Nothing is written while a failure is pending.
void TextWrite(TextFile& text, const common::Text255& piece);
void TextWriteLine(TextFile& text, const common::Text255& line);

// True when the file saw no failure since it was opened.
bool TextClose(TextFile& text);

}  // namespace dos
