// Byte files, buffered: a read of 45 bytes or the write of one line costs no
// system call of its own. Every failure goes to the pending I/O status and is
// also kept in the file's own `error` (the first one), so that a writer can
// tell at its end whether everything it wrote reached the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/text255.h"
#include "platform/platform.h"

namespace dos {

struct ByteFile {
    int handle = -1;
    int error = 0;             // first failure on this file since it was opened
    std::unique_ptr<char[]> buffer;
    size_t bufferSize = 0;
    size_t start = 0;          // read buffer: next unread byte
    size_t fill = 0;           // read buffer: bytes held; write buffer: bytes waiting
    bool writing = false;      // the buffer holds bytes to write
    uint64_t position = 0;     // file position of the buffer's first byte
};

bool IsOpen(const ByteFile& file);

// Each returns true on success; on failure the DOS code is pending.
bool FileOpen(ByteFile& file, const common::Text255& path, dos::OpenMode mode);
bool FileCreate(ByteFile& file, const common::Text255& path);     // new or truncated
bool FileCreateNew(ByteFile& file, const common::Text255& path);  // fails on any existing entry
// Reads up to count bytes; returns how many were delivered (fewer only at the
// end of the file or on a failure).
size_t FileRead(ByteFile& file, void* data, size_t count);
// The next count bytes where the buffer holds them, taken without a copy;
// nullptr (nothing taken) when they are not all in the buffer: FileRead then.
const unsigned char* FileReadView(ByteFile& file, size_t count);
bool FileWrite(ByteFile& file, const void* data, size_t count);
bool FileSeek(ByteFile& file, uint64_t position);
bool FileSeekEnd(ByteFile& file);
// The file's size; 0 and a pending code on failure.
uint64_t FileSize(ByteFile& file);
uint64_t FilePos(const ByteFile& file);
bool FileTruncateHere(ByteFile& file);  // cuts the file at the current position
bool FileFlush(ByteFile& file);         // writes the buffer out
bool FileSync(ByteFile& file);          // writes the buffer and forces it to disk
// Writes what is buffered and closes; true when the file saw no failure at all.
bool FileClose(ByteFile& file);
bool FileErase(const common::Text255& path);

// The next byte without taking it (-1 at the end or on a failure), and taking it.
int FilePeek(ByteFile& file);
void FileSkip(ByteFile& file);

}  // namespace dos
