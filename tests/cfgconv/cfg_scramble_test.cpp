/*
 * Pins down the stored form of the 7025-byte image: scrambling a byte twice at the same offset
 * gives it back, so one routine both encodes and decodes, and the result depends on the offset.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "cfgconv/cfg_scramble.h"

namespace {

TEST(CfgconvScramble, IsItsOwnInverseForEveryByteAndOffset)
{
    for (uint32_t offset = 0; offset < 7025; offset++) {
        for (int b = 0; b < 256; b++) {
            uint8_t byte = static_cast<uint8_t>(b);
            ASSERT_EQ(cfgconv::CfgScramble(cfgconv::CfgScramble(byte, offset), offset), byte)
                << "offset " << offset << " byte " << b;
        }
    }
}

TEST(CfgconvScramble, ImageKeepsFirstByteAndKeysEveryLaterOneByItsOffset)
{
    // With one value throughout, differences in the result can come only from the offset.
    std::vector<uint8_t> image(7025, 0x54);
    cfgconv::ScrambleImage(image.data(), image.size());
    EXPECT_EQ(image[0], 0x54);
    std::set<uint8_t> seen;
    for (size_t i = 1; i < image.size(); i++) {
        ASSERT_NE(image[i], 0x54) << "offset " << i << " stored as it is";
        seen.insert(image[i]);
    }
    // The same byte comes out differently at different offsets.
    EXPECT_GT(seen.size(), 100u);

    cfgconv::ScrambleImage(image.data(), image.size());
    EXPECT_EQ(image, std::vector<uint8_t>(7025, 0x54));
}

}  // namespace
