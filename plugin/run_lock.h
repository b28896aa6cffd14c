// The lock that every run of the host shares: the HOST\PLUGINS\ directory
// itself, locked exclusively from before the temporary file is opened until
// after the log line. A second run waits for the first. Deleting or
// replacing a file there cannot undo it. The run file
// HOST\PLUGINS\vorlane.run beside the plug-in folders keeps the last MSGID
// serial handed out, so that no run repeats another's.
#pragma once

#include "common/text255.h"
#include "ftn/serial_store.h"

namespace plugin {

// The run file of the host directory: HOST\PLUGINS\vorlane.run.
common::Text255 RunFilePath(const common::Text255& hostDir);

// What TakeRunLock did, and the lock it holds.
struct RunLock {
    // kOk: the lock is held and the run file open. Else the DOS code of the
    // failure: among them dos::kWaitTimedOut (121) when another run held it
    // for the whole lock wait limit (ten minutes), dos::kWaitBroken when a
    // break or a stop signal ended the wait, and kAccessDenied (5) for a run
    // file that is no regular file (a symbolic link, a FIFO).
    int code = 0;
    // The path the failure concerns: the directory (its lock) or the run file.
    common::Text255 failedAt;
    // With the lock held: kOk when the run file held a state of the serials
    // or none at all (a new host); else why it could not be used (the DOS
    // code of the read, or kDataError for a state that fails its check):
    // the serials start again from the clock.
    int stateCode = 0;
    // What holds the lock: HOST\PLUGINS\ and the run file; -1 when none is
    // held.
    int dirHandle = -1;
    int runFile = -1;
};

// Locks HOST\PLUGINS\ (waiting for another run that holds it, said on the
// status line of a terminal), then opens the run file without following a
// symbolic link, making it when missing, and hands it to the run's MSGID
// serials with the directory, which their first sync forces: the run file's
// name is on the disk before any section's.
RunLock TakeRunLock(const common::Text255& hostDir, ftn::SerialStore& serials);

// Takes the run file from the serials, then closes it and the directory,
// which ends the lock. Nothing when none is held.
void ReleaseRunLock(RunLock& lock, ftn::SerialStore& serials);

}  // namespace plugin
