// The section stream: the requested file UU-encoded, 45 source bytes to a data
// line, cut into sections of the host's number of lines. The sections go to
// the section sink (the output stage): the framing lines as text, the data
// lines as runs of source bytes at their place in the file, which the stage
// encodes, mirrors into tempfile.$$$ and sends. A section is handed over
// whenever it holds its number of lines, and once more at the end.
#include "plugin/section_stream.h"

#include <cstdint>
#include <cstring>

#include "common/text255.h"
#include "common/uu_lines.h"
#include "platform/byte_file.h"
#include "platform/console.h"
#include "platform/io_status.h"
#include "platform/reasons.h"
#include "platform/text_file.h"
#include "plugin/macros.h"
#include "plugin/status_line.h"

namespace plugin {

namespace {

constexpr int kBlockBytes = static_cast<int>(common::kBlockBytes);  // source bytes per data line
constexpr uint64_t kSectionsForWorkers = 4;  // fewer sections are written without worker threads
constexpr uint64_t kRunBlocks = 1456;        // blocks a run of source bytes takes: 65,520 bytes

common::Text255 DecimalText(uint64_t n)
{
    char digits[24];
    int at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return common::Text255(digits + at, sizeof digits - at);
}

}  // namespace

char ModeKind(const common::Text255& mode) { return mode == "N" ? 'N' : mode == "P" ? 'P' : 'X'; }

StreamSetup StreamSetupOf(const RunState& run, int workers)
{
    StreamSetup setup;
    setup.requestName = run.params.requestName;
    setup.sectionLines = run.params.sectionLines;
    setup.sourcePath = run.entry.path;
    setup.pluginDir = run.pluginDir;
    setup.tempPath = run.tempPath;
    const PluginParams& p = run.params;
    setup.target = ftn::WriterTarget(ModeKind(p.mode), p.robotAddress, p.robotAddress, p.requesterAddress, p.requesterName,
                                     p.robotName, run.settings.password, p.outputDir, run.settings.origin);
    setup.macros = MacroValuesOf(run);
    setup.workers = workers;
    return setup;
}

SectionStream::~SectionStream()
{
    if (started_) sink_.finish();
    if (dos::IsOpen(source_) || dos::IsOpen(temp_)) closeFiles();
}

void SectionStream::writeTempLine(const common::Text255& text)
{
    char bytes[common::Text255::kMax + 2];
    std::memcpy(bytes, text.data(), text.len);
    bytes[text.len] = '\r';
    bytes[text.len + 1] = '\n';
    sink_.text(bytes, text.len + 2u);
}

common::Text255 SectionStream::subject() const
{
    return setup_.requestName + " [" + sectionNumberText_ + "/" + sectionCountText_ + "]";
}

// "section N of M of file NAME" and the blank line after it.
void SectionStream::writeSectionOpening()
{
    writeTempLine(common::Text255("section ") + sectionNumberText_ + " of " + sectionCountText_ + " of file " +
                  fileName_);
    writeTempLine(common::Text255());
}

// The next section begins: its number, and its opening lines.
void SectionStream::startNextSection()
{
    sectionNumber_++;
    sectionNumberText_ = DecimalText(sectionNumber_);
    lineCount_ = 0;
    sink_.begin(subject());
    writeSectionOpening();
}

void SectionStream::closeFiles()
{
    if (dos::IsOpen(source_)) dos::FileClose(source_);
    if (dos::IsOpen(temp_)) dos::FileClose(temp_);
    dos::IoResult();
}

// Ends the stream after a failure: the sink finishes what it has (the
// sections before stay whole, none after is delivered), then both files are
// closed. A temporary file that the run made and that no delivered section
// went through is removed again: a run that sent nothing leaves nothing.
bool SectionStream::fail(const std::string& why)
{
    if (started_) {
        sink_.finish();
        started_ = false;
    }
    if (!failed_) failure_ = why.empty() ? sink_.failure() : why;
    failed_ = true;
    closeFiles();
    if (madeTemp_ && sink_.named() == 0) {
        dos::FileErase(setup_.tempPath);
        dos::IoResult();
    }
    madeTemp_ = false;
    return false;
}

// Ends the stream on a user break or a stop signal: nothing more is
// delivered, the sections delivered before stay whole.
bool SectionStream::stop()
{
    if (started_) {
        sink_.abort();
        started_ = false;
    }
    stopped_ = true;
    failed_ = true;
    closeFiles();
    return false;
}

// Hands the section over; a section that cannot be delivered ends the stream.
bool SectionStream::handOver()
{
    if (!sink_.end()) return fail(std::string());
    return true;
}

// The next run of whole lines, up to the end of the section: the stage reads
// the bytes at their place and encodes them. The section is handed over when
// its lines are complete and more of the file follows; the last one, with the
// trailer, when the stream closes.
bool SectionStream::streamRun()
{
    uint64_t left = sourceSize_ - sourceRead_;
    uint64_t blocks = kRunBlocks;
    if (sectionLength_ != 0 && sectionLength_ - lineCount_ < blocks) blocks = sectionLength_ - lineCount_;
    uint64_t bytes = blocks * kBlockBytes;
    size_t want = static_cast<size_t>(left < bytes ? left : bytes);
    sink_.sourceAt(sourceRead_, want);
    uint64_t lines = (want + kBlockBytes - 1) / kBlockBytes;
    sourceRead_ += want;
    lineCount_ += lines;
    DrawStatusLines(status_, static_cast<uint32_t>(lines));
    if (dos::StopRequested()) return stop();
    if (lineCount_ != sectionLength_ || sourceRead_ == sourceSize_) return true;
    if (!handOver()) return false;
    startNextSection();
    return true;
}

bool SectionStream::open(const StreamSetup& setup)
{
    setup_ = setup;
    failed_ = false;
    stopped_ = false;
    failure_.clear();
    if (!dos::FileOpen(source_, setup_.sourcePath, dos::OpenMode::Read)) {
        failure_ = dos::Cannot("cannot open", setup_.sourcePath, dos::IoResult());
        return false;
    }
    sourceSize_ = dos::FileSize(source_);
    if (source_.error != 0) {
        failure_ = dos::Cannot("cannot read", setup_.sourcePath, source_.error);
        dos::FileClose(source_);
        dos::IoResult();
        return false;
    }
    sourceRead_ = 0;

    // M = ceil(F / (45 L)), in 64 bits. A section length below 1 puts the
    // whole file in one section.
    int32_t lines = setup_.sectionLines;
    sectionLength_ = lines >= 1 ? static_cast<uint64_t>(lines) : 0;
    if (sourceSize_ == 0) {
        sectionCount_ = 0;
    } else if (sectionLength_ == 0) {
        sectionCount_ = 1;
    } else {
        uint64_t sectionBytes = kBlockBytes * sectionLength_;
        sectionCount_ = (sourceSize_ - 1) / sectionBytes + 1;
    }
    sectionCountText_ = DecimalText(sectionCount_);

    // The temporary file is made anew: whatever stands under its name (a
    // symbolic link planted there among others) is removed first and the file
    // created exclusively, so nothing is ever written through another entry.
    // A path that does not fit in 255 characters would name another file.
    // It stays open for the whole run and is written over from its start for
    // every section: much cheaper than making it anew each time, and a file
    // the run holds open cannot be put in another file's place under its name.
    int code = dos::kPathNotFound;
    if (setup_.pluginDir.size() + 12 <= common::Text255::kMax) {
        dos::FileErase(setup_.tempPath);
        const bool wasThere = dos::IoResult() != dos::kFileNotFound;
        dos::FileCreateNew(temp_, setup_.tempPath);
        code = dos::IoResult();
        madeTemp_ = code == dos::kOk && !wasThere;
    }
    if (code != dos::kOk) {
        failure_ = dos::Cannot("cannot create", setup_.tempPath, code);
        if (code == dos::kPathNotFound && setup_.pluginDir.size() + 12 > common::Text255::kMax) {
            failure_ = "cannot create " + setup_.pluginDir.str() + "tempfile.$$$: the path is longer than 255 characters";
        }
        dos::FileClose(source_);
        dos::IoResult();
        return false;
    }

    lineCount_ = 0;
    sectionNumber_ = 1;
    sectionNumberText_ = "1";
    fileName_ = BaseName(setup_.sourcePath);
    ftn::StageFiles files;
    files.tempHandle = temp_.handle;
    files.tempPath = setup_.tempPath;
    files.sourceHandle = source_.handle;
    files.sourcePath = setup_.sourcePath;
    // Threads pay only where there are sections to share out: a file of a
    // few sections is written without them, as fast as they start.
    const int workers = sectionCount_ >= kSectionsForWorkers ? setup_.workers : 0;
    sink_.start(setup_.target, workers, files);
    started_ = true;
    sink_.begin(subject());

    dos::TextFile tpl;
    if (dos::TextReset(tpl, setup_.pluginDir + "header.tpl")) {
        while (!dos::TextEof(tpl)) writeTempLine(ExpandMacros(dos::TextReadLine(tpl), setup_.macros));
        dos::TextClose(tpl);
    }
    dos::IoResult();

    writeSectionOpening();
    writeTempLine(common::Text255("begin 644 ") + fileName_);
    return true;
}

bool SectionStream::sourceHasUnreadBytes() const
{
    return !failed_ && dos::IsOpen(source_) && sourceRead_ < sourceSize_;
}

bool SectionStream::encodeNextBlock()
{
    if (failed_ || !dos::IsOpen(source_) || sourceRead_ >= sourceSize_) return false;
    return streamRun();
}

bool SectionStream::close()
{
    if (failed_ || !dos::IsOpen(temp_)) {
        if (!stopped_) fail(failure_);
        return false;
    }
    if (dos::StopRequested()) return stop();
    static const char kTrailer[] = "`\r\nend\r\n";
    sink_.text(kTrailer, sizeof kTrailer - 1);
    // A last section without data lines (an empty file) is not handed over.
    if (lineCount_ != 0) {
        if (!handOver()) return false;
    } else {
        sink_.drop();
    }
    started_ = false;
    bool delivered = sink_.finish();
    dos::FileClose(source_);
    dos::IoResult();
    if (!delivered) return fail(sink_.failure());
    bool closed = dos::FileClose(temp_);
    int code = dos::IoResult();
    if (!closed) return fail(dos::Cannot("cannot write", setup_.tempPath, code));
    return true;
}

}  // namespace plugin
