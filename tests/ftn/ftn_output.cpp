#include "tests/ftn/ftn_output.h"

#include <vector>

#include "common/io_status.h"
#include "common/text_file.h"
#include "ftn/message_image.h"

namespace ftn {

namespace {

void WriteBytes(io::ByteFile& out, const std::vector<char>& bytes)
{
    if (!bytes.empty()) io::FileWrite(out, bytes.data(), bytes.size());  // a field of width 0 writes nothing
}

}  // namespace

// The same bytes as the output stage builds for a message, written into the
// open file.

void WriteFixedField(io::ByteFile& out, const Text255& text, uint8_t width)
{
    std::vector<char> bytes;
    AppendFixedField(bytes, text, width);
    WriteBytes(out, bytes);
}

void WriteNulField(io::ByteFile& out, const Text255& text)
{
    std::vector<char> bytes;
    AppendNulField(bytes, text);
    WriteBytes(out, bytes);
}

void WriteTextLine(io::ByteFile& out, const Text255& text)
{
    std::vector<char> bytes;
    AppendTextLine(bytes, text.data(), static_cast<size_t>(text.size()));
    WriteBytes(out, bytes);
}

bool WriteMessageBody(io::ByteFile& out, const FtnAddress& origin, const FtnAddress& destination,
                      const Text255& senderAddressText, const Text255& serial,
                      const Text255& textPath, const Text255& originText)
{
    std::vector<char> bytes;
    AppendControlLines(bytes, origin, destination, senderAddressText, serial);
    WriteBytes(out, bytes);

    io::TextFile section;
    bool opened = io::TextReset(section, textPath);
    io::IoResult();  // the open is handled here; nothing else may stay pending
    if (!opened) return false;
    while (!io::TextEof(section)) WriteTextLine(out, io::TextReadLine(section));
    // A read that failed part-way ends the lines early: the section is not whole.
    bool whole = section.file.error == 0;
    io::TextClose(section);
    if (!whole) return false;

    bytes.clear();
    AppendBodyEnd(bytes, originText, senderAddressText);
    WriteBytes(out, bytes);
    return true;
}

}  // namespace ftn
