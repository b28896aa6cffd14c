#include "netmail/stored_message.h"

#include <cstring>

#include "netmail/message_text.h"

namespace netmail {

namespace {

// The text into its fixed field of a header that starts at `header`.
void PutFixed(char* header, Field f, const common::Text255& text)
{
    const common::Text255 field = PadOrCut(NulToBlank(text) + '\0', static_cast<uint8_t>(f.size), ' ');
    if (field.size() > 0) std::memcpy(header + f.at, field.data(), static_cast<size_t>(field.size()));
}

// A field of `f.size` bytes of the header: its text up to the NUL; the whole
// field, and the problem noted, when it has none.
std::string EndedField(const unsigned char* header, Field f, uint32_t& problems)
{
    std::string text = FieldText(header, f);
    if (text.size() == f.size) problems |= kProblemFieldUnended;
    return text;
}

}  // namespace

std::string NoFreeMessageNumber(const std::string& dir)
{
    return "no free message number in " + dir + ": all 65534 from 2 to 65535 are taken";
}

void AppendFixedField(std::vector<char>& out, const common::Text255& text, uint8_t width)
{
    const size_t at = out.size();
    out.resize(at + width);
    PutFixed(out.data(), Field{at, width}, text);
}

MessageStart StoredMessageStart(const Address& from, const Address& to, const dos::DateTime& when,
                                const common::Text255& toName, const common::Text255& fromName,
                                const common::Text255& subject, const common::Text255& senderAddressText,
                                const common::Text255& serial, std::vector<char>& out)
{
    namespace h = stored_header;
    const size_t base = out.size();
    out.resize(base + h::kBytes, '\0');
    char* header = out.data() + base;
    PutFixed(header, h::kFromName, fromName);
    PutFixed(header, h::kToName, toName);
    PutFixed(header, h::kSubject, subject);
    PutFixed(header, h::kDate, FtsDateText(when));
    PutWord(header, h::kTimesRead, 0);
    PutWord(header, h::kDestNode, to.node);
    PutWord(header, h::kOrigNode, from.node);
    PutWord(header, h::kCost, 0);
    PutWord(header, h::kOrigNet, from.net);
    PutWord(header, h::kDestNet, to.net);
    // The zones and points are left 0: INTL, FMPT and TOPT give them.
    PutWord(header, h::kDestZone, 0);
    PutWord(header, h::kOrigZone, 0);
    PutWord(header, h::kDestPoint, 0);
    PutWord(header, h::kOrigPoint, 0);
    PutWord(header, h::kReplyTo, 2);
    PutWord(header, h::kAttributes, kAttrPrivate | kAttrKillSent | kAttrLocal);  // 0x0181
    PutWord(header, h::kNextReply, 111);
    MessageStart start = AppendControlLines(out, from, to, senderAddressText, serial);
    start.serialAt -= base;
    return start;
}

NetMessage ReadStoredMessage(const unsigned char* bytes, size_t size)
{
    namespace h = stored_header;
    NetMessage m;
    if (size == 0) {
        m.problems = kProblemEmpty;
        return m;
    }
    if (size < h::kBytes) {
        m.problems = kProblemHeaderCut;
        return m;
    }
    m.fromName = EndedField(bytes, h::kFromName, m.problems);
    m.toName = EndedField(bytes, h::kToName, m.problems);
    m.subject = EndedField(bytes, h::kSubject, m.problems);
    m.date = EndedField(bytes, h::kDate, m.problems);
    m.headerTo.node = WordAt(bytes, h::kDestNode);
    m.headerFrom.node = WordAt(bytes, h::kOrigNode);
    m.headerFrom.net = WordAt(bytes, h::kOrigNet);
    m.headerTo.net = WordAt(bytes, h::kDestNet);
    m.headerTo.zone = WordAt(bytes, h::kDestZone);
    m.headerFrom.zone = WordAt(bytes, h::kOrigZone);
    m.headerTo.point = WordAt(bytes, h::kDestPoint);
    m.headerFrom.point = WordAt(bytes, h::kOrigPoint);
    m.attributes = WordAt(bytes, h::kAttributes);
    const char* text = reinterpret_cast<const char*>(bytes + h::kBytes);
    const size_t left = size - h::kBytes;
    const void* nul = std::memchr(text, '\0', left);
    const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : left;
    if (n == left) m.problems |= kProblemTextUnended;
    m.text.assign(text, n);
    m.textAt = h::kBytes;
    return m;
}

}  // namespace netmail
