#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/console.h"

namespace dos {

namespace {

// ---------------------------------------------------------------------------
// errno to DOS error codes.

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

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

unsigned char AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
unsigned char AsciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }


bool Exists(const std::string& host)
{
    struct stat st;
    return lstat(host.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name)
{
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// ---------------------------------------------------------------------------
// Letter case: an index of each directory the programs look into.
//
// A run probes thousands of names that do not exist ("5123.msg", a packet
// serial) in directories of thousands of entries. Reading the directory for
// every such probe would cost time in the square of its size, so each
// directory's names are indexed by their lower-cased form once and the index
// is checked against the directory's identity and change stamps (one stat)
// on every use. The programs' own changes to an indexed directory are put into
// the index at once, so that writing thousands of files there does not make
// it stale thousands of times. Where the file system stamps changes in coarse
// clock ticks, a name that another program adds in the same tick as one of
// ours goes unseen until the next change; every create is exclusive, so the
// worst that follows is a second name differing from it in letter case only.

struct DirIndex {
    bool used = false;
    std::string host;  // the directory's host path, "" for the current one
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {};
    struct timespec ctime = {};
    struct Entries {
        std::string first;  // the first in byte order
        int count = 0;      // entries of this name in any letter case
    };
    // Lower-cased name -> the entries of that name.
    std::unordered_map<std::string, Entries> byLower;
};

constexpr int kIndexedDirs = 4;
DirIndex dirIndexes[kIndexedDirs];
int nextDirIndex = 0;

std::string LowerName(const std::string& name)
{
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
    return lower;
}

bool StatDir(const std::string& dir, struct stat& st)
{
    return stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameStamps(const DirIndex& index, const struct stat& st)
{
    return index.dev == st.st_dev && index.ino == st.st_ino &&
           index.mtime.tv_sec == st.st_mtim.tv_sec && index.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           index.ctime.tv_sec == st.st_ctim.tv_sec && index.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

void TakeStamps(DirIndex& index, const struct stat& st)
{
    index.dev = st.st_dev;
    index.ino = st.st_ino;
    index.mtime = st.st_mtim;
    index.ctime = st.st_ctim;
}

void IndexName(DirIndex& index, const std::string& name)
{
    DirIndex::Entries& entries = index.byLower[LowerName(name)];
    if (entries.count == 0 || name < entries.first) entries.first = name;
    entries.count++;
}

void DropIndex(DirIndex& index)
{
    index.used = false;
    index.byLower.clear();
}

// A directory's host path as the index knows it: without separators at its end.
std::string IndexKey(const std::string& dir)
{
    size_t end = dir.size();
    while (end > 1 && dir[end - 1] == '/') --end;
    return dir.substr(0, end);
}

DirIndex* IndexedDir(const std::string& dir)
{
    const std::string key = IndexKey(dir);
    for (DirIndex& index : dirIndexes) {
        if (index.used && index.host == key) return &index;
    }
    return nullptr;
}

// The index of the directory, read anew when the directory changed since;
// nullptr when it cannot be read. The stamps are taken before the reading, so
// a change made while it reads shows at the next use.
// `known` is the directory's stat when the caller has just taken it.
DirIndex* FreshIndex(const std::string& dir, const struct stat* known)
{
    struct stat st;
    if (known) st = *known;
    else if (!StatDir(dir, st)) return nullptr;
    DirIndex* index = IndexedDir(dir);
    if (index && SameStamps(*index, st)) return index;
    if (!index) {
        index = &dirIndexes[nextDirIndex];
        nextDirIndex = (nextDirIndex + 1) % kIndexedDirs;
    }
    DropIndex(*index);
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return nullptr;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        IndexName(*index, e->d_name);
    }
    closedir(d);
    index->used = true;
    index->host = IndexKey(dir);
    TakeStamps(*index, st);
    return index;
}

// The entry of the directory `dir` (host path, "" for the current directory)
// whose name equals `name` but for ASCII letter case, the first in byte
// order when there are several; empty when there is none.
std::string FindCaseVariant(const std::string& dir, const std::string& name, const struct stat* known = nullptr)
{
    bool letters = false;
    for (char c : name) letters = letters || IsAsciiLetter(static_cast<unsigned char>(c));
    if (!letters) return std::string();
    DirIndex* index = FreshIndex(dir, known);
    if (!index) return std::string();
    auto it = index->byLower.find(LowerName(name));
    if (it == index->byLower.end() || it->second.first == name) return std::string();
    return it->second.first;
}

// A change the program makes in a directory: taken into its index when the
// index was up to date just before the change, else the index is dropped.
struct DirChange {
    DirIndex* index = nullptr;
    bool fresh = false;
};

std::string NameOf(const std::string& host)
{
    size_t slash = host.find_last_of('/');
    return slash == std::string::npos ? host : host.substr(slash + 1);
}

std::string ParentOf(const std::string& host);

DirChange BeginDirChange(const std::string& host)
{
    DirChange change;
    change.index = IndexedDir(ParentOf(host));
    struct stat st;
    if (change.index) change.fresh = StatDir(change.index->host, st) && SameStamps(*change.index, st);
    return change;
}

// After a change that succeeded: `added` when it made a new entry of the
// host path's name, `removed` when it took one away.
void EndDirChange(const DirChange& change, const std::string& host, bool added, bool removed)
{
    DirIndex* index = change.index;
    if (!index || !index->used) return;
    struct stat st;
    if (!change.fresh || !StatDir(index->host, st)) {
        DropIndex(*index);
        return;
    }
    const std::string name = NameOf(host);
    if (removed) {
        auto it = index->byLower.find(LowerName(name));
        if (it == index->byLower.end()) {
            DropIndex(*index);
            return;
        }
        if (it->second.count == 1) {
            index->byLower.erase(it);
        } else if (it->second.first == name) {
            DropIndex(*index);  // which entry comes first now is not known
            return;
        } else {
            it->second.count--;
        }
    }
    if (added) IndexName(*index, name);
    TakeStamps(*index, st);
}

// Directories whose names were found in another letter case, by the DOS
// text that named them: a run looks into the same few directories thousands
// of times, and the names it probes there are mostly absent.
struct CachedDir {
    std::string key;
    std::string host;
};
constexpr int kCachedDirs = 8;
CachedDir cachedDirs[kCachedDirs];
int nextCachedDir = 0;

// The host path's directory part ("" for the current directory).
std::string ParentOf(const std::string& host)
{
    size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return host.substr(0, slash);
}

bool IsDirectory(const std::string& host)
{
    struct stat st;
    return StatDir(host, st);
}

// The DOS code for a failed path operation: a missing name is 2 when its
// directory exists and 3 when the directory itself is missing.
int PathError(int err, const std::string& host)
{
    if (err == ENOENT && !IsDirectory(ParentOf(host))) return kPathNotFound;
    return DosErrorFromErrno(err);
}

bool IsReadOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

// A regular file opened without blocking gets its ordinary reads and writes.
void ClearNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// The host path of each directory handle, for the letter-case look and the
// index when a file is linked into it.
std::unordered_map<int, std::string>& DirectoryHosts()
{
    static std::unordered_map<int, std::string> hosts;
    return hosts;
}

// ---------------------------------------------------------------------------
// Find-first.

// DOS wildcard match, ASCII letters compared regardless of case: "*" any run,
// "?" any one character.
bool WildMatch(const char* pattern, const char* name)
{
    const char* starP = nullptr;
    const char* starN = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starP = ++pattern;
            starN = name;
            continue;
        }
        if (*pattern == '?' ||
            (*pattern && AsciiLower(static_cast<unsigned char>(*pattern)) == AsciiLower(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
            continue;
        }
        if (starP) {
            pattern = starP;
            name = ++starN;
            continue;
        }
        return false;
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

// As DOS: "*.*" matches every name, "NAME.*" matches NAME without an extension too.
bool DosMatch(const std::string& pattern, const char* name)
{
    if (WildMatch(pattern.c_str(), name)) return true;
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 && !std::strchr(name, '.')) {
        return WildMatch(pattern.substr(0, pattern.size() - 2).c_str(), name);
    }
    return false;
}

uint8_t AttributesOf(const char* name, const struct stat& st)
{
    uint8_t attr = 0;
    if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
    else if (S_ISREG(st.st_mode)) attr |= kAttrArchive;
    else attr |= kAttrSystem;
    if (name[0] == '.') attr |= kAttrHidden;
    if (IsReadOnlyMode(st.st_mode)) attr |= kAttrReadOnly;
    return attr;
}

// DOS rule: plain files are always found; hidden, system and directory
// entries only when their bit is in the mask.
bool MaskAdmits(uint8_t attr, uint8_t mask)
{
    uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
    return (special & ~mask) == 0;
}

bool StatEntry(const std::string& host, struct stat& st)
{
    if (stat(host.c_str(), &st) == 0) return true;
    return lstat(host.c_str(), &st) == 0;  // a dangling link
}

// ---------------------------------------------------------------------------
// Program path.

std::string& StoredArgv0()
{
    static std::string argv0;
    return argv0;
}

// Resolves "." and ".." components of an absolute path as text.
std::string NormalizeAbsolute(const std::string& path)
{
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// ---------------------------------------------------------------------------
// Keyboard.

struct termios savedTerminal;
struct termios rawTerminal;
volatile sig_atomic_t terminalRaw = 0;

// Signals that end or stop the program by default: while the keyboard is in
// raw mode they put the terminal back first (only where the program has no
// handler of its own; SIGINT is the break handler's when one is installed).
const int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kRestoreCount = sizeof kRestoreSignals / sizeof kRestoreSignals[0];
struct sigaction savedActions[kRestoreCount];
bool replaced[kRestoreCount] = {};

void RestoreOnSignal(int sig)
{
    int savedErrno = errno;
    RestoreKeyboard();
    if (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU) {
        // Stopped with the terminal as it was; raw again when continued.
        kill(getpid(), SIGSTOP);
        terminalRaw = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &rawTerminal);
        errno = savedErrno;
        return;
    }
    signal(sig, SIG_DFL);
    raise(sig);
    errno = savedErrno;
}

void EnterRawMode()
{
    if (terminalRaw) return;
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    static bool atexitDone = false;
    if (!atexitDone) {
        atexitDone = true;
        std::atexit(RestoreKeyboard);
    }
    for (int i = 0; i < kRestoreCount; ++i) {
        replaced[i] = false;
        if (sigaction(kRestoreSignals[i], nullptr, &savedActions[i]) != 0) continue;
        if (!(savedActions[i].sa_flags & SA_SIGINFO) && savedActions[i].sa_handler == SIG_DFL) {
            struct sigaction sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sa_handler = RestoreOnSignal;
            sigemptyset(&sa.sa_mask);
            replaced[i] = sigaction(kRestoreSignals[i], &sa, nullptr) == 0;
        }
    }
    rawTerminal = savedTerminal;
    rawTerminal.c_lflag &= ~(ICANON | ECHO);  // ISIG stays: Ctrl-C is still the break
    rawTerminal.c_cc[VMIN] = 1;
    rawTerminal.c_cc[VTIME] = 0;
    terminalRaw = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &rawTerminal);
}

void LeaveRawMode()
{
    RestoreKeyboard();
    for (int i = 0; i < kRestoreCount; ++i) {
        if (replaced[i]) sigaction(kRestoreSignals[i], &savedActions[i], nullptr);
        replaced[i] = false;
    }
}

// Bytes read ahead that turned out to be no part of a UTF-8 character.
int pushedBack[8];
int pushedCount = 0;

// One byte of the keyboard input; -1 at the end of the input. With a wait
// limit (milliseconds, >= 0) -1 also when nothing comes in that time.
int ReadKeyByte(int waitMs)
{
    if (pushedCount > 0) {
        int b = pushedBack[0];
        --pushedCount;
        for (int i = 0; i < pushedCount; ++i) pushedBack[i] = pushedBack[i + 1];
        return b;
    }
    for (;;) {
        if (waitMs >= 0) {
            struct pollfd p = {STDIN_FILENO, POLLIN, 0};
            int r = poll(&p, 1, waitMs);
            if (r == 0) return -1;
            if (r < 0 && errno != EINTR) return -1;
        }
        unsigned char b = 0;
        ssize_t n = ::read(STDIN_FILENO, &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) {
            if (BreakRequested()) {
                LeaveRawMode();
                BreakStop();
            }
            continue;
        }
        return -1;
    }
}

constexpr int kScanY = 0x15;
constexpr int kScanN = 0x31;
constexpr int kScanEsc = 0x01;
constexpr int kScanEnter = 0x1C;
constexpr int kScanSpace = 0x39;
constexpr int kScanOther = 0x01;

int ScanCodeOfCodePoint(unsigned long cp)
{
    switch (cp) {
    case 'y': case 'Y': case 0x43D /* н */: case 0x41D /* Н */: return kScanY;
    case 'n': case 'N': case 0x442 /* т */: case 0x422 /* Т */: return kScanN;
    case 0x1B: return kScanEsc;
    case '\r': case '\n': return kScanEnter;
    case ' ': return kScanSpace;
    default: return kScanOther;
    }
}

int ScanCodeOfCp866(int b)
{
    switch (b) {
    case 0xAD: case 0x8D: return kScanY;  // н Н
    case 0xE2: case 0x92: return kScanN;  // т Т
    default: return b < 0x80 ? ScanCodeOfCodePoint(static_cast<unsigned long>(b)) : kScanOther;
    }
}

}  // namespace

int DosErrorFromErrno(int err)
{
    for (const ErrnoCode& e : kErrnoTable) {
        if (e.err == err) return e.dos;
    }
    return kAccessDenied;
}

std::string HostPath(const Text255& dosPath)
{
    const std::string s = dosPath.str();
    std::string root;
    size_t pos = 0;
    if (s.size() >= 2 && IsAsciiLetter(static_cast<unsigned char>(s[0])) && s[1] == ':') {
        char var[] = "DOSDRIVE_X";
        var[9] = static_cast<char>(AsciiUpper(static_cast<unsigned char>(s[0])));
        const char* drive = std::getenv(var);
        root = (drive && *drive) ? drive : "/";
        pos = 2;
    } else if (!s.empty() && IsSeparator(s[0])) {
        root = "/";
    }
    std::vector<std::string> parts;
    while (pos < s.size()) {
        while (pos < s.size() && IsSeparator(s[pos])) ++pos;
        if (pos >= s.size()) break;
        size_t end = pos;
        while (end < s.size() && !IsSeparator(s[end])) ++end;
        parts.push_back(s.substr(pos, end - pos));
        pos = end;
    }
    if (parts.empty()) return root;
    const std::string trailer = IsSeparator(s.back()) ? "/" : "";

    // Mostly the path exists as written.
    std::string written = root;
    for (const std::string& part : parts) written = Join(written, part);
    if (Exists(written)) return written + trailer;

    // Else mostly its directory does, and only the last name is to be found
    // (a file about to be created, a message number probed).
    if (trailer.empty() && parts.size() > 1) {
        std::string dir = root;
        for (size_t i = 0; i + 1 < parts.size(); ++i) dir = Join(dir, parts[i]);
        struct stat dirStat;
        if (StatDir(dir, dirStat)) {
            std::string variant = FindCaseVariant(dir, parts.back(), &dirStat);
            return Join(dir, variant.empty() ? parts.back() : variant);
        }
    }

    // The directory part from the cache, else component by component. With
    // a separator at the end every component names a directory. Relative
    // paths are not cached: the current directory may change.
    const size_t dirs = trailer.empty() ? parts.size() - 1 : parts.size();
    const bool cacheable = !root.empty() && dirs > 0;
    std::string key = root;
    for (size_t i = 0; i < dirs; ++i) key += "/" + parts[i];
    std::string current = root;
    size_t first = 0;
    if (cacheable) {
        for (const CachedDir& cached : cachedDirs) {
            if (cached.key == key && IsDirectory(cached.host)) {
                current = cached.host;
                first = dirs;
                break;
            }
        }
    }
    bool searching = true;  // false once a component is missing
    for (size_t i = first; i < parts.size(); ++i) {
        std::string name = parts[i];
        if (searching && !Exists(Join(current, name))) {
            std::string variant = FindCaseVariant(current, name);
            if (variant.empty()) searching = false;
            else name = variant;
        }
        current = Join(current, name);
        if (cacheable && i + 1 == dirs && first == 0 && searching) {
            CachedDir& slot = cachedDirs[nextCachedDir];
            nextCachedDir = (nextCachedDir + 1) % kCachedDirs;
            slot.key = key;
            slot.host = current;
        }
    }
    return current + trailer;
}

void RestoreKeyboard()
{
    if (!terminalRaw) return;
    terminalRaw = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

int PosixPlatform::open(const Text255& path, OpenMode mode, int& handle)
{
    handle = -1;
    std::string host = HostPath(path);
    // O_NONBLOCK: a FIFO or a device must not hold the open up; it is
    // refused below before anything is read from it.
    int flags = O_CLOEXEC | O_NONBLOCK;
    if (mode == OpenMode::Read) flags |= O_RDONLY;
    else if (mode == OpenMode::Write) flags |= O_WRONLY;
    else flags |= O_RDWR;
    int fd = ::open(host.c_str(), flags);
    if (fd < 0) {
        // A FIFO without a reader refuses a write-only open with ENXIO.
        if (errno == ENXIO) return kAccessDenied;
        return PathError(errno, host);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int code = DosErrorFromErrno(errno);
        ::close(fd);
        return code;
    }
    // Only regular files are files: directories, FIFOs, sockets and devices
    // are refused as DOS refuses a directory. A file without write bits is
    // read-only for everyone (root too, whom the host would let write).
    if (!S_ISREG(st.st_mode) || (mode != OpenMode::Read && IsReadOnlyMode(st.st_mode))) {
        ::close(fd);
        return kAccessDenied;
    }
    ClearNonBlocking(fd);
    handle = fd;
    return kOk;
}

int PosixPlatform::create(const Text255& path, int& handle)
{
    handle = -1;
    std::string host = HostPath(path);
    struct stat st;
    bool existed = lstat(host.c_str(), &st) == 0;
    if (existed && stat(host.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || IsReadOnlyMode(st.st_mode))) {
        return kAccessDenied;
    }
    DirChange change = BeginDirChange(host);
    int fd = ::open(host.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return PathError(errno, host);
    // Something other than a regular file put there since the look above.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kAccessDenied;
    }
    ClearNonBlocking(fd);
    EndDirChange(change, host, !existed, false);
    handle = fd;
    return kOk;
}

int PosixPlatform::createNew(const Text255& path, int& handle)
{
    handle = -1;
    std::string host = HostPath(path);
    DirChange change = BeginDirChange(host);
    // O_EXCL never opens an existing entry and never follows a link.
    int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return PathError(errno, host);
    EndDirChange(change, host, true, false);
    handle = fd;
    return kOk;
}

int PosixPlatform::read(int handle, void* buffer, size_t count, size_t& got)
{
    got = 0;
    char* out = static_cast<char*>(buffer);
    while (got < count) {
        ssize_t n = ::read(handle, out + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EBADF ? kInvalidHandle : kDiskRead;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return kOk;
}

int PosixPlatform::write(int handle, const void* buffer, size_t count)
{
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(handle, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EBADF ? kInvalidHandle : kDiskWrite;
        }
        if (n == 0) return kDiskWrite;
        done += static_cast<size_t>(n);
    }
    return kOk;
}

int PosixPlatform::writeAt(int handle, uint64_t position, const void* buffer, size_t count)
{
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(handle, in + done, count - done, static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EBADF ? kInvalidHandle : kDiskWrite;
        }
        if (n == 0) return kDiskWrite;
        done += static_cast<size_t>(n);
    }
    return kOk;
}

int PosixPlatform::seek(int handle, uint64_t position)
{
    if (position > static_cast<uint64_t>(LLONG_MAX)) return kSeekError;
    if (lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0) return DosErrorFromErrno(errno);
    return kOk;
}

int PosixPlatform::size(int handle, uint64_t& bytes)
{
    bytes = 0;
    struct stat st;
    if (fstat(handle, &st) != 0) return DosErrorFromErrno(errno);
    bytes = static_cast<uint64_t>(st.st_size);
    return kOk;
}

int PosixPlatform::truncate(int handle, uint64_t bytes)
{
    if (ftruncate(handle, static_cast<off_t>(bytes)) != 0) {
        // A handle open for reading only cannot be cut.
        if (errno == EBADF || errno == EINVAL) return kAccessDenied;
        return kDiskWrite;
    }
    return kOk;
}

int PosixPlatform::flush(int handle)
{
    if (fsync(handle) != 0) {
        if (errno == EINVAL || errno == EROFS) return kOk;  // nothing to force (a pipe, a device)
        if (errno == EBADF) return kInvalidHandle;
        return kDiskWrite;
    }
    return kOk;
}

int PosixPlatform::close(int handle)
{
    if (::close(handle) != 0) {
        if (errno == EBADF) return kInvalidHandle;
        if (errno == EINTR) return kOk;  // the descriptor is gone all the same
        return kDiskWrite;
    }
    return kOk;
}

int PosixPlatform::erase(const Text255& path)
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

int PosixPlatform::linkNew(const Text255& from, const Text255& to)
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

int PosixPlatform::renameOver(const Text255& from, const Text255& to)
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
    return kOk;
}

int PosixPlatform::findFirst(const Text255& path, uint8_t attrMask, FindData& found)
{
    found = FindData();
    std::string s = path.str();
    size_t cut = s.find_last_of("\\/");
    std::string dirPart;
    std::string pattern;
    if (cut != std::string::npos) {
        dirPart = s.substr(0, cut + 1);
        pattern = s.substr(cut + 1);
    } else if (s.size() >= 2 && s[1] == ':' && IsAsciiLetter(static_cast<unsigned char>(s[0]))) {
        dirPart = s.substr(0, 2);
        pattern = s.substr(2);
    } else {
        pattern = s;
    }
    std::string hostDir = dirPart.empty() ? std::string() : HostPath(Text255(dirPart));
    struct stat dirStat;
    if (!StatDir(hostDir, dirStat)) return kPathNotFound;
    if (pattern.empty()) return kNoMoreFiles;

    bool wild = pattern.find_first_of("*?") != std::string::npos;
    if (!wild) {
        std::string name = pattern;
        if (!Exists(Join(hostDir, name))) {
            name = FindCaseVariant(hostDir, pattern, &dirStat);
            if (name.empty()) return kNoMoreFiles;
        }
        struct stat st;
        if (!StatEntry(Join(hostDir, name), st)) return kNoMoreFiles;
        uint8_t attr = AttributesOf(name.c_str(), st);
        if (attrMask != kAttrAny && !MaskAdmits(attr, attrMask)) return kNoMoreFiles;
        found.name = Text255(name);
        found.attr = attr;
        found.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        return kOk;
    }

    DIR* d = opendir(hostDir.empty() ? "." : hostDir.c_str());
    if (!d) return kPathNotFound;
    std::string best;
    struct stat bestStat = {};
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!DosMatch(pattern, e->d_name)) continue;
        if (!best.empty() && std::strcmp(e->d_name, best.c_str()) >= 0) continue;
        struct stat st;
        if (!StatEntry(Join(hostDir, e->d_name), st)) continue;
        if (attrMask != kAttrAny && !MaskAdmits(AttributesOf(e->d_name, st), attrMask)) continue;
        best = e->d_name;
        bestStat = st;
    }
    closedir(d);
    if (best.empty()) return kNoMoreFiles;
    found.name = Text255(best);
    found.attr = AttributesOf(best.c_str(), bestStat);
    found.size = S_ISDIR(bestStat.st_mode) ? 0 : static_cast<uint64_t>(bestStat.st_size);
    return kOk;
}

int PosixPlatform::lock(int handle, bool wait)
{
    for (;;) {
        if (flock(handle, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return kOk;
        if (errno == EWOULDBLOCK) return kSharingViolation;
        if (errno != EINTR) return errno == EBADF ? kInvalidHandle : DosErrorFromErrno(errno);
        // A user break while waiting ends the run as on every console write.
        CheckBreak();
    }
}

int PosixPlatform::openDirectory(const Text255& dir, int& handle)
{
    handle = -1;
    std::string host = HostPath(dir);
    if (host.empty()) host = ".";
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

DateTime PosixPlatform::now()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    struct tm local;
    localtime_r(&secs, &local);
    DateTime t;
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    t.month = static_cast<uint16_t>(local.tm_mon + 1);
    t.day = static_cast<uint16_t>(local.tm_mday);
    t.hour = static_cast<uint16_t>(local.tm_hour);
    t.minute = static_cast<uint16_t>(local.tm_min);
    t.second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    t.hundredths = static_cast<uint16_t>(ts.tv_nsec / 10000000);
    return t;
}

void PosixPlatform::setArgv0(const char* argv0) { StoredArgv0() = argv0 ? argv0 : ""; }

Text255 PosixPlatform::programPath()
{
    const std::string& argv0 = StoredArgv0();
    std::string path;
    if (argv0.find('/') != std::string::npos) {
        if (argv0[0] == '/') {
            path = argv0;
        } else {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + argv0;
        }
        if (!path.empty()) path = NormalizeAbsolute(path);
    }
    if (path.empty()) {
        char exe[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return Text255();
        path.assign(exe, static_cast<size_t>(n));
    }
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return Text255(path);
}

void PosixPlatform::consoleWrite(const char* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(STDOUT_FILENO, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a closed console: nothing more to do
        done += static_cast<size_t>(n);
    }
}

bool PosixPlatform::consoleIsTerminal()
{
    static int terminal = -1;
    if (terminal < 0) terminal = isatty(STDOUT_FILENO) ? 1 : 0;
    return terminal == 1;
}

int PosixPlatform::readScanCode()
{
    bool tty = isatty(STDIN_FILENO);
    if (tty) EnterRawMode();
    int code = kScanN;  // the end of the input
    int b = ReadKeyByte(-1);
    if (b >= 0) {
        int follow = 0;
        unsigned long cp = 0;
        if (b >= 0xC2 && b <= 0xDF) { follow = 1; cp = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) { follow = 2; cp = b & 0x0F; }
        else if (b >= 0xF0 && b <= 0xF4) { follow = 3; cp = b & 0x07; }
        bool utf8 = follow > 0;
        int taken[3];
        int takenCount = 0;
        for (int i = 0; i < follow; ++i) {
            int c = ReadKeyByte(100);
            if (c < 0) {
                utf8 = false;
                break;
            }
            taken[takenCount++] = c;
            if ((c & 0xC0) != 0x80) {
                utf8 = false;
                break;
            }
            cp = (cp << 6) | static_cast<unsigned long>(c & 0x3F);
        }
        if (!utf8) {
            // Not UTF-8 after all: a code page 866 letter; the bytes read
            // after it are keys of their own.
            for (int i = pushedCount - 1; i >= 0; --i) pushedBack[i + takenCount] = pushedBack[i];
            for (int i = 0; i < takenCount; ++i) pushedBack[i] = taken[i];
            pushedCount += takenCount;
        }
        code = utf8 ? ScanCodeOfCodePoint(cp) : ScanCodeOfCp866(b);
        if (b == 0x1B && tty) {
            // An escape sequence of a function key: take it whole.
            int c;
            while ((c = ReadKeyByte(20)) >= 0) {
                if (c != '[' && c != 'O' && (c < '0' || c > '9') && c != ';') break;
            }
        }
    }
    if (tty) {
        // As the DOS keyboard flush after each key read: keys typed ahead are
        // dropped, so that none of them reach the shell after the answer.
        tcflush(STDIN_FILENO, TCIFLUSH);
        pushedCount = 0;
        LeaveRawMode();
    }
    return code;
}

}  // namespace dos
