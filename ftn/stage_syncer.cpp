#include "ftn/stage_syncer.h"

#include <pthread.h>

#include <deque>
#include <utility>

#include "common/mutex.h"
#include "ftn/stage_thread.h"
#include "platform/platform.h"

namespace ftn {

namespace {

constexpr size_t kSyncerStack = 256 * 1024;

}  // namespace

StageSyncer::~StageSyncer() { stop(); }

// The sync itself: the run file first, then the directory's file system or
// each file of the batch. The first failure ends it: what is left may never
// reach the disk, and nothing of the batch is named.
StageSyncer::Result StageSyncer::sync(const SyncRequest& request)
{
    Result result;
    result.code = serials_.sync(files_);
    if (result.code != dos::kOk) {
        result.runFile = true;
        return result;
    }
    if (!request.eachFile) {
        result.code = files_.syncFileSystem(request.dirHandle);
        return result;
    }
    for (int file : request.files) {
        result.code = files_.flush(file);
        if (result.code != dos::kOk) return result;
    }
    return result;
}

void* StageSyncer::SyncerMain(void* syncer)
{
    static_cast<StageSyncer*>(syncer)->work();
    return nullptr;
}

void StageSyncer::record(const Result& result)
{
    results_.push_back(result);
    if (failure_.code == dos::kOk) failure_ = result;
}

// The syncing thread's loop: the oldest request taken, synced outside the
// lock, its result kept for the committer.
void StageSyncer::work()
{
    mu_.lock();
    for (;;) {
        while (!stopping_ && queued_.empty()) asked_.wait();
        if (stopping_) break;
        const SyncRequest request = std::move(queued_.front());
        queued_.pop_front();
        mu_.unlock();
        const Result result = sync(request);
        mu_.lock();
        record(result);
        done_.signal();
    }
    mu_.unlock();
}

void StageSyncer::start(bool thread)
{
    RoleScope role(&streamThread_);
    stopThread();
    if (!thread) return;
    threaded_ = StartStageThread(SyncerMain, this, kSyncerStack, thread_);
}

void StageSyncer::request(SyncRequest request)
{
    RoleScope role(&streamThread_);
    ++outstanding_;
    if (!threaded_) {
        const Result result = sync(request);
        common::MutexLock hold(&mu_);
        record(result);
        return;
    }
    common::MutexLock hold(&mu_);
    queued_.push_back(std::move(request));
    asked_.signal();
}

int StageSyncer::wait(bool& runFile)
{
    RoleScope role(&streamThread_);
    runFile = false;
    if (outstanding_ == 0) return dos::kOk;
    --outstanding_;
    common::MutexLock hold(&mu_);
    while (results_.empty()) done_.wait();
    const Result result = results_.front();
    results_.pop_front();
    runFile = result.runFile;
    return result.code;
}

int StageSyncer::failure(bool& runFile)
{
    common::MutexLock hold(&mu_);
    runFile = failure_.runFile;
    return failure_.code;
}

void StageSyncer::stop()
{
    RoleScope role(&streamThread_);
    stopThread();
}

void StageSyncer::stopThread()
{
    if (threaded_) {
        {
            common::MutexLock hold(&mu_);
            stopping_ = true;
            asked_.signal();
        }
        pthread_join(thread_, nullptr);
        threaded_ = false;
    }
    outstanding_ = 0;
    common::MutexLock hold(&mu_);
    stopping_ = false;
    queued_.clear();
    results_.clear();
    failure_ = Result();
}

}  // namespace ftn
