// The serial store: the MSGID serials of a run, and the run file that keeps
// the last one handed out for the host.
#pragma once

#include <cstdint>
#include <string>

#include "common/text255.h"
#include "platform/platform.h"

namespace ftn {

// The serials of a host form one sequence: the formula's value (of the
// counter and the clock) gives the first serial of a host, one with no run
// file yet or with one that cannot be read; every later serial, of any run
// and folder, is the last one handed out plus one (modulo 2^32), whatever
// the clock does. No serial repeats before 2^32 more have been handed out.

// Eight lower-case hexadecimal digits: the next serial for the counter
// value, made ahead of its message and not stored: `made` numbers it within
// the run (1 for the first serial of the run). The run file gets it through
// StoreSerialsThrough, or with a later serial.
common::Text255 MakeMsgIdSerialAhead(uint8_t counter, uint64_t& made);
// The run file holds every serial made through the one `made` tells (and
// those made since), written whole; called before a message holding that
// serial is named. kOk, also with no run file; else the DOS code of the
// failed write (kDiskWrite for a short write or a full disk), and the same
// code for every later store and sync of the run.
int StoreSerialsThrough(uint64_t made);
// Forces what the run file holds to the disk, through `files` (the syncing
// thread's, or the platform in the main thread), and with the run's first
// sync the directory that holds it, so that its name is on the disk too.
// kOk (at once when nothing was written since the last sync; also with no
// run file), or the DOS code of the failure, which every later store and
// sync of the run then returns: a failed sync is never taken for a safe one.
int SyncSerials(dos::ThreadFiles& files);
// A run that ends with serials made for sections that were never named:
// the run file's state becomes the one as of the `made`-th serial of the run
// (0: the state as read when the run began; none read: the file emptied),
// written but not synced, so that it holds no serial that no delivered
// section carries. Later serials of the run follow that one.
void RollBackSerials(uint64_t made);
// "cannot write <host path of the run file>: <words> (DOS error N)", the
// reason a run gives when a store or sync of the serials fails ("cannot force
// to the disk the run file's directory <host path>: ..." when the sync of the
// directory did).
std::string SerialStoreReason(int dosError);

// Takes the open run file for the serials of this run: the state it holds
// is read (unless `madeNow`: a file just created holds none), and every
// store writes it back there. `path` names it in reasons; `dirHandle` is the
// directory that holds it (-1: none to force). kOk when it held a state or
// nothing at all (a new host); else why its state could not be used, the DOS
// code of the read or kDataError for one that fails its check: the serials
// then start again from the formula. -1: kept for this run only.
int UseSerialState(int handle, const common::Text255& path = common::Text255(), bool madeNow = false, int dirHandle = -1);

// Forgets the serials handed out so far and the run file (a new run).
void ForgetSerials();

// The last serial a run file holds, read without its lock (for a program
// beside the runs, which compares it before and after a run): false when it
// cannot be read or holds no state that passes its check.
bool ReadLastSerial(const common::Text255& path, uint32_t& last);

}  // namespace ftn
