#include "netmail/address.h"

#include "netmail/message_text.h"

namespace netmail {

namespace {

// The lenient reading.

bool IsAddressChar(char c) { return c >= '.' && c <= ':'; }

// A part of digits only gives its value; a part that is empty or holds ".",
// "/" or ":" gives 0. False for a part of digits only above 65535: cut to 16
// bits it would name another zone, net or node ("2:70000/1" is no 2:4464/1).
bool PartValue(const common::Text255& part, uint16_t& value)
{
    value = 0;
    uint32_t number = 0;
    for (int i = 0; i < part.size(); ++i) {
        char c = part[i];
        if (c < '0' || c > '9') return true;
        number = number * 10 + static_cast<uint32_t>(c - '0');
        if (number > 0xFFFF) {
            // The rest must still be digits for the part to be a number at all.
            for (int j = i + 1; j < part.size(); ++j) {
                if (part[j] < '0' || part[j] > '9') return true;
            }
            return false;
        }
    }
    value = static_cast<uint16_t>(number);
    return true;
}

// The characters from position `from` up to `to` - 1, positions counted from 1.
common::Text255 Between(const common::Text255& text, int from, int to)
{
    return text.sub(from - 1, to - from);
}

}  // namespace

bool ParseAddressLenient(const common::Text255& text, Address& address)
{
    for (int i = 0; i < text.size(); ++i) {
        if (!IsAddressChar(text[i])) return false;
    }
    // The blank behind the text is the only blank in it and stops every scan.
    // A text of 255 characters loses that blank; the scans then stop at the
    // length as well.
    common::Text255 t = text + ' ';
    int length = t.size();
    auto at = [&t](int position) { return t[position - 1]; };

    int zoneEnd = 1;
    while (zoneEnd < length && at(zoneEnd) != ':') ++zoneEnd;
    int netEnd = zoneEnd + 1;
    while (netEnd < length && at(netEnd) != '/') ++netEnd;
    int nodeEnd = netEnd + 1;
    while (nodeEnd < length && at(nodeEnd) != '.' && at(nodeEnd) != ' ') ++nodeEnd;

    Address parsed;
    bool inRange = PartValue(Between(t, 1, zoneEnd), parsed.zone) &&
                   PartValue(Between(t, zoneEnd + 1, netEnd), parsed.net) &&
                   PartValue(Between(t, netEnd + 1, nodeEnd), parsed.node);
    if (inRange && nodeEnd + 1 < length) inRange = PartValue(Between(t, nodeEnd + 1, length), parsed.point);
    if (!inRange) return false;
    address = parsed;
    return true;
}


namespace {

// The strict reading.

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

}  // namespace

bool operator==(const Address& a, const Address& b)
{
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

bool ParseAddressStrict(const std::string& text, Address& address)
{
    Address a;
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

bool ParsePointStrict(const std::string& text, uint16_t& point)
{
    size_t at = 0;
    uint16_t p = 0;
    if (!ReadPart(text, at, p) || !Ends(text, at)) return false;
    point = p;
    return true;
}

std::string AddressText(const Address& a)
{
    std::string s = ZoneNetNodeText(a).str();
    if (a.point != 0) s += "." + std::to_string(a.point);
    return s;
}

common::Text255 ZoneNetNodeText(const Address& a)
{
    return NumText(a.zone) + ":" + NumText(a.net) + "/" + NumText(a.node);
}

}  // namespace netmail
