// Group commit: a batch of complete sections is forced to the disk by one
// sync while the committer goes on with the next batch; their names are
// given once the sync has returned. The sync runs in a thread of its own
// when the stage has workers (it waits on the disk, not on the processor),
// else in the committer's thread at once. The run file goes first, so that
// it holds every serial of the batch on the disk before any of its names.
#pragma once

namespace ftn {

// Starts the syncing thread if `thread` and one can be made.
void SyncerStart(bool thread);
// Forces the run file, then the file system of the directory handle, to
// the disk. Only one request at a time: SyncerWait before the next.
void SyncerRequest(int dirHandle);
// Waits for the request to be done: kOk, or the DOS code of the sync that
// failed (the run file's when `runFile` is set). kOk when none was made.
int SyncerWait(bool& runFile);
// Whether a request is made and not yet waited for.
bool SyncerBusy();
// Ends the thread (after the request it does, if any).
void SyncerStop();

}  // namespace ftn
