// Piece cutting (ftn/piece_cutting.cpp): the section being built, put into
// pieces for the pipeline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ftn/stage_piece.h"

namespace ftn {

// A piece to fill for the section being built (the last one begun).
void NewPiece();
// Appends bytes to the current piece, which is passed on when full; raw
// bytes go whole to a piece.
void AppendToPiece(const char* bytes, size_t count, RunKind kind);
// Source bytes at that place of the source file, in runs of whole lines
// that fit; the worker reads them into the piece, beside the other workers.
void AppendSourceAt(uint64_t offset, size_t count);
// The section being built is complete (or dropped): its last piece goes to
// the pipeline.
void EndBuilding(bool dropped);

}  // namespace ftn
