// Directory handles and unnamed files (O_TMPFILE) that get their name only
// when complete.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "platform/case_index.h"
#include "platform/posix_internal.h"
#include "platform/posix_platform.h"

namespace dos {

namespace {

// The host path of each directory handle, for the letter-case look and the
// index when a file is linked into it.
std::unordered_map<int, std::string>& DirectoryHosts()
{
    static std::unordered_map<int, std::string> hosts;
    return hosts;
}

}  // namespace

using namespace internal;

int PosixPlatform::openDirectory(const Text255& dir, int& handle)
{
    handle = -1;
    std::string host = HostPath(dir);  // "" for the current directory
    int fd = ::open(host.empty() ? "." : host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return kPathNotFound;
        return DosErrorFromErrno(errno);
    }
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    if (host == ".") host.clear();
    DirectoryHosts()[fd] = host;
    handle = fd;
    return kOk;
}

int PosixPlatform::createUnnamed(int dirHandle, int& handle)
{
    handle = -1;
    int fd = ::openat(dirHandle, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS) return kInvalidFunction;
        if (errno == EBADF) return kInvalidHandle;
        return DosErrorFromErrno(errno);
    }
    handle = fd;
    return kOk;
}

int PosixPlatform::linkUnnamed(int handle, int dirHandle, const Text255& name)
{
    auto known = DirectoryHosts().find(dirHandle);
    if (known == DirectoryHosts().end()) return kInvalidHandle;
    const std::string& dir = known->second;
    const std::string wanted = name.str();
    // DOS names ignore letter case: an entry of the name in another case
    // takes the name as much as one written the same.
    if (!FindCaseVariant(dir, wanted).empty()) return kFileExists;
    const std::string host = Join(dir, wanted);
    DirChange change = BeginDirChange(host);
    int done = linkat(handle, "", dirHandle, wanted.c_str(), AT_EMPTY_PATH);
    if (done != 0 && errno != EEXIST) {
        // Without the right to link by descriptor, by its /proc name.
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", handle);
        done = linkat(AT_FDCWD, proc, dirHandle, wanted.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (done != 0) {
        if (errno == EEXIST) return kFileExists;
        if (errno == ENOENT) return kPathNotFound;
        return DosErrorFromErrno(errno);
    }
    EndDirChange(change, host, true, false);
    return kOk;
}

}  // namespace dos
