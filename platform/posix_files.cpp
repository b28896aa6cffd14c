// File services of the real platform on open handles: open and create (only
// regular files, without blocking), reads and writes, positions, sizes, the
// forcing to disk, locks and closing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/case_index.h"
#include "platform/console.h"
#include "platform/posix_internal.h"
#include "platform/posix_platform.h"

namespace dos {

namespace {

bool PositionFits(uint64_t position, size_t count)
{
    return position <= static_cast<uint64_t>(LLONG_MAX) && count <= static_cast<uint64_t>(LLONG_MAX) - position;
}

// Reads until count bytes or the end of the file: at the position when it is
// not negative (without moving the handle's position), else where the handle
// stands.
int ReadFully(int handle, off_t position, char* out, size_t count, size_t& got)
{
    got = 0;
    while (got < count) {
        ssize_t n = position < 0 ? ::read(handle, out + got, count - got)
                                 : ::pread(handle, out + got, count - got, position + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EBADF ? kInvalidHandle : kDiskRead;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return kOk;
}

// Writes all count bytes, as ReadFully reads; a short write is a disk write error.
int WriteFully(int handle, off_t position, const char* in, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = position < 0 ? ::write(handle, in + done, count - done)
                                 : ::pwrite(handle, in + done, count - done, position + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EBADF ? kInvalidHandle : kDiskWrite;
        }
        if (n == 0) return kDiskWrite;
        done += static_cast<size_t>(n);
    }
    return kOk;
}

// A regular file opened without blocking gets its ordinary reads and writes.
void ClearNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

using namespace internal;

int PosixPlatform::open(const Text255& path, OpenMode mode, int& handle)
{
    handle = -1;
    std::string host = HostPath(path);
    // Only regular files are files. A FIFO, a socket or a device is not even
    // opened: an open has effects of its own there (a FIFO's waiting writer
    // let go, a line's modem signals raised). A directory gives 5 as on DOS.
    struct stat st;
    if (stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kAccessDenied;
    // O_NONBLOCK: should one be put there after the look above, it must not
    // hold the open up; it is refused below before anything is read from it.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (mode == OpenMode::Read) flags |= O_RDONLY;
    else if (mode == OpenMode::Write) flags |= O_WRONLY;
    else flags |= O_RDWR;
    int fd = ::open(host.c_str(), flags);
    if (fd < 0) {
        // A FIFO without a reader refuses a write-only open with ENXIO.
        if (errno == ENXIO) return kAccessDenied;
        return PathError(errno, host);
    }
    if (fstat(fd, &st) != 0) {
        int code = DosErrorFromErrno(errno);
        ::close(fd);
        return code;
    }
    // Checked again on what was opened: only a regular file. A file without
    // write bits is read-only for everyone (root too, whom the host would
    // let write).
    if (!S_ISREG(st.st_mode) || (mode != OpenMode::Read && IsReadOnlyMode(st.st_mode))) {
        ::close(fd);
        return kAccessDenied;
    }
    ClearNonBlocking(fd);
    handle = fd;
    return kOk;
}

int PosixPlatform::create(const Text255& path, int& handle)
{
    handle = -1;
    std::string host = HostPath(path);
    struct stat st;
    bool existed = lstat(host.c_str(), &st) == 0;
    if (existed && stat(host.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || IsReadOnlyMode(st.st_mode))) {
        return kAccessDenied;
    }
    DirChange change = BeginDirChange(host);
    int fd = ::open(host.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return PathError(errno, host);
    // Something other than a regular file put there since the look above.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kAccessDenied;
    }
    ClearNonBlocking(fd);
    EndDirChange(change, host, !existed, false);
    handle = fd;
    return kOk;
}

int PosixPlatform::createNew(const Text255& path, int& handle)
{
    handle = -1;
    std::string host = HostPath(path);
    DirChange change = BeginDirChange(host);
    // O_EXCL never opens an existing entry and never follows a link.
    int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return PathError(errno, host);
    EndDirChange(change, host, true, false);
    handle = fd;
    return kOk;
}

int PosixPlatform::read(int handle, void* buffer, size_t count, size_t& got)
{
    return ReadFully(handle, -1, static_cast<char*>(buffer), count, got);
}

int PosixPlatform::readAt(int handle, uint64_t position, void* buffer, size_t count, size_t& got)
{
    got = 0;
    if (!PositionFits(position, count)) return kSeekError;
    return ReadFully(handle, static_cast<off_t>(position), static_cast<char*>(buffer), count, got);
}

int PosixPlatform::write(int handle, const void* buffer, size_t count)
{
    return WriteFully(handle, -1, static_cast<const char*>(buffer), count);
}

int PosixPlatform::writeAt(int handle, uint64_t position, const void* buffer, size_t count)
{
    // A position the file offset cannot hold fails as a seek to it would.
    if (!PositionFits(position, count)) return kSeekError;
    return WriteFully(handle, static_cast<off_t>(position), static_cast<const char*>(buffer), count);
}

int PosixPlatform::seek(int handle, uint64_t position)
{
    if (position > static_cast<uint64_t>(LLONG_MAX)) return kSeekError;
    if (lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0) return DosErrorFromErrno(errno);
    return kOk;
}

int PosixPlatform::size(int handle, uint64_t& bytes)
{
    bytes = 0;
    struct stat st;
    if (fstat(handle, &st) != 0) return DosErrorFromErrno(errno);
    bytes = static_cast<uint64_t>(st.st_size);
    return kOk;
}

int PosixPlatform::truncate(int handle, uint64_t bytes)
{
    if (ftruncate(handle, static_cast<off_t>(bytes)) != 0) {
        // A handle open for reading only cannot be cut.
        if (errno == EBADF || errno == EINVAL) return kAccessDenied;
        return kDiskWrite;
    }
    return kOk;
}

int PosixPlatform::flush(int handle)
{
    if (fsync(handle) != 0) {
        if (errno == EINVAL || errno == EROFS) return kOk;  // nothing to force (a pipe, a device)
        if (errno == EBADF) return kInvalidHandle;
        return kDiskWrite;
    }
    return kOk;
}

int PosixPlatform::close(int handle)
{
    // Before the close, so that the number, once free for another open, is
    // no longer a directory's. Safe beside the main thread: the table takes
    // its mutex.
    ForgetDirectoryHandle(handle);
    if (::close(handle) != 0) {
        if (errno == EBADF) return kInvalidHandle;
        if (errno == EINTR) return kOk;  // the descriptor is gone all the same
        return kDiskWrite;
    }
    return kOk;
}

int PosixPlatform::lock(int handle, bool wait)
{
    for (;;) {
        if (flock(handle, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return kOk;
        if (errno == EWOULDBLOCK) return kSharingViolation;
        if (errno != EINTR) return errno == EBADF ? kInvalidHandle : DosErrorFromErrno(errno);
        // A user break while waiting ends the run as on every console write.
        CheckBreak();
    }
}

}  // namespace dos
