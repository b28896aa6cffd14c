#include "netmail/net_message.h"

namespace netmail {

namespace {

// A part of 1 to 5 digits, 0 to 65535, from `at`; false for anything else.
bool ReadPart(const std::string& text, size_t& at, uint16_t& value)
{
    size_t start = at;
    uint32_t v = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6) {
        v = v * 10 + static_cast<uint32_t>(text[at] - '0');
        ++at;
    }
    if (at == start || at - start > 5 || v > 65535) return false;
    value = static_cast<uint16_t>(v);
    return true;
}

bool Ends(const std::string& text, size_t at)
{
    return at == text.size() || text[at] == ' ' || text[at] == '\r' || text[at] == '@';
}

// The value of a control line "NAME rest" ("NAME: rest" for MSGID), or false.
bool KludgeValue(const std::string& line, const char* name, std::string& value)
{
    const std::string n(name);
    if (line.compare(0, n.size(), n) != 0) return false;
    size_t at = n.size();
    if (at < line.size() && line[at] == ':') ++at;
    if (at >= line.size() || line[at] != ' ') return false;
    while (at < line.size() && line[at] == ' ') ++at;
    value = line.substr(at);
    return true;
}

bool ReadPoint(const std::string& value, uint16_t& point)
{
    size_t at = 0;
    uint16_t p = 0;
    if (!ReadPart(value, at, p) || !Ends(value, at)) return false;
    point = p;
    return true;
}

}  // namespace

bool operator==(const Address4D& a, const Address4D& b)
{
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

std::string AddressText(const Address4D& a)
{
    std::string s = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
    if (a.point != 0) s += "." + std::to_string(a.point);
    return s;
}

bool ParseAddress(const std::string& text, Address4D& address)
{
    Address4D a;
    size_t at = 0;
    uint16_t first = 0;
    if (!ReadPart(text, at, first)) return false;
    if (at < text.size() && text[at] == ':') {
        a.zone = first;
        ++at;
        if (!ReadPart(text, at, a.net)) return false;
    } else {
        a.net = first;
    }
    if (at >= text.size() || text[at] != '/') return false;
    ++at;
    if (!ReadPart(text, at, a.node)) return false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!ReadPart(text, at, a.point)) return false;
    }
    if (!Ends(text, at)) return false;
    address = a;
    return true;
}

std::string ProblemWords(uint32_t problems)
{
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
        if (end == std::string::npos) end = text.size();
        size_t at = start;
        if (at < end && text[at] == '\n') ++at;  // a soft LF after the CR before
        if (at < end && text[at] == '\x01') {
            const std::string line = text.substr(at + 1, end - at - 1);
            std::string value;
            if (!k.hasIntl && KludgeValue(line, "INTL", value)) {
                Address4D to, from;
                size_t blank = value.find(' ');
                if (blank != std::string::npos && ParseAddress(value, to)) {
                    size_t second = value.find_first_not_of(' ', blank);
                    if (second != std::string::npos && ParseAddress(value.substr(second), from)) {
                        k.hasIntl = true;
                        k.intlTo = to;
                        k.intlFrom = from;
                    }
                }
            } else if (!k.hasFmpt && KludgeValue(line, "FMPT", value)) {
                k.hasFmpt = ReadPoint(value, k.fmpt);
            } else if (!k.hasTopt && KludgeValue(line, "TOPT", value)) {
                k.hasTopt = ReadPoint(value, k.topt);
            } else if (k.msgid.empty() && KludgeValue(line, "MSGID", value)) {
                k.msgid = value;
            }
        }
        start = end + 1;
    }
    return k;
}

namespace {

Address4D Resolve(Address4D header, bool hasIntl, const Address4D& intl, bool hasPoint, uint16_t point,
                  uint16_t defaultZone)
{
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

Address4D FromAddress(const NetMessage& m, const Kludges& k, uint16_t defaultZone)
{
    return Resolve(m.headerFrom, k.hasIntl, k.intlFrom, k.hasFmpt, k.fmpt, defaultZone);
}

Address4D ToAddress(const NetMessage& m, const Kludges& k, uint16_t defaultZone)
{
    return Resolve(m.headerTo, k.hasIntl, k.intlTo, k.hasTopt, k.topt, defaultZone);
}

}  // namespace netmail
