// The lenient reading of an address, the plug-in's (the strict one of the
// readers is tested with them, in netmail_reader_test.cpp).
#include <gtest/gtest.h>

#include "netmail/address.h"

using namespace netmail;

namespace {

// One row: a text, whether the reading accepts it, and the four numbers it must give. The numbers
// of a refused row are never compared, so their zeros mean nothing.
struct AddressCase {
    const char* text;
    bool ok;
    uint16_t zone, net, node, point;
};

TEST(Address, LenientReadingTakesEveryFormOfTheText)
{
    // Misplaced separators are accepted and cost only the part they spoil: "502/123" has no colon,
    // so no part gets a number, while "123" alone is a zone. A sign, a letter or a blank refuses
    // the whole text. Some large values would pass if cut to a narrower type: 65537 becomes 1 in
    // 16 bits, 4294967297 becomes 1 in 32.
    const AddressCase cases[] = {
        {"2:502/123.4", true, 2, 502, 123, 4},
        {"2:502/123", true, 2, 502, 123, 0},
        {"2:502", true, 2, 502, 0, 0},
        {"502/123", true, 0, 0, 0, 0},
        {"123", true, 123, 0, 0, 0},
        {"2:502/12.3.4", true, 2, 502, 12, 0},
        {"2:50.1/3", true, 2, 0, 3, 0},
        {"", true, 0, 0, 0, 0},
        {"2:502/123.0", true, 2, 502, 123, 0},
        {"2:502/123.", true, 2, 502, 123, 0},
        {"65535:65535/65535.65535", true, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
        {"2:00065535/1", true, 2, 0xFFFF, 1, 0},
        // A part above 65535 would name another node when cut to 16 bits.
        {"2:70000/1", false, 0, 0, 0, 0},
        {"65536:1/1", false, 0, 0, 0, 0},
        {"2:1/65536", false, 0, 0, 0, 0},
        {"2:1/1.65536", false, 0, 0, 0, 0},
        {"2:65537/0001", false, 0, 0, 0, 0},
        {"2:99999999999999999999/1", false, 0, 0, 0, 0},
        {"2:4294967297/1", false, 0, 0, 0, 0},
        {"2:1/1.2.70000", true, 2, 1, 1, 0},  // the point "2.70000" is no number: 0
        {"2:502/123@fidonet", false, 0, 0, 0, 0},
        {"2:502/123 ", false, 0, 0, 0, 0},
        {"2:502/-1", false, 0, 0, 0, 0},
        {"+2:502/1", false, 0, 0, 0, 0},
        {"f2:502/1", false, 0, 0, 0, 0},
    };
    for (const AddressCase& c : cases) {
        // Starting from nines tells an untouched part from one set to 0; a refused text must leave
        // the sum at 4 x 9 = 36.
        Address a{9, 9, 9, 9};
        EXPECT_EQ(ParseAddressLenient(common::Text255(c.text), a), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(a.zone + a.net + a.node + a.point, 36) << c.text << ": numbers changed";
            continue;
        }
        EXPECT_EQ(a.zone, c.zone) << c.text;
        EXPECT_EQ(a.net, c.net) << c.text;
        EXPECT_EQ(a.node, c.node) << c.text;
        EXPECT_EQ(a.point, c.point) << c.text;
    }
}

}  // namespace
