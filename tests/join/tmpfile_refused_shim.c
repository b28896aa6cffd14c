/* Preloaded into vorlane-join (LD_PRELOAD) to stand for a file system that
 * makes no files without a name, as FUSE and some network file systems do:
 * an open with O_TMPFILE fails with EOPNOTSUPP; every other open is the
 * system's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/types.h>

typedef int (*OpenAtFn)(int, const char*, int, ...);

static int Refused(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

static int Forward(const char* which, int dirFd, const char* path, int flags, mode_t mode)
{
    OpenAtFn real = (OpenAtFn)dlsym(RTLD_NEXT, which);
    if (real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return real(dirFd, path, flags, mode);
}

static mode_t ModeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || Refused(flags) ? (mode_t)va_arg(args, int) : 0;
}

int openat(int dirFd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    if (Refused(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return Forward("openat", dirFd, path, flags, mode);
}

int openat64(int dirFd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    if (Refused(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return Forward("openat64", dirFd, path, flags, mode);
}
