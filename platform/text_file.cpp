#include "platform/text_file.h"

#include <cstring>

#include "platform/io_status.h"

namespace dos {

namespace {
constexpr int kEndOfText = 0x1A;
constexpr int kCR = 0x0D;
constexpr int kLF = 0x0A;

// The index of the first CR, LF or end-of-text byte among the n bytes at p,
// or n. Looked for piece by piece, so that a file whose lines end with one of
// them never has a search for another run on over the whole buffer.
size_t LineStop(const char* p, size_t n)
{
    constexpr size_t kPiece = 256;
    size_t i = 0;
    while (i < n) {
        size_t piece = n - i < kPiece ? n - i : kPiece;
        size_t stop = piece;
        for (int c : {kLF, kCR, kEndOfText}) {
            const void* hit = std::memchr(p + i, c, stop);
            if (hit) stop = static_cast<size_t>(static_cast<const char*>(hit) - (p + i));
        }
        i += stop;
        if (stop < piece) break;
    }
    return i;
}
}  // namespace

bool TextReset(TextFile& text, const common::Text255& path)
{
    text.output = false;
    return FileOpen(text.file, path, dos::OpenMode::Read);
}

bool TextRewrite(TextFile& text, const common::Text255& path)
{
    text.output = true;
    return FileCreate(text.file, path);
}

bool TextAppend(TextFile& text, const common::Text255& path)
{
    text.output = true;
    if (!FileOpen(text.file, path, dos::OpenMode::ReadWrite)) return false;
    uint64_t bytes = FileSize(text.file);
    uint64_t tail = bytes > 128 ? bytes - 128 : 0;
    char last[128];
    size_t got = 0;
    if (bytes > 0 && FileSeek(text.file, tail)) got = FileRead(text.file, last, sizeof last);
    for (size_t i = 0; i < got; ++i) {
        if (last[i] == kEndOfText) {
            FileSeek(text.file, tail + i);
            FileTruncateHere(text.file);
            return text.file.error == 0;
        }
    }
    FileSeekEnd(text.file);
    return text.file.error == 0;
}

bool TextEof(TextFile& text)
{
    if (PendingIoStatus() != 0) return true;
    if (text.output || !IsOpen(text.file)) return true;
    int next = FilePeek(text.file);
    return next < 0 || next == kEndOfText;
}

common::Text255 TextReadLine(TextFile& text, size_t* length)
{
    common::Text255 line;
    if (length) *length = 0;
    if (PendingIoStatus() != 0) return line;
    if (text.output || !IsOpen(text.file)) {
        SetIoStatus(dos::kNotOpen);
        return line;
    }
    // Works on the read buffer directly: a line is usually found whole in it.
    ByteFile& file = text.file;
    for (;;) {
        if (FilePeek(file) < 0) break;  // refills the buffer when it is empty
        const char* begin = file.buffer.get() + file.start;
        size_t avail = file.fill - file.start;
        size_t i = LineStop(begin, avail);
        size_t room = static_cast<size_t>(common::Text255::kMax - line.len);
        line.append(begin, i < room ? i : room);
        if (length) *length += i;
        file.start += i;
        if (i == avail) continue;
        if (begin[i] == kEndOfText) break;
        file.start++;  // the CR or the LF
        if (begin[i] == kCR && FilePeek(file) == kLF) FileSkip(file);
        break;
    }
    return line;
}

void TextWrite(TextFile& text, const common::Text255& piece)
{
    if (PendingIoStatus() != 0) return;
    if (!text.output) {
        SetIoStatus(dos::kNotOpen);
        return;
    }
    FileWrite(text.file, piece.data(), piece.len);
}

void TextWriteLine(TextFile& text, const common::Text255& line)
{
    if (PendingIoStatus() != 0) return;
    if (!text.output) {
        SetIoStatus(dos::kNotOpen);
        return;
    }
    FileWrite(text.file, line.data(), line.len);
    FileWrite(text.file, "\r\n", 2);
}

bool TextClose(TextFile& text)
{
    return FileClose(text.file);
}

}  // namespace dos
