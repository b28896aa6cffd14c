// The sections decode to the original file with the usual decoders: joined in
// order with uudecode, and one message per file in shuffled order with
// uudeview, which puts the parts together by their subjects.
#include <algorithm>
#include <random>

#include "tests/plugin/stream_fixture.h"

namespace streamtest {
namespace {

struct InteropCase {
    // Also becomes the suffix of the test's name, so it must be unique and hold letters, digits
    // and underscores only.
    const char* what;
    size_t bytes;
    int32_t lines;
};

// GoogleTest prints parameters through this operator; without it a failure would show the struct
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const InteropCase& c) { return out << c.what; }

// Encodes the case's bytes once in SetUp; each test then rebuilds the file from the recorded
// handovers with an outside decoder and compares it with the original.
class PluginStreamInterop : public StreamTest, public testing::WithParamInterface<InteropCase> {
protected:
    void SetUp() override
    {
        StreamTest::SetUp();
        write("plug/header.tpl", "Here is the file you asked for, @@@FNAME.\r\nIt follows below.\r\n");
        original = RandomBytes(GetParam().bytes, static_cast<uint32_t>(GetParam().bytes) + 1);
        ASSERT_TRUE(stream(original, GetParam().lines, "data.bin"));
        uint64_t perSection = 45u * static_cast<uint64_t>(GetParam().lines);
        // Rounds up: 917 bytes at 4 lines give (917 + 179) / 180 = 6 sections, the last holding 17
        // bytes.
        count = original.empty() ? 0 : (original.size() + perSection - 1) / perSection;
        ASSERT_EQ(Handovers().size(), count);
    }

    bool Installed(const char* tool)
    {
        return testsupport::RunCommand(std::string("command -v ") + tool + " >/dev/null") == 0;
    }

    std::string original;
    uint64_t count = 0;
};

// Cuts the opening out of each section and joins the rest, so that the data lines of neighbouring
// sections follow each other without a break.
TEST_P(PluginStreamInterop, SectionsJoinedInOrderDecodeWithUudecode)
{
    if (!Installed("uudecode")) GTEST_SKIP() << "uudecode is not installed";
    std::string joined;
    if (count == 0) {
        joined = temp();  // nothing handed over: the opening and the trailer only
    } else {
        for (uint64_t k = 1; k <= count; ++k) {
            const std::string& text = Handovers()[k - 1].text;
            std::string opening = Opening(k, count, "data.bin");
            // The opening is searched for, not assumed at the start, because other text may stand
            // before it; that text is kept.
            size_t at = text.find(opening);
            ASSERT_NE(at, std::string::npos) << "section " << k;
            joined += text.substr(0, at) + text.substr(at + opening.size());
        }
    }
    write("joined.uu", joined);
    std::string out;
    ASSERT_EQ(testsupport::RunCommand("cd '" + dir + "' && uudecode -o decoded joined.uu", &out), 0) << out;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(read("decoded") == original) << "decoded file differs";
}

TEST_P(PluginStreamInterop, MessagesInShuffledOrderDecodeWithUudeview)
{
    if (!Installed("uudeview")) GTEST_SKIP() << "uudeview is not installed";
    if (count == 0) {
        EXPECT_TRUE(Handovers().empty());
        return;
    }
    std::vector<size_t> order(count);
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The fixed seed makes the order repeatable from run to run.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    testsupport::MakeDirs(at("parts"));
    testsupport::MakeDirs(at("decoded"));
    std::string files;
    for (size_t i = 0; i < order.size(); ++i) {
        const Handover& h = Handovers()[order[i]];
        // Numbered by shuffled position, not by section, so the file names give the decoder no
        // hint of the right order.
        std::string name = "parts/msg" + std::to_string(i) + ".txt";
        write(name, "Subject: " + h.subject + "\r\n\r\n" + h.text);
        // Each name brings its own leading space, which is why the command below ends directly in
        // the output path.
        files += " " + name;
    }
    std::string out;
    int rc = testsupport::RunCommand("cd '" + dir + "' && uudeview -i -q -o -p decoded/" + files, &out);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(exists("decoded/data.bin")) << out;
    EXPECT_TRUE(read("decoded/data.bin") == original) << "decoded file differs\n" << out;
}

constexpr int32_t kShort = 4;  // 180 source bytes to a section

// The sizes sit on and beside the boundaries: 44, 45 and 46 bytes around a full data line, 179 and
// 180 around a full section. The largest case makes 167 sections of up to 18000 bytes, the last
// one with 12005.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PluginStreamInterop,
    testing::Values(InteropCase{"empty", 0, kShort}, InteropCase{"one_byte", 1, kShort},
                    InteropCase{"two_bytes", 2, kShort}, InteropCase{"bytes_44", 44, kShort},
                    InteropCase{"bytes_45", 45, kShort}, InteropCase{"bytes_46", 46, kShort},
                    InteropCase{"section_less_one", 45 * kShort - 1, kShort},
                    InteropCase{"one_section", 45 * kShort, kShort},
                    InteropCase{"three_sections_exactly", 3 * 45 * kShort, kShort},
                    InteropCase{"several_sections", 5 * 45 * kShort + 17, kShort},
                    InteropCase{"three_megabytes", 3 * 1000 * 1000 + 5, 400}),
    [](const testing::TestParamInfo<InteropCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace streamtest
