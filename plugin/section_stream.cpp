// The section stream: the requested file UU-encoded, 45 source bytes to a data
// line, cut into sections of the host's number of lines. The sections go to
// the section sink (the output stage): the framing lines as text, the data
// lines as runs of source bytes at their place in the file, which the stage
// encodes, mirrors into tempfile.$$$ and sends. A section is handed over
// whenever it holds its number of lines, and once more at the end.
#include "plugin/section_stream.h"

#include <cstdint>
#include <cstring>

#include "platform/byte_file.h"
#include "platform/io_status.h"
#include "common/text255.h"
#include "platform/reasons.h"
#include "platform/text_file.h"
#include "common/uu_lines.h"
#include "ftn/section_sink.h"
#include "platform/console.h"
#include "plugin/macros.h"
#include "plugin/run_state.h"
#include "plugin/section_writers.h"
#include "plugin/status_line.h"

namespace {

constexpr int kBlockBytes = static_cast<int>(common::kBlockBytes);  // source bytes per data line
constexpr uint64_t kSectionsForWorkers = 4;  // fewer sections are written without worker threads
constexpr uint64_t kRunBlocks = 1456;        // blocks a run of source bytes takes: 65,520 bytes

struct SectionStream {
    dos::ByteFile source;
    dos::ByteFile temp;
    uint64_t sourceSize = 0;     // F, fixed when the stream opens
    uint64_t sourceRead = 0;     // bytes taken from the source so far
    uint64_t sectionLength = 0;  // L; 0 when the whole file goes in one section
    uint64_t sectionCount = 0;   // M
    common::Text255 sectionCountText;
    uint64_t sectionNumber = 1;
    common::Text255 sectionNumberText;
    uint64_t lineCount = 0;      // data lines in the current section
    common::Text255 fileName;            // BaseName of the source path
    bool failed = false;         // a failure ended the stream
    bool stopped = false;        // a user break or a stop signal ended it
    bool started = false;        // the sink has the run
    bool madeTemp = false;       // no temporary file was there before the run made it
    std::string failure;         // why the stream ended early, for the person
};

SectionStream s;

ftn::SectionSink& Sink() { return *g_writers.sink; }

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

void WriteTempLine(const common::Text255& text)
{
    char bytes[common::Text255::kMax + 2];
    std::memcpy(bytes, text.data(), text.len);
    bytes[text.len] = '\r';
    bytes[text.len + 1] = '\n';
    Sink().text(bytes, text.len + 2u);
}

common::Text255 Subject()
{
    return g_run.params.requestName + " [" + s.sectionNumberText + "/" + s.sectionCountText + "]";
}

// "section N of M of file NAME" and the blank line after it.
void WriteSectionOpening()
{
    WriteTempLine(common::Text255("section ") + s.sectionNumberText + " of " + s.sectionCountText + " of file " +
                  s.fileName);
    WriteTempLine(common::Text255());
}

// The next section begins: its number, and its opening lines.
void StartNextSection()
{
    s.sectionNumber++;
    s.sectionNumberText = DecimalText(s.sectionNumber);
    s.lineCount = 0;
    Sink().begin(Subject());
    WriteSectionOpening();
}

void CloseFiles()
{
    if (dos::IsOpen(s.source)) dos::FileClose(s.source);
    if (dos::IsOpen(s.temp)) dos::FileClose(s.temp);
    dos::IoResult();
}

// Ends the stream after a failure: the sink finishes what it has (the
// sections before stay whole, none after is delivered), then both files are
// closed. A temporary file that the run made and that no delivered section
// went through is removed again: a run that sent nothing leaves nothing.
bool Fail(const std::string& why)
{
    if (s.started) {
        Sink().finish();
        s.started = false;
    }
    if (!s.failed) s.failure = why.empty() ? Sink().failure() : why;
    s.failed = true;
    CloseFiles();
    if (s.madeTemp && Sink().named() == 0) {
        dos::FileErase(g_run.tempPath);
        dos::IoResult();
    }
    s.madeTemp = false;
    return false;
}

// Ends the stream on a user break or a stop signal: nothing more is
// delivered, the sections delivered before stay whole.
bool Stop()
{
    if (s.started) {
        Sink().abort();
        s.started = false;
    }
    s.stopped = true;
    s.failed = true;
    CloseFiles();
    return false;
}

// Hands the section over; a section that cannot be delivered ends the stream.
bool HandOver()
{
    if (!Sink().end()) return Fail(std::string());
    return true;
}

// The next run of whole lines, up to the end of the section: the stage reads
// the bytes at their place and encodes them. The section is handed over when
// its lines are complete and more of the file follows; the last one, with the
// trailer, when the stream closes.
bool StreamRun()
{
    uint64_t left = s.sourceSize - s.sourceRead;
    uint64_t blocks = kRunBlocks;
    if (s.sectionLength != 0 && s.sectionLength - s.lineCount < blocks) blocks = s.sectionLength - s.lineCount;
    uint64_t bytes = blocks * kBlockBytes;
    size_t want = static_cast<size_t>(left < bytes ? left : bytes);
    Sink().sourceAt(s.sourceRead, want);
    uint64_t lines = (want + kBlockBytes - 1) / kBlockBytes;
    s.sourceRead += want;
    s.lineCount += lines;
    DrawStatusLines(static_cast<uint32_t>(lines));
    if (dos::StopRequested()) return Stop();
    if (s.lineCount != s.sectionLength || s.sourceRead == s.sourceSize) return true;
    if (!HandOver()) return false;
    StartNextSection();
    return true;
}

}  // namespace

void ResetSectionStream()
{
    if (s.started) Sink().finish();
    s.started = false;
    CloseFiles();
    s.sourceSize = 0;
    s.sourceRead = 0;
    s.sectionLength = 0;
    s.sectionCount = 0;
    s.sectionCountText = common::Text255();
    s.sectionNumber = 1;
    s.sectionNumberText = "1";
    s.lineCount = 0;
    s.failed = false;
    s.stopped = false;
    s.madeTemp = false;
    s.failure.clear();
}

bool OpenSectionStream()
{
    s.failed = false;
    s.stopped = false;
    s.failure.clear();
    if (!dos::FileOpen(s.source, g_run.entry.path, dos::OpenMode::Read)) {
        s.failure = dos::Cannot("cannot open", g_run.entry.path, dos::IoResult());
        return false;
    }
    s.sourceSize = dos::FileSize(s.source);
    if (s.source.error != 0) {
        s.failure = dos::Cannot("cannot read", g_run.entry.path, s.source.error);
        dos::FileClose(s.source);
        dos::IoResult();
        return false;
    }
    s.sourceRead = 0;

    // M = ceil(F / (45 L)), in 64 bits. A section length below 1 puts the
    // whole file in one section.
    int32_t lines = g_run.params.sectionLines;
    s.sectionLength = lines >= 1 ? static_cast<uint64_t>(lines) : 0;
    if (s.sourceSize == 0) {
        s.sectionCount = 0;
    } else if (s.sectionLength == 0) {
        s.sectionCount = 1;
    } else {
        uint64_t sectionBytes = kBlockBytes * s.sectionLength;
        s.sectionCount = (s.sourceSize - 1) / sectionBytes + 1;
    }
    s.sectionCountText = DecimalText(s.sectionCount);

    // The temporary file is made anew: whatever stands under its name (a
    // symbolic link planted there among others) is removed first and the file
    // created exclusively, so nothing is ever written through another entry.
    // A path that does not fit in 255 characters would name another file.
    // It stays open for the whole run and is written over from its start for
    // every section: much cheaper than making it anew each time, and a file
    // the run holds open cannot be put in another file's place under its name.
    int code = dos::kPathNotFound;
    if (g_run.pluginDir.size() + 12 <= common::Text255::kMax) {
        dos::FileErase(g_run.tempPath);
        const bool wasThere = dos::IoResult() != dos::kFileNotFound;
        dos::FileCreateNew(s.temp, g_run.tempPath);
        code = dos::IoResult();
        s.madeTemp = code == dos::kOk && !wasThere;
    }
    if (code != dos::kOk) {
        s.failure = dos::Cannot("cannot create", g_run.tempPath, code);
        if (code == dos::kPathNotFound && g_run.pluginDir.size() + 12 > common::Text255::kMax) {
            s.failure = "cannot create " + g_run.pluginDir.str() + "tempfile.$$$: the path is longer than 255 characters";
        }
        dos::FileClose(s.source);
        dos::IoResult();
        return false;
    }

    s.lineCount = 0;
    s.sectionNumber = 1;
    s.sectionNumberText = "1";
    s.fileName = BaseName(g_run.entry.path);
    const PluginParams& p = g_run.params;
    // Mode "N" sends stored messages, "P" packets; any other mode sends
    // nothing, and the sections only go through the temporary file.
    const char kind = p.mode == "N" ? 'N' : p.mode == "P" ? 'P' : 'X';
    const ftn::OutputTarget target =
        ftn::WriterTarget(kind, p.robotAddress, p.robotAddress, p.requesterAddress, p.requesterName, p.robotName,
                          g_run.settings.password, p.outputDir, g_run.settings.origin);
    ftn::StageFiles files;
    files.tempHandle = s.temp.handle;
    files.tempPath = g_run.tempPath;
    files.sourceHandle = s.source.handle;
    files.sourcePath = g_run.entry.path;
    // Threads pay only where there are sections to share out: a file of a
    // few sections is written without them, as fast as they start.
    const int workers = s.sectionCount >= kSectionsForWorkers ? g_writers.workers : 0;
    Sink().start(target, workers, files);
    s.started = true;
    Sink().begin(Subject());

    dos::TextFile tpl;
    if (dos::TextReset(tpl, g_run.pluginDir + "header.tpl")) {
        while (!dos::TextEof(tpl)) WriteTempLine(ExpandMacros(dos::TextReadLine(tpl)));
        dos::TextClose(tpl);
    }
    dos::IoResult();

    WriteSectionOpening();
    WriteTempLine(common::Text255("begin 644 ") + s.fileName);
    return true;
}

bool SourceHasUnreadBytes()
{
    return !s.failed && dos::IsOpen(s.source) && s.sourceRead < s.sourceSize;
}

bool EncodeNextBlock()
{
    if (s.failed || !dos::IsOpen(s.source) || s.sourceRead >= s.sourceSize) return false;
    return StreamRun();
}

bool CloseSectionStream()
{
    if (s.failed || !dos::IsOpen(s.temp)) {
        if (!s.stopped) Fail(s.failure);
        return false;
    }
    if (dos::StopRequested()) return Stop();
    static const char kTrailer[] = "`\r\nend\r\n";
    Sink().text(kTrailer, sizeof kTrailer - 1);
    // A last section without data lines (an empty file) is not handed over.
    if (s.lineCount != 0) {
        if (!HandOver()) return false;
    } else {
        Sink().drop();
    }
    s.started = false;
    bool delivered = Sink().finish();
    dos::FileClose(s.source);
    dos::IoResult();
    if (!delivered) return Fail(Sink().failure());
    bool closed = dos::FileClose(s.temp);
    int code = dos::IoResult();
    if (!closed) return Fail(dos::Cannot("cannot write", g_run.tempPath, code));
    return true;
}

std::string SectionStreamFailure() { return s.failure; }

bool SectionStreamStopped() { return s.stopped; }
