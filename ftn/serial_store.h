// The serial store: the MSGID serials of a run, and the run file that keeps
// the last one handed out for the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/mutex.h"
#include "common/text255.h"
#include "platform/platform.h"

namespace ftn {

// The serials of a host form one sequence: the formula's value (of the
// counter and the clock) gives the first serial of a host, one with no run
// file yet or with one that cannot be read; every later serial, of any run
// and folder, is the last one handed out plus one (modulo 2^32), whatever
// the clock does. No serial repeats before 2^32 more have been handed out.

// The serials of one run and the run file that keeps the last one for the
// host: read when the run has taken its lock (use), written back there before
// a message that holds a serial it does not cover gets its name. One lock
// guards it, for the output stage's syncing thread forces the run file to
// the disk while the committer makes and stores serials. A new store is a
// new run: no serial made, no run file.
class SerialStore {
public:
    // The run file is read, written and cut through `platform`, which also
    // gives the clock of the formula.
    explicit SerialStore(dos::Platform& platform) : platform_(platform) {}
    SerialStore(const SerialStore&) = delete;
    SerialStore& operator=(const SerialStore&) = delete;

    // Takes the open run file for the serials of this run, forgetting the
    // serials handed out so far: the state it holds is read (unless
    // `madeNow`: a file just created holds none), and every store writes it
    // back there. `path` names it in reasons; `dirHandle` is the directory
    // that holds it (-1: none to force). kOk when it held a state or nothing
    // at all (a new host); else why its state could not be used, the DOS
    // code of the read or kDataError for one that fails its check: the
    // serials then start again from the formula. -1: kept for this run only.
    int use(int handle, const common::Text255& path = common::Text255(), bool madeNow = false, int dirHandle = -1);

    // Eight lower-case hexadecimal digits: the next serial for the counter
    // value, made ahead of its message and not stored: `made` numbers it
    // within the run (1 for the first serial of the run). The run file gets
    // it through storeThrough, or with a later serial.
    common::Text255 makeAhead(uint8_t counter, uint64_t& made);
    // The run file holds every serial made through the one `made` tells (and
    // those made since), written whole; called before a message holding that
    // serial is named. kOk, also with no run file; else the DOS code of the
    // failed write (kDiskWrite for a short write or a full disk), and the
    // same code for every later store and sync of the run.
    int storeThrough(uint64_t made);
    // Forces what the run file holds to the disk, through `files` (the
    // syncing thread's, or the platform in the main thread), and with the
    // run's first sync the directory that holds it, so that its name is on
    // the disk too. kOk (at once when nothing was written since the last
    // sync; also with no run file), or the DOS code of the failure, which
    // every later store and sync of the run then returns: a failed sync is
    // never taken for a safe one.
    int sync(dos::ThreadFiles& files);
    // A run that ends with serials made for sections that were never named:
    // the run file's state becomes the one as of the `made`-th serial of the
    // run (0: the state as read when the run began; none read: the file
    // emptied), written but not synced, so that it holds no serial that no
    // delivered section carries. Later serials of the run follow that one.
    void rollBack(uint64_t made);
    // "cannot write <host path of the run file>: <words> (DOS error N)", the
    // reason a run gives when a store or sync of the serials fails ("cannot
    // force to the disk the run file's directory <host path>: ..." when the
    // sync of the directory did).
    std::string reason(int dosError);

private:
    int writeState(uint64_t k) REQUIRES(lock_);
    void noteFailure(int code) REQUIRES(lock_);

    dos::Platform& platform_;
    common::Mutex lock_;
    // What a run keeps; a new run begins with all of it anew.
    struct RunFields {
        int handle = -1;         // the run file, or -1: kept for this run only
        common::Text255 path;    // its DOS path, for reasons
        int dirHandle = -1;      // the directory that holds it, forced once a run
        bool dirForced = false;  // ... and that sync done
        bool dirFailed = false;  // the failure is that sync's
        bool hasBase = false;    // the run file held a serial when the run began
        uint32_t base = 0;       // that serial
        bool started = false;    // the first serial of the run is made
        uint32_t before = 0;     // the serial before it: the k-th is before + k
        uint64_t made = 0;       // serials handed out in this run
        uint64_t stored = 0;     // of them, those the run file holds
        int failure = dos::kOk;  // the first failed store or sync
        uint32_t generation = 0; // of the record last read or written
        int durableSlot = 1;     // the record on the disk; stores write the other
        bool dirty = false;      // written since the last sync
        bool trim = false;       // longer than the layout: cut after the first store
    };
    RunFields run_ GUARDED_BY(lock_);
};

// The last serial a run file holds, read without its lock (for a program
// beside the runs, which compares it before and after a run): false when it
// cannot be read or holds no state that passes its check.
bool ReadLastSerial(const common::Text255& path, uint32_t& last);

}  // namespace ftn
