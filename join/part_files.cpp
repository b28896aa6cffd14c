#include "join/part_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

#include "join/directory.h"

namespace join {

namespace {

const char kPrefix[] = ".vorlane-join.";
const char kSuffix[] = ".part";

// Decimal digits from `at` up to `end` (not included), without a leading
// zero, at most ten of them; their value, -1 when they are not that.
long Number(const std::string& name, size_t at, size_t end)
{
    if (end <= at || end - at > 10 || name[at] == '0') return -1;
    long value = 0;
    for (size_t i = at; i < end; ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

// Whether a process of the PID runs here (one of another user counts too).
bool Running(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// Whether the entry is a temporary file left behind by the rules of the
// header; the lock taken to tell is held by `fd` until it is closed.
bool LeftBehind(int dirFd, const std::string& name, time_t now, int& fd)
{
    long pid = 0;
    if (!IsPartName(name, pid) || Running(pid)) return false;
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != ::geteuid() || st.st_mtime > now - kStalePartSeconds) return false;
    // Opened for writing where it can be: a file system that passes flock on
    // as a lock of byte ranges (NFS) takes an exclusive one only so.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    fd = ::openat(dirFd, name.c_str(), O_RDWR | flags);
    if (fd < 0 && errno == EACCES) fd = ::openat(dirFd, name.c_str(), O_RDONLY | flags);
    if (fd < 0) return false;
    struct stat held;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0) return false;
    // Still the file looked at, and still not written into.
    return held.st_dev == st.st_dev && held.st_ino == st.st_ino && held.st_mtime <= now - kStalePartSeconds;
}

}  // namespace

std::string PartName(long pid, unsigned n)
{
    return kPrefix + std::to_string(pid) + "." + std::to_string(n) + kSuffix;
}

bool IsPartName(const std::string& name, long& pid)
{
    const size_t prefix = sizeof kPrefix - 1;
    const size_t suffix = sizeof kSuffix - 1;
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kSuffix) != 0) {
        return false;
    }
    const size_t end = name.size() - suffix;
    const size_t dot = name.find('.', prefix);
    if (dot == std::string::npos || dot >= end) return false;
    pid = Number(name, prefix, dot);
    return pid > 0 && pid <= INT_MAX && Number(name, dot + 1, end) > 0;
}

int RemoveStaleParts(int dirFd, time_t now)
{
    // The names first, the files judged after the listing: a directory is
    // not changed while it is read.
    std::vector<std::string> names;
    if (!ReadNames(dirFd, names)) return 0;
    return RemoveStaleParts(dirFd, names, now);
}

int RemoveStaleParts(int dirFd, const std::vector<std::string>& names, time_t now)
{
    int removed = 0;
    for (const std::string& name : names) {
        int fd = -1;
        if (LeftBehind(dirFd, name, now, fd) && ::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
        if (fd >= 0) ::close(fd);
    }
    return removed;
}

}  // namespace join
