// The section reader of vorlane-join over arbitrary messages: the input's
// first line is the subject, the rest the text, read as a stored message's
// text and as a text export.
//
// Checked: nothing is read outside the text (the sanitizers); the data
// lines lie inside it; a section found good decodes again from its data
// lines alone to the same lines, bytes and hash, as the join reads them a
// second time from the file. And the input's bytes, UU-encoded as the
// plug-in encodes them into a section of one, read back as those bytes.
#include <cstdint>
#include <string>

#include "common/uu_lines.h"
#include "join/section_reader.h"
#include "join/uu_decode.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Collect : join::LineSink {
    std::string got;
    void bytes(const unsigned char* data, size_t count) override
    {
        got.append(reinterpret_cast<const char*>(data), count);
    }
};

void CheckReading(const std::string& subject, const std::string& text, bool exportText)
{
    const join::Section s = join::ReadSection(subject, text.data(), text.size(), exportText);
    FUZZ_CHECK(s.dataAt <= s.dataEnd && s.dataEnd <= text.size(), "the data lines outside the text");
    if (!s.isSection || !s.bad.empty()) return;
    FUZZ_CHECK(s.number >= 1 && s.number <= s.count, "a section number outside 1..M");
    FUZZ_CHECK(s.data.lines > 0 && s.data.bytes <= 45ull * s.data.lines, "the tally does not fit its lines");
    join::DataTally again;
    Collect sink;
    std::string why;
    const bool good = join::DecodeRegion(text.data() + s.dataAt, s.dataEnd - s.dataAt, exportText, again, &sink, &why);
    FUZZ_CHECK(good, "a good section's data lines do not decode again: " + why);
    FUZZ_CHECK(again.lines == s.data.lines && again.bytes == s.data.bytes && again.hash.value == s.data.hash.value,
               "a good section's data lines decode again to other bytes: " + fuzz::Escaped(text));
    FUZZ_CHECK(sink.got.size() == s.data.bytes, "the bytes handed out are not the bytes counted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t nl = bytes.find('\n');
    const std::string subject = nl == std::string::npos ? bytes : bytes.substr(0, nl);
    const std::string text = nl == std::string::npos ? std::string() : bytes.substr(nl + 1);
    CheckReading(subject, text, false);
    CheckReading(subject, text, true);

    // The input as the file of a section of one.
    std::string lines(common::LinesBytes(size), '\0');
    lines.resize(common::EncodeLines(data, size, &lines[0]));
    std::string body;
    for (char c : lines) {
        if (c != '\n') body += c;  // a message's lines end in CR alone
    }
    const std::string message = "\x01MSGID: 2:5020/1 0badcafe\rsection 1 of 1 of file f.bin\r\rbegin 644 f.bin\r" +
                                body + "`\rend\r\r--- tear\r * Origin: here (2:5020/1)\r\x01Via 2:5020/2\r";
    const join::Section s = join::ReadSection("f.bin [1/1]", message.data(), message.size(), false);
    if (size == 0) {
        FUZZ_CHECK(s.isSection && !s.bad.empty(), "a section without data lines is taken");
        return 0;
    }
    FUZZ_CHECK(s.isSection && s.bad.empty() && s.hasBegin && s.hasTrailer && s.hasSerial && s.serial == 0x0badcafe,
               "an encoded section is not read as one: " + s.bad);
    Collect sink;
    join::DataTally again;
    std::string why;
    join::DecodeRegion(message.data() + s.dataAt, s.dataEnd - s.dataAt, false, again, &sink, &why);
    FUZZ_CHECK(sink.got == bytes && again.hash.value == s.data.hash.value, "an encoded section decodes to other bytes");
    return 0;
}
