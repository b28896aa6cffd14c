#include "ftn/ftn_output.h"

#include <cstring>

#include "common/io_status.h"
#include "common/text_file.h"
#include "ftn/ftn_text.h"

namespace ftn {

namespace {

void WriteText(io::ByteFile& out, const Text255& text)
{
    io::FileWrite(out, text.data(), static_cast<size_t>(text.size()));
}

Text255 ZoneNetNode(const FtnAddress& address)
{
    return NumText(address.zone) + ":" + NumText(address.net) + "/" + NumText(address.node);
}

}  // namespace

void WriteFixedField(io::ByteFile& out, const Text255& text, uint8_t width)
{
    WriteText(out, PadOrCut(NulToBlank(text) + '\0', width, ' '));
}

void WriteNulField(io::ByteFile& out, const Text255& text)
{
    // The NUL is written also behind a text of 255 characters: without it the
    // reader would take the next field for the rest of this one.
    WriteText(out, NulToBlank(text));
    io::FileWrite(out, "", 1);
}

void WriteTextLine(io::ByteFile& out, const Text255& text)
{
    // NulToBlank(text) + CR, built in place: this runs for every line of every
    // section. A line of 255 characters keeps its CR too, so that it does not
    // run into the next one.
    char line[Text255::kMax + 1];
    size_t length = static_cast<size_t>(text.size());
    std::memcpy(line, text.data(), length);
    if (std::memchr(line, '\0', length) != nullptr) {
        for (size_t i = 0; i < length; ++i) {
            if (line[i] == '\0') line[i] = ' ';
        }
    }
    line[length++] = '\r';
    io::FileWrite(out, line, length);
}

bool WriteMessageBody(io::ByteFile& out, const FtnAddress& origin, const FtnAddress& destination,
                      const Text255& senderAddressText, const Text255& serial,
                      const Text255& textPath, const Text255& originText)
{
    WriteTextLine(out, Text255(kPidLine));
    WriteTextLine(out, Text255(kIntlPrefix) + ZoneNetNode(destination) + " " + ZoneNetNode(origin));
    if (origin.point != 0) WriteTextLine(out, Text255(kFmptPrefix) + NumText(origin.point));
    if (destination.point != 0) WriteTextLine(out, Text255(kToptPrefix) + NumText(destination.point));
    WriteTextLine(out, Text255(kMsgIdPrefix) + senderAddressText + " " + serial);

    io::TextFile section;
    bool opened = io::TextReset(section, textPath);
    io::IoResult();  // the open is handled here; nothing else may stay pending
    if (!opened) return false;
    while (!io::TextEof(section)) WriteTextLine(out, io::TextReadLine(section));
    // A read that failed part-way ends the lines early: the section is not whole.
    bool whole = section.file.error == 0;
    io::TextClose(section);
    if (!whole) return false;

    WriteTextLine(out, Text255());
    WriteTextLine(out, Text255(kTearLine));
    WriteTextLine(out, Text255(kOriginPrefix) + originText + " (" + senderAddressText + ")");
    return true;
}

}  // namespace ftn
