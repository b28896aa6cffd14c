// The power cut: a fake platform that runs on the real files of a scratch
// tree and keeps, beside them, the tree as the disk holds it. For every file
// that is its content as of its last sync (a flush of one of its handles, or
// a file system sync through any handle), for every directory its names as
// of its last sync (a flush of a handle on it, a file system sync, or the
// forcing that renameOver does); a file without a name on the disk is gone.
// The whole scratch tree counts as one file system. With
// fileSystemSyncReaches false it is one whose daemon is never told of a file
// system sync (a FUSE mount): the sync succeeds and forces nothing.
//
// A cut after the n-th operation: every later operation fails (the program
// then ends however it ends), and the image as it stood after the n-th is
// what comes back when the power does. The image drops every change never
// synced, keeps every one (the tree as the program left it), or keeps a
// random part of them: each write to a file and each change of a name that
// was not synced is kept or dropped by a generator of a fixed seed, so a name
// made but not synced may survive, and data written but not synced may be
// lost. What was synced always comes back.
//
// Safe for threads as its base: every method holds the base's mutex around
// its own bookkeeping and its call into the base, so the record and the
// model follow the order of the operation counts.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_platform.h"

namespace powercut {

// The tree after the power cut: its files by their paths below the root
// ("ROBOT/PLUGINS/vorlane.run"), and its directories ("" is the root).
struct DiskImage {
    std::map<std::string, std::string> files;
    std::set<std::string> dirs;
};

// One file operation as the platform met it.
struct Event {
    dos::Op op = dos::Op::Open;
    int result = 0;    // the DOS code it returned
    bool cut = false;  // refused because the power was cut
    std::string path;  // below the root: the path, or the one of the handle's file or directory
    bool unsynced = false;  // a name given to a file whose bytes were not all on the disk
};

// Which of the changes never synced the image keeps.
enum class Unsynced { Dropped, Kept, Random };

class PowerCutPlatform : public dos::FakePlatform {
public:
    // The tree under the host directory `root` is on the disk as it stands.
    explicit PowerCutPlatform(const std::string& root);

    // The power goes after the n-th operation (as totalOps counts them):
    // every later one fails with the DOS error and changes nothing. 0: never.
    void cutAfter(long n, int dosError = dos::kDriveNotReady);
    bool powerCut() const;

    // The image as it stands (after a cut: as it stood at the cut). With
    // Random, `seed` chooses the part of the unsynced changes that is kept.
    DiskImage image(Unsynced unsynced, unsigned seed = 0) const;

    // The file operations met so far, in the order of their counts.
    std::vector<Event> events() const;

    // Changes the model could not follow (a file it does not know under a
    // name the tree has): empty while it follows the tree.
    std::vector<std::string> modelProblems() const;

    // False: the file system has no unnamed files; createUnnamed, counted
    // and cut like any operation, then answers kInvalidFunction.
    bool unnamedFiles = true;

    int open(const common::Text255& path, dos::OpenMode mode, int& handle) override;
    int openNoLink(const common::Text255& path, dos::OpenMode mode, int& handle) override;
    int create(const common::Text255& path, int& handle) override;
    int createNew(const common::Text255& path, int& handle) override;
    int read(int handle, void* buffer, size_t count, size_t& got) override;
    int write(int handle, const void* buffer, size_t count) override;
    int seek(int handle, uint64_t position) override;
    int size(int handle, uint64_t& bytes) override;
    int truncate(int handle, uint64_t bytes) override;
    int flush(int handle) override;
    int syncFileSystem(int handle) override;
    int close(int handle) override;
    int erase(const common::Text255& path) override;
    int linkNew(const common::Text255& from, const common::Text255& to) override;
    int renameOver(const common::Text255& from, const common::Text255& to) override;
    int findFirst(const common::Text255& path, uint8_t attrMask, dos::FindData& found) override;
    int lock(int handle, bool wait) override;
    int writeAt(int handle, uint64_t position, const void* buffer, size_t count) override;
    int readAt(int handle, uint64_t position, void* buffer, size_t count, size_t& got) override;
    int openDirectory(const common::Text255& dir, int& handle) override;
    int createUnnamed(int dirHandle, int& handle) override;
    int linkUnnamed(int handle, int dirHandle, const common::Text255& name) override;

private:
    int opened(const common::Text255& path, int code, int handle);
    // A change of a file's bytes: a write at a position, or a cut to a length.
    struct DataChange {
        bool write = true;
        uint64_t at = 0;
        std::string bytes;
    };
    struct File {
        std::string durable;  // on the disk
        std::string current;  // as the program sees it
        std::vector<DataChange> pending;  // since the last sync, in order
    };
    // A change of one directory's names: a name removed, a name given to a
    // file, or both at once (a rename within the directory).
    struct NameChange {
        std::string removed;
        std::string added;
        int file = -1;
    };
    struct Directory {
        std::map<std::string, int> durable, current;  // name -> file
        std::vector<NameChange> pending;
    };
    struct HandleUse {
        int file = -1;    // a file's handle
        std::string dir;  // a directory's handle: the directory
        bool isDir = false;
        bool known = false;
    };
    // Where a DOS path lies in the tree: false when outside it.
    bool locate(const common::Text255& path, std::string& dir, std::string& name) const;
    bool locateHost(const std::string& host, std::string& dir, std::string& name) const;
    std::string handlePath(int handle) const;
    // Whether the power is cut for the next operation; records it refused.
    bool refuse(dos::Op op, int handle, const std::string& path);
    int note(dos::Op op, int code, const std::string& path);
    int noteHandle(dos::Op op, int code, int handle);

    int newFile();
    void nameChange(const std::string& dir, const NameChange& change);
    void dataChange(int file, const DataChange& change);
    void syncFile(int file);
    void syncDirectory(const std::string& dir);
    void syncAll();
    void adoptFile(int handle, int file);
    int fileOf(int handle) const;

    std::string root_;  // the host path of the tree, without a slash at its end
    long cutAfter_ = 0;
    int cutError_ = dos::kDriveNotReady;
    std::vector<File> files_;
    std::map<std::string, Directory> dirs_;  // by path below the root
    HandleUse handles_[1024];
    std::vector<Event> events_;
    std::vector<std::string> problems_;
};

// A new scratch directory for runs on this platform, ending in a slash: in
// memory (/dev/shm) where the machine has it. The runs sync often, and the
// disk that counts is the image, so the real one need not be waited for.
std::string MakeScratchDir();

// The tree under a host directory as it stands, as an image.
DiskImage ReadTree(const std::string& root);
// Makes the image's tree under a host directory that does not exist yet.
void WriteTree(const DiskImage& image, const std::string& root);
// The first difference of two images, in words; empty when they are the same.
std::string ImageDifference(const DiskImage& a, const DiskImage& b);

}  // namespace powercut
