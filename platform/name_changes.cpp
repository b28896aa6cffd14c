// The services that change names in a directory: erase, the never-replacing
// link and the rename over an existing file.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/case_index.h"
#include "platform/posix_internal.h"
#include "platform/posix_platform.h"

namespace dos {

using namespace internal;

namespace {

// Forces the entries of a directory ("" the current one) to the disk.
void SyncDirectory(const std::string& dir)
{
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

}  // namespace

int PosixPlatform::erase(const common::Text255& path)
{
    std::string host = HostPath(path);
    struct stat st;
    if (lstat(host.c_str(), &st) == 0) {
        // DOS deletes no directories and no read-only files with this service.
        if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode))) return kAccessDenied;
    }
    DirChange change = BeginDirChange(host);
    if (unlink(host.c_str()) != 0) return PathError(errno, host);
    EndDirChange(change, host, false, true);
    return kOk;
}

int PosixPlatform::linkNew(const common::Text255& from, const common::Text255& to)
{
    std::string hostFrom = HostPath(from);
    std::string hostTo = HostPath(to);
    DirChange fromChange = BeginDirChange(hostFrom);
    DirChange toChange = BeginDirChange(hostTo);
    // One rename that never replaces; where the file system has none, a hard
    // link (which never replaces either) and the removal of the old name.
    if (renameat2(AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(), RENAME_NOREPLACE) == 0) {
        EndDirChange(toChange, hostTo, true, false);
        EndDirChange(fromChange, hostFrom, false, true);
        return kOk;
    }
    if (errno == EEXIST) return kFileExists;
    if (errno != EINVAL && errno != ENOSYS) return PathError(errno, hostFrom);
    if (link(hostFrom.c_str(), hostTo.c_str()) != 0) {
        if (errno == EEXIST) return kFileExists;
        return PathError(errno, hostFrom);
    }
    EndDirChange(toChange, hostTo, true, false);
    if (unlink(hostFrom.c_str()) != 0) return PathError(errno, hostFrom);
    EndDirChange(fromChange, hostFrom, false, true);
    return kOk;
}

int PosixPlatform::renameOver(const common::Text255& from, const common::Text255& to)
{
    std::string hostFrom = HostPath(from);
    std::string hostTo = HostPath(to);
    // A symbolic link keeps pointing at the file it names: that file is the
    // one replaced.
    char resolved[PATH_MAX];
    struct stat st;
    if (lstat(hostTo.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(hostTo.c_str(), resolved)) {
        hostTo = resolved;
    }
    bool existed = lstat(hostTo.c_str(), &st) == 0;
    if (stat(hostTo.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (chmod(hostFrom.c_str(), st.st_mode & 07777) != 0) return PathError(errno, hostFrom);
        // The owner stays too where the program may give the file away.
        if (chown(hostFrom.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM) {
            return PathError(errno, hostFrom);
        }
    }
    DirChange fromChange = BeginDirChange(hostFrom);
    DirChange toChange = BeginDirChange(hostTo);
    if (rename(hostFrom.c_str(), hostTo.c_str()) != 0) return PathError(errno, hostFrom);
    EndDirChange(toChange, hostTo, !existed, false);
    EndDirChange(fromChange, hostFrom, false, true);
    // The new name is to survive a power cut: the directory that holds it is
    // forced to the disk, and the one the old name left when that is another
    // (a robot.cfg that is a symbolic link). A failure of that sync is not
    // reported: the rename has happened, so the old content is gone and the
    // new one (forced to the disk by the caller before) is under the name; a
    // failure would make the converter say "robot.cfg not changed", which is
    // untrue, and erase a temporary name that no longer exists. The file
    // system writes the directory in its own time then, as without the sync.
    const std::string toDir = ParentOf(hostTo);
    const std::string fromDir = ParentOf(hostFrom);
    SyncDirectory(toDir);
    if (fromDir != toDir) SyncDirectory(fromDir);
    return kOk;
}

}  // namespace dos
