// ParseAddressLenient, the plug-in's reading of an address, over arbitrary
// text (the first 255 bytes of the input).
//
// Checked: a text holding any character outside "0123456789./:" is rejected
// and the address is left as it was; a text of address characters only is
// always accepted, with the four numbers of a reference reading of the
// zone:net/node.point rules. And, built from the input's first eight bytes,
// four numbers written as zone:net/node.point (with leading zeros, and
// without the point when it is 0) read back as the same four numbers.
#include <cstdint>
#include <string>

#include "netmail/address.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Four {
    uint32_t zone, net, node, point;
};

std::string FourText(const Four& f)
{
    return std::to_string(f.zone) + ":" + std::to_string(f.net) + "/" + std::to_string(f.node) + "." +
           std::to_string(f.point);
}

// Set when a part of digits only is above 65535: the address is then refused.
bool g_partOutOfRange = false;

// A part of digits only gives its value (above 65535 refuses the address);
// anything else 0.
uint32_t PartValue(const std::string& part)
{
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return 0;
    size_t first = part.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    const std::string digits = part.substr(first);
    if (digits.size() > 5 || std::stoul(digits) > 65535) {
        g_partOutOfRange = true;
        return 0;
    }
    return static_cast<uint32_t>(std::stoul(digits));
}

// The characters from index `from` (0-based) up to `to` - 1; empty when the
// range is empty or lies behind the text.
std::string Between(const std::string& t, size_t from, size_t to)
{
    if (from >= to || from >= t.size()) return std::string();
    return t.substr(from, to - from);
}

// The scan of the rules: from index `from`, while the index is below the
// last one (the appended blank's place), up to a character of `stops`.
size_t ScanTo(const std::string& t, size_t from, const char* stops)
{
    const size_t last = t.size() - 1;
    if (from >= last) return from;
    size_t hit = t.find_first_of(stops, from);
    return hit == std::string::npos || hit > last ? last : hit;
}

Four ReferenceParse(const std::string& text)
{
    // One blank is appended; a text of 255 characters has no room for it and
    // the scans stop at its length then.
    const std::string t = fuzz::Cut255(text + " ");
    const size_t last = t.size() - 1;
    const size_t zoneStop = ScanTo(t, 0, ":");
    const size_t netStop = ScanTo(t, zoneStop + 1, "/");
    const size_t nodeStop = ScanTo(t, netStop + 1, ". ");
    Four f;
    f.zone = PartValue(Between(t, 0, zoneStop));
    f.net = PartValue(Between(t, zoneStop + 1, netStop));
    f.node = PartValue(Between(t, netStop + 1, nodeStop));
    f.point = nodeStop + 1 < last ? PartValue(Between(t, nodeStop + 1, last)) : 0;
    return f;
}

bool Same(const netmail::Address& a, const Four& f)
{
    return a.zone == f.zone && a.net == f.net && a.node == f.node && a.point == f.point;
}

std::string AllFourText(const netmail::Address& a)
{
    return FourText(Four{a.zone, a.net, a.node, a.point});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = fuzz::Cut255(std::string(reinterpret_cast<const char*>(data), size));
    const bool addressCharsOnly = text.find_first_not_of("0123456789./:") == std::string::npos;

    netmail::Address address;
    address.zone = 11111;
    address.net = 22222;
    address.node = 33333;
    address.point = 44444;
    const bool ok = netmail::ParseAddressLenient(common::Text255(text), address);
    g_partOutOfRange = false;
    const Four want = addressCharsOnly ? ReferenceParse(text) : Four{};
    const bool valid = addressCharsOnly && !g_partOutOfRange;
    FUZZ_CHECK(ok == valid, fuzz::Escaped(text) + (ok ? " accepted" : " rejected"));
    if (!ok) {
        FUZZ_CHECK(Same(address, Four{11111, 22222, 33333, 44444}),
                   "a rejected text changed the address: " + fuzz::Escaped(text));
    } else if (valid) {
        FUZZ_CHECK(Same(address, want),
                   fuzz::Escaped(text) + " gives " + AllFourText(address) + ", expected " + FourText(want));
    }

    if (size >= 8) {
        Four f;
        f.zone = data[0] | (data[1] << 8);
        f.net = data[2] | (data[3] << 8);
        f.node = data[4] | (data[5] << 8);
        f.point = data[6] | (data[7] << 8);
        const std::string zeros(size > 8 ? data[8] % 4 : 0, '0');
        std::string written = zeros + std::to_string(f.zone) + ":" + zeros + std::to_string(f.net) + "/" + zeros +
                              std::to_string(f.node);
        if (f.point != 0) written += "." + zeros + std::to_string(f.point);
        netmail::Address back;
        FUZZ_CHECK(netmail::ParseAddressLenient(common::Text255(written), back), written + " rejected");
        FUZZ_CHECK(Same(back, f), written + " gives " + AllFourText(back));
    }
    return 0;
}
