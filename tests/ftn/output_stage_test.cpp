// The output stage with worker threads gives what it gives without them:
// the same files under the same names, byte for byte, the temporary file
// holding the last section and the run file the same serials, also when
// names are taken and when a section fails part-way. The workers run on the
// real platform, with a clock that stands still so that dates and serials
// agree between the runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include "ftn/output_stage.h"
#include "ftn/serial_store.h"
#include "platform/posix_platform.h"
#include "tests/ftn/ftn_fixture.h"
#include "tests/support/test_support.h"
#include "tests/sweep/run_file_reader.h"

using namespace std::string_literals;

namespace {

// The real platform with a clock that stands still; safe for threads. Reads
// of the source from a place on fail, as a bad sector would; the name given
// by the `failLink`-th link of a file (1 for the first) is refused.
class StillClock : public dos::PosixPlatform {
public:
    dos::DateTime now() override { return ftntest::KnownMoment(); }
    int linkUnnamed(int handle, int dirHandle, const common::Text255& name) override
    {
        // Names are given by the stream's thread alone.
        if (++links == failLink) return dos::kAccessDenied;
        return dos::PosixPlatform::linkUnnamed(handle, dirHandle, name);
    }
    long links = 0;
    long failLink = 0;
    int readAt(int handle, uint64_t position, void* buffer, size_t count, size_t& got) override
    {
        if (handle == badHandle && position + count > badFrom) {
            got = 0;
            return dos::kDiskRead;
        }
        return dos::PosixPlatform::readAt(handle, position, buffer, count, got);
    }
    int badHandle = -1;
    uint64_t badFrom = UINT64_MAX;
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

// What a run leaves: the output directory's files by name, the temporary
// file, the run file's serials, and whether it delivered.
struct RunResult {
    std::map<std::string, std::string> files;
    std::string temp;
    std::string runFile;
    bool delivered = false;
    std::string failure;
    bool operator==(const RunResult& o) const
    {
        return files == o.files && temp == o.temp && runFile == o.runFile && delivered == o.delivered &&
               failure == o.failure;
    }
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

    // The addressing of every run, into the directory `out`.
    ftn::OutputTarget Target(char kind, const std::string& out, const char* password) const
    {
        ftn::OutputTarget target;
        target.kind = kind;
        target.senderAddressText = "2:5020/1.3";
        target.fromAddress = "2:5020/1.3";
        target.toAddress = "2:50/7";
        target.toName = "Some User";
        target.fromName = "File Robot";
        target.password = password;
        target.outputDir = dosAt(out + "/");
        target.originText = "Test origin";
        return target;
    }

    // Sends the sections through the stage into a fresh directory; returns
    // its files by name, and the temporary file.
    std::map<std::string, std::string> send(char kind, int workers, const std::vector<SectionPlan>& plan,
                                            std::string& temp, bool& delivered)
    {
        const std::string out = "out" + std::to_string(++runs_);
        testsupport::MakeDirs(at(out));
        ftn::OutputStage stage(dos::sys(), dos::sys());  // a new run
        const ftn::OutputTarget target = Target(kind, out, "pw");
        const std::string tempHost = at(out + ".tmp");
        int tempHandle = ::open(tempHost.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        EXPECT_GE(tempHandle, 0);
        // The sections' source bytes, one after the other, in a source file
        // the stage reads them from.
        std::string sources;
        for (const SectionPlan& section : plan) sources += section.source;
        const std::string sourceHost = at(out + ".src");
        testsupport::WriteHostFile(sourceHost, sources);
        int sourceHandle = ::open(sourceHost.c_str(), O_RDONLY);
        EXPECT_GE(sourceHandle, 0);
        ftn::StageFiles stageFiles;
        stageFiles.tempHandle = tempHandle;
        stageFiles.tempPath = dosAt(out + ".tmp");
        stageFiles.sourceHandle = sourceHandle;
        stageFiles.sourcePath = dosAt(out + ".src");
        ftn::SectionSink& sink = stage;
        sink.start(target, workers, stageFiles);
        delivered = true;
        uint64_t sourceAt = 0;
        for (size_t i = 0; i < plan.size(); ++i) {
            sink.begin(common::Text255("FILE [" + std::to_string(i + 1) + "/" + std::to_string(plan.size()) + "]"));
            sink.text(plan[i].opening.data(), plan[i].opening.size());
            // The source arrives in runs of whole lines, as the stream gives it.
            const size_t size = plan[i].source.size();
            for (size_t at = 0; at < size; at += 45 * 1000) {
                size_t count = std::min<size_t>(45 * 1000, size - at);
                sink.sourceAt(sourceAt + at, count);
            }
            sourceAt += size;
            if (plan[i].dropped) sink.drop();
            else delivered = sink.end() && delivered;
        }
        delivered = sink.finish() && delivered;
        ::close(tempHandle);
        ::close(sourceHandle);
        temp = testsupport::ReadHostFile(tempHost);
        std::map<std::string, std::string> files;
        for (const std::string& name : testsupport::ListDir(at(out))) files[name] = read(out + "/" + name);
        return files;
    }

    // Sends `sections` sections of `lines` lines each of the source file, as
    // the stream does (its bytes read at their place), into a fresh
    // directory holding the planted files; a run file keeps the serials.
    RunResult sendFile(char kind, int workers, size_t sections, size_t lines,
                       const std::map<std::string, std::string>& planted, uint64_t badFrom = UINT64_MAX)
    {
        const std::string out = "out" + std::to_string(++runs_);
        testsupport::MakeDirs(at(out));
        for (const auto& [name, bytes] : planted) write(out + "/" + name, bytes);
        const std::string sourceHost = at("source.bin");
        if (::access(sourceHost.c_str(), F_OK) != 0) testsupport::WriteHostFile(sourceHost, Bytes(45 * lines * sections, 7));
        ftn::OutputStage stage(dos::sys(), dos::sys());  // a new run
        const std::string runHost = at(out + ".run");
        int runHandle = ::open(runHost.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        stage.serials().use(runHandle);
        const std::string tempHost = at(out + ".tmp");
        int tempHandle = ::open(tempHost.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        int sourceHandle = ::open(sourceHost.c_str(), O_RDONLY);
        still.badHandle = sourceHandle;
        still.badFrom = badFrom;
        const ftn::OutputTarget target = Target(kind, out, "");
        ftn::StageFiles files;
        files.tempHandle = tempHandle;
        files.tempPath = dosAt(out + ".tmp");
        files.sourceHandle = sourceHandle;
        files.sourcePath = dosAt("source.bin");
        ftn::SectionSink& sink = stage;
        sink.start(target, workers, files);
        RunResult result;
        result.delivered = true;
        for (size_t i = 0; i < sections && result.delivered; ++i) {
            const std::string opening = "section " + std::to_string(i + 1) + "\r\n\r\n";
            sink.begin(common::Text255("F [" + std::to_string(i + 1) + "]"));
            sink.text(opening.data(), opening.size());
            sink.sourceAt(45 * lines * i, 45 * lines);
            result.delivered = sink.end();
        }
        result.delivered = sink.finish() && result.delivered;
        result.failure = sink.failure();
        stage.serials().use(-1);
        ::close(runHandle);
        ::close(tempHandle);
        ::close(sourceHandle);
        still.badHandle = -1;
        result.temp = testsupport::ReadHostFile(tempHost);
        result.runFile = testsupport::ReadHostFile(runHost);
        for (const std::string& name : testsupport::ListDir(at(out))) result.files[name] = read(out + "/" + name);
        return result;
    }

    StillClock still;
    int runs_ = 0;
};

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

// Taken names and a failure part-way: with every number of workers the same
// names, numbers, serials, temporary file and run file as without them.
TEST_F(OutputStageTest, TakenNamesAndFailuresWhateverTheWorkers)
{
    const size_t kSections = 40;
    // The names the packets of a run into an empty directory take: three of
    // them are taken next time, the second and third in a row.
    const RunResult first = sendFile('P', 0, kSections, 10, {});
    ASSERT_TRUE(first.delivered);
    ASSERT_EQ(first.files.size(), kSections);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : first.files) names.push_back(name);
    const std::map<std::string, std::string> takenPackets = {
        {names[3], "theirs"}, {names[21], "theirs"}, {names[22], "theirs"}};
    const std::map<std::string, std::string> takenMessages = {{"2.msg", "theirs"}, {"30.MSG", "theirs"}};

    struct Case {
        const char* what;
        char kind;
        const std::map<std::string, std::string>* planted;
        uint64_t badFrom;  // the source cannot be read from here on
    };
    const std::map<std::string, std::string> none;
    const Case cases[] = {
        {"packet names taken", 'P', &takenPackets, UINT64_MAX},
        {"message numbers taken", 'N', &takenMessages, UINT64_MAX},
        {"source unreadable in section 25, packets", 'P', &none, 45 * 10 * 24 + 100},
        {"source unreadable in section 25, messages", 'N', &takenMessages, 45 * 10 * 24 + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult alone = sendFile(c.kind, 0, kSections, 10, *c.planted, c.badFrom);
        if (c.badFrom == UINT64_MAX) {
            EXPECT_TRUE(alone.delivered);
            EXPECT_EQ(alone.files.size(), kSections + c.planted->size());
        } else {
            // The forty sections wait to be named together: none is named
            // after the failure.
            EXPECT_FALSE(alone.delivered);
            EXPECT_EQ(alone.files.size(), c.planted->size());
            EXPECT_NE(alone.failure.find("cannot read"), std::string::npos) << alone.failure;
        }
        for (const auto& [name, bytes] : *c.planted) EXPECT_EQ(alone.files.at(name), bytes);
        for (int workers : {1, 2, 4}) {
            SCOPED_TRACE(workers);
            EXPECT_TRUE(sendFile(c.kind, workers, kSections, 10, *c.planted, c.badFrom) == alone);
        }
    }
}

// A packet whose name is taken takes a serial beyond its batch's; when a
// later name then fails, the run file still holds a serial at or beyond
// every packet named, so that the next run repeats none of them.
TEST_F(OutputStageTest, RunFileCoversEveryNameAfterATakenNameAndAFailure)
{
    const size_t kSections = 40;
    const RunResult first = sendFile('P', 0, kSections, 10, {});
    ASSERT_TRUE(first.delivered);
    ASSERT_EQ(first.files.size(), kSections);
    const std::string fourth = std::next(first.files.begin(), 3)->first;
    for (int workers : {0, 4}) {
        SCOPED_TRACE(workers);
        // Sections 1 to 3 named, section 4 twice (its name taken), section
        // 5, then the name of section 6 refused.
        still.links = 0;
        still.failLink = 7;
        const RunResult r = sendFile('P', workers, kSections, 10, {{fourth, "theirs"}});
        still.failLink = 0;
        EXPECT_FALSE(r.delivered);
        EXPECT_NE(r.failure.find("cannot create"), std::string::npos) << r.failure;
        ASSERT_EQ(r.files.size(), 6u);
        EXPECT_EQ(r.files.at(fourth), "theirs");
        const runfile::StoredSerials stored = runfile::ReadRunFile(r.runFile);
        ASSERT_TRUE(stored.readable);
        for (const auto& [name, bytes] : r.files) {
            if (name == fourth) continue;
            const uint32_t serial = static_cast<uint32_t>(std::stoul(name.substr(0, 8), nullptr, 16));
            EXPECT_TRUE(runfile::Covers(stored, serial, 0))
                << name << " is ahead of the run file's " << std::hex << stored.last;
        }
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
        EXPECT_TRUE(files.count("2.msg") && files.count("3.msg"));
        EXPECT_EQ(temp, "trailer only\r\n");
    }
}

}  // namespace
