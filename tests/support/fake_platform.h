// The test platform: the real file system underneath (tests work in a scratch
// directory), plus failures on demand, a settable clock, a captured console
// and scripted keys.
//
// Safe for concurrent use by multiple threads, every method of it (so that
// the output stage's workers may run on it): one mutex guards its state and
// is held through each call, the real file service underneath included, but
// for the wait of a lock. The operations are counted, and the failures fall,
// in the order the calls take the mutex. The public data members below are
// the test's to set and read while no other thread calls the fake.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "platform/posix_platform.h"

namespace dos {

class FakePlatform : public PosixPlatform {
public:
    FakePlatform();

    // Failures. Operations of each kind are counted from 1 as they happen.
    // failNth: the n-th operation of that kind fails with the DOS error.
    // failFrom: the n-th and every later one of that kind fail.
    // failAnyNth: the n-th file operation of any kind fails.
    // A failing Write writes nothing. failPath limits failures to paths that
    // contain the text (for path operations; handle operations of a file
    // opened under such a path count too). Empty: every path. With a limit
    // set, the n of the rules counts only the operations on matching paths
    // from the moment the limit was set; count() and totalOps() always count
    // every operation. clearFailures drops the rules and the limit.
    void failNth(Op op, long n, int dosError);
    void failFrom(Op op, long n, int dosError);
    void failAnyNth(long n, int dosError);
    void failPath(const std::string& part);
    void clearFailures();
    long count(Op op) const;
    long totalOps() const;

    // Clock: fixed at the set moment; with a step, each reading moves it on by
    // that many hundredths.
    void setClock(const DateTime& when, int stepHundredths = 0);

    // Console: what would have gone to standard output.
    std::string console;
    bool terminal = false;
    // What would have gone to standard error.
    std::string errors;

    // Keys: scan codes handed out by readScanCode; when none are left the end
    // of input is reached (the N key).
    std::deque<int> keys;

    // The program's own path as the platform reports it.
    common::Text255 ownPath;

    // What syncFileSystemReaches answers for every handle: by default one
    // sync of the file system reaches the storage. False plays a file
    // system where only a flush of each file does (a FUSE mount).
    bool fileSystemSyncReaches = true;

    int open(const common::Text255& path, OpenMode mode, int& handle) override;
    // Counted and failed as an Open.
    int openNoLink(const common::Text255& path, OpenMode mode, int& handle) override;
    int create(const common::Text255& path, int& handle) override;
    int createNew(const common::Text255& path, int& handle) override;
    int read(int handle, void* buffer, size_t count, size_t& got) override;
    int write(int handle, const void* buffer, size_t count) override;
    int seek(int handle, uint64_t position) override;
    int size(int handle, uint64_t& bytes) override;
    int truncate(int handle, uint64_t bytes) override;
    int flush(int handle) override;
    int syncFileSystem(int handle) override;
    bool syncFileSystemReaches(int handle) override;
    int close(int handle) override;
    int erase(const common::Text255& path) override;
    int linkNew(const common::Text255& from, const common::Text255& to) override;
    int renameOver(const common::Text255& from, const common::Text255& to) override;
    int findFirst(const common::Text255& path, uint8_t attrMask, FindData& found) override;
    int lock(int handle, bool wait) override;
    int writeAt(int handle, uint64_t position, const void* buffer, size_t count) override;
    int readAt(int handle, uint64_t position, void* buffer, size_t count, size_t& got) override;
    int openDirectory(const common::Text255& dir, int& handle) override;
    int createUnnamed(int dirHandle, int& handle) override;
    int linkUnnamed(int handle, int dirHandle, const common::Text255& name) override;
    DateTime now() override;
    common::Text255 programPath() override;
    void consoleWrite(const char* bytes, size_t count) override;
    bool consoleIsTerminal() override;
    void errorWrite(const char* bytes, size_t count) override;
    std::string hostPath(const common::Text255& path) override;
    int readScanCode() override;
    bool keyboardEnded() override;

protected:
    // The mutex over the state. A test platform built on this one that keeps
    // state of its own (a record of the operations) holds it around its own
    // bookkeeping and its call into this class, so that its record comes in
    // the order of the counts here (the same thread may take it again), but
    // not around a lock that may wait.
    std::recursive_mutex& stateMutex() const { return mutex_; }

private:
    // Returns the DOS error the operation is to fail with, or kOk.
    int planned(Op op, const std::string& path);
    int plannedHandle(Op op, int handle);
    void remember(int handle, const common::Text255& path);

    struct Rule { Op op; long n; bool onwards; int error; bool any; };
    std::deque<Rule> rules_;
    long counts_[static_cast<int>(Op::kCount)] = {};
    long total_ = 0;
    long matching_[static_cast<int>(Op::kCount)] = {};
    long matchingTotal_ = 0;
    std::string pathPart_;
    std::string handlePaths_[1024];
    DateTime clock_;
    int step_ = 0;
    bool clockSet_ = false;
    bool keysEnded_ = false;  // the last key asked for was the end of the keys
    mutable std::recursive_mutex mutex_;
};

}  // namespace dos
