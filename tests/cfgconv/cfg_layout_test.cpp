/*
 * Checks the conversion from two sides: the field table must tile both record layouts, and
 * converted images must equal those that Expected34 builds without that table. The parameterized
 * test then forces one length byte into every counted text, to try the cut to the maximum and the
 * zero fill.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cfgconv/cfg_layout.h"
#include "tests/cfgconv/cfg_images.h"

namespace {

using cfgconv::FieldKind;
using cfgtest::WordAt;

std::string Convert(const std::string& image33)
{
    // Filled with 0x55, so that a byte the converter fails to write stands out in the comparison.
    // ConvertImage is given no sizes, so image33 must hold a whole image.
    std::string out(cfgconv::kImage34Size, '\x55');
    cfgconv::ConvertImage(reinterpret_cast<const uint8_t*>(image33.data()),
                          reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

TEST(CfgconvLayout, FieldTableCoversBothRecordsWithoutGapOrOverlap)
{
    // next33 and next34 are where the next field has to start in each record; a gap or an overlap
    // shows as an offset that differs.
    int next33 = 0;
    int next34 = 0;
    int newFields = 0;
    for (int f = 0; f < cfgconv::kCfgFieldCount; f++) {
        const cfgconv::CfgField& field = cfgconv::kCfgFields[f];
        EXPECT_EQ(field.offset34, next34) << "field " << f;
        next34 += field.size;
        // A negative offset33 marks a field without a source in the old record, so only next34
        // moves on.
        if (field.offset33 < 0) {
            newFields++;
            EXPECT_EQ(field.offset34, 1178);
            EXPECT_EQ(field.kind, FieldKind::Fixed);
            continue;
        }
        EXPECT_EQ(field.offset33, next33) << "field " << f;
        next33 += field.size;
    }
    EXPECT_EQ(next33, 1404);
    EXPECT_EQ(next34, 1405);
    EXPECT_EQ(newFields, 1);
}

TEST(CfgconvLayout, ConvertsKnownImagesAsRebuiltIndependently)
{
    for (unsigned seed : {1u, 2u, 3u, 77u}) {
        std::string image33 = cfgtest::Make33Image(seed);
        std::string image34 = Convert(image33);
        ASSERT_EQ(image34, cfgtest::Expected34(image33)) << "seed " << seed;
        for (int k = 0; k < 5; k++) {
            size_t rec = k * 1405;
            EXPECT_EQ(WordAt(image34, rec + 0), 340);
            EXPECT_EQ(WordAt(image34, rec + 2), 7025);
            EXPECT_EQ(image34[rec + 1178], 0);
            // The last byte is copied in records 2 to 5 and set to 1 in record 1.
            EXPECT_EQ(image34[rec + 1404], k == 0 ? 1 : image33[k * 1404 + 1403]);
        }
        // 340 is 0x0154, stored low byte first.
        EXPECT_EQ(static_cast<uint8_t>(image34[0]), 0x54);
    }
}

// Every counted text of every record with the one length byte and 0xEE in
// all the room behind it.
class CfgconvCountedText : public ::testing::TestWithParam<int> {};

TEST_P(CfgconvCountedText, CopiesByLengthCutsToMaximumAndZeroesTheRest)
{
    const int length = GetParam();
    std::string image33 = cfgtest::Make33Image(5);
    for (int k = 0; k < 5; k++) {
        for (int t = 0; t < cfgtest::kTextCount; t++) {
            const cfgtest::TextField& text = cfgtest::kTexts[t];
            size_t at = k * 1404 + text.offset33;
            image33[at] = static_cast<char>(length);
            // 0xEE is not zero, so characters left behind the counted length would be noticed.
            for (int i = 1; i <= text.max; i++) image33[at + i] = '\xEE';
        }
    }
    std::string image34 = Convert(image33);
    for (int k = 0; k < 5; k++) {
        for (int t = 0; t < cfgtest::kTextCount; t++) {
            const cfgtest::TextField& text = cfgtest::kTexts[t];
            // In a field of 8, length 9 gives the length byte 8 and eight 0xEE; length 3 gives 3,
            // three 0xEE and five zeros.
            int want = length < text.max ? length : text.max;
            size_t at = k * 1405 + text.offset33 + (text.offset33 < 1178 ? 0 : 1);
            std::string expect = std::string(1, static_cast<char>(want)) +
                                 std::string(want, '\xEE') + std::string(text.max - want, '\0');
            EXPECT_EQ(image34.substr(at, text.max + 1), expect)
                << "record " << k + 1 << " text at " << text.offset33;
        }
    }
}

// 8, 50, 80 and 128 are the maxima; each is tried at, above and below.
INSTANTIATE_TEST_SUITE_P(Lengths, CfgconvCountedText,
                         ::testing::Values(0, 3, 7, 8, 9, 49, 50, 51, 79, 80, 81, 127, 128, 129, 255));

}  // namespace
