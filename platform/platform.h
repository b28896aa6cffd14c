// The DOS services the programs are written against. Everything above this
// layer keeps DOS semantics (backslash paths as Text255, DOS error codes,
// find-first, the DOS clock); everything below it is POSIX. The real
// implementation is PosixPlatform; the tests use FakePlatform, which can fail
// any chosen operation and set the clock.
//
// Threads. The output stage's worker threads and its syncing thread reach
// the platform only through ThreadFiles, the few file operations on handles
// they were handed, handed to them by the stage: those are safe for
// concurrent use by multiple threads (they touch no process-wide state but
// under a lock). Every other method of Platform is the main thread's alone,
// workers running or not: it may use the platform's process-wide caches (the
// letter-case index of directories, the directories found in another case)
// without a lock. (FakePlatform takes one mutex in every method and is safe
// for threads in all of them.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text255.h"

namespace dos {

// DOS error codes as the programs see them.
enum : int {
    kOk = 0,
    kInvalidFunction = 1,  // the service is not there (an unnamed file on a file system without them)
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kNotEnoughMemory = 8,
    kInvalidDrive = 15,
    kNotSameDevice = 17,
    kNoMoreFiles = 18,
    kWriteProtect = 19,
    kDriveNotReady = 21,
    kDataError = 23,  // DOS's "data error (CRC)": the run file's state fails its check value
    kSeekError = 25,
    kGeneralFailure = 31,
    kSharingViolation = 32,
    kFileExists = 80,
    kDiskRead = 100,   // run-time: disk read error
    kDiskWrite = 101,  // run-time: disk write error (a short write included)
    kNotAssigned = 102,
    kNotOpen = 103,
    kWaitTimedOut = 121,  // DOS's "semaphore timeout": a lock waited for too long
    // The wait for a lock was broken off by the user (Ctrl-Break) or a stop
    // signal (SIGTERM, SIGHUP). No DOS code: above every 16-bit one.
    kWaitBroken = 0x10000,
};

enum class OpenMode { Read = 0, Write = 1, ReadWrite = 2 };

// Find-first attribute bits.
enum : uint8_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolume = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
    kAttrAny = 0x3F,
};

struct DateTime {
    uint16_t year = 1980;
    uint16_t month = 1;   // 1..12
    uint16_t day = 1;     // 1..31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t hundredths = 0;  // 0..99
};

struct FindData {
    common::Text255 name;     // the entry's name as the directory holds it
    uint8_t attr = 0;
    uint64_t size = 0;
};

// The file operations, one kind each, so that the fake can count and fail them.
enum class Op {
    Open, Create, CreateNew, Read, Write, Seek, Size, Truncate, Flush, Close,
    Erase, LinkNew, RenameOver, FindFirst,
    Lock, WriteAt, OpenDirectory, CreateUnnamed, LinkUnnamed, ReadAt, SyncFileSystem,
    kCount
};

// The file operations the output stage's threads may call, each on a handle
// they were handed. Safe for concurrent use by multiple threads.
class ThreadFiles {
public:
    virtual ~ThreadFiles() = default;

    // Writes all count bytes at the position, without moving the handle's
    // position; on one handle from several threads too (the position is the
    // call's own).
    virtual int writeAt(int handle, uint64_t position, const void* buffer, size_t count) = 0;
    // Reads up to count bytes at the position (fewer only at the end of the
    // file), without moving the handle's position; on one handle from
    // several threads too, as writeAt.
    virtual int readAt(int handle, uint64_t position, void* buffer, size_t count, size_t& got) = 0;
    // A new file without a name in the directory, open for reading and
    // writing; it vanishes when closed unless linked first. kInvalidFunction
    // (1) when the file system has no unnamed files. It touches nothing but
    // the directory handle.
    virtual int createUnnamed(int dirHandle, int& handle) = 0;
    // Closes a file or directory handle: a thread closes file handles of its
    // own; a directory handle is closed by the main thread.
    virtual int close(int handle) = 0;
    // Forces the file's data to the disk (a directory handle: its entries).
    // kOk for a pipe or a device, which hold nothing to force; a regular
    // file that its file system cannot force is a failure (kDiskWrite).
    virtual int flush(int handle) = 0;
    // Forces every file of the file system that holds the handle's file or
    // directory to the disk, data and names: one call for many files. A
    // failure means that some of it may never reach the disk. It touches
    // nothing but the handle.
    virtual int syncFileSystem(int handle) = 0;
};

class Platform : public ThreadFiles {
public:
    virtual ~Platform() = default;

    // Files. Every call returns kOk or a DOS error code. Handles are small
    // non-negative numbers. Opening a directory as a file fails with 5;
    // a file without any write bit is read-only (5 on writing), for root too.
    // A file that create, createNew or createUnnamed makes while the program
    // runs as root gets the owner and group of the directory it lies in, so
    // that a run by hand leaves nothing the host's own user cannot open (a
    // failure of that is no failure of the create).
    virtual int open(const common::Text255& path, OpenMode mode, int& handle) = 0;
    // As open, but a symbolic link under the name is refused with 5 (access
    // denied), as a FIFO is, and never followed; links on the way to it (the
    // directories of the path) are followed. For a file that the program
    // writes where another user could plant a link (the run file). Counted as
    // an Open by the fake.
    virtual int openNoLink(const common::Text255& path, OpenMode mode, int& handle) = 0;
    // DOS create: a new empty file, an existing one truncated.
    virtual int create(const common::Text255& path, int& handle) = 0;
    // Exclusive create: kFileExists when any entry of that name exists (a
    // symbolic link too, never followed).
    virtual int createNew(const common::Text255& path, int& handle) = 0;
    // Reads up to count bytes; got < count only at the end of the file.
    virtual int read(int handle, void* buffer, size_t count, size_t& got) = 0;
    // Writes all count bytes or fails (a short write is kDiskWrite).
    virtual int write(int handle, const void* buffer, size_t count) = 0;
    virtual int seek(int handle, uint64_t position) = 0;
    virtual int size(int handle, uint64_t& bytes) = 0;
    virtual int truncate(int handle, uint64_t bytes) = 0;
    // Whether syncFileSystem through the handle is known to reach the
    // storage of its file system: true only on the file systems that honour
    // it (ext4, xfs, btrfs, tmpfs, as fstatfs tells). A FUSE daemon is never
    // told of it, and network file systems differ: there each file is
    // forced to the disk by a flush of its own handle. False when the file
    // system cannot be told.
    virtual bool syncFileSystemReaches(int handle) = 0;
    virtual int erase(const common::Text255& path) = 0;
    // Gives the existing file `from` the further name `to`, never replacing an
    // entry of that name (kFileExists), then removes the name `from`. Both in
    // one directory.
    virtual int linkNew(const common::Text255& from, const common::Text255& to) = 0;
    // Puts the file `from` in the place of the existing file `to` in one step,
    // keeping the permission bits and the owner of `to`; when `to` is a
    // symbolic link, the file it names is replaced and the link stays. The
    // directory is forced to the disk after the rename (a failure of that is
    // no failure of the rename: kOk).
    virtual int renameOver(const common::Text255& from, const common::Text255& to) = 0;
    // Find-first: kOk and the entry, kNoMoreFiles when nothing matches, or
    // another code (3 when the directory cannot be searched).
    virtual int findFirst(const common::Text255& path, uint8_t attrMask, FindData& found) = 0;

    // An exclusive lock on an open file or directory handle (flock: another
    // handle on the same file or directory, in this process or another, is
    // refused), held until the handle is closed (or the program ends). With
    // `wait` false, kSharingViolation (32) at once when another holds it.
    // With `wait` true, waits for it at most the lock wait limit
    // (kWaitTimedOut, 121, after it), and no longer than until a break or a
    // stop signal comes (kWaitBroken, at once). The wait is the main
    // thread's, while no worker runs: it is woken by SIGALRM (its timer and
    // handler are put back afterwards) and by the signals.
    virtual int lock(int handle, bool wait) = 0;
    // A handle on a directory (the text names the directory; a backslash at
    // its end is allowed), closed with close(). 3 when it is missing or is
    // no directory.
    virtual int openDirectory(const common::Text255& dir, int& handle) = 0;
    // Gives the unnamed file its name in the directory, never replacing an
    // entry: kFileExists when an entry of that name exists in any ASCII
    // letter case. The handle stays open. The name is one entry's (3 for a
    // text with a separator in it); kInvalidFunction (1) when the system
    // cannot link an unnamed file.
    virtual int linkUnnamed(int handle, int dirHandle, const common::Text255& name) = 0;


    // The DOS clock: local time, hundredths in units of 10 ms.
    virtual DateTime now() = 0;

    // The running program's own full path in DOS form (backslashes), or empty.
    virtual common::Text255 programPath() = 0;

    // Console output bytes, already converted for the terminal; and whether
    // standard output is a terminal.
    virtual void consoleWrite(const char* bytes, size_t count) = 0;
    virtual bool consoleIsTerminal() = 0;
    // Standard error: the reasons a run gives for ending early, as they are.
    virtual void errorWrite(const char* bytes, size_t count) = 0;
    // The host path a DOS path maps to, for naming it to the person.
    virtual std::string hostPath(const common::Text255& path) = 0;

    // Keyboard: the scan code of the next key pressed (0x15 for the Y key,
    // 0x31 for the N key, anything else for other keys); the end of input
    // counts as the N key.
    virtual int readScanCode() = 0;
    // Whether the last N key was the end of input, not a key pressed.
    virtual bool keyboardEnded() = 0;
};

// The processors the process may run on (its affinity mask), at least 1.
int AvailableProcessors();
// The files the process may hold open at once (its soft limit), and those
// it holds now.
int OpenFilesAllowed();
int OpenFilesInUse();
// Makes room in the process's table of open files for `count` of them at
// once, before threads are started: a table that grows while several threads
// share it makes every open beside it wait (for tens of milliseconds).
// Nothing is opened by it; where the limit is lower, as far as it allows.
void ReserveOpenFiles(int count);

// The longest wait of lock(handle, true): ten minutes unless set (tests).
void SetLockWaitLimit(int milliseconds);

// The platform the programs use. The real one unless a test set another.
Platform& sys();
void setSys(Platform* platform);  // nullptr goes back to the real one

}  // namespace dos
