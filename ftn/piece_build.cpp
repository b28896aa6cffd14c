// A worker's step: one piece of a section in both forms, the section's text
// for the temporary file (lines ended by CR LF) and the message's bytes
// (lines ended by a single CR), the latter written into the section's file
// at the piece's place.
#include "ftn/piece_build.h"

#include <cstring>

#include "common/uu_lines.h"

namespace ftn {

// Each CR LF becomes a single CR in the message, so the size is the count less its LFs: 8 bytes
// with two lines give 6. NULs turn into blanks one for one and change nothing. The result must
// equal what AppendMessageText adds.
size_t MessageBytesOfText(const char* text, size_t count)
{
    size_t lineEnds = 0;
    const char* end = text + count;
    for (const char* at = text; at < end;) {
        const void* lf = std::memchr(at, '\n', static_cast<size_t>(end - at));
        if (!lf) break;
        ++lineEnds;
        at = static_cast<const char*>(lf) + 1;
    }
    return count - lineEnds;
}

size_t MessageBytesOfSource(size_t n)
{
    size_t lines = (n + common::kBlockBytes - 1) / common::kBlockBytes;
    return common::LinesBytes(n) - lines;
}

void AppendMessageText(const char* in, size_t count, Buffer& out)
{
    size_t base = out.size();
    // Grows to the largest possible size, then trims below to what was copied. The input must not
    // lie in this buffer, since the resize may move it.
    out.resize(base + count);
    const char* end = in + count;
    char* to = out.data() + base;
    while (in < end) {
        const char* lf = static_cast<const char*>(std::memchr(in, '\n', static_cast<size_t>(end - in)));
        size_t run = static_cast<size_t>((lf ? lf : end) - in);
        std::memcpy(to, in, run);
        to += run;
        in += run + (lf ? 1 : 0);
    }
    out.resize(static_cast<size_t>(to - out.data()));
    // Starts at base, so NULs in Raw bytes added earlier stay as they are.
    for (size_t i = base; i < out.size(); ++i) {
        if (out[i] == '\0') out[i] = ' ';
    }
}

namespace {

void Fault(Piece& piece, PieceFault fault, int code)
{
    piece.fault = fault;
    piece.faultCode = code;
}

}  // namespace

void BuildPiece(Piece& piece, BuildBuffers& buffers, dos::ThreadFiles& files)
{
    const bool sending = piece.sending;
    Buffer& message = buffers.message;
    Buffer& temp = piece.tempText;
    message.clear();
    temp.clear();
    for (const Run& run : piece.runs) {
        const char* bytes = piece.bytes.data() + run.at;
        switch (run.kind) {
        case RunKind::Raw:
            if (sending) message.insert(message.end(), bytes, bytes + run.count);
            break;
        case RunKind::Text:
            temp.insert(temp.end(), bytes, bytes + run.count);
            if (sending) AppendMessageText(bytes, run.count, message);
            break;
        case RunKind::SourceAt: {
            size_t got = 0;
            int code = files.readAt(piece.sourceHandle, run.offset, piece.bytes.data() + run.at, run.count, got);
            if (code == dos::kOk && got != run.count) code = dos::kDiskRead;
            if (code != dos::kOk) {
                Fault(piece, PieceFault::ReadSource, code);
                return;
            }
            // Data lines hold no NUL and no LF of their own: they are encoded
            // once, in both forms.
            const auto* source = reinterpret_cast<const unsigned char*>(bytes);
            size_t lines = common::LinesBytes(run.count);
            size_t tempBase = temp.size();
            temp.resize(tempBase + lines);
            if (sending) {
                size_t base = message.size();
                message.resize(base + lines);
                size_t inMessage = common::EncodeLinesTwice(source, run.count, temp.data() + tempBase, message.data() + base);
                message.resize(base + inMessage);
            } else {
                common::EncodeLines(source, run.count, temp.data() + tempBase);
            }
            break;
        }
        }
    }
    if (!sending) return;
    if (piece.createIn >= 0) {
        int code = files.createUnnamed(piece.createIn, piece.handle);
        if (code != dos::kOk) {
            piece.handle = -1;
            Fault(piece, PieceFault::CreateFile, code);
            return;
        }
    }
    if (message.empty()) return;
    int code = files.writeAt(piece.handle, piece.messageAt, message.data(), message.size());
    if (code != dos::kOk) Fault(piece, PieceFault::WriteMessage, code);
}

}  // namespace ftn
