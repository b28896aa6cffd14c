// A mount of the tests' FUSE file system (fuse_log_fs.c, built when
// pkg-config finds fuse3) that passes everything on to a backing directory,
// logs what its daemon is told, and can cut the power: cut() puts the
// backing directory back to what a disk would hold after a power cut at that
// moment (every file's bytes of its last fsync, every directory's names of
// its last fsyncdir; in the mild mode a file's fsync also keeps its names)
// and unmounts. What the backing directory holds at the mount counts as on
// the disk. The head comment of fuse_log_fs.c says what comes back exactly.
//
//   fusecut::FuseMount fs(dir);          // dir/back, dir/mnt, the daemon's log
//   if (std::string why = fusecut::FuseMount::unavailable(); !why.empty()) GTEST_SKIP() << why;
//   // ... the tree written into fs.backingDir() ...
//   if (std::string why = fs.mount({fusecut::CutMode::Strict}); !why.empty()) GTEST_SKIP() << why;
//   // ... the program run on fs.mountDir() (and killed, say) ...
//   ASSERT_EQ(fs.cut(), "");             // the backing directory as the disk kept it
//   // ... fs.backingDir() read, or fs.mount() again and a next run ...
//
// A moment inside a run: with holdFrom n, the n-th operation the daemon
// logs (and every later one) waits for the cut and then fails; holding()
// says that the moment has come, the test kills the program then and cuts.
// changes() after a clean unmount tells how many moments a run had
// (fuse_cut_run_tests.cpp cuts the plug-in's runs that way). The destructor
// unmounts without a cut.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace fusecut {

enum class CutMode {
    Strict,  // a name is on the disk only after an fsyncdir of its directory
    Mild,    // ... or after an fsync of the file it names
};

struct MountOptions {
    CutMode mode = CutMode::Strict;
    long failFsync = 0;        // the n-th fsync of a file fails (0: none), with EIO
    bool fsyncRefused = false; // ... with EINVAL, as a file system that cannot force a file
    long holdFrom = 0;         // the n-th logged operation and all after it wait for the cut (0: none)
};

const char* ModeName(CutMode mode);

class FuseMount {
public:
    // The backing directory dir/back and the mount point dir/mnt are made
    // (dir ends in "/"); the daemon's log is dir/fuse.log, its standard
    // error dir/fuse.err.
    explicit FuseMount(const std::string& dir);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // Why no mount can be made here (no fuse3 at the build, no /dev/fuse
    // open to this user); empty when one may be.
    static std::string unavailable();

    // Mounts the backing directory as it stands (the log emptied). Empty
    // once mounted, else why it could not be, for a skip.
    std::string mount(const MountOptions& options = {});
    // The power cut: the daemon stops passing anything on, puts the backing
    // directory back to its durable state and unmounts. Empty when it did;
    // else what went wrong. Programs still using the mount get errors.
    std::string cut();
    // Unmounts without a cut (fusermount3 -u, lazily when busy) and waits
    // for the daemon. Nothing when not mounted.
    void unmount();

    bool mounted() const { return pid_ > 0; }
    // The changes the daemon was told while it was last mounted, each a
    // moment that holdFrom may name; known after a clean unmount, else -1.
    long changes() const;
    // The operation holdFrom names has come: the daemon holds it.
    bool holding() const;

    const std::string& backingDir() const { return backing_; }  // without a "/" at its end
    const std::string& mountDir() const { return point_; }      // without a "/" at its end
    const std::string& logPath() const { return log_; }
    // What the daemon wrote on its standard error.
    std::string daemonErrors() const;

private:
    // Waits for the daemon to end, up to `seconds`; its exit status, -1
    // when it had to be killed.
    int awaitDaemon(double seconds);
    void dropMount();

    std::string backing_, point_, log_, err_;
    pid_t pid_ = -1;
};

// A program (argv[0] its path) run on a mount that holds an operation
// (MountOptions::holdFrom): killed (SIGKILL) once the daemon holds, then the
// cut; a call the daemon holds ends only with the cut, and the program with
// it. Its standard output and error go to /dev/null.
struct HeldRun {
    pid_t pid = -1;              // its process
    bool endedByItself = false;  // it ended before the operation held came
    int status = 0;              // its wait status
    std::string cutError;        // what cut() said: empty when it cut
};
HeldRun KillAtTheHoldAndCut(FuseMount& fs, const std::vector<std::string>& argv);

}  // namespace fusecut
