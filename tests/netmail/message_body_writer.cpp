#include "tests/netmail/message_body_writer.h"

#include <vector>

#include "platform/io_status.h"
#include "platform/text_file.h"
#include "netmail/net_message.h"
#include "netmail/packet.h"
#include "netmail/stored_message.h"

namespace netmail {

namespace {

void WriteBytes(dos::ByteFile& out, const std::vector<char>& bytes)
{
    if (!bytes.empty()) dos::FileWrite(out, bytes.data(), bytes.size());  // a field of width 0 writes nothing
}

}  // namespace

// The same bytes as the output stage builds for a message, written into the
// open file.

void WriteFixedField(dos::ByteFile& out, const common::Text255& text, uint8_t width)
{
    std::vector<char> bytes;
    AppendFixedField(bytes, text, width);
    WriteBytes(out, bytes);
}

void WriteNulField(dos::ByteFile& out, const common::Text255& text)
{
    std::vector<char> bytes;
    AppendNulField(bytes, text);
    WriteBytes(out, bytes);
}

void WriteTextLine(dos::ByteFile& out, const common::Text255& text)
{
    std::vector<char> bytes;
    AppendTextLine(bytes, text.data(), static_cast<size_t>(text.size()));
    WriteBytes(out, bytes);
}

bool WriteMessageBody(dos::ByteFile& out, const Address& origin, const Address& destination,
                      const common::Text255& senderAddressText, const common::Text255& serial,
                      const common::Text255& textPath, const common::Text255& originText)
{
    std::vector<char> bytes;
    AppendControlLines(bytes, origin, destination, senderAddressText, serial);
    WriteBytes(out, bytes);

    dos::TextFile section;
    bool opened = dos::TextReset(section, textPath);
    dos::IoResult();  // the open is handled here; nothing else may stay pending
    if (!opened) return false;
    while (!dos::TextEof(section)) WriteTextLine(out, dos::TextReadLine(section));
    // A read that failed part-way ends the lines early: the section is not whole.
    bool whole = section.file.error == 0;
    dos::TextClose(section);
    if (!whole) return false;

    bytes.clear();
    AppendBodyEnd(bytes, originText, senderAddressText);
    WriteBytes(out, bytes);
    return true;
}

}  // namespace netmail
