/*
 * Builds the data the converter tests compare with: seeded 3.3X images of five 1404-byte records,
 * and the five 1405-byte records they should become. Both builders walk kTexts, whose offsets are
 * those of the old record, so Expected34 moves the ones behind the inserted byte up by one.
 */
#include "tests/cfgconv/cfg_images.h"

#include <random>

#include "cfgconv/cfg_scramble.h"

namespace cfgtest {

const TextField kTexts[] = {
    {4, 128},   {133, 128}, {262, 128}, {391, 8},    {401, 128}, {530, 128}, {659, 128},
    {788, 128}, {917, 128}, {1046, 128}, {1190, 80}, {1271, 80}, {1352, 50},
};
const int kTextCount = sizeof kTexts / sizeof kTexts[0];

std::string Make33Image(unsigned seed)
{
    std::mt19937 gen(seed);
    std::string image(7020, '\0');
    // The filler runs from 1 to 255, so a 0 that the converter has to write differs from what
    // stood there.
    for (char& c : image) c = static_cast<char>(1 + gen() % 255);
    for (int k = 0; k < 5; k++) {
        for (const TextField& t : kTexts) {
            image[k * 1404 + t.offset33] = static_cast<char>(gen() % (t.max + 1));
        }
    }
    return image;
}

std::string Scrambled(std::string image)
{
    cfgconv::ScrambleImage(reinterpret_cast<uint8_t*>(image.data()), image.size());
    return image;
}

std::string Expected34(const std::string& image33)
{
    std::string out;
    for (int k = 0; k < 5; k++) {
        std::string rec = image33.substr(k * 1404, 1404);
        // Inserted first, since the steps below use offsets of the 1405-byte record: the text at
        // 1190 is then found at 1191.
        rec.insert(rec.begin() + 1178, '\0');
        rec[0] = static_cast<char>(340 & 0xFF);
        rec[1] = static_cast<char>(340 >> 8);
        rec[2] = static_cast<char>(7025 & 0xFF);
        rec[3] = static_cast<char>(7025 >> 8);
        for (const TextField& t : kTexts) {
            int at = t.offset33 < 1178 ? t.offset33 : t.offset33 + 1;
            int len = static_cast<uint8_t>(rec[at]);
            if (len > t.max) len = t.max;
            rec[at] = static_cast<char>(len);
            for (int i = len + 1; i <= t.max; i++) rec[at + i] = '\0';
        }
        if (k == 0) rec[1404] = 1;
        out += rec;
    }
    return out;
}

uint16_t WordAt(const std::string& bytes, size_t offset)
{
    // Without the unsigned casts a byte from 0x80 up could be sign-extended and spoil the other
    // half.
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                                 (static_cast<uint8_t>(bytes[offset + 1]) << 8));
}

}  // namespace cfgtest
