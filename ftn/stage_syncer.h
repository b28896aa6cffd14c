// Group commit: a batch of complete sections is forced to the disk by one
// sync while the committer goes on; their names are given once the sync has
// returned. The committer seals the next batch and asks for its sync before
// it waits for the sync of the batch before, so the disk always has a batch
// to write. The syncs run in a thread of their own when the stage has
// workers (it waits on the disk, not on the processor), in the order asked,
// else in the committer's thread at once. The run file goes first, so that
// it holds every serial of the batch on the disk before any of its names.
//
// Two threads' parts: the requests and results are under the mutex
// (GUARDED_BY(mu_)); the count of requests outstanding and the thread itself
// are the committer's alone (the stream's thread), under the role
// streamThread_, which the public methods take and the syncing thread never
// holds.
#pragma once

#include <pthread.h>

#include <deque>
#include <vector>

#include "common/mutex.h"
#include "ftn/serial_store.h"
#include "ftn/thread_role.h"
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

class StageSyncer {
public:
    // The syncs go through `files`; the run file's is `serials`'.
    StageSyncer(dos::ThreadFiles& files, SerialStore& serials) : files_(files), serials_(serials) {}
    // The thread ended.
    ~StageSyncer();
    StageSyncer(const StageSyncer&) = delete;
    StageSyncer& operator=(const StageSyncer&) = delete;

    // Starts the syncing thread if `thread` and one can be made.
    void start(bool thread);
    // Asks for the run file, then the batch, to be forced to the disk. The
    // stage has at most two requests outstanding: the batch being forced to
    // the disk and the one sealed after it.
    void request(SyncRequest request);
    // Waits for the oldest request not yet waited for: kOk, or the DOS code
    // of the sync that failed (the run file's when `runFile` is set). kOk
    // when none is outstanding.
    int wait(bool& runFile);
    // Whether a sync asked for has failed, waited for or not: its DOS code
    // (the run file's when `runFile` is set), else kOk. Once one has failed
    // nothing more is named, not even a batch forced to the disk before it.
    int failure(bool& runFile);
    // Ends the thread: the sync it does is finished, those still asked for
    // are dropped.
    void stop();

private:
    struct Result {
        int code = dos::kOk;
        bool runFile = false;  // the run file's sync failed
    };

    static void* SyncerMain(void* syncer);
    void work();
    Result sync(const SyncRequest& request);
    // Keeps a done request's result for the committer, and the first failure.
    void record(const Result& result) REQUIRES(mu_);
    void stopThread() REQUIRES(streamThread_);

    dos::ThreadFiles& files_;
    SerialStore& serials_;

    common::Mutex mu_;
    common::CondVar asked_{&mu_};  // the thread waits: a request, or stopping
    common::CondVar done_{&mu_};   // the committer waits: the oldest request done
    std::deque<SyncRequest> queued_ GUARDED_BY(mu_);  // requests not yet taken by the thread
    std::deque<Result> results_ GUARDED_BY(mu_);      // of requests done, not yet waited for
    Result failure_ GUARDED_BY(mu_);                  // the first sync that failed
    bool stopping_ GUARDED_BY(mu_) = false;

    // The committer's alone: the stream's thread.
    ThreadRole streamThread_;
    bool threaded_ GUARDED_BY(streamThread_) = false;
    int outstanding_ GUARDED_BY(streamThread_) = 0;  // requests made and not waited for
    pthread_t thread_ GUARDED_BY(streamThread_);
};

}  // namespace ftn
