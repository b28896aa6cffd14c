// Group commit: a batch of complete sections is forced to the disk by one
// sync while the committer goes on; their names are given once the sync has
// returned. The committer seals the next batch and asks for its sync before
// it waits for the sync of the batch before, so the disk always has a batch
// to write. The syncs run in a thread of their own when the stage has
// workers (it waits on the disk, not on the processor), in the order asked,
// else in the committer's thread at once. The run file goes first, so that
// it holds every serial of the batch on the disk before any of its names.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace ftn {

// What one sync forces to the disk after the run file: the file system of
// the directory handle in one call where that is known to reach the
// storage, else each file of the batch by a flush of its own handle (a FUSE
// daemon is never told of a sync of the file system). The handles stay
// open until the request is waited for.
struct SyncRequest {
    int dirHandle = -1;
    bool eachFile = false;
    std::vector<int> files;  // with eachFile: the batch's files, in order
};

// Starts the syncing thread if `thread` and one can be made. The syncs go
// through `files`.
void SyncerStart(bool thread, dos::ThreadFiles& files);
// Asks for the run file, then the batch, to be forced to the disk. The
// stage has at most two requests outstanding: the batch being forced to the
// disk and the one sealed after it.
void SyncerRequest(SyncRequest request);
// Waits for the oldest request not yet waited for: kOk, or the DOS code of
// the sync that failed (the run file's when `runFile` is set). kOk when
// none is outstanding.
int SyncerWait(bool& runFile);
// Whether a sync asked for has failed, waited for or not: its DOS code (the
// run file's when `runFile` is set), else kOk. Once one has failed nothing
// more is named, not even a batch forced to the disk before it.
int SyncerFailure(bool& runFile);
// Ends the thread: the sync it does is finished, those still asked for are
// dropped.
void SyncerStop();

}  // namespace ftn
