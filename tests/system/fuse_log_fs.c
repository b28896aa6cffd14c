/* A FUSE file system for the tests: a passthrough onto a backing directory
 * that writes a line into a log for every operation its daemon is told of
 * that makes, changes, names or forces a file: create, open, write, truncate,
 * fsync, fsyncdir, link, symlink, rename, unlink, mkdir, rmdir. Every line
 * names the backing file's inode, so that a file is followed through its
 * renames. What the daemon is never told of (a sync of the whole file
 * system) cannot show, which is what the tests look for.
 *
 *   fuse_log_fs [OPTION...] BACKING LOG MOUNTPOINT
 *
 *   --mode=strict|mild  how names become durable (below); strict unless told
 *   --fail-fsync=N      the N-th fsync of a file fails with EIO, as a disk that
 *                       lost the data
 *   --einval            ... with EINVAL, as a file system that cannot force a
 *                       file at all
 *   --hold=N            from the N-th change on (an operation of those that
 *                       are logged, or a chmod), every change waits for the
 *                       cut and then fails; the first one held makes the
 *                       file LOG.held, so that the test knows the moment has
 *                       come (and kills the program, say)
 *
 * It stays in the foreground until unmounted (or sent SIGTERM, SIGINT or
 * SIGHUP, which unmounts it; exit 0), and then logs "end changes=N": the
 * moments there were to hold.
 *
 * The cut. Beside the passthrough the daemon keeps what a disk would hold
 * after a power cut: for every file the bytes of its last fsync (or
 * fdatasync), for every directory the names of its last fsyncdir, each name
 * pointing to its file, directory or symbolic link. What the backing
 * directory holds when it is mounted counts as durable. SIGUSR1 cuts: the
 * daemon stops passing anything on (from then every operation fails with
 * EIO), puts the backing directory back to exactly the durable state, logs
 * "cut", unmounts (lazily, so that the programs that still have files open
 * on it only lose them) and exits: 0 when the backing directory holds the
 * durable state, 3 when it could not be written (the reason on standard
 * error). The test then mounts again, or reads the backing directory.
 *
 * In that state:
 * - a file's bytes are those of its last fsync; a file never forced holds
 *   what it held at the mount, or nothing when it was made since. A
 *   truncation and every write after the last fsync are lost;
 * - strict mode: a directory's names are those of its last fsyncdir, and
 *   no other: a file made and forced in a directory never synced is gone, an
 *   unlinked name comes back unless its directory was synced after the
 *   unlink, a rename or a link counts only once the directories concerned
 *   are synced (a rename with only its target directory synced leaves the
 *   file under both names, with only its source directory synced under
 *   none), and a directory made and never synced in its parent is gone with
 *   what it holds;
 * - mild mode: as strict, and the fsync of a file also makes durable the
 *   names it has at that moment, and forgets the durable names it no longer
 *   has (as a journal that commits the file's names with its bytes); its
 *   parent directories' own names are not made durable by it;
 * - a file of two durable names comes back as one file of two links; a
 *   directory durable under two names (a rename of a directory half synced)
 *   comes back under the first found only; modes come back as they were
 *   last set, times and owners as the restoring daemon makes them.
 *
 * Files the kernel has no FUSE request for stay as they are: the mount has
 * no unnamed files (O_TMPFILE is refused by the kernel, for the daemon does
 * not implement it), so the plug-in writes its sections under work names
 * there. File locks (flock, fcntl) are the kernel's own on this mount, so
 * SQLite's locks work among the processes of the machine, as do its
 * shared-memory file (mmap of -shm) and its WAL and journal files.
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
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

static char g_backing[4096];
static char g_log_path[4096];
static int g_log = -1;
static long g_failFsync = 0;
static int g_failErrno = EIO;
static long g_fsyncs = 0;
static int g_mild = 0;
static long g_holdFrom = 0;
static pthread_mutex_t g_logMutex = PTHREAD_MUTEX_INITIALIZER;

/* ------------------------------------------------------------------------
 * The durable state. One mutex over it, held by every operation that
 * changes the tree from before its backing call until after its bookkeeping,
 * so that the model follows the backing directory in the same order. */

enum Kind { kFile, kDir, kLink };

struct Entry {
    char* name;
    int object;
};

struct Entries {
    struct Entry* at;
    size_t count, room;
};

struct Object {
    enum Kind kind;
    mode_t mode;
    /* A file: its bytes as of its last fsync; while `atMount` is open, the
     * bytes it had at the mount, not yet changed (read from it at the cut
     * or before its first change). */
    char* durable;
    size_t durableSize;
    int atMount;
    /* A directory: its names now and as of its last fsyncdir. */
    struct Entries now, kept;
    /* A symbolic link: where it points. */
    char* target;
};

static pthread_mutex_t g_model = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_cutDone = PTHREAD_COND_INITIALIZER;
static struct Object* g_objects;
static size_t g_objectCount, g_objectRoom;
static int g_cut = 0;       /* the power is gone: every operation fails */
static long g_changes = 0;  /* changes told (each a moment for --hold) */
static int g_lost = 0;      /* the model could not follow the tree */

static void* Grow(void* at, size_t count, size_t* room, size_t size)
{
    if (count < *room) return at;
    size_t more = *room ? *room * 2 : 16;
    void* bigger = realloc(at, more * size);
    if (!bigger) abort();
    *room = more;
    return bigger;
}

static int NewObject(enum Kind kind, mode_t mode)
{
    g_objects = Grow(g_objects, g_objectCount, &g_objectRoom, sizeof *g_objects);
    struct Object* o = &g_objects[g_objectCount];
    memset(o, 0, sizeof *o);
    o->kind = kind;
    o->mode = mode & 07777;
    o->atMount = -1;
    return (int)g_objectCount++;
}

static ssize_t Find(const struct Entries* e, const char* name)
{
    for (size_t i = 0; i < e->count; ++i) {
        if (strcmp(e->at[i].name, name) == 0) return (ssize_t)i;
    }
    return -1;
}

/* Gives `name` to the object in `e`, over whatever it named. */
static void Put(struct Entries* e, const char* name, int object)
{
    ssize_t i = Find(e, name);
    if (i >= 0) {
        e->at[i].object = object;
        return;
    }
    e->at = Grow(e->at, e->count, &e->room, sizeof *e->at);
    e->at[e->count].name = strdup(name);
    e->at[e->count].object = object;
    e->count++;
}

static void Drop(struct Entries* e, const char* name)
{
    ssize_t i = Find(e, name);
    if (i < 0) return;
    free(e->at[i].name);
    e->at[i] = e->at[--e->count];
}

static void CopyEntries(struct Entries* to, const struct Entries* from)
{
    for (size_t i = 0; i < to->count; ++i) free(to->at[i].name);
    to->count = 0;
    for (size_t i = 0; i < from->count; ++i) Put(to, from->at[i].name, from->at[i].object);
}

static void Lost(const char* what, const char* path);

/* The object a path below the mount names now ("/" is the root, object 0),
 * or -1. */
static int ObjectAt(const char* path)
{
    int object = 0;
    char part[4096];
    const char* p = path;
    while (*p) {
        while (*p == '/') ++p;
        if (!*p) break;
        size_t n = strcspn(p, "/");
        if (n >= sizeof part) return -1;
        memcpy(part, p, n);
        part[n] = '\0';
        p += n;
        if (g_objects[object].kind != kDir) return -1;
        ssize_t i = Find(&g_objects[object].now, part);
        if (i < 0) return -1;
        object = g_objects[object].now.at[i].object;
    }
    return object;
}

/* The directory that holds the last component of `path`, and that
 * component; -1 when the directory is not known. */
static int ParentOf(const char* path, char* name, size_t size)
{
    const char* slash = strrchr(path, '/');
    if (!slash || strlen(slash + 1) >= size) return -1;
    strcpy(name, slash + 1);
    char dir[4096];
    size_t n = (size_t)(slash - path);
    if (n >= sizeof dir) return -1;
    memcpy(dir, path, n);
    dir[n] = '\0';
    int object = ObjectAt(dir);
    return object >= 0 && g_objects[object].kind == kDir ? object : -1;
}

/* Reads the whole of a file from its handle. */
static int ReadAll(int fd, char** bytes, size_t* size)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return -errno;
    size_t want = (size_t)st.st_size;
    char* buffer = malloc(want ? want : 1);
    if (!buffer) return -ENOMEM;
    size_t got = 0;
    while (got < want) {
        ssize_t n = pread(fd, buffer + got, want - got, (off_t)got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            free(buffer);
            return -errno;
        }
        if (n == 0) break;
        got += (size_t)n;
    }
    *bytes = buffer;
    *size = got;
    return 0;
}

/* Before the first change of a file that was there at the mount: its bytes
 * then are its durable bytes. */
static void KeepMountBytes(int object)
{
    struct Object* o = &g_objects[object];
    if (o->atMount < 0) return;
    free(o->durable);
    o->durable = NULL;
    o->durableSize = 0;
    if (ReadAll(o->atMount, &o->durable, &o->durableSize) != 0) Lost("the bytes at the mount unread", "-");
    close(o->atMount);
    o->atMount = -1;
}

/* The file's fsync: its bytes now are durable; in mild mode its names too. */
static int ForceFile(int object, int fd)
{
    struct Object* o = &g_objects[object];
    char* bytes;
    size_t size;
    int e = ReadAll(fd, &bytes, &size);
    if (e) return e;
    if (o->atMount >= 0) {
        close(o->atMount);
        o->atMount = -1;
    }
    free(o->durable);
    o->durable = bytes;
    o->durableSize = size;
    if (!g_mild) return 0;
    for (size_t d = 0; d < g_objectCount; ++d) {
        struct Object* dir = &g_objects[d];
        if (dir->kind != kDir) continue;
        for (size_t i = 0; i < dir->kept.count;) {
            if (dir->kept.at[i].object == object && Find(&dir->now, dir->kept.at[i].name) < 0) {
                Drop(&dir->kept, dir->kept.at[i].name);
            } else {
                ++i;
            }
        }
        for (size_t i = 0; i < dir->now.count; ++i) {
            if (dir->now.at[i].object == object) Put(&dir->kept, dir->now.at[i].name, object);
        }
    }
    return 0;
}

/* The backing tree as it is at the mount, below the directory `object`:
 * all of it durable. */
static int AdoptTree(const char* path, int object)
{
    DIR* d = opendir(path);
    if (!d) return -errno;
    struct dirent* entry;
    int e = 0;
    while (!e && (entry = readdir(d)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        char child[4096];
        if (snprintf(child, sizeof child, "%s/%s", path, entry->d_name) >= (int)sizeof child) {
            e = -ENAMETOOLONG;
            break;
        }
        struct stat st;
        if (lstat(child, &st) != 0) {
            e = -errno;
            break;
        }
        int made;
        if (S_ISDIR(st.st_mode)) {
            made = NewObject(kDir, st.st_mode);
            e = AdoptTree(child, made);
        } else if (S_ISLNK(st.st_mode)) {
            made = NewObject(kLink, st.st_mode);
            char target[4096];
            ssize_t n = readlink(child, target, sizeof target - 1);
            if (n < 0) {
                e = -errno;
                break;
            }
            target[n] = '\0';
            g_objects[made].target = strdup(target);
        } else if (S_ISREG(st.st_mode)) {
            made = NewObject(kFile, st.st_mode);
            int fd = open(child, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) {
                e = -errno;
                break;
            }
            g_objects[made].atMount = fd;
        } else {
            continue;  /* a FIFO, a socket, a device: not kept */
        }
        Put(&g_objects[object].now, entry->d_name, made);
        Put(&g_objects[object].kept, entry->d_name, made);
    }
    closedir(d);
    return e;
}

/* ------------------------------------------------------------------------
 * The log. */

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
    pthread_mutex_lock(&g_logMutex);
    ssize_t done = write(g_log, line, (size_t)n);
    (void)done;
    pthread_mutex_unlock(&g_logMutex);
}

static const char* Shown(const char* path) { return path ? path : "-"; }

static void Lost(const char* what, const char* path)
{
    g_lost = 1;
    Log("model-lost %s %s", what, Shown(path));
}

/* Every change begins here, with the model's mutex taken: after the cut it
 * fails; from the change --hold names on, it waits for the cut first. */
static int BeginChange(void)
{
    pthread_mutex_lock(&g_model);
    if (!g_cut) ++g_changes;
    if (!g_cut && g_holdFrom > 0 && g_changes >= g_holdFrom) {
        if (g_changes == g_holdFrom) {
            char held[4200];
            snprintf(held, sizeof held, "%s.held", g_log_path);
            int fd = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) close(fd);
            Log("hold change=%ld", g_changes);
        }
        while (!g_cut) pthread_cond_wait(&g_cutDone, &g_model);
    }
    if (g_cut) {
        pthread_mutex_unlock(&g_model);
        return -EIO;
    }
    return 0;
}

static void EndChange(void) { pthread_mutex_unlock(&g_model); }

/* An operation that changes nothing: only refused after the cut. */
static int Dead(void) { return __atomic_load_n(&g_cut, __ATOMIC_ACQUIRE) ? -EIO : 0; }

/* ------------------------------------------------------------------------
 * The cut. */

static int RemoveBelow(int dirFd)
{
    DIR* d = fdopendir(dup(dirFd));
    if (!d) return -errno;
    struct dirent* entry;
    int e = 0;
    while (!e && (entry = readdir(d)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (entry->d_type == DT_DIR) {
            int sub = openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                e = -errno;
                break;
            }
            fchmod(sub, 0700);
            e = RemoveBelow(sub);
            close(sub);
            if (!e && unlinkat(dirFd, entry->d_name, AT_REMOVEDIR) != 0) e = -errno;
        } else if (unlinkat(dirFd, entry->d_name, 0) != 0) {
            e = -errno;
        }
        if (!e) rewinddir(d);
    }
    closedir(d);
    return e;
}

static char** g_madeAt;  /* by object: the first path a file got in the restore */
static char* g_visited;  /* by object: a directory made in the restore */

static int WriteAll(int fd, const char* bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        done += (size_t)n;
    }
    return 0;
}

/* Makes the durable names of the directory `object` below the backing path
 * `path` (which exists). */
static int Restore(const char* path, int object)
{
    const struct Entries* kept = &g_objects[object].kept;
    int e = 0;
    for (size_t i = 0; !e && i < kept->count; ++i) {
        const int child = kept->at[i].object;
        struct Object* o = &g_objects[child];
        char at[4096];
        if (snprintf(at, sizeof at, "%s/%s", path, kept->at[i].name) >= (int)sizeof at) return -ENAMETOOLONG;
        if (o->kind == kLink) {
            if (symlink(o->target, at) != 0) e = -errno;
        } else if (o->kind == kFile && g_madeAt[child]) {
            if (link(g_madeAt[child], at) != 0) e = -errno;
        } else if (o->kind == kFile) {
            if (o->atMount >= 0) KeepMountBytes(child);
            int fd = open(at, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) return -errno;
            e = WriteAll(fd, o->durable, o->durableSize);
            if (!e && fchmod(fd, o->mode) != 0) e = -errno;
            close(fd);
            g_madeAt[child] = strdup(at);
        } else if (!g_visited[child]) {
            g_visited[child] = 1;
            if (mkdir(at, 0700) != 0) return -errno;
            e = Restore(at, child);
            if (!e && chmod(at, o->mode) != 0) e = -errno;
        }
    }
    return e;
}

static int g_cutResult = 0;

static void Cut(void)
{
    pthread_mutex_lock(&g_model);
    __atomic_store_n(&g_cut, 1, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&g_cutDone);
    g_madeAt = calloc(g_objectCount, sizeof *g_madeAt);
    g_visited = calloc(g_objectCount, 1);
    if (!g_madeAt || !g_visited) abort();
    /* The bytes of the files unchanged since the mount, before their names
     * go from the backing directory. */
    for (size_t i = 0; i < g_objectCount; ++i) {
        if (g_objects[i].kind == kFile) KeepMountBytes((int)i);
    }
    int root = open(g_backing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int e = root < 0 ? -errno : RemoveBelow(root);
    if (root >= 0) close(root);
    g_visited[0] = 1;
    if (!e) e = Restore(g_backing, 0);
    if (e) {
        fprintf(stderr, "fuse_log_fs: the cut could not restore %s: %s\n", g_backing, strerror(-e));
        g_cutResult = 3;
    } else if (g_lost) {
        fprintf(stderr, "fuse_log_fs: the model did not follow the tree (see the log)\n");
        g_cutResult = 4;
    }
    Log("cut result=%d", g_cutResult);
    pthread_mutex_unlock(&g_model);
}

static char g_mountPoint[4096];

/* Unmounts lazily, as libfuse does at its end: the daemon's loop then sees
 * the end of its device. Nothing of libfuse's is touched here, for its loop
 * and its teardown run beside this. */
static void UnmountNow(void)
{
    if (geteuid() == 0 && umount2(g_mountPoint, MNT_DETACH) == 0) return;
    pid_t child = fork();
    if (child == 0) {
        execlp("fusermount3", "fusermount3", "-u", "-z", "-q", g_mountPoint, (char*)NULL);
        _exit(127);
    }
    int status;
    if (child > 0) waitpid(child, &status, 0);
}

/* The thread that waits for SIGUSR1 (blocked in every other thread), cuts,
 * unmounts and ends the daemon with the cut's result at once: a mount that
 * programs still use lives on after the unmount until the daemon's device
 * closes, and then the kernel fails what they ask of it. */
static void* CutThread(void* unused)
{
    (void)unused;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    int signal = 0;
    while (sigwait(&set, &signal) != 0 || signal != SIGUSR1) {
    }
    Cut();
    UnmountNow();
    _exit(g_cutResult);
}

/* ------------------------------------------------------------------------
 * The operations. */

/* What an open file or directory hands the daemon: the kernel passes a
 * directory's handle to the calls of a file's too (a chmod of it). */
struct Handle {
    int fd;
    int object;
    DIR* dir;  /* a directory's */
};

static struct Handle* FileOf(struct fuse_file_info* fi) { return (struct Handle*)(uintptr_t)fi->fh; }
static struct Handle* DirOf(struct fuse_file_info* fi) { return FileOf(fi); }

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

/* At a clean unmount: how many changes the daemon was told, the moments a
 * test may hold. */
static void Destroy(void* unused)
{
    (void)unused;
    pthread_mutex_lock(&g_model);
    Log("end changes=%ld", g_changes);
    pthread_mutex_unlock(&g_model);
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    if (Dead()) return -EIO;
    if (fi) return fstat(FileOf(fi)->fd, st) == 0 ? 0 : -errno;
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    return lstat(b, st) == 0 ? 0 : -errno;
}

static int Access(const char* path, int mask)
{
    if (Dead()) return -EIO;
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    return access(b, mask) == 0 ? 0 : -errno;
}

static int ReadLink(const char* path, char* buf, size_t size)
{
    if (Dead()) return -EIO;
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    ssize_t n = readlink(b, buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

static int OpenDir(const char* path, struct fuse_file_info* fi)
{
    if (Dead()) return -EIO;
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    pthread_mutex_lock(&g_model);
    int object = ObjectAt(path);
    pthread_mutex_unlock(&g_model);
    DIR* d = opendir(b);
    if (!d) return -errno;
    if (object < 0) Lost("opendir of an unknown directory", path);
    struct Handle* h = malloc(sizeof *h);
    if (!h) abort();
    h->fd = dirfd(d);
    h->dir = d;
    h->object = object;
    fi->fh = (uint64_t)(uintptr_t)h;
    return 0;
}

static int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                   enum fuse_readdir_flags flags)
{
    (void)path;
    (void)offset;
    (void)flags;
    if (Dead()) return -EIO;
    DIR* d = DirOf(fi)->dir;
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
    struct Handle* h = DirOf(fi);
    closedir(h->dir);
    free(h);
    return 0;
}

static int FsyncDir(const char* path, int datasync, struct fuse_file_info* fi)
{
    struct Handle* h = DirOf(fi);
    int e = BeginChange();
    if (e) return e;
    int r = datasync ? fdatasync(dirfd(h->dir)) : fsync(dirfd(h->dir));
    if (r != 0) {
        e = -errno;
    } else {
        if (h->object >= 0) CopyEntries(&g_objects[h->object].kept, &g_objects[h->object].now);
        Log("fsyncdir ino=%llu %s", InodeOfHandle(dirfd(h->dir)), Shown(path));
    }
    EndChange();
    return e;
}

static int MkDir(const char* path, mode_t mode)
{
    char b[4096], name[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    if ((e = BeginChange())) return e;
    if (mkdir(b, mode) != 0) {
        e = -errno;
    } else {
        struct stat st;
        lstat(b, &st);
        int parent = ParentOf(path, name, sizeof name);
        if (parent < 0) Lost("mkdir in an unknown directory", path);
        else Put(&g_objects[parent].now, name, NewObject(kDir, st.st_mode));
        Log("mkdir ino=%llu %s", InodeOfPath(b), path);
    }
    EndChange();
    return e;
}

/* Takes the name from its directory's names now, after rmdir or unlink. */
static void Unnamed(const char* path)
{
    char name[4096];
    int parent = ParentOf(path, name, sizeof name);
    if (parent < 0) Lost("a name taken from an unknown directory", path);
    else Drop(&g_objects[parent].now, name);
}

static int RmDir(const char* path)
{
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    if ((e = BeginChange())) return e;
    unsigned long long ino = InodeOfPath(b);
    if (rmdir(b) != 0) {
        e = -errno;
    } else {
        Unnamed(path);
        Log("rmdir ino=%llu %s", ino, path);
    }
    EndChange();
    return e;
}

static int Unlink(const char* path)
{
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    if ((e = BeginChange())) return e;
    unsigned long long ino = InodeOfPath(b);
    if (unlink(b) != 0) {
        e = -errno;
    } else {
        Unnamed(path);
        Log("unlink ino=%llu %s", ino, path);
    }
    EndChange();
    return e;
}

static int SymLink(const char* target, const char* path)
{
    char b[4096], name[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    if ((e = BeginChange())) return e;
    if (symlink(target, b) != 0) {
        e = -errno;
    } else {
        int parent = ParentOf(path, name, sizeof name);
        if (parent < 0) {
            Lost("symlink in an unknown directory", path);
        } else {
            int made = NewObject(kLink, 0777);
            g_objects[made].target = strdup(target);
            Put(&g_objects[parent].now, name, made);
        }
        Log("symlink ino=%llu %s", InodeOfPath(b), path);
    }
    EndChange();
    return e;
}

static int Rename(const char* from, const char* to, unsigned int flags)
{
    char bf[4096], bt[4096], nameFrom[4096], nameTo[4096];
    int e = Backing(from, bf, sizeof bf);
    if (!e) e = Backing(to, bt, sizeof bt);
    if (e) return e;
    if ((e = BeginChange())) return e;
    unsigned long long ino = InodeOfPath(bf);
    if (renameat2(AT_FDCWD, bf, AT_FDCWD, bt, flags) != 0) {
        e = -errno;
    } else {
        int moved = ObjectAt(from), over = ObjectAt(to);
        int dirFrom = ParentOf(from, nameFrom, sizeof nameFrom), dirTo = ParentOf(to, nameTo, sizeof nameTo);
        if (moved < 0 || dirFrom < 0 || dirTo < 0 || ((flags & RENAME_EXCHANGE) && over < 0)) {
            Lost("rename of an unknown name", from);
        } else if (flags & RENAME_EXCHANGE) {
            Put(&g_objects[dirFrom].now, nameFrom, over);
            Put(&g_objects[dirTo].now, nameTo, moved);
        } else if (moved != over) {
            Drop(&g_objects[dirFrom].now, nameFrom);
            Put(&g_objects[dirTo].now, nameTo, moved);
        }
        Log("rename ino=%llu %s %s flags=%u", ino, from, to, flags);
    }
    EndChange();
    return e;
}

static int Link(const char* from, const char* to)
{
    char bf[4096], bt[4096], name[4096];
    int e = Backing(from, bf, sizeof bf);
    if (!e) e = Backing(to, bt, sizeof bt);
    if (e) return e;
    if ((e = BeginChange())) return e;
    if (link(bf, bt) != 0) {
        e = -errno;
    } else {
        int object = ObjectAt(from), parent = ParentOf(to, name, sizeof name);
        if (object < 0 || parent < 0) Lost("link of an unknown name", from);
        else Put(&g_objects[parent].now, name, object);
        Log("link ino=%llu %s %s", InodeOfPath(bt), from, to);
    }
    EndChange();
    return e;
}

static int ChMod(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    char b[4096];
    int e = fi ? 0 : Backing(path, b, sizeof b);
    if (e) return e;
    if ((e = BeginChange())) return e;
    int object = fi ? FileOf(fi)->object : ObjectAt(path);
    if ((fi ? fchmod(FileOf(fi)->fd, mode) : chmod(b, mode)) != 0) e = -errno;
    else if (object >= 0) g_objects[object].mode = mode & 07777;
    EndChange();
    return e;
}

static int ChOwn(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi)
{
    if (Dead()) return -EIO;
    if (fi) return fchown(FileOf(fi)->fd, uid, gid) == 0 ? 0 : -errno;
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    return lchown(b, uid, gid) == 0 ? 0 : -errno;
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    char b[4096];
    int e = fi ? 0 : Backing(path, b, sizeof b);
    if (e) return e;
    if ((e = BeginChange())) return e;
    int object = fi ? FileOf(fi)->object : ObjectAt(path);
    if (object >= 0) KeepMountBytes(object);
    else Lost("truncate of an unknown file", path);
    unsigned long long ino;
    if (fi) {
        if (ftruncate(FileOf(fi)->fd, size) != 0) e = -errno;
        ino = InodeOfHandle(FileOf(fi)->fd);
    } else {
        if (truncate(b, size) != 0) e = -errno;
        ino = InodeOfPath(b);
    }
    if (!e) Log("truncate ino=%llu %s size=%lld", ino, Shown(path), (long long)size);
    EndChange();
    return e;
}

static int UTimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi)
{
    if (Dead()) return -EIO;
    if (fi) return futimens(FileOf(fi)->fd, tv) == 0 ? 0 : -errno;
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    return utimensat(AT_FDCWD, b, tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

/* The backing file opened as the program opens it, but readable where it
 * can be, so that its fsync can read its bytes back. */
static int OpenBacking(const char* backing, int flags, mode_t mode)
{
    if ((flags & O_ACCMODE) == O_WRONLY) {
        int fd = open(backing, (flags & ~O_ACCMODE) | O_RDWR, mode);
        if (fd >= 0 || errno != EACCES) return fd;
    }
    return open(backing, flags, mode);
}

static int Handed(struct fuse_file_info* fi, int fd, int object)
{
    struct Handle* h = malloc(sizeof *h);
    if (!h) abort();
    h->fd = fd;
    h->object = object;
    h->dir = NULL;
    fi->fh = (uint64_t)(uintptr_t)h;
    return 0;
}

static int Open(const char* path, struct fuse_file_info* fi)
{
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    if ((e = BeginChange())) return e;
    int object = ObjectAt(path);
    if (object < 0) Lost("open of an unknown file", path);
    else if (fi->flags & O_TRUNC) KeepMountBytes(object);
    int fd = OpenBacking(b, fi->flags & ~O_NOFOLLOW, 0);
    if (fd < 0) {
        e = -errno;
    } else {
        Handed(fi, fd, object);
        Log("open ino=%llu %s flags=%#x", InodeOfHandle(fd), path, (unsigned)fi->flags);
    }
    EndChange();
    return e;
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    char b[4096], name[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    if ((e = BeginChange())) return e;
    int object = ObjectAt(path);
    if (object >= 0 && (fi->flags & O_TRUNC)) KeepMountBytes(object);
    int fd = OpenBacking(b, fi->flags | O_CREAT, mode);
    if (fd < 0) {
        e = -errno;
    } else {
        if (object < 0) {
            struct stat st;
            fstat(fd, &st);
            int parent = ParentOf(path, name, sizeof name);
            if (parent < 0) {
                Lost("create in an unknown directory", path);
            } else {
                object = NewObject(kFile, st.st_mode);
                Put(&g_objects[parent].now, name, object);
            }
        }
        Handed(fi, fd, object);
        Log("create ino=%llu %s flags=%#x", InodeOfHandle(fd), path, (unsigned)fi->flags);
    }
    EndChange();
    return e;
}

static int Read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    if (Dead()) return -EIO;
    ssize_t got = pread(FileOf(fi)->fd, buf, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int Write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    struct Handle* h = FileOf(fi);
    int e = BeginChange();
    if (e) return e;
    if (h->object >= 0) KeepMountBytes(h->object);
    ssize_t done = pwrite(h->fd, buf, size, offset);
    if (done < 0) {
        e = -errno;
    } else {
        Log("write ino=%llu %s offset=%lld count=%lld", InodeOfHandle(h->fd), Shown(path), (long long)offset,
            (long long)done);
    }
    EndChange();
    return e ? e : (int)done;
}

static int StatFs(const char* path, struct statvfs* st)
{
    if (Dead()) return -EIO;
    char b[4096];
    int e = Backing(path, b, sizeof b);
    if (e) return e;
    return statvfs(b, st) == 0 ? 0 : -errno;
}

static int Release(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    struct Handle* h = FileOf(fi);
    close(h->fd);
    free(h);
    return 0;
}

static int Fsync(const char* path, int datasync, struct fuse_file_info* fi)
{
    struct Handle* h = FileOf(fi);
    int e = BeginChange();
    if (e) return e;
    const long n = ++g_fsyncs;
    const unsigned long long ino = InodeOfHandle(h->fd);
    if (g_failFsync > 0 && n == g_failFsync) {
        Log("fsync-failed ino=%llu %s", ino, Shown(path));
        EndChange();
        return -g_failErrno;
    }
    if ((datasync ? fdatasync(h->fd) : fsync(h->fd)) != 0) {
        e = -errno;
    } else {
        if (h->object >= 0) e = ForceFile(h->object, h->fd);
        else Lost("fsync of an unknown file", path);
        if (!e) Log("fsync ino=%llu %s datasync=%d", ino, Shown(path), datasync);
    }
    EndChange();
    return e;
}

static const char* Option(const char* arg, const char* name)
{
    size_t n = strlen(name);
    return strncmp(arg, name, n) == 0 ? arg + n : NULL;
}

int main(int argc, char** argv)
{
    const char* positional[3];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const char* value;
        if ((value = Option(argv[i], "--mode="))) {
            if (strcmp(value, "mild") == 0) g_mild = 1;
            else if (strcmp(value, "strict") != 0) count = -99;
        } else if ((value = Option(argv[i], "--fail-fsync="))) {
            g_failFsync = atol(value);
        } else if (strcmp(argv[i], "--einval") == 0) {
            g_failErrno = EINVAL;
        } else if ((value = Option(argv[i], "--hold="))) {
            g_holdFrom = atol(value);
        } else if (argv[i][0] == '-' || count >= 3) {
            count = -99;
        } else {
            positional[count++] = argv[i];
        }
    }
    if (count != 3) {
        fprintf(stderr,
                "usage: %s [--mode=strict|mild] [--fail-fsync=N] [--einval] [--hold=N] BACKING LOG MOUNTPOINT\n",
                argv[0]);
        return 2;
    }
    if (!realpath(positional[0], g_backing)) {
        perror(positional[0]);
        return 2;
    }
    if (!realpath(positional[2], g_mountPoint)) {
        perror(positional[2]);
        return 2;
    }
    snprintf(g_log_path, sizeof g_log_path, "%s", positional[1]);
    g_log = open(positional[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_log < 0) {
        perror(positional[1]);
        return 2;
    }
    /* A handle kept for every file of the tree at the mount. */
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    struct stat root;
    if (stat(g_backing, &root) != 0) {
        perror(g_backing);
        return 2;
    }
    NewObject(kDir, root.st_mode);
    int e = AdoptTree(g_backing, 0);
    if (e) {
        fprintf(stderr, "%s: %s\n", g_backing, strerror(-e));
        return 2;
    }

    /* SIGUSR1 is the cut's, taken by its own thread alone: blocked here,
     * before the daemon's threads start, it stays blocked in all of them. */
    sigset_t cutSignal;
    sigemptyset(&cutSignal);
    sigaddset(&cutSignal, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &cutSignal, NULL);
    pthread_t cutter;
    if (pthread_create(&cutter, NULL, CutThread, NULL) != 0) {
        fprintf(stderr, "no thread for the cut\n");
        return 2;
    }

    static struct fuse_operations ops;
    ops.init = Init;
    ops.destroy = Destroy;
    ops.getattr = GetAttr;
    ops.access = Access;
    ops.readlink = ReadLink;
    ops.opendir = OpenDir;
    ops.readdir = ReadDir;
    ops.releasedir = ReleaseDir;
    ops.fsyncdir = FsyncDir;
    ops.mkdir = MkDir;
    ops.rmdir = RmDir;
    ops.unlink = Unlink;
    ops.symlink = SymLink;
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

    char* args[] = {argv[0], (char*)positional[2], "-f", "-o", "fsname=vorlane_log,subtype=vorlane_log", NULL};
    int r = fuse_main(5, args, &ops, NULL);
    /* The loop also ends when the cut's unmount ends the connection: the
     * cut thread then ends the daemon with the cut's result, not main. */
    if (__atomic_load_n(&g_cut, __ATOMIC_ACQUIRE)) pthread_join(cutter, NULL);
    return r;
}
