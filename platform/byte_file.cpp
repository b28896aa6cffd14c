#include "platform/byte_file.h"

#include <cstring>

#include "platform/io_status.h"

namespace dos {

namespace {

constexpr size_t kBufferSize = 64 * 1024;

bool Fail(ByteFile& file, int code)
{
    if (file.error == 0) file.error = code;
    SetIoStatus(code);
    return false;
}

bool Adopt(ByteFile& file, int code, int handle)
{
    if (code != dos::kOk) {
        file.handle = -1;
        SetIoStatus(code);
        return false;
    }
    file.handle = handle;
    file.error = 0;
    if (!file.buffer) file.buffer.reset(new char[kBufferSize]);
    file.bufferSize = kBufferSize;
    file.start = 0;
    file.fill = 0;
    file.writing = false;
    file.position = 0;
    return true;
}

// Writes the bytes waiting in the buffer. On a failure they are dropped.
bool FlushWrites(ByteFile& file)
{
    if (!file.writing || file.fill == 0) return true;
    size_t count = file.fill;
    file.fill = 0;
    int code = dos::sys().write(file.handle, file.buffer.get(), count);
    if (code != dos::kOk) return Fail(file, code);
    file.position += count;
    return true;
}

// Leaves the buffer empty with the OS position at the logical position.
bool DropBuffer(ByteFile& file)
{
    if (file.writing) {
        bool ok = FlushWrites(file);
        file.writing = false;
        return ok;
    }
    if (file.fill == 0) return true;
    uint64_t logical = file.position - file.fill + file.start;
    file.start = 0;
    file.fill = 0;
    int code = dos::sys().seek(file.handle, logical);
    if (code != dos::kOk) return Fail(file, code);
    file.position = logical;
    return true;
}

bool Refill(ByteFile& file)
{
    file.start = 0;
    file.fill = 0;
    size_t got = 0;
    int code = dos::sys().read(file.handle, file.buffer.get(), file.bufferSize, got);
    if (code != dos::kOk) return Fail(file, code);
    file.fill = got;
    file.position += got;
    return got > 0;
}

bool CheckOpen(ByteFile& file)
{
    if (file.handle >= 0) return true;
    SetIoStatus(dos::kNotOpen);
    return false;
}

}  // namespace

bool IsOpen(const ByteFile& file) { return file.handle >= 0; }

bool FileOpen(ByteFile& file, const common::Text255& path, dos::OpenMode mode)
{
    int handle = -1;
    int code = dos::sys().open(path, mode, handle);
    return Adopt(file, code, handle);
}

bool FileCreate(ByteFile& file, const common::Text255& path)
{
    int handle = -1;
    int code = dos::sys().create(path, handle);
    return Adopt(file, code, handle);
}

bool FileCreateNew(ByteFile& file, const common::Text255& path)
{
    int handle = -1;
    int code = dos::sys().createNew(path, handle);
    return Adopt(file, code, handle);
}

size_t FileRead(ByteFile& file, void* data, size_t count)
{
    if (!CheckOpen(file)) return 0;
    if (file.writing && !DropBuffer(file)) return 0;
    char* out = static_cast<char*>(data);
    size_t done = 0;
    while (done < count) {
        if (file.start == file.fill) {
            if (count - done >= file.bufferSize) {
                // A big read goes straight to the caller; the buffer then
                // holds nothing.
                file.start = 0;
                file.fill = 0;
                size_t got = 0;
                int code = dos::sys().read(file.handle, out + done, count - done, got);
                if (code != dos::kOk) {
                    Fail(file, code);
                    break;
                }
                file.position += got;
                done += got;
                break;
            }
            if (!Refill(file)) break;
        }
        size_t take = file.fill - file.start;
        if (take > count - done) take = count - done;
        std::memcpy(out + done, file.buffer.get() + file.start, take);
        file.start += take;
        done += take;
    }
    return done;
}

const unsigned char* FileReadView(ByteFile& file, size_t count)
{
    if (file.handle < 0 || file.writing) return nullptr;
    if (file.start == file.fill && !Refill(file)) return nullptr;
    if (file.fill - file.start < count) return nullptr;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(file.buffer.get() + file.start);
    file.start += count;
    return at;
}

int FilePeek(ByteFile& file)
{
    if (file.handle < 0) return -1;
    if (file.writing && !DropBuffer(file)) return -1;
    if (file.start == file.fill && !Refill(file)) return -1;
    return static_cast<unsigned char>(file.buffer[file.start]);
}

void FileSkip(ByteFile& file)
{
    if (FilePeek(file) >= 0) file.start++;
}

bool FileWrite(ByteFile& file, const void* data, size_t count)
{
    if (!CheckOpen(file)) return false;
    if (!file.writing) {
        if (!DropBuffer(file)) return false;
        file.writing = true;
    }
    const char* in = static_cast<const char*>(data);
    if (file.fill + count > file.bufferSize) {
        if (!FlushWrites(file)) return false;
        if (count >= file.bufferSize) {
            int code = dos::sys().write(file.handle, in, count);
            if (code != dos::kOk) return Fail(file, code);
            file.position += count;
            return true;
        }
    }
    std::memcpy(file.buffer.get() + file.fill, in, count);
    file.fill += count;
    return true;
}

bool FileSeek(ByteFile& file, uint64_t position)
{
    if (!CheckOpen(file)) return false;
    if (file.writing) {
        if (!DropBuffer(file)) return false;
    } else if (file.fill > 0) {
        uint64_t first = file.position - file.fill;
        if (position >= first && position <= file.position) {
            file.start = static_cast<size_t>(position - first);
            return true;
        }
        file.start = 0;
        file.fill = 0;
    }
    int code = dos::sys().seek(file.handle, position);
    if (code != dos::kOk) return Fail(file, code);
    file.position = position;
    return true;
}

// The file's size including the bytes still in the write buffer.
static bool SizeOf(ByteFile& file, uint64_t& bytes)
{
    bytes = 0;
    if (!CheckOpen(file)) return false;
    if (!FlushWrites(file)) return false;
    int code = dos::sys().size(file.handle, bytes);
    if (code != dos::kOk) {
        bytes = 0;
        return Fail(file, code);
    }
    return true;
}

uint64_t FileSize(ByteFile& file)
{
    uint64_t bytes = 0;
    SizeOf(file, bytes);
    return bytes;
}

bool FileSeekEnd(ByteFile& file)
{
    uint64_t bytes = 0;
    if (!SizeOf(file, bytes)) return false;
    return FileSeek(file, bytes);
}

uint64_t FilePos(const ByteFile& file)
{
    if (file.writing) return file.position + file.fill;
    return file.position - file.fill + file.start;
}

bool FileTruncateHere(ByteFile& file)
{
    if (!CheckOpen(file)) return false;
    uint64_t here = FilePos(file);
    if (!DropBuffer(file)) return false;
    int code = dos::sys().truncate(file.handle, here);
    if (code != dos::kOk) return Fail(file, code);
    return true;
}

bool FileFlush(ByteFile& file)
{
    if (!CheckOpen(file)) return false;
    return FlushWrites(file);
}

bool FileSync(ByteFile& file)
{
    if (!CheckOpen(file)) return false;
    if (!FlushWrites(file)) return false;
    int code = dos::sys().flush(file.handle);
    if (code != dos::kOk) return Fail(file, code);
    return true;
}

bool FileClose(ByteFile& file)
{
    if (!CheckOpen(file)) return false;
    FlushWrites(file);
    int code = dos::sys().close(file.handle);
    if (code != dos::kOk) Fail(file, code);
    file.handle = -1;
    file.start = 0;
    file.fill = 0;
    file.writing = false;
    return file.error == 0;
}

bool FileErase(const common::Text255& path)
{
    int code = dos::sys().erase(path);
    SetIoStatus(code);
    return code == dos::kOk;
}

}  // namespace dos
