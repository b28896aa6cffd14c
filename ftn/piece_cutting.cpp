// Piece cutting, in the stream's thread: a section's bytes put into pieces
// of about kPieceBytes, each handed to the pipeline when full, with the
// section's file handed to its first piece.
#include "ftn/piece_cutting.h"

#include <cstring>
#include <memory>
#include <utility>

#include "common/uu_lines.h"
#include "ftn/piece_build.h"
#include "ftn/stage_commit.h"
#include "ftn/stage_pipeline.h"
#include "ftn/stage_state.h"

namespace ftn {

void NewPiece()
{
    Stage& s = S();
    s.piece = PipelineNewPiece();
    s.piece->messageAt = s.messageAt;
    s.piece->sourceHandle = s.files.sourceHandle;
    const Section& section = s.sections.back();
    s.piece->sending = section.sending;
    s.piece->handle = section.file.handle;
}

namespace {

// The section's file, with its first piece: a section of one piece has its
// unnamed file made by the worker that builds it; a longer one has it made
// here, for all its pieces write into it.
void HandFile(Piece& piece)
{
    Stage& s = S();
    Section& section = s.sections.back();
    if (!section.sending || section.fileHanded) return;
    section.fileHanded = true;
    if (piece.last && s.place.unnamedFiles && s.place.dirError == 0) {
        piece.createIn = s.place.dirHandle;
        return;
    }
    section.failure = CreateSectionFile(s.place, section.file);
    if (section.failure.empty()) {
        piece.handle = section.file.handle;
        return;
    }
    section.sending = false;
    piece.sending = false;
    if (piece.fault == PieceFault::None) piece.fault = PieceFault::CreateFile;
}

// Hands the piece being filled to the pipeline.
void PassPiece(bool last)
{
    Stage& s = S();
    if (!s.piece) return;
    std::unique_ptr<Piece> piece = std::move(s.piece);
    piece->last = last;
    HandFile(*piece);
    MakeRoom(false);
    if (s.failed) return;
    PipelineSubmit(std::move(piece));
    // What is done meanwhile is published at once.
    Commit(false);
    if (!last && !s.failed) NewPiece();
}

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
void AppendToPiece(const char* bytes, size_t count, RunKind kind)
{
    Stage& s = S();
    while (count > 0 && s.building && !s.failed) {
        Piece& piece = *s.piece;
        size_t room = piece.bytes.size() - piece.size;
        size_t take = count < room ? count : room;
        if (kind == RunKind::Raw && take < count) take = 0;
        if (take > 0) {
            std::memcpy(piece.bytes.data() + piece.size, bytes, take);
            if (piece.sending) s.messageAt += MessageBytes(bytes, take, kind);
            AddRun(piece, piece.size, take, kind);
            bytes += take;
            count -= take;
        }
        if (piece.weight >= kPieceBytes || count > 0) PassPiece(false);
    }
}

void EndBuilding(bool dropped)
{
    Stage& s = S();
    if (!s.building) return;
    if (dropped) s.sections.back().dropped = true;
    PassPiece(true);
    s.building = false;
}

void AppendSourceAt(uint64_t offset, size_t count)
{
    Stage& s = S();
    // Room in the piece, in runs of whole lines that fit; the worker reads
    // the bytes into it, beside the other workers.
    while (count > 0 && s.building && !s.failed) {
        Piece& piece = *s.piece;
        size_t room = piece.bytes.size() - piece.size;
        size_t take = count < room ? count : room - room % common::kBlockBytes;
        if (take == 0) {
            PassPiece(false);
            continue;
        }
        if (piece.sending) s.messageAt += MessageBytesOfSource(take);
        piece.runs.push_back(Run{piece.size, take, RunKind::SourceAt, offset});
        piece.size += take;
        piece.weight += take;
        offset += take;
        count -= take;
        if (piece.weight >= kPieceBytes) PassPiece(false);
    }
}

}  // namespace ftn
