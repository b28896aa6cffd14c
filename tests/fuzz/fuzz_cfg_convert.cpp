// The converter's record rebuild and scrambling over arbitrary robot.cfg
// images (the input padded with zeros or cut to 7020 bytes), and the whole
// conversion of a robot.cfg file in a scratch directory.
//
// Checked:
// - ConvertImage gives exactly the image of a reference rebuild from the
//   record table written out here, and in every record the word at +0 is 340,
//   the word at +2 is 7025, byte +1178 is 0, every counted text has a length
//   within its maximum and only zeros behind its text; byte 1404 of record 1
//   is 1;
// - CfgScramble is its own inverse at every offset of both images, and
//   ScrambleImage leaves offset 0 as it is and undoes itself;
// - ConvertConfig turns a stored 7020-byte robot.cfg into the stored form of
//   the reference image, 7025 bytes beginning with 0x54, says nothing and
//   leaves no temporary file; a robot.cfg of any other size (the raw input)
//   is left as it was, with the size message and the bell.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cfgconv/cfg_layout.h"
#include "cfgconv/cfg_scramble.h"
#include "cfgconv/converter.h"
#include "tests/support/fake_platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kOld = 1404, kNew = 1405, kOldImage = 7020, kNewImage = 7025;

enum Kind { kWord340, kWord7025, kNewByte, kCopy, kText };

struct Field {
    int old;  // offset in the 3.3X record, -1 for the new byte
    int now;  // offset in the 3.4X record
    int size;
    Kind kind;
};

// The record table of both layouts.
const Field kFields[] = {
    {0, 0, 2, kWord340},      {2, 2, 2, kWord7025},     {4, 4, 129, kText},       {133, 133, 129, kText},
    {262, 262, 129, kText},   {391, 391, 9, kText},     {400, 400, 1, kCopy},     {401, 401, 129, kText},
    {530, 530, 129, kText},   {659, 659, 129, kText},   {788, 788, 129, kText},   {917, 917, 129, kText},
    {1046, 1046, 129, kText}, {1175, 1175, 1, kCopy},   {1176, 1176, 1, kCopy},   {1177, 1177, 1, kCopy},
    {-1, 1178, 1, kNewByte},  {1178, 1179, 1, kCopy},   {1179, 1180, 1, kCopy},   {1180, 1181, 1, kCopy},
    {1181, 1182, 1, kCopy},   {1182, 1183, 2, kCopy},   {1184, 1185, 2, kCopy},   {1186, 1187, 2, kCopy},
    {1188, 1189, 2, kCopy},   {1190, 1191, 81, kText},  {1271, 1272, 81, kText},  {1352, 1353, 51, kText},
    {1403, 1404, 1, kCopy},
};

std::vector<uint8_t> ReferenceConvert(const uint8_t* old)
{
    std::vector<uint8_t> out(kNewImage, 0);
    for (size_t k = 0; k < 5; ++k) {
        const uint8_t* from = old + k * kOld;
        uint8_t* to = out.data() + k * kNew;
        for (const Field& f : kFields) {
            switch (f.kind) {
            case kWord340: to[f.now] = 340 & 0xFF; to[f.now + 1] = 340 >> 8; break;
            case kWord7025: to[f.now] = 7025 & 0xFF; to[f.now + 1] = 7025 >> 8; break;
            case kNewByte: break;
            case kCopy: std::memcpy(to + f.now, from + f.old, f.size); break;
            case kText: {
                int length = std::min<int>(from[f.old], f.size - 1);
                to[f.now] = static_cast<uint8_t>(length);
                std::memcpy(to + f.now + 1, from + f.old + 1, length);
                break;
            }
            }
        }
    }
    out[1404] = 1;
    return out;
}

uint16_t WordAt(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void CheckRecords(const uint8_t* image)
{
    for (size_t k = 0; k < 5; ++k) {
        const uint8_t* r = image + k * kNew;
        const std::string rec = "record " + std::to_string(k + 1);
        FUZZ_CHECK(WordAt(r) == 340, rec + ": word at +0 is " + std::to_string(WordAt(r)));
        FUZZ_CHECK(WordAt(r + 2) == 7025, rec + ": word at +2 is " + std::to_string(WordAt(r + 2)));
        FUZZ_CHECK(r[1178] == 0, rec + ": byte 1178 is " + std::to_string(r[1178]));
        for (const Field& f : kFields) {
            if (f.kind != kText) continue;
            const int length = r[f.now];
            FUZZ_CHECK(length <= f.size - 1, rec + ": text at +" + std::to_string(f.now) + " has length " +
                                                 std::to_string(length));
            for (int i = 1 + length; i < f.size; ++i) {
                FUZZ_CHECK(r[f.now + i] == 0, rec + ": text at +" + std::to_string(f.now) +
                                                  " has a byte behind its text at +" + std::to_string(f.now + i));
            }
        }
    }
    FUZZ_CHECK(image[1404] == 1, "record 1: byte 1404 is " + std::to_string(image[1404]));
}

std::string Stored(std::vector<uint8_t> image)
{
    cfgconv::ScrambleImage(image.data(), image.size());
    return std::string(image.begin(), image.end());
}

// Runs ConvertConfig on robot.cfg in the scratch directory, which is the
// current directory only for the call (libFuzzer's own paths stay relative to
// the directory it was started in), and returns what it wrote on the console.
std::string RunConvertConfig(const std::string& fileBytes)
{
    static const std::string home = std::filesystem::current_path().string();
    const std::string& scratch = fuzz::ScratchHostDir();
    fuzz::WriteHostFile(scratch + "robot.cfg", fileBytes);
    static dos::FakePlatform fake;
    fake.console.clear();
    dos::setSys(&fake);
    FUZZ_CHECK(chdir(scratch.c_str()) == 0, "cannot enter the scratch directory");
    cfgconv::ConvertConfig();
    FUZZ_CHECK(chdir(home.c_str()) == 0, "cannot go back to " + home);
    dos::setSys(nullptr);
    FUZZ_CHECK(!std::filesystem::exists(scratch + "robot.$$$"), "a temporary file is left behind");
    return fake.console;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> old(kOldImage, 0);
    std::memcpy(old.data(), data, std::min(size, kOldImage));

    std::vector<uint8_t> image(kNewImage, 0xEE);
    cfgconv::ConvertImage(old.data(), image.data());
    CheckRecords(image.data());
    const std::vector<uint8_t> want = ReferenceConvert(old.data());
    for (size_t i = 0; i < kNewImage; ++i) {
        FUZZ_CHECK(image[i] == want[i], "byte " + std::to_string(i % kNew) + " of record " +
                                            std::to_string(i / kNew + 1) + " is " + std::to_string(image[i]) +
                                            ", expected " + std::to_string(want[i]));
    }

    for (uint32_t o = 0; o < kNewImage; ++o) {
        const uint8_t b = old[o % kOldImage];
        FUZZ_CHECK(cfgconv::CfgScramble(cfgconv::CfgScramble(b, o), o) == b,
                   "CfgScramble is not its own inverse at offset " + std::to_string(o));
    }
    for (const std::vector<uint8_t>* source : {&old, &image}) {
        std::vector<uint8_t> twice = *source;
        cfgconv::ScrambleImage(twice.data(), twice.size());
        FUZZ_CHECK(twice[0] == (*source)[0], "ScrambleImage changed offset 0");
        cfgconv::ScrambleImage(twice.data(), twice.size());
        FUZZ_CHECK(twice == *source, "ScrambleImage twice does not give the image back");
    }

    // The whole conversion of the stored form of the image.
    std::string console = RunConvertConfig(Stored(old));
    const std::string stored = fuzz::ReadHostFile(fuzz::ScratchHostDir() + "robot.cfg");
    FUZZ_CHECK(console.empty(), "the conversion wrote " + fuzz::Escaped(console));
    FUZZ_CHECK(stored.size() == kNewImage, "robot.cfg holds " + std::to_string(stored.size()) + " bytes");
    FUZZ_CHECK(static_cast<uint8_t>(stored[0]) == 0x54, "robot.cfg begins with " + std::to_string(stored[0]));
    FUZZ_CHECK(stored == Stored(want), "robot.cfg is not the stored form of the converted image");

    // Any other size is refused and the file stays as it is.
    if (size != kOldImage) {
        const std::string raw(reinterpret_cast<const char*>(data), size);
        console = RunConvertConfig(raw);
        FUZZ_CHECK(fuzz::ReadHostFile(fuzz::ScratchHostDir() + "robot.cfg") == raw, "a robot.cfg of " + std::to_string(size) +
                                                                " bytes was changed");
        FUZZ_CHECK(console == "Invalid size !!!\n\x07", "size message " + fuzz::Escaped(console));
    }
    return 0;
}
