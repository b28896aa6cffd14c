// File services of the real platform on open handles: open and create (only
// regular files, without blocking; a new file of root's given its
// directory's owner), reads and writes, positions, sizes, the forcing to
// disk (and whether one sync of a file system reaches it), locks (with the bounded wait for one) and closing.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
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

// ---------------------------------------------------------------------------
// The wait for a lock: a blocking flock that a periodic SIGALRM interrupts,
// and a break or a stop signal (their handlers do not restart it). After
// each interruption the flags and the deadline are looked at; the periodic
// timer also covers a signal that came just before flock began to wait.

constexpr int kTenMinutesMs = 10 * 60 * 1000;
constexpr long kWakeIntervalUs = 200 * 1000;
std::atomic<int> lockWaitLimitMs{kTenMinutesMs};

void OnWake(int) {}

int LockError(int err) { return err == EBADF ? kInvalidHandle : DosErrorFromErrno(err); }

long long NowUs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

struct timeval Microseconds(long long us)
{
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

long long InMicroseconds(const struct timeval& tv)
{
    return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int WaitForLock(int handle)
{
    const long long start = NowUs();
    const long long deadline = start + static_cast<long long>(lockWaitLimitMs.load()) * 1000;

    // The wake-up: SIGALRM unblocked in this thread, a handler that does
    // nothing, a timer every interval (sooner for a short limit).
    sigset_t alarmSet, maskBefore;
    sigemptyset(&alarmSet);
    sigaddset(&alarmSet, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarmSet, &maskBefore);
    struct sigaction wake, actionBefore;
    std::memset(&wake, 0, sizeof wake);
    wake.sa_handler = OnWake;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;
    sigaction(SIGALRM, &wake, &actionBefore);
    long long interval = deadline - start < kWakeIntervalUs ? deadline - start : kWakeIntervalUs;
    if (interval <= 0) interval = 1;
    struct itimerval timer, timerBefore;
    timer.it_interval = Microseconds(interval);
    timer.it_value = timer.it_interval;
    setitimer(ITIMER_REAL, &timer, &timerBefore);

    int code;
    for (;;) {
        if (StopRequested()) {
            code = kWaitBroken;
            break;
        }
        if (NowUs() >= deadline) {
            code = kWaitTimedOut;
            break;
        }
        if (flock(handle, LOCK_EX) == 0) {
            code = kOk;
            break;
        }
        if (errno != EINTR) {
            code = LockError(errno);
            break;
        }
    }

    // The timer as it was, less the time of the wait (one that fell due
    // meanwhile goes off at once), then the handler and the mask.
    struct itimerval none;
    std::memset(&none, 0, sizeof none);
    setitimer(ITIMER_REAL, &none, nullptr);
    sigaction(SIGALRM, &actionBefore, nullptr);
    long long left = InMicroseconds(timerBefore.it_value);
    if (left > 0) {
        left -= NowUs() - start;
        timerBefore.it_value = Microseconds(left > 0 ? left : 1);
        setitimer(ITIMER_REAL, &timerBefore, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
    return code;
}

}  // namespace

using namespace internal;

namespace {

// Opens a regular file: open and openNoLink. Without `followLink` a symbolic
// link under the name is refused like any other entry that is no regular
// file, and O_NOFOLLOW keeps one put there after the look from being
// followed.
int OpenRegular(const common::Text255& path, OpenMode mode, int& handle, bool followLink)
{
    handle = -1;
    std::string host = HostPath(path);
    // Only regular files are files. A FIFO, a socket or a device is not even
    // opened: an open has effects of its own there (a FIFO's waiting writer
    // let go, a line's modem signals raised). A directory gives 5 as on DOS.
    struct stat st;
    int looked = followLink ? stat(host.c_str(), &st) : lstat(host.c_str(), &st);
    if (looked == 0 && !S_ISREG(st.st_mode)) return kAccessDenied;
    // O_NONBLOCK: should one be put there after the look above, it must not
    // hold the open up; it is refused below before anything is read from it.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!followLink) flags |= O_NOFOLLOW;
    if (mode == OpenMode::Read) flags |= O_RDONLY;
    else if (mode == OpenMode::Write) flags |= O_WRONLY;
    else flags |= O_RDWR;
    int fd = ::open(host.c_str(), flags);
    if (fd < 0) {
        // A FIFO without a reader refuses a write-only open with ENXIO; a
        // link that O_NOFOLLOW met gives ELOOP.
        if (errno == ENXIO || (!followLink && errno == ELOOP)) return kAccessDenied;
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

bool RunsAsRoot()
{
    static const bool root = geteuid() == 0;
    return root;
}

}  // namespace

void internal::TakeOwnerOfDirectory(int fd, int dirFd, const std::string& host)
{
    if (!RunsAsRoot()) return;
    struct stat dir;
    bool found = dirFd >= 0 ? fstat(dirFd, &dir) == 0 : StatDir(ParentOf(host), dir);
    if (!found) return;
    // Nothing to do when it has them already (a directory of root's).
    struct stat file;
    if (fstat(fd, &file) == 0 && file.st_uid == dir.st_uid && file.st_gid == dir.st_gid) return;
    // A failure leaves the file root's: the create stands all the same.
    if (fchown(fd, dir.st_uid, dir.st_gid) != 0) return;
}

int PosixPlatform::open(const common::Text255& path, OpenMode mode, int& handle)
{
    return OpenRegular(path, mode, handle, true);
}

int PosixPlatform::openNoLink(const common::Text255& path, OpenMode mode, int& handle)
{
    return OpenRegular(path, mode, handle, false);
}

int PosixPlatform::create(const common::Text255& path, int& handle)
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
    if (!existed) TakeOwnerOfDirectory(fd, -1, host);
    EndDirChange(change, host, !existed, false);
    handle = fd;
    return kOk;
}

int PosixPlatform::createNew(const common::Text255& path, int& handle)
{
    handle = -1;
    std::string host = HostPath(path);
    DirChange change = BeginDirChange(host);
    // O_EXCL never opens an existing entry and never follows a link.
    int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return PathError(errno, host);
    TakeOwnerOfDirectory(fd, -1, host);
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
        const int error = errno;
        if (error == EBADF) return kInvalidHandle;
        // Nothing to force on a pipe or a device, and a directory that a
        // file system cannot force keeps its names as it can. A regular file
        // that cannot be forced is not on the disk: never a success.
        struct stat st;
        if ((error == EINVAL || error == EROFS) && fstat(handle, &st) == 0 && !S_ISREG(st.st_mode)) return kOk;
        return kDiskWrite;
    }
    return kOk;
}

int PosixPlatform::syncFileSystem(int handle)
{
    if (syncfs(handle) != 0) {
        if (errno == EBADF) return kInvalidHandle;
        return kDiskWrite;
    }
    return kOk;
}

bool PosixPlatform::syncFileSystemReaches(int handle)
{
    struct statfs fs;
    if (fstatfs(handle, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too: they share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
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
        if (flock(handle, LOCK_EX | LOCK_NB) == 0) return kOk;
        if (errno == EWOULDBLOCK) break;
        if (errno != EINTR) return LockError(errno);
    }
    return wait ? WaitForLock(handle) : kSharingViolation;
}

void SetLockWaitLimit(int milliseconds) { lockWaitLimitMs.store(milliseconds < 0 ? 0 : milliseconds); }

}  // namespace dos
