// errno values to DOS error codes: the table of the real platform.
#include <cerrno>

#include "platform/posix_internal.h"
#include "platform/posix_platform.h"

namespace dos {

namespace {

struct ErrnoCode {
    int err;
    int dos;
};

// The nearest DOS code for each errno value a file service can give. ENOENT is
// refined by the callers that know the path: 3 when a directory on the way is
// missing. Reads and writes report their own run-time codes (100, 101).
const ErrnoCode kErrnoTable[] = {
    {ENOENT, kFileNotFound},
    {ENOTDIR, kPathNotFound},
    {ENAMETOOLONG, kPathNotFound},
    {ELOOP, kPathNotFound},
    {EMFILE, kTooManyOpenFiles},
    {ENFILE, kTooManyOpenFiles},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EISDIR, kAccessDenied},
    {ENOTEMPTY, kAccessDenied},
    {EBUSY, kSharingViolation},
    {ETXTBSY, kSharingViolation},
    {EBADF, kInvalidHandle},
    {ENOMEM, kNotEnoughMemory},
    {EROFS, kWriteProtect},
    {ENXIO, kDriveNotReady},
    {ENODEV, kDriveNotReady},
    {ENOMEDIUM, kDriveNotReady},
    {EEXIST, kFileExists},
    {EXDEV, kNotSameDevice},
    {ENOSPC, kDiskWrite},
    {EDQUOT, kDiskWrite},
    {EFBIG, kDiskWrite},
    {EIO, kGeneralFailure},
    {ESPIPE, kSeekError},
    {EINVAL, kGeneralFailure},
};

}  // namespace

int DosErrorFromErrno(int err)
{
    for (const ErrnoCode& e : kErrnoTable) {
        if (e.err == err) return e.dos;
    }
    return kAccessDenied;
}

namespace internal {

int PathError(int err, const std::string& host)
{
    if (err == ENOENT && !IsDirectory(ParentOf(host))) return kPathNotFound;
    return DosErrorFromErrno(err);
}

}  // namespace internal

}  // namespace dos
