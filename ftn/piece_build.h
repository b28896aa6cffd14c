// A worker's step: one piece of a section built in both forms, the
// section's text for the temporary file and the message's bytes written
// into the section's file; and the sizes the stream's thread plans the
// message by.
#pragma once

#include <cstddef>

#include "ftn/stage_piece.h"
#include "platform/platform.h"

namespace ftn {

// The message bytes of section text: one byte fewer for every line end.
size_t MessageBytesOfText(const char* text, size_t count);
// The message bytes of the data lines of n source bytes.
size_t MessageBytesOfSource(size_t n);

// A worker's own buffers, kept from piece to piece.
struct BuildBuffers {
    Buffer message;
};

// Builds the piece: the source read, every run in both forms, the message
// bytes written into the piece's file at its place (the file made first
// where the piece says so). On a failure the piece's fault is set and
// nothing more of it is written. Safe from a worker thread: it touches only
// the piece, the buffers and the handles the piece names, through `files`.
void BuildPiece(Piece& piece, BuildBuffers& buffers, dos::ThreadFiles& files);

// Appends the message text of section text to `out`: every line end CR LF
// becomes a single CR and every NUL a blank.
void AppendMessageText(const char* in, size_t count, Buffer& out);

}  // namespace ftn
