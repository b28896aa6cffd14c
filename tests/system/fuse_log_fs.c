/* A FUSE file system for the tests: a passthrough onto a backing directory
 * that writes a line into a log for every operation its daemon is told of
 * that makes, changes, names or forces a file: create, open, write, truncate,
 * fsync, fsyncdir, link, rename, unlink, mkdir, rmdir. Every line names the
 * backing file's inode, so that a file is followed through its renames.
 * What the daemon is never told of (a sync of the whole file system) cannot
 * show, which is what the tests look for.
 *
 *   fuse_log_fs BACKING LOG MOUNTPOINT [FAIL_FSYNC [einval]]
 *
 * It stays in the foreground until unmounted (or sent SIGTERM, SIGINT or
 * SIGHUP, which unmounts it). FAIL_FSYNC n > 0: the n-th fsync of a file
 * fails with EIO, as a disk that lost the data; with "einval" it fails with
 * EINVAL, as a file system that cannot force a file at all.
 *
 * The kernel's writeback cache is off, so that every write reaches the
 * daemon when the program makes it, and the caches of names and attributes
 * time out at once.
 */
#define FUSE_USE_VERSION 35
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

static char g_backing[4096];
static int g_log = -1;
static long g_failFsync = 0;
static int g_failErrno = EIO;
static long g_fsyncs = 0;
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

/* The backing path of a path below the mount ("/OUT/1.msg"). */
static int Backing(const char* path, char* out, size_t size)
{
    int n = snprintf(out, size, "%s%s", g_backing, path);
    return n < 0 || (size_t)n >= size ? -ENAMETOOLONG : 0;
}

static unsigned long long InodeOfPath(const char* backing)
{
    struct stat st;
    return lstat(backing, &st) == 0 ? (unsigned long long)st.st_ino : 0;
}

static unsigned long long InodeOfHandle(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? (unsigned long long)st.st_ino : 0;
}

/* One line into the log: lines of one operation are never torn apart. */
static void Log(const char* format, ...)
{
    char line[9000];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if ((size_t)n > sizeof line - 2) n = (int)(sizeof line - 2);
    line[n++] = '\n';
    pthread_mutex_lock(&g_mutex);
    ssize_t done = write(g_log, line, (size_t)n);
    (void)done;
    pthread_mutex_unlock(&g_mutex);
}

static const char* Shown(const char* path) { return path ? path : "-"; }

static void* Init(struct fuse_conn_info* conn, struct fuse_config* cfg)
{
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    cfg->use_ino = 1;
    cfg->hard_remove = 1;  /* an open file that is unlinked keeps no hidden name */
    cfg->nullpath_ok = 1;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return NULL;
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    if (fi) return fstat((int)fi->fh, st) == 0 ? 0 : -errno;
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    return lstat(b, st) == 0 ? 0 : -errno;
}

static int Access(const char* path, int mask)
{
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    return access(b, mask) == 0 ? 0 : -errno;
}

static int OpenDir(const char* path, struct fuse_file_info* fi)
{
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    DIR* d = opendir(b);
    if (!d) return -errno;
    fi->fh = (uint64_t)(uintptr_t)d;
    return 0;
}

static int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                   enum fuse_readdir_flags flags)
{
    (void)path;
    (void)offset;
    (void)flags;
    DIR* d = (DIR*)(uintptr_t)fi->fh;
    rewinddir(d);
    struct dirent* entry;
    while ((entry = readdir(d)) != NULL) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = entry->d_ino;
        st.st_mode = (mode_t)DTTOIF(entry->d_type);
        if (fill(buf, entry->d_name, &st, 0, 0)) break;
    }
    return 0;
}

static int ReleaseDir(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    closedir((DIR*)(uintptr_t)fi->fh);
    return 0;
}

static int FsyncDir(const char* path, int datasync, struct fuse_file_info* fi)
{
    DIR* d = (DIR*)(uintptr_t)fi->fh;
    int r = datasync ? fdatasync(dirfd(d)) : fsync(dirfd(d));
    if (r != 0) return -errno;
    Log("fsyncdir ino=%llu %s", InodeOfHandle(dirfd(d)), Shown(path));
    return 0;
}

static int MkDir(const char* path, mode_t mode)
{
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    if (mkdir(b, mode) != 0) return -errno;
    Log("mkdir ino=%llu %s", InodeOfPath(b), path);
    return 0;
}

static int RmDir(const char* path)
{
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    unsigned long long ino = InodeOfPath(b);
    if (rmdir(b) != 0) return -errno;
    Log("rmdir ino=%llu %s", ino, path);
    return 0;
}

static int Unlink(const char* path)
{
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    unsigned long long ino = InodeOfPath(b);
    if (unlink(b) != 0) return -errno;
    Log("unlink ino=%llu %s", ino, path);
    return 0;
}

static int Rename(const char* from, const char* to, unsigned int flags)
{
    char bf[4096], bt[4096];
    int e = Backing(from, bf, sizeof bf);
    if (!e) e = Backing(to, bt, sizeof bt);
    if (e) return e;
    unsigned long long ino = InodeOfPath(bf);
    if (renameat2(AT_FDCWD, bf, AT_FDCWD, bt, flags) != 0) return -errno;
    Log("rename ino=%llu %s %s flags=%u", ino, from, to, flags);
    return 0;
}

static int Link(const char* from, const char* to)
{
    char bf[4096], bt[4096];
    int e = Backing(from, bf, sizeof bf);
    if (!e) e = Backing(to, bt, sizeof bt);
    if (e) return e;
    if (link(bf, bt) != 0) return -errno;
    Log("link ino=%llu %s %s", InodeOfPath(bt), from, to);
    return 0;
}

static int ChMod(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    if (fi) return fchmod((int)fi->fh, mode) == 0 ? 0 : -errno;
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    return chmod(b, mode) == 0 ? 0 : -errno;
}

static int ChOwn(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi)
{
    if (fi) return fchown((int)fi->fh, uid, gid) == 0 ? 0 : -errno;
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    return lchown(b, uid, gid) == 0 ? 0 : -errno;
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    unsigned long long ino;
    if (fi) {
        if (ftruncate((int)fi->fh, size) != 0) return -errno;
        ino = InodeOfHandle((int)fi->fh);
    } else {
        char b[4096];
        int e = Backing(path, b, sizeof b);
        if (e) return e;
        if (truncate(b, size) != 0) return -errno;
        ino = InodeOfPath(b);
    }
    Log("truncate ino=%llu %s size=%lld", ino, Shown(path), (long long)size);
    return 0;
}

static int UTimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi)
{
    if (fi) return futimens((int)fi->fh, tv) == 0 ? 0 : -errno;
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    return utimensat(AT_FDCWD, b, tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int Open(const char* path, struct fuse_file_info* fi)
{
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    int fd = open(b, fi->flags & ~O_NOFOLLOW);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    Log("open ino=%llu %s flags=%#x", InodeOfHandle(fd), path, (unsigned)fi->flags);
    return 0;
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    int fd = open(b, fi->flags | O_CREAT, mode);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    Log("create ino=%llu %s flags=%#x", InodeOfHandle(fd), path, (unsigned)fi->flags);
    return 0;
}

static int Read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    ssize_t got = pread((int)fi->fh, buf, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int Write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    ssize_t done = pwrite((int)fi->fh, buf, size, offset);
    if (done < 0) return -errno;
    Log("write ino=%llu %s offset=%lld count=%lld", InodeOfHandle((int)fi->fh), Shown(path), (long long)offset,
        (long long)done);
    return (int)done;
}

static int StatFs(const char* path, struct statvfs* st)
{
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    return statvfs(b, st) == 0 ? 0 : -errno;
}

static int Release(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int Fsync(const char* path, int datasync, struct fuse_file_info* fi)
{
    pthread_mutex_lock(&g_mutex);
    const long n = ++g_fsyncs;
    pthread_mutex_unlock(&g_mutex);
    const unsigned long long ino = InodeOfHandle((int)fi->fh);
    if (g_failFsync > 0 && n == g_failFsync) {
        Log("fsync-failed ino=%llu %s", ino, Shown(path));
        return -g_failErrno;
    }
    int r = datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh);
    if (r != 0) return -errno;
    Log("fsync ino=%llu %s datasync=%d", ino, Shown(path), datasync);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 6) {
        fprintf(stderr, "usage: %s BACKING LOG MOUNTPOINT [FAIL_FSYNC [einval]]\n", argv[0]);
        return 2;
    }
    if (!realpath(argv[1], g_backing)) {
        perror(argv[1]);
        return 2;
    }
    g_log = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_log < 0) {
        perror(argv[2]);
        return 2;
    }
    if (argc >= 5) g_failFsync = atol(argv[4]);
    if (argc == 6 && strcmp(argv[5], "einval") == 0) g_failErrno = EINVAL;

    static struct fuse_operations ops;
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.access = Access;
    ops.opendir = OpenDir;
    ops.readdir = ReadDir;
    ops.releasedir = ReleaseDir;
    ops.fsyncdir = FsyncDir;
    ops.mkdir = MkDir;
    ops.rmdir = RmDir;
    ops.unlink = Unlink;
    ops.rename = Rename;
    ops.link = Link;
    ops.chmod = ChMod;
    ops.chown = ChOwn;
    ops.truncate = Truncate;
    ops.utimens = UTimens;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.statfs = StatFs;
    ops.release = Release;
    ops.fsync = Fsync;

    char* args[] = {argv[0], argv[3], "-f", "-o", "fsname=vorlane_log,subtype=vorlane_log", NULL};
    return fuse_main(5, args, &ops, NULL);
}
