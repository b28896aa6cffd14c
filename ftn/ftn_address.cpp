#include "ftn/ftn_address.h"

namespace ftn {

namespace {

bool IsAddressChar(char c) { return c >= '.' && c <= ':'; }

// A part of digits only below 2^31 gives its low 16 bits; anything else 0.
uint16_t PartValue(const Text255& part)
{
    if (part.empty()) return 0;
    // Below 2^31 before each step, so the 64-bit value never overflows.
    uint64_t value = 0;
    for (int i = 0; i < part.size(); ++i) {
        char c = part[i];
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value >= 0x80000000u) return 0;
    }
    return static_cast<uint16_t>(value & 0xFFFF);
}

// The characters from position `from` up to `to` - 1, positions counted from 1.
Text255 Between(const Text255& text, int from, int to)
{
    return text.sub(from - 1, to - from);
}

}  // namespace

bool ParseFtnAddress(const Text255& text, FtnAddress& address)
{
    for (int i = 0; i < text.size(); ++i) {
        if (!IsAddressChar(text[i])) return false;
    }
    // The blank behind the text is the only blank in it and stops every scan.
    // A text of 255 characters loses that blank; the scans then stop at the
    // length as well.
    Text255 t = text + ' ';
    int length = t.size();
    auto at = [&t](int position) { return t[position - 1]; };

    int zoneEnd = 1;
    while (zoneEnd < length && at(zoneEnd) != ':') ++zoneEnd;
    int netEnd = zoneEnd + 1;
    while (netEnd < length && at(netEnd) != '/') ++netEnd;
    int nodeEnd = netEnd + 1;
    while (nodeEnd < length && at(nodeEnd) != '.' && at(nodeEnd) != ' ') ++nodeEnd;

    FtnAddress parsed;
    parsed.zone = PartValue(Between(t, 1, zoneEnd));
    parsed.net = PartValue(Between(t, zoneEnd + 1, netEnd));
    parsed.node = PartValue(Between(t, netEnd + 1, nodeEnd));
    if (nodeEnd + 1 < length) parsed.point = PartValue(Between(t, nodeEnd + 1, length));
    address = parsed;
    return true;
}

}  // namespace ftn
