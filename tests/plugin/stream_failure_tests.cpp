// Failures of the section stream's files: the source or the temporary file
// that cannot be opened, and read or write errors after both are open. No
// section may be handed over cut short, and nothing after the failure.
#include <functional>

#include "platform/platform.h"
#include "plugin/run.h"
#include "tests/plugin/stream_fixture.h"

namespace streamtest {
namespace {

using PluginStreamFailure = StreamTest;

// Every section handed over is whole: its opening, L data lines, and the
// trailer only in the last of the M sections.
void ExpectWholeSections(const std::vector<Handover>& handed, int lines, uint64_t count)
{
    for (size_t i = 0; i < handed.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "section " << i + 1);
        const std::string& text = handed[i].text;
        std::string opening = Opening(i + 1, count, "FILE.BIN");
        size_t at = text.find(opening);
        ASSERT_NE(at, std::string::npos);
        std::string body = text.substr(at + opening.size());
        if (i == 0) body = body.substr(body.find("\r\n") + 2);  // the begin line
        size_t dataLines = 0;
        for (size_t p = 0; (p = body.find("\r\n", p)) != std::string::npos; p += 2) ++dataLines;
        EXPECT_EQ(dataLines, static_cast<size_t>(lines));
        EXPECT_EQ(body.find("`\r\nend"), std::string::npos);
        EXPECT_EQ(body.size(), static_cast<size_t>(lines) * 63u);
        EXPECT_TRUE(handed[i].tempOpen);  // the stream keeps it open, written over section by section
    }
}

TEST_F(PluginStreamFailure, SourceOrTemporaryFileCannotBeOpened)
{
    struct Case {
        const char* what;
        std::function<void(dos::FakePlatform&)> fault;
        bool sourceExists;
    };
    const Case cases[] = {
        {"source missing", [](dos::FakePlatform&) {}, false},
        {"source open denied",
         [](dos::FakePlatform& f) { f.failPath("src"); f.failNth(dos::Op::Open, 1, dos::kAccessDenied); }, true},
        {"temporary file not created",
         [](dos::FakePlatform& f) { f.failPath("tempfile"); f.failNth(dos::Op::CreateNew, 1, dos::kAccessDenied); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.clearFailures();
        testsupport::RunCommand("rm -f '" + sourceHost() + "' '" + tempHost() + "'");
        if (c.sourceExists) {
            setSource("Cat");
        } else {
            run.entry.path = dosAt("src/NONE.BIN");
        }
        c.fault(fake);
        EXPECT_FALSE(openStream());
        EXPECT_FALSE(exists("plug/tempfile.$$$"));
        if (c.sourceExists) {
            EXPECT_FALSE(HeldOpen(sourceHost()));
        }
        EXPECT_TRUE(Handovers().empty());
    }
}

struct FaultCase {
    const char* what;
    size_t bytes;
    int32_t lines;
    std::function<void(dos::FakePlatform&)> fault;
    size_t handedOver;      // whole sections handed over before the failure
    bool failsInClose;      // the failure shows in the stream's close
};

TEST_F(PluginStreamFailure, ReadOrWriteErrorStopsTheHandOver)
{
    using dos::Op;
    const FaultCase cases[] = {
        // The source is read a run of lines at a time: 100 lines a section.
        {"source read error", 200000, 100,
         [](dos::FakePlatform& f) { f.failPath("src"); f.failNth(Op::ReadAt, 15, dos::kDiskRead); }, 14, false},
        // Each section reaches the temporary file in one write when it ends.
        {"full disk at the third section", 200000, 100,
         [](dos::FakePlatform& f) { f.failPath("tempfile"); f.failFrom(Op::WriteAt, 3, dos::kDiskWrite); }, 2,
         false},
        {"full disk in the last section", 4600, 100,
         [](dos::FakePlatform& f) { f.failPath("tempfile"); f.failFrom(Op::WriteAt, 2, dos::kDiskWrite); }, 1,
         true},
        {"full disk inside a long section", 180000, 2000,
         [](dos::FakePlatform& f) { f.failPath("tempfile"); f.failFrom(Op::WriteAt, 1, dos::kDiskWrite); }, 0,
         false},
        // The second section has no begin line: what is left of the first is cut off.
        {"temporary file cannot be cut", 200000, 100,
         [](dos::FakePlatform& f) { f.failPath("tempfile"); f.failNth(Op::Truncate, 1, dos::kAccessDenied); }, 1,
         false},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        fake.clearFailures();
        Handovers().clear();
        resetStream();
        setSource(RandomBytes(c.bytes, 5));
        run.params.sectionLines = c.lines;
        uint64_t count = (c.bytes + 45u * c.lines - 1) / (45u * c.lines);
        c.fault(fake);

        ASSERT_TRUE(openStream());
        bool encoded = true;
        while (sectionStream().sourceHasUnreadBytes()) {
            if (!sectionStream().encodeNextBlock()) {
                encoded = false;
                break;
            }
        }
        EXPECT_EQ(encoded, c.failsInClose);
        EXPECT_FALSE(sectionStream().sourceHasUnreadBytes());
        EXPECT_FALSE(sectionStream().encodeNextBlock());
        EXPECT_FALSE(sectionStream().close());

        EXPECT_EQ(Handovers().size(), c.handedOver);
        ExpectWholeSections(Handovers(), c.lines, count);
        EXPECT_FALSE(HeldOpen(sourceHost()));
        EXPECT_FALSE(HeldOpen(tempHost()));
    }
}

// The whole run: after a failure it hands nothing more over, writes no log
// line and ends with exit code 0.
TEST_F(PluginStreamFailure, RunEndsWithExitCodeZeroWithoutLogLine)
{
    using dos::Op;
    const FaultCase cases[] = {
        {"full disk", 200000, 100,
         [](dos::FakePlatform& f) { f.failPath("tempfile"); f.failFrom(Op::WriteAt, 3, dos::kDiskWrite); }, 2,
         false},
        {"source read error", 200000, 100,
         [](dos::FakePlatform& f) { f.failPath("FILE.BIN"); f.failNth(Op::ReadAt, 15, dos::kDiskRead); }, 14,
         false},
    };
    const std::string plug = "ROBOT/PLUGINS/ENCODER/";
    testsupport::MakeDirs(at(plug + "FILES"));
    fake.ownPath = dosAt(plug + "vorlane");
    write(plug + "files.lst", "big FILE.BIN\r\n");
    write(plug + "vorlane.cfg", "LOG YES\r\n");
    write(plug + "FILES/FILE.BIN", RandomBytes(200000, 5));
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        fake.clearFailures();
        Handovers().clear();
        c.fault(fake);
        int code = plugin::RunPlugin("ENCODER big 100 Robot 2:5020/9 Some_User 2:50/1.3 N " + dosAt("out").str(),
                                     options);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(Handovers().size(), c.handedOver);
        ExpectWholeSections(Handovers(), c.lines, 45);
        EXPECT_FALSE(exists(plug + "vorlane.log"));
    }
    // The same run without a failure goes through and logs.
    fake.clearFailures();
    Handovers().clear();
    EXPECT_EQ(plugin::RunPlugin("ENCODER big 100 Robot 2:5020/9 Some_User 2:50/1.3 N " + dosAt("out").str(), options),
              254);
    EXPECT_EQ(Handovers().size(), 45u);
    EXPECT_TRUE(exists(plug + "vorlane.log"));
}


// A section the writer cannot deliver ends the stream: the sections after it
// could not be put together with the file anyway. Nothing more is handed
// over, both files are closed, and the stream reports the failure.
TEST_F(PluginStreamFailure, WriterFailureStopsTheHandOver)
{
    const std::string source = RandomBytes(45 * 2 * 5, 7);  // 5 sections of 2 lines
    for (long failing : {1L, 3L, 5L}) {
        SCOPED_TRACE(failing);
        Handovers().clear();
        FailWriterAt(failing);
        for (const char* mode : {"N", "P"}) {
            Handovers().clear();
            run.params.mode = mode;
            EXPECT_FALSE(stream(source, 2));
            EXPECT_EQ(static_cast<long>(Handovers().size()), failing) << mode;
            EXPECT_FALSE(sectionStream().sourceHasUnreadBytes());
            EXPECT_FALSE(HeldOpen(sourceHost()));
            EXPECT_FALSE(HeldOpen(tempHost()));
            EXPECT_FALSE(sectionStream().failure().empty());
        }
    }
}

}  // namespace
}  // namespace streamtest
