// The output stage with worker threads gives what it gives without them:
// the same files under the same names, byte for byte, and the temporary file
// holding the last section. The workers run on the real platform (the fake
// one counts operations and is not made for threads), with a clock that
// stands still so that dates and serials agree between the runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include "ftn/ftn_module.h"
#include "ftn/output_stage.h"
#include "platform/posix_platform.h"
#include "tests/ftn/ftn_fixture.h"
#include "tests/support/test_support.h"

using namespace std::string_literals;

namespace {

// The real platform with a clock that stands still; safe for threads.
class StillClock : public dos::PosixPlatform {
public:
    dos::DateTime now() override { return ftntest::KnownMoment(); }
};

struct SectionPlan {
    std::string opening;  // text lines, CR LF
    std::string source;   // bytes to encode
    bool dropped = false;
};

class OutputStageTest : public testsupport::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        dos::setSys(&still);
    }
    void TearDown() override
    {
        dos::setSys(&fake);
        ScratchTest::TearDown();
    }

    // Sends the sections through the stage into a fresh directory; returns
    // its files by name, and the temporary file.
    std::map<std::string, std::string> send(char kind, int workers, const std::vector<SectionPlan>& plan,
                                            std::string& temp, bool& delivered)
    {
        const std::string out = "out" + std::to_string(++runs_);
        testsupport::MakeDirs(at(out));
        ftn::ResetOutput();
        ftn::ForgetSerials();
        ftn::OutputTarget target;
        target.kind = kind;
        target.senderAddressText = "2:5020/1.3";
        target.fromAddress = "2:5020/1.3";
        target.toAddress = "2:50/7";
        target.toName = "Some User";
        target.fromName = "File Robot";
        target.password = "pw";
        target.outputDir = dosAt(out + "/");
        target.originText = "Test origin";
        const std::string tempHost = at(out + ".tmp");
        int tempHandle = ::open(tempHost.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        EXPECT_GE(tempHandle, 0);
        ftn::StageFiles stageFiles;
        stageFiles.tempHandle = tempHandle;
        stageFiles.tempPath = dosAt(out + ".tmp");
        ftn::StartOutput(target, workers, stageFiles);
        delivered = true;
        for (size_t i = 0; i < plan.size(); ++i) {
            ftn::BeginSection(Text255("FILE [" + std::to_string(i + 1) + "/" + std::to_string(plan.size()) + "]"));
            ftn::SectionText(plan[i].opening.data(), plan[i].opening.size());
            // The source arrives in runs of whole lines, as the stream gives it.
            const std::string& src = plan[i].source;
            for (size_t at = 0; at < src.size(); at += 45 * 1000) {
                size_t count = std::min<size_t>(45 * 1000, src.size() - at);
                ftn::SectionSource(reinterpret_cast<const unsigned char*>(src.data() + at), count);
            }
            if (plan[i].dropped) ftn::DropSection();
            else delivered = ftn::EndSection() && delivered;
        }
        delivered = ftn::FinishOutput() && delivered;
        ::close(tempHandle);
        temp = testsupport::ReadHostFile(tempHost);
        std::map<std::string, std::string> files;
        for (const std::string& name : testsupport::ListDir(at(out))) files[name] = read(out + "/" + name);
        return files;
    }

    StillClock still;
    int runs_ = 0;
};

std::string Bytes(size_t count, unsigned seed)
{
    std::string out(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 16);
    }
    return out;
}

TEST_F(OutputStageTest, WorkersGiveWhatTheRunWithoutThemGives)
{
    std::vector<SectionPlan> plan;
    for (int i = 0; i < 60; ++i) {
        SectionPlan p;
        p.opening = "section " + std::to_string(i + 1) + " of 61 of file F\r\n\r\n";
        if (i == 0) p.opening = "a template line with a NUL\0 in it\r\n"s + p.opening + "begin 644 F\r\n";
        p.source = Bytes(45 * (i % 7 == 0 ? 400 : 13 + i), static_cast<unsigned>(i));
        plan.push_back(p);
    }
    // A long last section (several pieces, more than the stage holds for the
    // temporary file) ending in a short line and the trailer.
    SectionPlan last;
    last.opening = "section 61 of 61 of file F\r\n\r\n";
    last.source = Bytes(45 * 20000 + 7, 99);
    plan.push_back(last);

    for (char kind : {'N', 'P'}) {
        SCOPED_TRACE(kind);
        std::string inlineTemp;
        bool inlineDelivered = false;
        const auto inlineFiles = send(kind, 0, plan, inlineTemp, inlineDelivered);
        ASSERT_TRUE(inlineDelivered);
        ASSERT_EQ(inlineFiles.size(), plan.size());
        for (int workers : {1, 2, 4}) {
            SCOPED_TRACE(workers);
            std::string temp;
            bool delivered = false;
            const auto files = send(kind, workers, plan, temp, delivered);
            EXPECT_TRUE(delivered);
            EXPECT_TRUE(files == inlineFiles);
            EXPECT_EQ(temp, inlineTemp);
        }
        // The temporary file holds the last section's text as the stream
        // writes it: its lines ended by CR LF.
        EXPECT_EQ(inlineTemp.substr(0, last.opening.size()), last.opening);
        EXPECT_EQ(inlineTemp.size(), last.opening.size() + 20000 * 63 + (1 + 10 + 2));
    }
}

// A section that is not handed over leaves no message, only its text in the
// temporary file; the numbers go on as if it had not been.
TEST_F(OutputStageTest, DroppedSectionLeavesNoMessage)
{
    std::vector<SectionPlan> plan(3);
    for (int i = 0; i < 3; ++i) plan[i].source = Bytes(45 * 10, static_cast<unsigned>(i));
    plan[2].dropped = true;
    plan[2].opening = "trailer only\r\n";
    plan[2].source.clear();
    for (int workers : {0, 3}) {
        std::string temp;
        bool delivered = false;
        const auto files = send('N', workers, plan, temp, delivered);
        EXPECT_TRUE(delivered);
        EXPECT_EQ(files.size(), 2u);
        EXPECT_TRUE(files.count("1.msg") && files.count("2.msg"));
        EXPECT_EQ(temp, "trailer only\r\n");
    }
}

}  // namespace
