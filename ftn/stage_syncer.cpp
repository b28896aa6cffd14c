#include "ftn/stage_syncer.h"

#include <pthread.h>

#include <deque>
#include <utility>

#include "common/mutex.h"
#include "ftn/serial_store.h"
#include "ftn/stage_thread.h"
#include "platform/platform.h"

namespace ftn {

namespace {

constexpr size_t kSyncerStack = 256 * 1024;

struct Result {
    int code = dos::kOk;
    bool runFile = false;  // the run file's sync failed
};

struct Syncer {
    common::Mutex mu;
    common::CondVar asked{&mu};  // the thread waits: a request, or stopping
    common::CondVar done{&mu};   // the committer waits: the oldest request done
    std::deque<SyncRequest> queued GUARDED_BY(mu);  // requests not yet taken by the thread
    std::deque<Result> results GUARDED_BY(mu);      // of requests done, not yet waited for
    Result failure GUARDED_BY(mu);                  // the first sync that failed
    bool stopping GUARDED_BY(mu) = false;
    // Set before the thread starts, and read-only while it runs.
    dos::ThreadFiles* files = nullptr;
    // The committer's alone.
    bool threaded = false;
    int outstanding = 0;            // requests made and not waited for
    pthread_t thread;
};

Syncer& Y()
{
    static Syncer* syncer = new Syncer;
    return *syncer;
}

// The sync itself: the run file first, then the directory's file system or
// each file of the batch. The first failure ends it: what is left may never
// reach the disk, and nothing of the batch is named.
int Sync(const SyncRequest& request, bool& runFile)
{
    dos::ThreadFiles& files = *Y().files;
    runFile = false;
    int code = SyncSerials(files);
    if (code != dos::kOk) {
        runFile = true;
        return code;
    }
    if (!request.eachFile) return files.syncFileSystem(request.dirHandle);
    for (int file : request.files) {
        code = files.flush(file);
        if (code != dos::kOk) return code;
    }
    return dos::kOk;
}

void* SyncerMain(void*)
{
    Syncer& y = Y();
    y.mu.lock();
    for (;;) {
        while (!y.stopping && y.queued.empty()) y.asked.wait();
        if (y.stopping) break;
        const SyncRequest request = std::move(y.queued.front());
        y.queued.pop_front();
        y.mu.unlock();
        Result result;
        result.code = Sync(request, result.runFile);
        y.mu.lock();
        y.results.push_back(result);
        if (y.failure.code == dos::kOk) y.failure = result;
        y.done.signal();
    }
    y.mu.unlock();
    return nullptr;
}

}  // namespace

void SyncerStart(bool thread, dos::ThreadFiles& files)
{
    Syncer& y = Y();
    SyncerStop();
    y.files = &files;
    if (!thread) return;
    y.threaded = StartStageThread(SyncerMain, kSyncerStack, y.thread);
}

void SyncerRequest(SyncRequest request)
{
    Syncer& y = Y();
    ++y.outstanding;
    if (!y.threaded) {
        Result result;
        result.code = Sync(request, result.runFile);
        common::MutexLock hold(&y.mu);
        y.results.push_back(result);
        if (y.failure.code == dos::kOk) y.failure = result;
        return;
    }
    common::MutexLock hold(&y.mu);
    y.queued.push_back(std::move(request));
    y.asked.signal();
}

int SyncerWait(bool& runFile)
{
    Syncer& y = Y();
    runFile = false;
    if (y.outstanding == 0) return dos::kOk;
    --y.outstanding;
    common::MutexLock hold(&y.mu);
    while (y.results.empty()) y.done.wait();
    const Result result = y.results.front();
    y.results.pop_front();
    runFile = result.runFile;
    return result.code;
}

int SyncerFailure(bool& runFile)
{
    Syncer& y = Y();
    common::MutexLock hold(&y.mu);
    runFile = y.failure.runFile;
    return y.failure.code;
}

void SyncerStop()
{
    Syncer& y = Y();
    if (y.threaded) {
        {
            common::MutexLock hold(&y.mu);
            y.stopping = true;
            y.asked.signal();
        }
        pthread_join(y.thread, nullptr);
        y.threaded = false;
    }
    y.outstanding = 0;
    common::MutexLock hold(&y.mu);
    y.stopping = false;
    y.queued.clear();
    y.results.clear();
    y.failure = Result();
}

}  // namespace ftn
