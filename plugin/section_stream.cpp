// The section stream: the requested file UU-encoded, 45 source bytes to a data
// line, collected section by section in tempfile.$$$ and handed to the writer
// of the output mode whenever a section holds its number of lines, and once
// more at the end.
//
// The source and the temporary file are byte files (buffered), so the 45-byte
// reads and the line writes cost no system call each. A data line is built in
// a character array; the texts that frame a section are built once per
// section.
#include "plugin/section_stream.h"

#include <cstdint>
#include <cstring>

#include "common/byte_file.h"
#include "common/io_status.h"
#include "common/text255.h"
#include "common/reasons.h"
#include "common/text_file.h"
#include "common/uu_lines.h"
#include "ftn/output_stage.h"
#include "ftn/section_file.h"
#include "plugin/macros.h"
#include "plugin/run_state.h"
#include "plugin/section_writers.h"
#include "plugin/status_line.h"

namespace {

constexpr int kBlockBytes = static_cast<int>(uu::kBlockBytes);  // source bytes per data line
constexpr int kFullLine = static_cast<int>(uu::kFullLine);       // data characters of a full line
constexpr uint64_t kSectionsForWorkers = 4;  // fewer sections are written without worker threads

struct SectionStream {
    io::ByteFile source;
    io::ByteFile temp;
    uint64_t sourceSize = 0;     // F, fixed when the stream opens
    uint64_t sourceRead = 0;     // bytes taken from the source so far
    uint64_t sectionLength = 0;  // L; 0 when the whole file goes in one section
    uint64_t sectionCount = 0;   // M
    Text255 sectionCountText;
    uint64_t sectionNumber = 1;
    Text255 sectionNumberText;
    uint64_t lineCount = 0;      // data lines in the current section
    Text255 fileName;            // BaseName of the source path
    unsigned char block[kBlockBytes] = {};
    // The pending data line: the length character, up to 60 data characters,
    // CR LF. The data characters stand from index 1.
    char line[1 + kFullLine + 2] = {};
    int lineChars = 0;           // data characters of the pending line
    int lineBytes = 0;           // source bytes the pending line encodes
    uint64_t tempLength = 0;     // bytes the temporary file held at the last hand-over
    bool failed = false;         // a failure ended the stream
    bool streamed = false;       // sections go to the output stage as they are written
    std::string failure;         // why the stream ended early, for the person
};

SectionStream s;

Text255 DecimalText(uint64_t n)
{
    char digits[24];
    int at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return Text255(digits + at, sizeof digits - at);
}

bool WriteTempLine(const Text255& text)
{
    if (s.streamed) {
        ftn::SectionLine(text.data(), text.len);
        return true;
    }
    char bytes[Text255::kMax + 2];
    std::memcpy(bytes, text.data(), text.len);
    bytes[text.len] = '\r';
    bytes[text.len + 1] = '\n';
    return io::FileWrite(s.temp, bytes, text.len + 2u);
}

Text255 Subject()
{
    return g_run.params.requestName + " [" + s.sectionNumberText + "/" + s.sectionCountText + "]";
}

// "section N of M of file NAME" and the blank line after it.
bool WriteSectionOpening()
{
    Text255 sectionLine = Text255("section ") + s.sectionNumberText + " of " +
                          s.sectionCountText + " of file " + s.fileName;
    bool ok = WriteTempLine(sectionLine);
    return WriteTempLine(Text255()) && ok;
}

// Starts the temporary file over for the next section: it stays open for the
// whole run and is written over from its start; at the hand-over what is left
// of a longer earlier section is cut off, so the file holds exactly the
// section's text. Writing over the same file is much cheaper than creating it
// anew for every section, and a file the run holds open cannot be put in
// another file's place under its name.
bool RestartTemp()
{
    return io::FileSeek(s.temp, 0);
}

// The next section begins: its number, and its opening lines.
void StartNextSection()
{
    s.sectionNumber++;
    s.sectionNumberText = DecimalText(s.sectionNumber);
    s.lineCount = 0;
    if (s.streamed) ftn::BeginSection(Subject());
    WriteSectionOpening();
}

// Ends the stream after a failure: both files closed, nothing more handed
// over.
bool Fail(const std::string& why)
{
    // The output stage finishes what it has (the sections before stay
    // whole, none after is named) before the files are closed.
    if (s.streamed) {
        ftn::FinishOutput();
        s.streamed = false;
    }
    if (!s.failed) s.failure = why.empty() ? ftn::OutputFailure() : why;
    s.failed = true;
    if (io::IsOpen(s.source)) io::FileClose(s.source);
    if (io::IsOpen(s.temp)) io::FileClose(s.temp);
    io::IoResult();
    return false;
}

bool FailWrite()
{
    return Fail(why::Cannot("cannot write", g_run.tempPath, s.temp.error));
}

// Ends the section in the temporary file and hands it to the writer of the
// output mode. A section whose text did not reach the file whole is not
// handed over; a section that cannot be delivered ends the stream.
bool CloseAndHandOver(bool handOver)
{
    if (s.streamed) {
        if (!handOver) {
            ftn::DropSection();
            return true;
        }
        if (!ftn::EndSection()) return Fail(std::string());
        return true;
    }
    uint64_t length = io::FilePos(s.temp);
    if (length < s.tempLength) io::FileTruncateHere(s.temp);
    s.tempLength = length;
    if (s.temp.error != 0) return FailWrite();
    if (!handOver) return true;

    // Writers of their own (the tests') read the section from the file.
    io::FileFlush(s.temp);
    if (s.temp.error != 0) return FailWrite();
    const PluginParams& p = g_run.params;
    Text255 subject = Subject();
    bool delivered = true;
    if (p.mode == "P") {
        delivered = g_writers.packet(p.robotAddress, p.robotAddress, p.requesterAddress, subject,
                                     p.requesterName, p.robotName, g_run.settings.password,
                                     g_run.tempPath, p.outputDir, g_run.settings.origin);
    } else if (p.mode == "N") {
        delivered = g_writers.message(p.robotAddress, p.robotAddress, p.requesterAddress, subject,
                                      p.requesterName, p.robotName, p.outputDir, g_run.tempPath,
                                      g_run.settings.origin);
    }
    if (!delivered) return Fail("section " + s.sectionNumberText.str() + " of " + s.sectionCountText.str() +
                                " could not be delivered");
    return true;
}

// Writes the pending line as a data line into the temporary file (the
// stream without the output stage). When it completes the section, the
// section is handed over and the next one started, unless this is the last
// line of the file: the trailer still belongs to that section, and
// CloseSectionStream hands it over.
bool FlushLine(bool lastLine)
{
    DrawStatusLine();
    int count = 1 + s.lineChars;
    s.line[0] = uu::ValueChar(static_cast<unsigned>(s.lineBytes));
    s.line[count] = '\r';
    s.line[count + 1] = '\n';
    if (!io::FileWrite(s.temp, s.line, static_cast<size_t>(count + 2))) return FailWrite();
    s.lineCount++;
    s.lineChars = 0;
    s.lineBytes = 0;

    if (s.lineCount != s.sectionLength || lastLine) return true;
    if (!CloseAndHandOver(true)) return false;
    if (!RestartTemp()) return FailWrite();
    StartNextSection();
    if (s.temp.error != 0) return FailWrite();
    return true;
}

}  // namespace

void ResetSectionStream()
{
    if (s.streamed) ftn::FinishOutput();
    s.streamed = false;
    if (io::IsOpen(s.source)) io::FileClose(s.source);
    if (io::IsOpen(s.temp)) io::FileClose(s.temp);
    s.sourceSize = 0;
    s.sourceRead = 0;
    s.sectionLength = 0;
    s.sectionCount = 0;
    s.sectionCountText = Text255();
    s.sectionNumber = 1;
    s.sectionNumberText = "1";
    s.lineCount = 0;
    s.lineChars = 0;
    s.lineBytes = 0;
    s.tempLength = 0;
    s.failed = false;
    s.failure.clear();
}

bool OpenSectionStream()
{
    s.failed = false;
    s.failure.clear();
    if (!io::FileOpen(s.source, g_run.entry.path, dos::OpenMode::Read)) {
        s.failure = why::Cannot("cannot open", g_run.entry.path, io::IoResult());
        return false;
    }
    s.sourceSize = io::FileSize(s.source);
    if (s.source.error != 0) {
        s.failure = why::Cannot("cannot read", g_run.entry.path, s.source.error);
        io::FileClose(s.source);
        io::IoResult();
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
    int code = dos::kPathNotFound;
    if (g_run.pluginDir.size() + 12 <= Text255::kMax) {
        io::FileErase(g_run.tempPath);
        io::IoResult();
        io::FileCreateNew(s.temp, g_run.tempPath);
        code = io::IoResult();
    }
    if (code != dos::kOk) {
        s.failure = why::Cannot("cannot create", g_run.tempPath, code);
        if (code == dos::kPathNotFound && g_run.pluginDir.size() + 12 > Text255::kMax) {
            s.failure = "cannot create " + g_run.pluginDir.str() + "tempfile.$$$: the path is longer than 255 characters";
        }
        io::FileClose(s.source);
        io::IoResult();
        return false;
    }

    s.lineChars = 0;
    s.lineBytes = 0;
    s.lineCount = 0;
    s.tempLength = 0;
    s.sectionNumber = 1;
    s.sectionNumberText = "1";
    s.fileName = BaseName(g_run.entry.path);
    const PluginParams& p = g_run.params;
    s.streamed = (p.mode == "N" && g_writers.message == &SendSectionAsMessage) ||
                 (p.mode == "P" && g_writers.packet == &SendSectionAsPacket);
    if (s.streamed) {
        // The stored message writer and the packet writer take the section
        // as it is written: the output stage builds each message in memory
        // and writes it, and the temporary file, beside the encoding.
        const ftn::OutputTarget target =
            ftn::WriterTarget(p.mode[0], p.robotAddress, p.robotAddress, p.requesterAddress, p.requesterName,
                              p.robotName, g_run.settings.password, p.outputDir, g_run.settings.origin);
        ftn::StageFiles files;
        files.tempHandle = s.temp.handle;
        files.tempPath = g_run.tempPath;
        files.sourceHandle = s.source.handle;
        files.sourcePath = g_run.entry.path;
        // Threads pay only where there are sections to share out: a file of
        // a few sections is written without them, as fast as they start.
        const int workers = s.sectionCount >= kSectionsForWorkers ? g_writers.workers : 0;
        ftn::StartOutput(target, workers, files);
        ftn::BeginSection(Subject());
    }

    io::TextFile tpl;
    if (io::TextReset(tpl, g_run.pluginDir + "header.tpl")) {
        while (!io::TextEof(tpl)) WriteTempLine(ExpandMacros(io::TextReadLine(tpl)));
        io::TextClose(tpl);
    }
    io::IoResult();

    WriteSectionOpening();
    WriteTempLine(Text255("begin 644 ") + s.fileName);
    if (s.temp.error != 0) {
        FailWrite();
        return false;
    }
    return true;
}

bool SourceHasUnreadBytes()
{
    return !s.failed && io::IsOpen(s.source) && s.sourceRead < s.sourceSize;
}

namespace {

constexpr uint64_t kRunBlocks = 1456;  // blocks a run of the output stage takes: 65,520 bytes

// With the output stage, the blocks are taken in runs of whole lines, up to
// the end of the section: the stage's workers read them from the source and
// encode them into the data lines, for the temporary file and for the message
// at once. The section is
// handed over when its lines are complete and more of the file follows; the
// last one, with the trailer, when the stream closes.
bool StreamRun()
{
    uint64_t left = s.sourceSize - s.sourceRead;
    uint64_t blocks = kRunBlocks;
    if (s.sectionLength != 0 && s.sectionLength - s.lineCount < blocks) blocks = s.sectionLength - s.lineCount;
    uint64_t bytes = blocks * kBlockBytes;
    size_t want = static_cast<size_t>(left < bytes ? left : bytes);
    // The workers read the bytes at their place, beside each other.
    ftn::SectionSourceAt(s.sourceRead, want);
    uint64_t lines = (want + kBlockBytes - 1) / kBlockBytes;
    s.sourceRead += want;
    s.lineCount += lines;
    DrawStatusLines(static_cast<uint32_t>(lines));
    if (s.lineCount != s.sectionLength || s.sourceRead == s.sourceSize) return true;
    if (!CloseAndHandOver(true)) return false;
    StartNextSection();
    return true;
}

}  // namespace

bool EncodeNextBlock()
{
    if (s.failed || !io::IsOpen(s.source)) return false;
    if (s.streamed) return StreamRun();

    // Only the bytes the file held when the stream opened are encoded, so
    // that the lines fill exactly the M sections counted then.
    uint64_t left = s.sourceSize - s.sourceRead;
    size_t want = left < kBlockBytes ? static_cast<size_t>(left) : kBlockBytes;
    // A full block is encoded where the file's buffer holds it.
    const unsigned char* block = want == kBlockBytes ? io::FileReadView(s.source, want) : nullptr;
    size_t n = want;
    if (!block) {
        n = io::FileRead(s.source, s.block, want);
        block = s.block;
    }
    if (n != want || s.source.error != 0 || n == 0) {
        return Fail(why::Cannot("cannot read", g_run.entry.path, s.source.error ? s.source.error : dos::kDiskRead));
    }
    s.sourceRead += n;
    if (n < kBlockBytes) std::memset(s.block + n, 0, kBlockBytes - n);

    if (s.lineChars == kFullLine && !FlushLine(false)) return false;

    char* out = s.line + 1;
    if (n == kBlockBytes) {
        uu::EncodeGroups(block, out, kBlockBytes / 3);
    } else {
        uu::EncodeGroups(s.block, out, (static_cast<int>(n) + 2) / 3);
    }
    s.lineChars = (4 * static_cast<int>(n) + 2) / 3;
    s.lineBytes = static_cast<int>(n);
    return true;
}

bool CloseSectionStream()
{
    if (s.failed || !io::IsOpen(s.temp)) {
        Fail(s.failure);
        return false;
    }
    if (!s.streamed && s.lineChars > 0 && !FlushLine(true)) return false;
    static const char kTrailer[] = "`\r\nend\r\n";
    if (s.streamed) ftn::SectionText(kTrailer, sizeof kTrailer - 1);
    else io::FileWrite(s.temp, kTrailer, sizeof kTrailer - 1);
    // The output stage's workers read the source until they are done.
    if (!s.streamed) {
        io::FileClose(s.source);
        io::IoResult();
    }
    if (!CloseAndHandOver(s.lineCount != 0)) return false;
    if (s.streamed) {
        s.streamed = false;
        bool delivered = ftn::FinishOutput();
        io::FileClose(s.source);
        io::IoResult();
        if (!delivered) {
            Fail(ftn::OutputFailure());
            return false;
        }
    }
    bool closed = io::FileClose(s.temp);
    int code = io::IoResult();
    if (!closed) return Fail(why::Cannot("cannot write", g_run.tempPath, code));
    return true;
}

std::string SectionStreamFailure() { return s.failure; }
