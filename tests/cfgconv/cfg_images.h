// Test images of robot.cfg: 3.3X images with known content, the stored form of
// an image, and the 3.4X image expected from a 3.3X one, built independently
// of the converter's field table.
#pragma once

#include <cstdint>
#include <string>

namespace cfgtest {

// The counted texts of a 3.3X record: offset and maximum length.
struct TextField {
    int offset33;
    int max;
};
extern const TextField kTexts[];
extern const int kTextCount;

// A 3.3X image of pseudo-random bytes (none of them 0), whose counted texts
// have random lengths within their fields and random characters behind them.
std::string Make33Image(unsigned seed);

// The image with the host's scrambling applied (from offset 1 on), and back.
std::string Scrambled(std::string image);

// The 3.4X image a 3.3X image converts to: each record with a 0 inserted at
// 1178, the words 340 and 7025 at 0 and 2, counted texts cut to their maximum
// with zeros behind, and byte 1404 of record 1 set to 1.
std::string Expected34(const std::string& image33);

uint16_t WordAt(const std::string& bytes, size_t offset);

}  // namespace cfgtest
