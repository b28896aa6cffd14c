// The text-file line reader: the input is written as a file and read with
// TextReadLine and TextEof until the end.
//
// Input: the first byte chooses the file. Unless it is 0xFF, the file is the
// rest of the input. A first byte 0xFF puts the input's bytes from the third
// on behind 65536 - (second byte) bytes of filler lines whose last line is
// left open, so that those bytes, and a long line running into them, cross
// the end of the reader's first 64 KiB buffer (CR and LF split by it, 0x1A
// just behind it, a cut line going on in the next buffer).
//
// Checked: the loop ends (at most one read more than the file has bytes);
// every line is within 255 characters and holds no CR or LF; TextEof agrees
// with the reference before every read; the lines equal the reference reading
// (CR ends a line; one LF right after the CR is skipped; an LF that does not
// follow a CR ends a line too; 0x1A or the physical end ends the text; a
// longer line keeps its first 255 characters and the rest is skipped); at the
// end a further read gives the empty line and the end stays; no failure is
// pending and the file closes cleanly.
#include <cstdint>
#include <string>

#include "platform/io_status.h"
#include "platform/text_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string FileBytes(const uint8_t* data, size_t size)
{
    if (size == 0) return std::string();
    if (data[0] != 0xFF || size < 2) return std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t fillerSize = 65536 - data[1];
    std::string filler;
    filler.reserve(fillerSize + rest.size());
    // Lines of 300 characters (longer than a line may be) ended by CR LF;
    // the last one is cut off by the filler's end and goes on in the input.
    while (filler.size() < fillerSize) {
        filler += static_cast<char>('a' + filler.size() % 26);
        if (filler.size() % 302 == 300) filler += "\r\n";
    }
    filler.resize(fillerSize);
    return filler + rest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes = FileBytes(data, size);
    const std::string host = fuzz::ScratchHostDir() + "input.txt";
    fuzz::WriteHostFile(host, bytes);

    dos::TextFile text;
    FUZZ_CHECK(dos::TextReset(text, fuzz::ScratchDosDir() + "input.txt"), "the file does not open");
    fuzz::RefText ref(bytes);
    size_t reads = 0;
    for (;;) {
        const bool eof = dos::TextEof(text);
        FUZZ_CHECK(eof == ref.eof(), "TextEof " + std::to_string(eof) + " before line " + std::to_string(reads + 1));
        if (eof) break;
        const common::Text255 line = dos::TextReadLine(text);
        ++reads;
        FUZZ_CHECK(reads <= bytes.size(), "more lines than bytes: the reading does not end");
        FUZZ_CHECK(line.size() <= 255, "line longer than 255");
        FUZZ_CHECK(line.view().find_first_of("\r\n") == std::string_view::npos,
                   "line holds a CR or LF: " + fuzz::Escaped(line));
        const std::string want = ref.readLine();
        FUZZ_CHECK(line.str() == want, "line " + std::to_string(reads) + " " + fuzz::Escaped(line) + ", expected " +
                                           fuzz::Escaped(want));
    }
    const common::Text255 after = dos::TextReadLine(text);
    FUZZ_CHECK(after.empty(), "a read at the end gives " + fuzz::Escaped(after));
    FUZZ_CHECK(dos::TextEof(text), "the end did not stay");
    FUZZ_CHECK(dos::PendingIoStatus() == 0, "file status left pending: " + std::to_string(dos::PendingIoStatus()));
    FUZZ_CHECK(dos::TextClose(text), "the file did not close cleanly");
    FUZZ_CHECK(dos::IoResult() == 0, "closing left a failure pending");
    return 0;
}
