// A piece of a section on its way through the output stage: what the
// stream's thread put into it, and what a worker made of it.
//
// A piece is filled by the stream's thread and then handed to the pipeline.
// From then on its input is read-only; one worker takes it, builds it (the
// data lines encoded, the message bytes written into the section's file at
// the piece's place) and leaves the section's text for the temporary file in
// `tempText`. Only then does the committer (the stream's thread again) look
// at it. A piece holds everything its worker needs: the worker reaches no
// section, no module state and no cache of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ftn {

// A byte buffer whose growth leaves the new bytes as they are: every byte of
// it is written before it is used, and filling it with zeros first costs a
// pass over each message.
template <class T>
struct LeftAsIs : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = LeftAsIs<U>;
    };
    LeftAsIs() = default;
    template <class U>
    LeftAsIs(const LeftAsIs<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) { ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...); }
};
using Buffer = std::vector<char, LeftAsIs<char>>;

constexpr size_t kPieceBytes = 64 * 1024;  // text and source bytes of a piece, about

enum class RunKind : uint8_t {
    Text,    // section text as the temporary file holds it (lines ended by CR LF)
    SourceAt,  // source bytes to be read from the source file at `offset` into the piece, then encoded
    Raw,     // message bytes as they are (a header, the message's end); not in the temporary file
};

struct Run {
    size_t at = 0;  // in the piece's bytes
    size_t count = 0;
    RunKind kind = RunKind::Text;
    uint64_t offset = 0;  // SourceAt: where the bytes lie in the source file
};

// What went wrong with a piece, as codes: the committer puts it into words.
enum class PieceFault : uint8_t { None, ReadSource, WriteMessage, CreateFile, BadAddress };

struct Piece {
    // Set by the stream's thread before the hand-over; read-only afterwards.
    bool last = false;         // the section's last piece
    bool sending = false;      // the message is written (the section's file is `handle`, or made here)
    int handle = -1;           // the section's file
    int createIn = -1;         // a directory handle: the worker makes the section's file there (an unnamed one)
    int sourceHandle = -1;     // the source file, for SourceAt runs
    uint64_t messageAt = 0;    // where the piece's message bytes go in the file
    Buffer bytes;              // `size` of them are used
    size_t size = 0;
    size_t weight = 0;         // text and source bytes the piece stands for
    std::vector<Run> runs;
    PieceFault fault = PieceFault::None;  // found by the stream's thread (or by the worker, below)
    int faultCode = 0;                    // the DOS code of it

    // Written by the worker that builds the piece; read by the committer
    // once the piece is done. With `createIn` the worker also sets `handle`
    // (the committer takes it over, or closes it).
    Buffer tempText;           // the section's text of the piece, for the temporary file
};

}  // namespace ftn
