/*
 * Captures what the section stream hands to its writers and drives that stream for the tests. One
 * sink and one list of handovers serve the whole process: SetUp installs Record as the sink's
 * callback, and each section delivered to the sink then becomes one Handover in the list. A test
 * sets the source, adjusts the run state and only then opens the stream, since opening reads the
 * run state as it stands. Sink switches such as the failing call must be set after SetUp, which
 * replaces the sink.
 */
#include "tests/plugin/stream_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>

#include "tests/plugin/recording_sink.h"
#include "platform/posix_platform.h"

namespace streamtest {

namespace {

std::vector<Handover> g_handovers;
sinktest::RecordingSink g_sink;

// The section as the writers of the output modes took it: their arguments
// in call order.
void Record(sinktest::Recorded& r)
{
    Handover h;
    h.writer = r.target.kind;
    h.subject = r.subject;
    h.args = sinktest::WriterArgs(r);
    // With recording off, text stays empty and tempOpen stays false even while the file is open,
    // so neither may be checked then.
    if (g_sink.recordTexts) {
        h.text = r.text;
        h.tempOpen = HeldOpen(dos::HostPath(r.files.tempPath));
    }
    g_handovers.push_back(std::move(h));
}

}  // namespace

const char kTrailer[] = "`\r\nend\r\n";

std::vector<Handover>& Handovers() { return g_handovers; }
void RecordTexts(bool on) { g_sink.recordTexts = on; }
void FailWriterAt(long call) { g_sink.failAt = call; }

std::string Repeat(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Resolves the path and compares it with the link target of each entry in /proc/self/fd. A path
// that does not exist gives false, even if a descriptor to the deleted file is still open.
bool HeldOpen(const std::string& hostPath)
{
    char want[PATH_MAX];
    if (!realpath(hostPath.c_str(), want)) return false;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[PATH_MAX];
        // readlink writes no terminating NUL, so one byte is kept back for it.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target) == want) found = true;
    }
    closedir(d);
    return found;
}

std::string Opening(uint64_t number, uint64_t count, const std::string& name)
{
    return "section " + std::to_string(number) + " of " + std::to_string(count) + " of file " + name +
           "\r\n\r\n";
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

void StreamTest::SetUp()
{
    ScratchTest::SetUp();
    testsupport::MakeDirs(at("plug"));
    testsupport::MakeDirs(at("src"));
    testsupport::MakeDirs(at("out"));
    run = plugin::RunState();
    run.pluginDir = dosAt("plug/");
    run.tempPath = run.pluginDir + "tempfile.$$$";
    run.params.pluginFolder = "plug";
    run.params.requestName = "MyFile";
    run.params.sectionLines = 400;
    run.params.robotName = "File Robot";
    run.params.robotAddress = "2:5020/9";
    run.params.requesterName = "Some User";
    run.params.requesterAddress = "2:50/1.3";
    run.params.mode = "N";
    run.params.outputDir = dosAt("out/");
    run.settings.origin = "The origin";
    run.settings.password = "PW";
    run.entry.name = "MyFile";
    fake.setClock(dos::DateTime{2024, 3, 5, 9, 5, 7, 0});
    // A fresh sink drops the switches a previous test set; the callback has to be assigned after
    // this, or it would be lost too.
    g_sink = sinktest::RecordingSink();
    g_sink.onHandOver = Record;
    options = plugin::RunOptions();
    options.sink = &g_sink;
    g_handovers.clear();
    resetStream();
}

void StreamTest::TearDown()
{
    stream_.reset();  // closes what a failed test left open
    g_sink.failAt = 0;
    g_handovers.clear();
    g_handovers.shrink_to_fit();
    ScratchTest::TearDown();
}

void StreamTest::setSource(const std::string& bytes, const std::string& name)
{
    sourceName = name;
    write("src/" + name, bytes);
    run.entry.path = dosAt("src/" + name);
}

void StreamTest::resetStream()
{
    // Destroys the old stream before the new one is built; the assignment below alone would have
    // both alive for a moment.
    stream_.reset();
    stream_ = std::make_unique<plugin::SectionStream>(g_sink);
}

bool StreamTest::openStream() { return stream_->open(plugin::StreamSetupOf(run, options.workers)); }

// A failed block returns without calling close, so a test can then check what the stream released
// by itself.
bool StreamTest::runStream()
{
    if (!openStream()) return false;
    while (sectionStream().sourceHasUnreadBytes()) {
        if (!sectionStream().encodeNextBlock()) return false;
    }
    return sectionStream().close();
}

bool StreamTest::stream(const std::string& bytes, int32_t lines, const std::string& name)
{
    setSource(bytes, name);
    // Set before runStream opens the stream; the value stays in the run state for later streams of
    // the same test.
    run.params.sectionLines = lines;
    return runStream();
}

}  // namespace streamtest
