#include "ftn/ftn_address.h"

namespace ftn {

namespace {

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

bool ParseFtnAddress(const common::Text255& text, FtnAddress& address)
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

    FtnAddress parsed;
    bool inRange = PartValue(Between(t, 1, zoneEnd), parsed.zone) &&
                   PartValue(Between(t, zoneEnd + 1, netEnd), parsed.net) &&
                   PartValue(Between(t, netEnd + 1, nodeEnd), parsed.node);
    if (inRange && nodeEnd + 1 < length) inRange = PartValue(Between(t, nodeEnd + 1, length), parsed.point);
    if (!inRange) return false;
    address = parsed;
    return true;
}

}  // namespace ftn
