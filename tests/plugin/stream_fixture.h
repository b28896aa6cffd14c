// The section stream's test fixture: a scratch plug-in directory, the run
// state filled as the main program fills it, and recording writers in place
// of the stored message writer and the packet writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/run.h"
#include "plugin/run_state.h"
#include "plugin/section_stream.h"
#include "tests/support/test_support.h"

namespace streamtest {

// One section as a writer received it.
struct Handover {
    char writer = 0;                 // 'N' stored message writer, 'P' packet writer
    std::vector<std::string> args;   // the common::Text255 arguments in call order
    std::string subject;
    std::string text;                // the temporary file's contents at the call
    bool tempOpen = false;           // the temporary file is held open by the stream
};

// Bytes from a fixed seed, the same on every run.
using testsupport::RandomBytes;
std::string Repeat(const std::string& piece, size_t times);

// Host paths of the descriptors this process holds open on the file.
bool HeldOpen(const std::string& hostPath);

class StreamTest : public testsupport::ScratchTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The stream of the test, into the recording writers, made anew by
    // resetStream; openStream opens it on the run state as it stands.
    plugin::SectionStream& sectionStream() { return *stream_; }
    void resetStream();
    bool openStream();

    // Writes the source file and sets it as the matched entry's path.
    void setSource(const std::string& bytes, const std::string& name = "FILE.BIN");
    // Opens the stream, feeds it while the source has unread bytes and closes
    // it, as the main program does. False at the first false result.
    bool runStream();
    // runStream on the bytes with the section length.
    bool stream(const std::string& bytes, int32_t lines, const std::string& name = "FILE.BIN");

    std::string temp() const { return read("plug/tempfile.$$$"); }
    std::string sourceHost() const { return at("src/" + sourceName); }
    std::string tempHost() const { return at("plug/tempfile.$$$"); }

    std::string sourceName = "FILE.BIN";
    // The run state filled as the main program fills it, and the options of
    // a whole run into the recording writers.
    plugin::RunState run;
    plugin::RunOptions options;

private:
    std::unique_ptr<plugin::SectionStream> stream_;
};

// What the writers received since the fixture was set up.
std::vector<Handover>& Handovers();
// Whether the writers copy the temporary file and look for open descriptors
// (off for runs of many thousand sections).
void RecordTexts(bool on);
// The writers fail at that call (counted from 1 since the handovers were
// last cleared); 0: they deliver every section.
void FailWriterAt(long call);

// "section N of M of file NAME" CR LF and the blank line.
std::string Opening(uint64_t number, uint64_t count, const std::string& name);
// The data lines, each with CR LF.
std::string Lines(const std::vector<std::string>& lines);
extern const char kTrailer[];  // "`" CR LF "end" CR LF

}  // namespace streamtest
