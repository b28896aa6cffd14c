// Piece cutting, in the stream's thread: a section's bytes put into pieces
// of about kPieceBytes, each handed to the pipeline when full, with the
// section's file handed to its first piece.
#include <cstring>
#include <memory>
#include <utility>

#include "common/uu_lines.h"
#include "ftn/output_stage.h"
#include "ftn/piece_build.h"

namespace ftn {

// A piece to fill for the section being built (the last one begun).
void OutputStage::newPiece()
{
    piece_ = pipeline_.newPiece();
    piece_->messageAt = messageAt_;
    piece_->sourceHandle = files_.sourceHandle;
    const Section& section = sections_.back();
    piece_->sending = section.sending;
    piece_->handle = section.file.handle;
}

// The section's file, with its first piece: a section of one piece has its
// unnamed file made by the worker that builds it; a longer one has it made
// here, for all its pieces write into it.
void OutputStage::handFile(Piece& piece)
{
    Section& section = sections_.back();
    if (!section.sending || section.fileHanded) return;
    section.fileHanded = true;
    if (piece.last && place_.unnamedFiles && place_.dirError == 0) {
        piece.createIn = place_.dirHandle;
        return;
    }
    section.failure = CreateSectionFile(platform_, workNames_, place_, section.file);
    if (section.failure.empty()) {
        piece.handle = section.file.handle;
        return;
    }
    section.sending = false;
    piece.sending = false;
    if (piece.fault == PieceFault::None) piece.fault = PieceFault::CreateFile;
}

// Hands the piece being filled to the pipeline.
void OutputStage::passPiece(bool last)
{
    if (!piece_) return;
    std::unique_ptr<Piece> piece = std::move(piece_);
    piece->last = last;
    handFile(*piece);
    makeRoom(false);
    if (failed_) return;
    pipeline_.submit(std::move(piece));
    // What is done meanwhile is published at once.
    commit(false);
    if (!last && !failed_) newPiece();
}

namespace {

// Notes bytes just put into the piece (at `at`): a run of the same kind goes on.
void AddRun(Piece& piece, size_t at, size_t count, RunKind kind)
{
    if (!piece.runs.empty() && piece.runs.back().kind == kind && kind != RunKind::Raw &&
        piece.runs.back().at + piece.runs.back().count == at) {
        piece.runs.back().count += count;
    } else {
        piece.runs.push_back(Run{at, count, kind});
    }
    piece.size += count;
    piece.weight += count;
}

size_t MessageBytes(const char* bytes, size_t count, RunKind kind)
{
    switch (kind) {
    case RunKind::Raw: return count;
    case RunKind::Text: return MessageBytesOfText(bytes, count);
    case RunKind::SourceAt: return MessageBytesOfSource(count);
    }
    return 0;
}

}  // namespace

// Appends bytes to the current piece, which is passed on when full; raw
// bytes go whole to a piece.
void OutputStage::appendToPiece(const char* bytes, size_t count, RunKind kind)
{
    while (count > 0 && building_ && !failed_) {
        Piece& piece = *piece_;
        size_t room = piece.bytes.size() - piece.size;
        size_t take = count < room ? count : room;
        if (kind == RunKind::Raw && take < count) take = 0;
        if (take > 0) {
            std::memcpy(piece.bytes.data() + piece.size, bytes, take);
            if (piece.sending) messageAt_ += MessageBytes(bytes, take, kind);
            AddRun(piece, piece.size, take, kind);
            bytes += take;
            count -= take;
        }
        if (piece.weight >= kPieceBytes || count > 0) passPiece(false);
    }
}

// The section being built is complete (or dropped): its last piece goes to
// the pipeline.
void OutputStage::endBuilding(bool dropped)
{
    if (!building_) return;
    if (dropped) sections_.back().dropped = true;
    passPiece(true);
    building_ = false;
}

// Source bytes at that place of the source file, in runs of whole lines
// that fit; the worker reads them into the piece, beside the other workers.
void OutputStage::appendSourceAt(uint64_t offset, size_t count)
{
    while (count > 0 && building_ && !failed_) {
        Piece& piece = *piece_;
        size_t room = piece.bytes.size() - piece.size;
        size_t take = count < room ? count : room - room % common::kBlockBytes;
        if (take == 0) {
            passPiece(false);
            continue;
        }
        if (piece.sending) messageAt_ += MessageBytesOfSource(take);
        piece.runs.push_back(Run{piece.size, take, RunKind::SourceAt, offset});
        piece.size += take;
        piece.weight += take;
        offset += take;
        count -= take;
        if (piece.weight >= kPieceBytes) passPiece(false);
    }
}

}  // namespace ftn
