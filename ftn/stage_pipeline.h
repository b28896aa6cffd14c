// The output stage's pipeline: pieces in section order, built by worker
// threads, committed in that order by one committer, the stream's thread.
//
//   stream's thread ── Submit ──> [ queued | taken | done ] ──> TakeDone ── committer
//                                     workers build them
//
// One mutex guards the queue; workers sleep on one condition variable until
// a piece is queued, the committer on another until the first piece in
// order is done. Nothing spins. The pipeline holds at most a bounded number
// of pieces, so memory stays flat whatever the section's length.
//
// Threads are an optimisation: with no workers (none asked for, or none
// could be started) Submit builds the piece at once in the calling thread,
// and everything else is the same.
#pragma once

#include <memory>
#include <vector>

#include "ftn/stage_piece.h"
#include "platform/platform.h"

namespace ftn {

// Starts up to `workers` worker threads that take at most `maxPieces` pieces
// at a time; returns how many started (a thread that cannot be created
// means one fewer; none means the pieces are built by the caller). The
// pieces' files are read, written, made and closed through `files`.
int PipelineStart(int workers, size_t maxPieces, dos::ThreadFiles& files);

// A piece to fill: from the pool, its buffers kept from earlier use.
std::unique_ptr<Piece> PipelineNewPiece();

// Whether the pipeline holds as many pieces as it may: the committer must
// take some before the next Submit.
bool PipelineFull();

// Hands a filled piece over. With no workers it is built here.
void PipelineSubmit(std::unique_ptr<Piece> piece);

// The pieces that are done, from the first in order on, as many as there
// are in a row; with `wait`, waits until at least one is (unless nothing is
// in the pipeline). The pieces are the caller's: back to the pool with
// PipelineRecycle.
std::vector<std::unique_ptr<Piece>> PipelineTakeDone(bool wait);

void PipelineRecycle(std::unique_ptr<Piece> piece);

// Pieces handed over and not yet taken by the committer.
size_t PipelineHeld();

// No more pieces are built: the ones queued are given back, every worker
// finishes the piece it is building and ends, and the threads are joined.
// The pieces still held (built or not) are dropped. Safe to call twice.
void PipelineStop();

}  // namespace ftn
