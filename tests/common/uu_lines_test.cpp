// Data lines, both ways of encoding them (vector instructions and the table
// alone), against a plain encoder written from the rules.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/uu_lines.h"

namespace {

char Plain(unsigned value) { return value == 0 ? '`' : static_cast<char>(32 + value); }

// 45 bytes a line, the length character, four characters for every three
// bytes (the bits behind the last byte 0), CR LF.
std::string PlainLines(const std::vector<unsigned char>& in)
{
    std::string out;
    for (size_t at = 0; at < in.size(); at += 45) {
        size_t n = in.size() - at < 45 ? in.size() - at : 45;
        out += Plain(static_cast<unsigned>(n));
        for (size_t g = 0; g < n; g += 3) {
            unsigned b0 = in[at + g];
            unsigned b1 = g + 1 < n ? in[at + g + 1] : 0;
            unsigned b2 = g + 2 < n ? in[at + g + 2] : 0;
            unsigned bits = b0 << 16 | b1 << 8 | b2;
            std::string chars = {Plain(bits >> 18), Plain(bits >> 12 & 63), Plain(bits >> 6 & 63), Plain(bits & 63)};
            out += chars.substr(0, g + 3 <= n ? 4 : (4 * (n - g) + 2) / 3);
        }
        out += "\r\n";
    }
    return out;
}

std::string MessageForm(std::string lines)
{
    std::string out;
    for (char c : lines) {
        if (c != '\n') out += c;
    }
    return out;
}

class UuLines : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { was_ = common::UseVectorEncoding(GetParam()); }
    void TearDown() override { common::UseVectorEncoding(was_); }
    bool was_ = true;
};

TEST_P(UuLines, EveryLengthAndEveryByteAsThePlainEncoder)
{
    std::mt19937 random(7);
    std::vector<std::vector<unsigned char>> inputs;
    for (size_t n = 0; n <= 3 * 45 + 1; ++n) {
        std::vector<unsigned char> in(n);
        for (unsigned char& b : in) b = static_cast<unsigned char>(random());
        inputs.push_back(in);
    }
    std::vector<unsigned char> all(256 * 3);  // every byte in every place of a group
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(i / 3 + i % 3 * 85);
    inputs.push_back(all);
    inputs.push_back(std::vector<unsigned char>(450, 0));     // every value 0: grave accents
    inputs.push_back(std::vector<unsigned char>(450, 0xFF));  // every value 63
    std::vector<unsigned char> big(1 << 20);
    for (unsigned char& b : big) b = static_cast<unsigned char>(random());
    inputs.push_back(big);

    for (const std::vector<unsigned char>& in : inputs) {
        const std::string want = PlainLines(in);
        ASSERT_EQ(common::LinesBytes(in.size()), want.size()) << in.size();
        // A byte behind the room must stay as it is.
        std::string out(want.size() + 1, '#');
        std::string message(want.size() + 1, '#');
        ASSERT_EQ(common::EncodeLines(in.data(), in.size(), out.data()), want.size());
        EXPECT_EQ(out, want + "#") << in.size();
        std::string twice(want.size() + 1, '#');
        size_t inMessage = common::EncodeLinesTwice(in.data(), in.size(), twice.data(), message.data());
        EXPECT_EQ(twice, want + "#") << in.size();
        EXPECT_EQ(message.substr(0, inMessage), MessageForm(want)) << in.size();
        EXPECT_EQ(message.substr(inMessage), std::string(want.size() + 1 - inMessage, '#')) << in.size();
    }
}

INSTANTIATE_TEST_SUITE_P(BothWays, UuLines, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Vector" : "Table"; });

}  // namespace
