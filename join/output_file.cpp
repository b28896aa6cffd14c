#include "join/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "join/directory.h"
#include "join/part_files.h"
#include "join/quoted_names.h"

namespace join {

namespace {

constexpr size_t kBufferBytes = 1 << 20;

unsigned serial = 0;  // of the temporary names of this process

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// The file being written, for a message.
std::string Shown(const OutputFile& out)
{
    return out.unnamed ? "a new file in " + out.dir : PathIn(out.dir, out.tempName);
}

bool WriteAll(int fd, const unsigned char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

void Flush(OutputFile& out)
{
    if (out.buffer.empty() || out.writeFailed) return;
    if (!WriteAll(out.fd, out.buffer.data(), out.buffer.size())) {
        out.writeFailed = true;
        out.writeErrno = errno;
    }
    out.buffer.clear();
}

// A file without a name is given one only through its /proc name (or, with
// the right to, its descriptor); without /proc the files are named from the
// start.
bool UnnamedFilesUsable()
{
    static const bool usable = ::access("/proc/self/fd", F_OK) == 0;
    return usable;
}

// The file without a name linked into the directory as `name`; 0, or -1 and
// errno (EEXIST when the name is taken).
int LinkUnnamed(const OutputFile& out, const std::string& name)
{
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH (ENOENT without it): else by
    // the /proc name, as open(2) shows for O_TMPFILE.
    if (::linkat(out.fd, "", out.dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", out.fd);
    return ::linkat(AT_FDCWD, proc, out.dirFd, name.c_str(), AT_SYMLINK_FOLLOW);
}

// Whether the file `name` of the directory holds the bytes of the new file;
// when it does, `syncError` is the errno of forcing it to the disk (0: done).
bool SameBytes(OutputFile& out, const std::string& name, int& syncError)
{
    int fd = ::openat(out.dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat a, b;
    bool same = fstat(fd, &a) == 0 && fstat(out.fd, &b) == 0 && S_ISREG(a.st_mode) && a.st_size == b.st_size;
    std::vector<unsigned char> mine(kBufferBytes), theirs(kBufferBytes);
    for (off_t at = 0; same && at < b.st_size;) {
        ssize_t n = ::pread(out.fd, mine.data(), mine.size(), at);
        ssize_t m = n > 0 ? ::pread(fd, theirs.data(), static_cast<size_t>(n), at) : -1;
        same = n > 0 && m == n && std::memcmp(mine.data(), theirs.data(), static_cast<size_t>(n)) == 0;
        at += n;
    }
    // A file there already counts as written only once it is on the disk:
    // another join may have named it and died before its directory sync.
    syncError = same && ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return same;
}

// Whether `name` in the directory is a symbolic link, and its target.
bool IsLink(int dirFd, const std::string& name, std::string& target)
{
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return false;
    char text[4096];
    const ssize_t n = ::readlinkat(dirFd, name.c_str(), text, sizeof text);
    target = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
    return true;
}

// The new file gone: its temporary name first, then its lock with its handle.
void RemoveTemp(OutputFile& out)
{
    if (!out.tempName.empty()) ::unlinkat(out.dirFd, out.tempName.c_str(), 0);
    if (out.fd >= 0) ::close(out.fd);
    out.fd = -1;
    out.tempName.clear();
    out.unnamed = false;
}

// The file has its name: its handle closed (a temporary name it had is gone
// with the naming).
void Named(OutputFile& out)
{
    out.tempName.clear();
    out.unnamed = false;
    ::close(out.fd);
    out.fd = -1;
}

// A failure: its reason, and the new file gone.
bool Failed(OutputFile& out, const std::string& reason, std::string* why)
{
    *why = reason;
    RemoveTemp(out);
    return false;
}

// The file without a name given a temporary one, as the step before a
// rename over another file.
bool LinkAsTemp(OutputFile& out)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string temp = PartName(::getpid(), ++serial);
        if (LinkUnnamed(out, temp) == 0) {
            out.tempName = temp;
            out.unnamed = false;
            return true;
        }
        if (errno != EEXIST) break;
    }
    return false;
}

}  // namespace

bool SafeName(const std::string& beginName, std::string* name, std::string* why)
{
    const size_t slash = beginName.find_last_of("/\\");
    std::string safe = slash == std::string::npos ? beginName : beginName.substr(slash + 1);
    for (char& c : safe) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    }
    if (safe.empty() || safe == "." || safe == "..") {
        *why = "its begin line names no file (\"" + QuotedName(beginName) + "\")";
        return false;
    }
    if (safe.size() > 255) {
        *why = "the name of its begin line is longer than 255 bytes";
        return false;
    }
    if (safe[0] == '-' || safe[0] == '.') safe[0] = '_';
    *name = safe;
    return true;
}

uint32_t SafeMode(uint32_t beginMode)
{
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return beginMode & 0666 & ~static_cast<uint32_t>(mask);
}

bool OpenOutputDir(const std::string& dir, int* dirFd, std::string* why)
{
    *dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*dirFd < 0) {
        *why = Errno("cannot use the directory " + dir);
        return false;
    }
    return true;
}

bool StartOutput(OutputFile& out, int dirFd, const std::string& dir, std::string* why)
{
    out.dirFd = dirFd;
    out.dir = dir;
    out.writeFailed = false;
    out.writeErrno = 0;
    out.buffer.clear();
    out.buffer.reserve(kBufferBytes);
    out.tempName.clear();
    // Without a name where the file system has such files (not every one:
    // FUSE, some network file systems), else the name for a while. Either
    // way the file is locked while it lives, which tells a later join that
    // its writer is at work (see part_files.h).
    out.fd = UnnamedFilesUsable() ? ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
    out.unnamed = out.fd >= 0;
    for (int attempt = 0; out.fd < 0 && attempt < 1000; ++attempt) {
        out.tempName = PartName(::getpid(), ++serial);
        out.fd = ::openat(dirFd, out.tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out.fd < 0 && errno != EEXIST) break;
    }
    if (out.fd < 0) {
        *why = Errno("cannot create a file in " + dir);
        out.tempName.clear();
        return false;
    }
    ::flock(out.fd, LOCK_EX | LOCK_NB);  // a file system without locks: the other rules alone
    return true;
}

void WriteOutput(OutputFile& out, const unsigned char* bytes, size_t count)
{
    if (out.buffer.size() + count > kBufferBytes) Flush(out);
    out.buffer.insert(out.buffer.end(), bytes, bytes + count);
}

bool OutputGood(const OutputFile& out, std::string* why)
{
    if (!out.writeFailed) return true;
    *why = "cannot write " + Shown(out) + ": " + std::strerror(out.writeErrno);
    return false;
}

bool SyncOutput(OutputFile& out, uint32_t mode, std::string* why)
{
    Flush(out);
    bool synced = OutputGood(out, why);
    if (synced && ::fchmod(out.fd, mode) != 0) {
        *why = Errno("cannot set the mode of " + Shown(out));
        synced = false;
    }
    if (synced && ::fsync(out.fd) != 0) {
        *why = Errno("cannot sync " + Shown(out));
        synced = false;
    }
    if (synced) return true;
    RemoveTemp(out);
    return false;
}

bool NameOutput(OutputFile& out, const std::string& name, bool replace, Finish* finish, std::string* why)
{
    const std::string shown = Shown(out);
    // A link replaced is told (the look is only for that: the naming below
    // never follows a link either way).
    out.linkTarget.clear();
    if (replace) IsLink(out.dirFd, name, out.linkTarget);
    int error = 0;
    if (!replace) {
        error = LinkNewName(out, name);
    } else {
        int named = 0;
        if (out.unnamed) {
            named = LinkUnnamed(out, name);
            // A name taken: the file gets a temporary name, renamed over it.
            if (named != 0 && errno == EEXIST) {
                if (!LinkAsTemp(out)) return Failed(out, Errno("cannot name " + shown + " " + name), why);
                named = ::renameat(out.dirFd, out.tempName.c_str(), out.dirFd, name.c_str());
            }
        } else {
            named = ::renameat(out.dirFd, out.tempName.c_str(), out.dirFd, name.c_str());
        }
        error = named != 0 ? errno : 0;
        if (error == 0) Named(out);
    }
    if (error != 0) {
        if (error != EEXIST) return Failed(out, "cannot name " + shown + " " + name + ": " + std::strerror(error), why);
        if (IsLink(out.dirFd, name, out.linkTarget)) {
            RemoveTemp(out);
            *finish = Finish::Link;
            return true;
        }
        int syncError = 0;
        const bool same = SameBytes(out, name, syncError);
        RemoveTemp(out);
        if (!same) {
            *finish = Finish::Exists;
            return true;
        }
        if (syncError != 0) {
            *why = "cannot sync " + PathIn(out.dir, name) + ": " + std::strerror(syncError);
            return false;
        }
    }
    if (!SyncDirAfterNaming(out, name, why)) return false;
    *finish = error == 0 ? Finish::Written : Finish::Same;
    return true;
}

int LinkNewName(OutputFile& out, const std::string& name)
{
    int named = 0;
    if (out.unnamed) {
        named = LinkUnnamed(out, name);
    } else {
        named = ::renameat2(out.dirFd, out.tempName.c_str(), out.dirFd, name.c_str(), RENAME_NOREPLACE);
        if (named != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: a second name never replaces
            // an entry, then the temporary one goes.
            named = ::linkat(out.dirFd, out.tempName.c_str(), out.dirFd, name.c_str(), 0);
            if (named == 0) ::unlinkat(out.dirFd, out.tempName.c_str(), 0);
        }
    }
    if (named != 0) return errno;
    Named(out);
    return 0;
}

bool SyncDirAfterNaming(const OutputFile& out, const std::string& name, std::string* why)
{
    if (::fsync(out.dirFd) == 0) return true;
    *why = Errno("cannot sync the directory " + out.dir + " after naming " + name);
    return false;
}

void AbandonOutput(OutputFile& out) { RemoveTemp(out); }

}  // namespace join
