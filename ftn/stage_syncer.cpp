#include "ftn/stage_syncer.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "ftn/ftn_module.h"
#include "ftn/stage_thread.h"
#include "platform/platform.h"

namespace ftn {

namespace {

constexpr size_t kSyncerStack = 256 * 1024;

struct Syncer {
    std::mutex mu;
    std::condition_variable asked;  // the thread waits: a request, or stopping
    std::condition_variable done;   // the committer waits: the request done
    bool pending = false;           // GUARDED_BY(mu): a request not yet done
    bool stopping = false;          // GUARDED_BY(mu)
    int dirHandle = -1;             // GUARDED_BY(mu)
    int code = dos::kOk;            // GUARDED_BY(mu): the result of the last request
    bool runFile = false;           // GUARDED_BY(mu): the run file's sync failed
    // The committer's alone.
    bool threaded = false;
    bool requested = false;         // a request made and not waited for
    pthread_t thread;
};

Syncer& Y()
{
    static Syncer* syncer = new Syncer;
    return *syncer;
}

// The sync itself: the run file first, then the directory's file system.
int Sync(int dirHandle, bool& runFile)
{
    runFile = false;
    int code = SyncSerials();
    if (code != dos::kOk) {
        runFile = true;
        return code;
    }
    return dos::sys().syncFileSystem(dirHandle);
}

void* SyncerMain(void*)
{
    Syncer& y = Y();
    std::unique_lock<std::mutex> hold(y.mu);
    for (;;) {
        while (!y.stopping && !y.pending) y.asked.wait(hold);
        if (!y.pending) break;  // stopping, nothing asked
        const int dir = y.dirHandle;
        hold.unlock();
        bool runFile = false;
        int code = Sync(dir, runFile);
        hold.lock();
        y.code = code;
        y.runFile = runFile;
        y.pending = false;
        y.done.notify_one();
    }
    return nullptr;
}

}  // namespace

void SyncerStart(bool thread)
{
    Syncer& y = Y();
    SyncerStop();
    y.code = dos::kOk;
    y.runFile = false;
    y.requested = false;
    y.threaded = false;
    if (!thread) return;
    y.threaded = StartStageThread(SyncerMain, kSyncerStack, y.thread);
}

void SyncerRequest(int dirHandle)
{
    Syncer& y = Y();
    y.requested = true;
    if (!y.threaded) {
        bool runFile = false;
        y.code = Sync(dirHandle, runFile);
        y.runFile = runFile;
        return;
    }
    std::lock_guard<std::mutex> hold(y.mu);
    y.dirHandle = dirHandle;
    y.pending = true;
    y.asked.notify_one();
}

int SyncerWait(bool& runFile)
{
    Syncer& y = Y();
    runFile = false;
    if (!y.requested) return dos::kOk;
    y.requested = false;
    std::unique_lock<std::mutex> hold(y.mu);
    while (y.pending) y.done.wait(hold);
    runFile = y.runFile;
    return y.code;
}

bool SyncerBusy() { return Y().requested; }

void SyncerStop()
{
    Syncer& y = Y();
    if (!y.threaded) {
        y.requested = false;
        return;
    }
    {
        std::lock_guard<std::mutex> hold(y.mu);
        y.stopping = true;
        y.asked.notify_one();
    }
    pthread_join(y.thread, nullptr);
    y.threaded = false;
    y.requested = false;
    std::lock_guard<std::mutex> hold(y.mu);
    y.stopping = false;
    y.pending = false;
}

}  // namespace ftn
