// The section stream: the requested file UU-encoded into tempfile.$$$ section
// by section, each finished section handed to the sink (the output stage).
#pragma once

#include <cstdint>
#include <string>

#include "common/text255.h"
#include "ftn/output_target.h"
#include "ftn/section_sink.h"
#include "platform/byte_file.h"
#include "plugin/macros.h"
#include "plugin/run_state.h"
#include "plugin/status_line.h"

namespace plugin {

// What the stream takes of the run.
struct StreamSetup {
    common::Text255 requestName;  // the subjects' name, as the host asked for it
    int32_t sectionLines = kDefaultSectionLines;  // below 1: the whole file in one section
    common::Text255 sourcePath;   // the file to send
    common::Text255 pluginDir;    // where header.tpl lies
    common::Text255 tempPath;     // the temporary file, in the plug-in directory
    ftn::OutputTarget target;     // where the sections go, and how they are addressed
    MacroValues macros;           // the values of header.tpl's macros
    int workers = 0;              // the output stage's worker threads, for a file of many sections
};

// The output a host's mode names: 'N' stored messages, 'P' packets, 'X'
// neither (the sections then go to no file).
char ModeKind(const common::Text255& mode);

// The stream's setup for the run: mode N sends stored messages, P packets,
// any other mode nothing (the sections only go through the temporary file).
StreamSetup StreamSetupOf(const RunState& run, int workers);

// One run's stream, handing its sections to `sink`, which it holds from
// open to close. Destroyed, it closes what a failed run left open.
class SectionStream {
public:
    explicit SectionStream(ftn::SectionSink& sink) : sink_(sink) {}
    ~SectionStream();
    SectionStream(const SectionStream&) = delete;
    SectionStream& operator=(const SectionStream&) = delete;

    // Opens the source and the temporary file and starts the first section.
    // False when either cannot be opened, or the opening lines cannot be
    // written: the run then ends with exit code 0.
    bool open(const StreamSetup& setup);

    // Whether the source file still has unread bytes.
    bool sourceHasUnreadBytes() const;

    // Reads and encodes the next run of whole lines. False after a read
    // error on the source or a write error on the temporary file: the run
    // then stops handing over and ends with exit code 0, without a log line.
    bool encodeNextBlock();

    // Writes the last data line and the trailer, closes both files and hands
    // over the last section. False on a read or write failure, as for
    // encodeNextBlock.
    bool close();

    // Why the stream ended early, in words for the person; empty when it
    // went through or when the output stage holds the reason.
    const std::string& failure() const { return failure_; }
    // Whether a user break or a stop signal ended the stream: the output
    // stage was stopped, nothing more was delivered.
    bool stopped() const { return stopped_; }

private:
    void writeTempLine(const common::Text255& text);
    common::Text255 subject() const;
    void writeSectionOpening();
    void startNextSection();
    void closeFiles();
    bool fail(const std::string& why);
    bool stop();
    bool handOver();
    bool streamRun();

    ftn::SectionSink& sink_;
    StreamSetup setup_;
    StatusLine status_;
    dos::ByteFile source_;
    dos::ByteFile temp_;
    uint64_t sourceSize_ = 0;     // F, fixed when the stream opens
    uint64_t sourceRead_ = 0;     // bytes taken from the source so far
    uint64_t sectionLength_ = 0;  // L; 0 when the whole file goes in one section
    uint64_t sectionCount_ = 0;   // M
    common::Text255 sectionCountText_;
    uint64_t sectionNumber_ = 1;
    common::Text255 sectionNumberText_{"1"};
    uint64_t lineCount_ = 0;      // data lines in the current section
    common::Text255 fileName_;    // BaseName of the source path
    bool failed_ = false;         // a failure ended the stream
    bool stopped_ = false;        // a user break or a stop signal ended it
    bool started_ = false;        // the sink has the run
    bool madeTemp_ = false;       // no temporary file was there before the run made it
    std::string failure_;         // why the stream ended early, for the person
};

}  // namespace plugin
