// The output stage's pipeline: pieces in section order, built by worker
// threads, committed in that order by one committer, the stream's thread.
//
//   stream's thread ── submit ──> [ queued | taken | done ] ──> takeDone ── committer
//                                     workers build them
//
// One mutex guards the queue; workers sleep on one condition variable until
// a piece is queued, the committer on another until the first piece in
// order is done. Nothing spins. The pipeline holds at most a bounded number
// of pieces, so memory stays flat whatever the section's length.
//
// Threads are an optimisation: with no workers (none asked for, or none
// could be started) submit builds the piece at once in the calling thread,
// and everything else is the same.
//
// Two threads' parts: what the workers share with the committer is under
// the mutex (GUARDED_BY(mu_)); what only the stream's thread touches (the
// threads it started, the bound, its own buffers) is under the role
// streamThread_, which the public methods take and a worker never holds.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "common/mutex.h"
#include "ftn/piece_build.h"
#include "ftn/stage_piece.h"
#include "ftn/thread_role.h"
#include "platform/platform.h"

namespace ftn {

class StagePipeline {
public:
    // The pieces' files are read, written, made and closed through `files`,
    // from every thread.
    explicit StagePipeline(dos::ThreadFiles& files) : files_(files) {}
    // The workers stopped and joined.
    ~StagePipeline();
    StagePipeline(const StagePipeline&) = delete;
    StagePipeline& operator=(const StagePipeline&) = delete;

    // Starts up to `workers` worker threads that take at most `maxPieces`
    // pieces at a time; returns how many started (a thread that cannot be
    // created means one fewer; none means the pieces are built by the
    // caller).
    int start(int workers, size_t maxPieces);

    // A piece to fill: from the pool, its buffers kept from earlier use.
    std::unique_ptr<Piece> newPiece();

    // Whether the pipeline holds as many pieces as it may: the committer must
    // take some before the next submit.
    bool full();

    // Hands a filled piece over. With no workers it is built here.
    void submit(std::unique_ptr<Piece> piece);

    // The pieces that are done, from the first in order on, as many as there
    // are in a row; with `wait`, waits until at least one is (unless nothing
    // is in the pipeline). The pieces are the caller's: back to the pool
    // with recycle.
    std::vector<std::unique_ptr<Piece>> takeDone(bool wait);

    void recycle(std::unique_ptr<Piece> piece);

    // Pieces handed over and not yet taken by the committer.
    size_t held();

    // No more pieces are built: the ones queued are given back, every worker
    // finishes the piece it is building and ends, and the threads are
    // joined. The pieces still held (built or not) are dropped. Safe to call
    // twice.
    void stop();

private:
    enum class State : uint8_t { Queued, Taken, Done };

    struct Entry {
        std::unique_ptr<Piece> piece;
        State state = State::Queued;
        uint64_t seq = 0;
    };

    static void* WorkerMain(void* pipeline);
    void work();
    size_t unattendedPieces() REQUIRES(mu_, streamThread_);
    void stopWorkers() REQUIRES(streamThread_);
    void closeUntaken(Piece& piece);

    // Read-only while the workers run.
    dos::ThreadFiles& files_;

    common::Mutex mu_;
    common::CondVar workQueued_{&mu_};  // a worker waits: a piece queued, or stopping
    common::CondVar firstDone_{&mu_};   // the committer waits: the first piece in order is done
    // In section order: built by the workers from `nextToTake_` on, taken by
    // the committer from the front.
    std::deque<Entry> entries_ GUARDED_BY(mu_);
    size_t nextToTake_ GUARDED_BY(mu_) = 0;  // index of the first queued entry
    uint64_t nextSeq_ GUARDED_BY(mu_) = 0;
    // The first piece in order that failed: later pieces are not built, so
    // nothing more is written after a failure (into a full disk, say).
    uint64_t failedSeq_ GUARDED_BY(mu_) = UINT64_MAX;
    bool stopping_ GUARDED_BY(mu_) = false;
    int idleWorkers_ GUARDED_BY(mu_) = 0;
    bool committerWaits_ GUARDED_BY(mu_) = false;
    std::vector<std::unique_ptr<Piece>> pool_ GUARDED_BY(mu_);

    // The stream's thread's alone.
    ThreadRole streamThread_;
    std::vector<pthread_t> threads_ GUARDED_BY(streamThread_);
    size_t maxPieces_ GUARDED_BY(streamThread_) = 1;
    BuildBuffers inlineBuffers_ GUARDED_BY(streamThread_);
};

}  // namespace ftn
