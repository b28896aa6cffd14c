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

enum class State : uint8_t { Queued, Taken, Done };

struct Entry {
    std::unique_ptr<Piece> piece;
    State state = State::Queued;
    uint64_t seq = 0;
};

struct Pipeline {
    common::Mutex mu;
    common::CondVar workQueued{&mu};  // a worker waits: a piece queued, or stopping
    common::CondVar firstDone{&mu};   // the committer waits: the first piece in order is done

    // In section order: built by the workers from `nextToTake` on, taken by
    // the committer from the front.
    std::deque<Entry> entries GUARDED_BY(mu);
    size_t nextToTake GUARDED_BY(mu) = 0;  // index of the first queued entry
    uint64_t nextSeq GUARDED_BY(mu) = 0;
    // The first piece in order that failed: later pieces are not built, so
    // nothing more is written after a failure (into a full disk, say).
    uint64_t failedSeq GUARDED_BY(mu) = UINT64_MAX;
    bool stopping GUARDED_BY(mu) = false;
    int idleWorkers GUARDED_BY(mu) = 0;
    bool committerWaits GUARDED_BY(mu) = false;
    std::vector<std::unique_ptr<Piece>> pool GUARDED_BY(mu);

    // Set before the workers start, and read-only while they run.
    dos::ThreadFiles* files = nullptr;
    // The stream's thread's alone.
    std::vector<pthread_t> threads;
    size_t maxPieces = 1;
    BuildBuffers inlineBuffers;
};

// Process-wide and never destroyed: a worker may still be joined while the
// program ends, and nothing is torn down under it.
Pipeline& P()
{
    static Pipeline* pipeline = new Pipeline;
    return *pipeline;
}

void* WorkerMain(void*)
{
    Pipeline& p = P();
    BuildBuffers buffers;
    buffers.message.reserve(2 * kPieceBytes);
    p.mu.lock();
    for (;;) {
        while (!p.stopping && p.nextToTake == p.entries.size()) {
            ++p.idleWorkers;
            p.workQueued.wait();
            --p.idleWorkers;
        }
        if (p.stopping) break;
        Entry& entry = p.entries[p.nextToTake++];
        entry.state = State::Taken;
        Piece* piece = entry.piece.get();
        const uint64_t seq = entry.seq;
        const bool build = seq < p.failedSeq && piece->fault == PieceFault::None;
        // While taken, the piece is this worker's alone; the entry may move
        // in the deque, the piece does not.
        p.mu.unlock();
        if (build) BuildPiece(*piece, buffers, *p.files);
        p.mu.lock();
        if (piece->fault != PieceFault::None && seq < p.failedSeq) p.failedSeq = seq;
        // The entry again: the committer may have taken entries before it,
        // never this one or one behind it.
        p.entries[static_cast<size_t>(seq - p.entries.front().seq)].state = State::Done;
        if (p.committerWaits && p.entries.front().state == State::Done) {
            p.committerWaits = false;
            p.mu.unlock();
            p.firstDone.signal();
            p.mu.lock();
        }
    }
    p.mu.unlock();
    return nullptr;
}

// Queued pieces beyond those the busy workers take next (each takes the
// next queued piece when it is done), when a worker sleeps that could take
// them.
size_t UnattendedPieces(Pipeline& p) REQUIRES(p.mu)
{
    if (p.idleWorkers == 0) return 0;
    const size_t queued = p.entries.size() - p.nextToTake;
    const size_t busy = p.threads.size() - static_cast<size_t>(p.idleWorkers);
    return queued > busy ? queued - busy : 0;
}

}  // namespace

int PipelineStart(int workers, size_t maxPieces, dos::ThreadFiles& files)
{
    Pipeline& p = P();
    PipelineStop();
    p.files = &files;
    {
        common::MutexLock hold(&p.mu);
        p.entries.clear();
        p.nextToTake = 0;
        p.nextSeq = 0;
        p.failedSeq = UINT64_MAX;
        p.stopping = false;
        p.committerWaits = false;
    }
    p.maxPieces = maxPieces < 1 ? 1 : maxPieces;
    if (workers <= 0) return 0;
    // Every thread allocates from one arena: an arena of its own would
    // reserve 64 MiB of address space for each worker.
    static bool oneArena = false;
    if (!oneArena) {
        mallopt(M_ARENA_MAX, 1);
        oneArena = true;
    }
    // The workers take no signal: a break or a stop signal reaches the
    // stream's thread, which stops the stage.
    for (int w = 0; w < workers; ++w) {
        pthread_t thread;
        if (!StartStageThread(WorkerMain, kWorkerStack, thread)) break;
        p.threads.push_back(thread);
    }
    return static_cast<int>(p.threads.size());
}

std::unique_ptr<Piece> PipelineNewPiece()
{
    Pipeline& p = P();
    std::unique_ptr<Piece> piece;
    {
        common::MutexLock hold(&p.mu);
        if (!p.pool.empty()) {
            piece = std::move(p.pool.back());
            p.pool.pop_back();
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

namespace {

// A file a worker made for a piece and nobody took over is closed: an
// unnamed file then vanishes.
void CloseUntaken(Piece& piece)
{
    if (piece.createIn >= 0 && piece.handle >= 0) P().files->close(piece.handle);
    piece.handle = -1;
}

}  // namespace

void PipelineRecycle(std::unique_ptr<Piece> piece)
{
    CloseUntaken(*piece);
    Pipeline& p = P();
    common::MutexLock hold(&p.mu);
    if (p.pool.size() < kPooledPieces) p.pool.push_back(std::move(piece));
}

bool PipelineFull()
{
    Pipeline& p = P();
    common::MutexLock hold(&p.mu);
    return p.entries.size() >= p.maxPieces;
}

size_t PipelineHeld()
{
    Pipeline& p = P();
    common::MutexLock hold(&p.mu);
    return p.entries.size();
}

void PipelineSubmit(std::unique_ptr<Piece> piece)
{
    Pipeline& p = P();
    if (p.threads.empty()) {
        if (piece->fault == PieceFault::None) BuildPiece(*piece, p.inlineBuffers, *p.files);
        common::MutexLock hold(&p.mu);
        Entry entry;
        entry.piece = std::move(piece);
        entry.state = State::Done;
        entry.seq = p.nextSeq++;
        p.entries.push_back(std::move(entry));
        p.nextToTake = p.entries.size();
        return;
    }
    p.mu.lock();
    Entry entry;
    entry.piece = std::move(piece);
    entry.seq = p.nextSeq++;
    p.entries.push_back(std::move(entry));
    bool wake = UnattendedPieces(p) >= kWakeFor;
    p.mu.unlock();
    if (wake) p.workQueued.signal();
}

std::vector<std::unique_ptr<Piece>> PipelineTakeDone(bool wait)
{
    Pipeline& p = P();
    std::vector<std::unique_ptr<Piece>> done;
    common::MutexLock hold(&p.mu);
    if (wait && !p.entries.empty() && p.entries.front().state != State::Done) {
        // Before the committer sleeps, every piece has a worker coming to it.
        size_t unattended = UnattendedPieces(p);
        if (unattended > 0) {
            p.mu.unlock();
            if (unattended == 1) p.workQueued.signal();
            else p.workQueued.signalAll();
            p.mu.lock();
        }
        while (!p.entries.empty() && p.entries.front().state != State::Done) {
            p.committerWaits = true;
            p.firstDone.wait();
        }
        p.committerWaits = false;
    }
    // Every piece done in a row at once: a late wake-up costs one wake-up
    // for the whole batch.
    while (!p.entries.empty() && p.entries.front().state == State::Done) {
        done.push_back(std::move(p.entries.front().piece));
        p.entries.pop_front();
        --p.nextToTake;
    }
    return done;
}

void PipelineStop()
{
    Pipeline& p = P();
    {
        common::MutexLock hold(&p.mu);
        p.stopping = true;
        // The queued pieces are never built.
        while (p.entries.size() > p.nextToTake) p.entries.pop_back();
        p.workQueued.signalAll();
    }
    for (pthread_t thread : p.threads) pthread_join(thread, nullptr);
    p.threads.clear();
    common::MutexLock hold(&p.mu);
    for (Entry& entry : p.entries) CloseUntaken(*entry.piece);
    p.entries.clear();
    p.nextToTake = 0;
    p.stopping = false;
}

}  // namespace ftn
