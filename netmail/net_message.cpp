/*
 * Writes the text part of a message into a byte vector, and reads addresses and MSGID values back
 * out of such a text. The control, reply, tear and origin lines pass through AppendTextLine, which
 * keeps NUL bytes out of them. A message is built in order: AppendControlLines first, then the
 * reply and text lines, and AppendMessageEnd last. For reading, ReadKludges collects the control
 * lines, and FromAddress and ToAddress lay them over the header's addresses.
 */
#include "netmail/net_message.h"

#include <cstdio>
#include <cstring>

#include "netmail/message_text.h"

namespace netmail {

namespace {

void AppendLine(std::vector<char>& out, const common::Text255& line) { AppendTextLine(out, line.data(), static_cast<size_t>(line.size())); }

}  // namespace

void AppendTextLine(std::vector<char>& out, const char* text, size_t count)
{
    // The old size is kept as an offset because the resize may move the buffer; the pointer is
    // taken only afterwards. The extra byte is for the CR.
    size_t at = out.size();
    out.resize(at + count + 1);
    char* line = out.data() + at;
    std::memcpy(line, text, count);
    // Readers end the text at its first NUL, so one inside a line would hide the rest of the
    // message. The search spares lines without a NUL the byte loop.
    if (std::memchr(line, '\0', count) != nullptr) {
        for (size_t i = 0; i < count; ++i) {
            if (line[i] == '\0') line[i] = ' ';
        }
    }
    line[count] = '\r';
}

MessageStart AppendControlLines(std::vector<char>& out, const Address& origin, const Address& destination,
                                const common::Text255& senderAddressText, const common::Text255& serial)
{
    AppendLine(out, common::Text255(kPidLine));
    // The destination stands before the origin, and ReadKludges takes them in that order. Points
    // have no place in this line, hence the FMPT and TOPT lines below.
    AppendLine(out, common::Text255(kIntlPrefix) + ZoneNetNodeText(destination) + " " + ZoneNetNodeText(origin));
    if (origin.point != 0) AppendLine(out, common::Text255(kFmptPrefix) + NumText(origin.point));
    if (destination.point != 0) AppendLine(out, common::Text255(kToptPrefix) + NumText(destination.point));
    common::Text255 head = common::Text255(kMsgIdPrefix) + senderAddressText + " ";
    MessageStart start;
    // Computed before the line is appended, while out.size() is still the offset of its first
    // byte; the length of the head then leads to the serial.
    start.serialAt = out.size() + static_cast<size_t>(head.size());
    // The line is cut at kMax, so a head of 250 characters leaves room for 5 of the serial and one
    // of 255 for none. The count relies on the caller passing a serial of eight characters.
    int room = common::Text255::kMax - head.size();
    start.serialCount = room < 8 ? room : 8;
    AppendLine(out, head + serial);
    return start;
}

void AppendReplyLine(std::vector<char>& out, const common::Text255& msgid) { AppendLine(out, common::Text255(kReplyPrefix) + msgid); }

void AppendBodyEnd(std::vector<char>& out, const common::Text255& originText, const common::Text255& senderAddressText)
{
    AppendLine(out, common::Text255());
    AppendLine(out, common::Text255(kTearLine));
    AppendLine(out, common::Text255(kOriginPrefix) + originText + " (" + senderAddressText + ")");
}

void AppendMessageEnd(std::vector<char>& out, bool packet, const common::Text255& originText,
                      const common::Text255& senderAddressText)
{
    AppendBodyEnd(out, originText, senderAddressText);
    // The packet form closes the whole packet, so it fits only after the packet's last message.
    if (packet) out.insert(out.end(), {'\0', '\0', '\0'});
    else out.insert(out.end(), {'\r', '\0'});
}

namespace {

// The value of a control line "NAME rest" ("NAME: rest" for MSGID), or false.
bool KludgeValue(const std::string& line, const char* name, std::string& value)
{
    const std::string n(name);
    // A line shorter than the name compares as unequal, so it needs no length check of its own.
    if (line.compare(0, n.size(), n) != 0) return false;
    size_t at = n.size();
    if (at < line.size() && line[at] == ':') ++at;
    // The blank is required so that a longer name such as "INTLX" is not taken for INTL.
    if (at >= line.size() || line[at] != ' ') return false;
    while (at < line.size() && line[at] == ' ') ++at;
    // Only leading blanks are dropped. A name followed by nothing but blanks succeeds with an
    // empty value.
    value = line.substr(at);
    return true;
}

}  // namespace

std::string ProblemWords(uint32_t problems)
{
    // The first match wins, so the order of the tests is the order of precedence: with
    // kProblemHeaderCut and kProblemTextUnended both set, only the header is named.
    if (problems & kProblemEmpty) return "the file is empty";
    if (problems & kProblemNotPacket) return "it is not a Type 2 packet";
    if (problems & kProblemHeaderCut) return "it ends inside the message header (cut short)";
    if (problems & kProblemFieldUnended) return "a name, the subject or the date of its header has no NUL";
    if (problems & kProblemTextUnended) return "its text has no NUL at the end (cut short, or still being written)";
    return "";
}

Kludges ReadKludges(const std::string& text)
{
    Kludges k;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\r', start);
        // A last line without its CR still counts; start then becomes size + 1 and the loop ends.
        if (end == std::string::npos) end = text.size();
        size_t at = start;
        if (at < end && text[at] == '\n') ++at;  // a soft LF after the CR before
        if (at < end && text[at] == '\x01') {
            const std::string line = text.substr(at + 1, end - at - 1);
            std::string value;
            // The first usable line of a kind wins. An INTL line that does not parse leaves
            // hasIntl false, so a later one still gets its chance.
            if (!k.hasIntl && KludgeValue(line, "INTL", value)) {
                // Parsed into locals so that a failure in the second address leaves nothing of the
                // first in k.
                Address to, from;
                size_t blank = value.find(' ');
                if (blank != std::string::npos && ParseAddressStrict(value, to)) {
                    size_t second = value.find_first_not_of(' ', blank);
                    if (second != std::string::npos && ParseAddressStrict(value.substr(second), from)) {
                        k.hasIntl = true;
                        k.intlTo = to;
                        k.intlFrom = from;
                    }
                }
            } else if (!k.hasFmpt && KludgeValue(line, "FMPT", value)) {
                // The point counts only together with its flag: on failure hasFmpt stays false and
                // the next FMPT line is tried.
                k.hasFmpt = ParsePointStrict(value, k.fmpt);
            } else if (!k.hasTopt && KludgeValue(line, "TOPT", value)) {
                k.hasTopt = ParsePointStrict(value, k.topt);
            } else if (k.msgid.empty() && KludgeValue(line, "MSGID", value)) {
                k.msgid = value;
            }
        }
        start = end + 1;
    }
    return k;
}

bool ReadMsgidSerial(const std::string& text, uint32_t& serial)
{
    if (text.size() != 8) return false;
    uint32_t v = 0;
    for (char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return false;
        // Each digit moves the earlier ones up by four bits, so "0000001f" gives 1 * 16 + 15 = 31.
        // Eight digits fill the 32 bits exactly and none is shifted out.
        v = v << 4 | static_cast<uint32_t>(d);
    }
    serial = v;
    return true;
}

bool SplitMsgid(const std::string& value, std::string& address, uint32_t& serial)
{
    // Splitting at the last blank lets the address text contain blanks itself: "a b 0000001f"
    // gives "a b" and 31.
    const size_t blank = value.rfind(' ');
    // The serial is read last, so it is written only once the address part has been accepted.
    if (blank == std::string::npos || blank == 0 || !ReadMsgidSerial(value.substr(blank + 1), serial)) return false;
    address = value.substr(0, blank);
    return true;
}

std::string MsgidSerialText(uint32_t serial)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08x", serial);
    return text;
}

std::string MsgidText(const std::string& address, uint32_t serial) { return address + " " + MsgidSerialText(serial); }

namespace {

Address Resolve(Address header, bool hasIntl, const Address& intl, bool hasPoint, uint16_t point,
                  uint16_t defaultZone)
{
    // INTL replaces zone, net and node together, and its point is not used. The default zone comes
    // after it, so it also fills a zone that INTL gave as 0. Header 0:240/1 without INTL, with
    // default zone 2 and point 5, becomes 2:240/1.5.
    if (hasIntl) {
        header.zone = intl.zone;
        header.net = intl.net;
        header.node = intl.node;
    }
    if (header.zone == 0) header.zone = defaultZone;
    if (hasPoint) header.point = point;
    return header;
}

}  // namespace

Address FromAddress(const NetMessage& m, const Kludges& k, uint16_t defaultZone)
{
    return Resolve(m.headerFrom, k.hasIntl, k.intlFrom, k.hasFmpt, k.fmpt, defaultZone);
}

Address ToAddress(const NetMessage& m, const Kludges& k, uint16_t defaultZone)
{
    return Resolve(m.headerTo, k.hasIntl, k.intlTo, k.hasTopt, k.topt, defaultZone);
}

}  // namespace netmail
