#include "tests/plugin/stream_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>

#include "plugin/section_stream.h"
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
    g_run = RunState();
    g_run.pluginDir = dosAt("plug/");
    g_run.tempPath = g_run.pluginDir + "tempfile.$$$";
    g_run.params.pluginFolder = "plug";
    g_run.params.requestName = "MyFile";
    g_run.params.sectionLines = 400;
    g_run.params.robotName = "File Robot";
    g_run.params.robotAddress = "2:5020/9";
    g_run.params.requesterName = "Some User";
    g_run.params.requesterAddress = "2:50/1.3";
    g_run.params.mode = "N";
    g_run.params.outputDir = dosAt("out/");
    g_run.settings.origin = "The origin";
    g_run.settings.password = "PW";
    g_run.entry.name = "MyFile";
    fake.setClock(dos::DateTime{2024, 3, 5, 9, 5, 7, 0});
    savedWriters = g_writers;
    g_sink = sinktest::RecordingSink();
    g_sink.onHandOver = Record;
    g_writers.sink = &g_sink;
    g_handovers.clear();
    ResetSectionStream();
}

void StreamTest::TearDown()
{
    ResetSectionStream();  // closes what a failed test left open
    g_writers = savedWriters;
    g_sink.failAt = 0;
    g_handovers.clear();
    g_handovers.shrink_to_fit();
    ScratchTest::TearDown();
}

void StreamTest::setSource(const std::string& bytes, const std::string& name)
{
    sourceName = name;
    write("src/" + name, bytes);
    g_run.entry.path = dosAt("src/" + name);
}

bool StreamTest::runStream()
{
    if (!OpenSectionStream()) return false;
    while (SourceHasUnreadBytes()) {
        if (!EncodeNextBlock()) return false;
    }
    return CloseSectionStream();
}

bool StreamTest::stream(const std::string& bytes, int32_t lines, const std::string& name)
{
    setSource(bytes, name);
    g_run.params.sectionLines = lines;
    return runStream();
}

}  // namespace streamtest
