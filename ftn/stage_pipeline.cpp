#include "ftn/stage_pipeline.h"

#include <malloc.h>
#include <pthread.h>

#include <cstdint>
#include <deque>

#include "common/mutex.h"
#include "ftn/piece_build.h"
#include "ftn/stage_thread.h"
#include "platform/platform.h"

namespace ftn {

namespace {

// A worker needs little stack: its buffers are on the heap. A small stack
// keeps the run within the address space it needs without threads.
constexpr size_t kWorkerStack = 512 * 1024;
constexpr size_t kPooledPieces = 16;
// A sleeping worker is woken when this many pieces wait for it beyond what
// the busy workers will take next: one wake-up then pays for several pieces.
// The committer wakes them for fewer before it waits itself.
constexpr size_t kWakeFor = 3;

// Every thread allocates from one arena: an arena of its own would reserve
// 64 MiB of address space for each worker. The allocator is the process's,
// so this is set once, before the first worker starts.
void UseOneArena()
{
    static const bool set = mallopt(M_ARENA_MAX, 1) != 0;
    (void)set;
}

}  // namespace

StagePipeline::~StagePipeline() { stop(); }

void* StagePipeline::WorkerMain(void* pipeline)
{
    static_cast<StagePipeline*>(pipeline)->work();
    return nullptr;
}

// A worker's loop: the next queued piece taken, built outside the lock, and
// marked done; the committer woken when it waits for that one.
void StagePipeline::work()
{
    BuildBuffers buffers;
    buffers.message.reserve(2 * kPieceBytes);
    mu_.lock();
    for (;;) {
        while (!stopping_ && nextToTake_ == entries_.size()) {
            ++idleWorkers_;
            workQueued_.wait();
            --idleWorkers_;
        }
        if (stopping_) break;
        Entry& entry = entries_[nextToTake_++];
        entry.state = State::Taken;
        Piece* piece = entry.piece.get();
        const uint64_t seq = entry.seq;
        const bool build = seq < failedSeq_ && piece->fault == PieceFault::None;
        // While taken, the piece is this worker's alone; the entry may move
        // in the deque, the piece does not.
        mu_.unlock();
        if (build) BuildPiece(*piece, buffers, files_);
        mu_.lock();
        if (piece->fault != PieceFault::None && seq < failedSeq_) failedSeq_ = seq;
        // The entry again: the committer may have taken entries before it,
        // never this one or one behind it.
        entries_[static_cast<size_t>(seq - entries_.front().seq)].state = State::Done;
        if (committerWaits_ && entries_.front().state == State::Done) {
            committerWaits_ = false;
            mu_.unlock();
            firstDone_.signal();
            mu_.lock();
        }
    }
    mu_.unlock();
}

// Queued pieces beyond those the busy workers take next (each takes the
// next queued piece when it is done), when a worker sleeps that could take
// them.
size_t StagePipeline::unattendedPieces()
{
    if (idleWorkers_ == 0) return 0;
    const size_t queued = entries_.size() - nextToTake_;
    const size_t busy = threads_.size() - static_cast<size_t>(idleWorkers_);
    return queued > busy ? queued - busy : 0;
}

int StagePipeline::start(int workers, size_t maxPieces)
{
    RoleScope role(&streamThread_);
    stopWorkers();  // no piece is left, none is taken
    {
        common::MutexLock hold(&mu_);
        nextSeq_ = 0;
        failedSeq_ = UINT64_MAX;
        committerWaits_ = false;
    }
    maxPieces_ = maxPieces < 1 ? 1 : maxPieces;
    if (workers <= 0) return 0;
    UseOneArena();
    // The workers take no signal: a break or a stop signal reaches the
    // stream's thread, which stops the stage.
    for (int w = 0; w < workers; ++w) {
        pthread_t thread;
        if (!StartStageThread(WorkerMain, this, kWorkerStack, thread)) break;
        threads_.push_back(thread);
    }
    return static_cast<int>(threads_.size());
}

std::unique_ptr<Piece> StagePipeline::newPiece()
{
    std::unique_ptr<Piece> piece;
    {
        common::MutexLock hold(&mu_);
        if (!pool_.empty()) {
            piece = std::move(pool_.back());
            pool_.pop_back();
        }
    }
    if (!piece) {
        piece = std::make_unique<Piece>();
        piece->bytes.resize(kPieceBytes + 4096);
        piece->tempText.reserve(2 * kPieceBytes);
    }
    piece->last = false;
    piece->sending = false;
    piece->handle = -1;
    piece->createIn = -1;
    piece->sourceHandle = -1;
    piece->messageAt = 0;
    piece->size = 0;
    piece->weight = 0;
    piece->runs.clear();
    piece->fault = PieceFault::None;
    piece->faultCode = 0;
    piece->tempText.clear();
    return piece;
}

// A file a worker made for a piece and nobody took over is closed: an
// unnamed file then vanishes.
void StagePipeline::closeUntaken(Piece& piece)
{
    if (piece.createIn >= 0 && piece.handle >= 0) files_.close(piece.handle);
    piece.handle = -1;
}

void StagePipeline::recycle(std::unique_ptr<Piece> piece)
{
    closeUntaken(*piece);
    common::MutexLock hold(&mu_);
    if (pool_.size() < kPooledPieces) pool_.push_back(std::move(piece));
}

bool StagePipeline::full()
{
    RoleScope role(&streamThread_);
    common::MutexLock hold(&mu_);
    return entries_.size() >= maxPieces_;
}

size_t StagePipeline::held()
{
    common::MutexLock hold(&mu_);
    return entries_.size();
}

void StagePipeline::submit(std::unique_ptr<Piece> piece)
{
    RoleScope role(&streamThread_);
    if (threads_.empty()) {
        if (piece->fault == PieceFault::None) BuildPiece(*piece, inlineBuffers_, files_);
        common::MutexLock hold(&mu_);
        Entry entry;
        entry.piece = std::move(piece);
        entry.state = State::Done;
        entry.seq = nextSeq_++;
        entries_.push_back(std::move(entry));
        nextToTake_ = entries_.size();
        return;
    }
    mu_.lock();
    Entry entry;
    entry.piece = std::move(piece);
    entry.seq = nextSeq_++;
    entries_.push_back(std::move(entry));
    bool wake = unattendedPieces() >= kWakeFor;
    mu_.unlock();
    if (wake) workQueued_.signal();
}

std::vector<std::unique_ptr<Piece>> StagePipeline::takeDone(bool wait)
{
    RoleScope role(&streamThread_);
    std::vector<std::unique_ptr<Piece>> done;
    common::MutexLock hold(&mu_);
    if (wait && !entries_.empty() && entries_.front().state != State::Done) {
        // Before the committer sleeps, every piece has a worker coming to it.
        size_t unattended = unattendedPieces();
        if (unattended > 0) {
            mu_.unlock();
            if (unattended == 1) workQueued_.signal();
            else workQueued_.signalAll();
            mu_.lock();
        }
        while (!entries_.empty() && entries_.front().state != State::Done) {
            committerWaits_ = true;
            firstDone_.wait();
        }
        committerWaits_ = false;
    }
    // Every piece done in a row at once: a late wake-up costs one wake-up
    // for the whole batch.
    while (!entries_.empty() && entries_.front().state == State::Done) {
        done.push_back(std::move(entries_.front().piece));
        entries_.pop_front();
        --nextToTake_;
    }
    return done;
}

void StagePipeline::stop()
{
    RoleScope role(&streamThread_);
    stopWorkers();
}

void StagePipeline::stopWorkers()
{
    {
        common::MutexLock hold(&mu_);
        stopping_ = true;
        // The queued pieces are never built.
        while (entries_.size() > nextToTake_) entries_.pop_back();
        workQueued_.signalAll();
    }
    for (pthread_t thread : threads_) pthread_join(thread, nullptr);
    threads_.clear();
    common::MutexLock hold(&mu_);
    for (Entry& entry : entries_) closeUntaken(*entry.piece);
    entries_.clear();
    nextToTake_ = 0;
    stopping_ = false;
}

}  // namespace ftn
