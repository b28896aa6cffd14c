// Directory handles and unnamed files (O_TMPFILE) that get their name only
// when complete.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "common/mutex.h"
#include "platform/case_index.h"
#include "platform/posix_internal.h"
#include "platform/posix_platform.h"

namespace dos {

using namespace internal;

namespace {

// The host path of each directory handle, for the letter-case look and the
// index when a file is linked into it, and the directory's identity, to tell
// whether the path still leads to it.
struct DirectoryHost {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
};

// The table is guarded by a mutex: close() forgets every handle it closes
// here, and a worker thread of the output stage closes its own files. (A
// file's close cannot skip the table without a look of its own, an fstat,
// to tell a directory from a file; the lock of an uncontended mutex is the
// cheaper and the plainer of the two.) Every other use is the main thread's.
struct DirectoryTable {
    common::Mutex lock;
    std::unordered_map<int, DirectoryHost> hosts GUARDED_BY(lock);
};

DirectoryTable& Directories()
{
    static DirectoryTable table;
    return table;
}

// The directory of the handle, copied out of the table; false when the handle
// is no directory handle of ours.
bool DirectoryOf(int handle, DirectoryHost& directory)
{
    DirectoryTable& table = Directories();
    common::MutexLock held(&table.lock);
    auto it = table.hosts.find(handle);
    if (it == table.hosts.end()) return false;
    directory = it->second;
    return true;
}

// A name of one directory entry: no separator, not "." or "..", no NUL.
bool IsPlainName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (IsSeparator(c) || c == '\0') return false;
    }
    return true;
}

// Whether the directory of the handle holds an entry of the name in any ASCII
// letter case, read through the handle itself (its path no longer names it).
bool AnyCaseEntryAt(int dirHandle, const std::string& name)
{
    int fd = ::openat(dirHandle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (SameButForCase(e->d_name, name)) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

}  // namespace

void internal::ForgetDirectoryHandle(int fd)
{
    DirectoryTable& table = Directories();
    common::MutexLock held(&table.lock);
    if (!table.hosts.empty()) table.hosts.erase(fd);
}

int PosixPlatform::openDirectory(const common::Text255& dir, int& handle)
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
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return DosErrorFromErrno(errno);
    }
    DirectoryTable& table = Directories();
    common::MutexLock held(&table.lock);
    table.hosts[fd] = DirectoryHost{host, st.st_dev, st.st_ino};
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
    TakeOwnerOfDirectory(fd, dirHandle, std::string());
    handle = fd;
    return kOk;
}

int PosixPlatform::linkUnnamed(int handle, int dirHandle, const common::Text255& name)
{
    DirectoryHost directory;
    if (!DirectoryOf(dirHandle, directory)) return kInvalidHandle;
    const std::string& dir = directory.path;
    const std::string wanted = name.str();
    // One name in the directory, not a path.
    if (!IsPlainName(wanted)) return kPathNotFound;

    // DOS names ignore letter case: an entry of the name in another case
    // takes the name as much as one written the same. While the directory's
    // path still leads to the directory of the handle, its letter-case index
    // answers and takes the new name; once it does not (the directory moved,
    // the current directory changed under a relative path), the directory is
    // read through the handle and no index is touched.
    // A directory handle keeps its directory, so the identity taken when it
    // was opened tells whether the path leads there still. While the index
    // is that of the handle's directory as it stands (mostly: the last
    // change was our own link), the handle's stat tells it without a walk
    // down the path.
    struct stat stamps;
    bool pathHolds = fstat(dirHandle, &stamps) == 0 && IndexHolds(dir, stamps);
    if (!pathHolds) {
        pathHolds = StatDir(dir, stamps) && stamps.st_dev == directory.dev && stamps.st_ino == directory.ino;
    }
    if (pathHolds ? AnyCaseEntry(dir, wanted, &stamps) : AnyCaseEntryAt(dirHandle, wanted)) {
        return kFileExists;
    }
    const std::string host = Join(dir, wanted);
    DirChange change;
    if (pathHolds) change = BeginDirChange(host, &stamps);

    int done = linkat(handle, "", dirHandle, wanted.c_str(), AT_EMPTY_PATH);
    if (done != 0 && errno != EEXIST) {
        // Without the right to link by descriptor (AT_EMPTY_PATH needs
        // CAP_DAC_READ_SEARCH before Linux 6.10, and gives ENOENT without
        // it), by its /proc name, as open(2) shows for O_TMPFILE.
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", handle);
        done = linkat(AT_FDCWD, proc, dirHandle, wanted.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (done != 0) {
        const int err = errno;
        if (err == EEXIST) return kFileExists;
        // Neither way there: without /proc the service is missing.
        if (err == ENOENT && access("/proc/self/fd", F_OK) != 0) return kInvalidFunction;
        if (err == ENOENT) return kPathNotFound;
        return DosErrorFromErrno(err);
    }
    EndDirChange(change, host, true, false, dirHandle);
    return kOk;
}

}  // namespace dos
