#include "join/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "join/part_files.h"

namespace join {

namespace {

constexpr size_t kBufferBytes = 1 << 20;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string InDir(const OutputFile& out, const std::string& name)
{
    return out.dir.empty() || out.dir.back() == '/' ? out.dir + name : out.dir + "/" + name;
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
    if (out.buffer.empty() || !out.failure.empty()) return;
    if (!WriteAll(out.fd, out.buffer.data(), out.buffer.size())) {
        out.failure = Errno("cannot write " + InDir(out, out.tempName));
    }
    out.buffer.clear();
}

// Whether the file `name` of the directory holds the bytes of the temporary file.
bool SameBytes(OutputFile& out, const std::string& name)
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
    ::close(fd);
    return same;
}

// The temporary file gone: its name first, then its lock with its handle.
void RemoveTemp(OutputFile& out)
{
    if (!out.tempName.empty()) ::unlinkat(out.dirFd, out.tempName.c_str(), 0);
    if (out.fd >= 0) ::close(out.fd);
    out.fd = -1;
    out.tempName.clear();
}

}  // namespace

bool SafeName(const std::string& beginName, std::string& name, std::string& why)
{
    const size_t slash = beginName.find_last_of("/\\");
    name = slash == std::string::npos ? beginName : beginName.substr(slash + 1);
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    }
    if (name.empty() || name == "." || name == "..") {
        why = "its begin line names no file (\"" + beginName + "\")";
        return false;
    }
    if (name.size() > 255) {
        why = "the name of its begin line is longer than 255 bytes";
        return false;
    }
    if (name[0] == '-' || name[0] == '.') name[0] = '_';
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

bool OpenOutputDir(const std::string& dir, int& dirFd, std::string& why)
{
    dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        why = Errno("cannot use the directory " + dir);
        return false;
    }
    return true;
}

bool StartOutput(OutputFile& out, int dirFd, const std::string& dir)
{
    static unsigned serial = 0;
    out.dirFd = dirFd;
    out.dir = dir;
    out.failure.clear();
    out.buffer.clear();
    out.buffer.reserve(kBufferBytes);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        out.tempName = PartName(::getpid(), ++serial);
        out.fd = ::openat(dirFd, out.tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out.fd >= 0) {
            // Held while the file lives: a later join sees its writer at
            // work (see part_files.h). A file system without locks: the
            // other rules alone.
            ::flock(out.fd, LOCK_EX | LOCK_NB);
            return true;
        }
        if (errno != EEXIST) break;
    }
    out.failure = Errno("cannot create a file in " + dir);
    out.tempName.clear();
    return false;
}

void WriteOutput(OutputFile& out, const unsigned char* bytes, size_t count)
{
    if (out.buffer.size() + count > kBufferBytes) Flush(out);
    out.buffer.insert(out.buffer.end(), bytes, bytes + count);
}

Finish FinishOutput(OutputFile& out, const std::string& name, uint32_t mode, bool replace)
{
    Flush(out);
    const std::string temp = InDir(out, out.tempName);
    if (out.failure.empty() && ::fchmod(out.fd, mode) != 0) out.failure = Errno("cannot set the mode of " + temp);
    if (out.failure.empty() && ::fsync(out.fd) != 0) out.failure = Errno("cannot sync " + temp);
    if (!out.failure.empty()) {
        RemoveTemp(out);
        return Finish::Failed;
    }
    int renamed = 0;
    if (replace) {
        renamed = ::renameat(out.dirFd, out.tempName.c_str(), out.dirFd, name.c_str());
    } else {
        renamed = ::renameat2(out.dirFd, out.tempName.c_str(), out.dirFd, name.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: a second name never replaces
            // an entry, then the temporary one goes.
            renamed = ::linkat(out.dirFd, out.tempName.c_str(), out.dirFd, name.c_str(), 0);
            if (renamed == 0) ::unlinkat(out.dirFd, out.tempName.c_str(), 0);
        }
    }
    if (renamed != 0) {
        const int error = errno;
        Finish result = Finish::Failed;
        if (error == EEXIST) result = SameBytes(out, name) ? Finish::Same : Finish::Exists;
        else out.failure = "cannot name " + temp + " " + name + ": " + std::strerror(error);
        RemoveTemp(out);
        return result;
    }
    out.tempName.clear();
    ::close(out.fd);
    out.fd = -1;
    if (::fsync(out.dirFd) != 0) {
        out.failure = Errno("cannot sync the directory " + out.dir + " after naming " + name);
        return Finish::Failed;
    }
    return Finish::Written;
}

void AbandonOutput(OutputFile& out) { RemoveTemp(out); }

}  // namespace join
