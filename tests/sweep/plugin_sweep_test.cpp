// The fault sweep of the whole plug-in: a clean run counts its file
// operations and keeps the text of every section; then every one of those
// operations is made to fail in turn, and a full disk is played from every
// write on, each in a fresh host tree. After each run: the exit code fits the
// failure, every message or packet in the output directory is complete, no
// work file is left there, each delivered section is exactly the clean run's
// section, and the log line stands only after a run that went through.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/io_status.h"
#include "ftn/ftn_module.h"
#include "ftn/message_writer.h"
#include "ftn/packet_writer.h"
#include "ftn/work_file.h"
#include "plugin/run.h"
#include "plugin/section_stream.h"
#include "plugin/section_writers.h"
#include "tests/support/test_support.h"
#include "tests/sweep/sweep_support.h"

namespace {

using sweep::OpRecord;
using sweep::ParsedMessage;
using sweep::RecordingPlatform;
using testsupport::DosPath;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

// The runs of a sweep: the output mode, and a source file and section
// length. Small sections are written, read and stored in one system call
// each; sections above the 64 KB of a file buffer take several, so that a
// failure can also strike a file half written or half read.
struct Shape {
    char mode;
    size_t sourceBytes;
    int sectionLines;
    const char* name;
    int sections() const
    {
        size_t lines = (sourceBytes + 44) / 45;
        return static_cast<int>((lines + static_cast<size_t>(sectionLines) - 1) / static_cast<size_t>(sectionLines));
    }
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

int g_sections = 0;  // the section count of the running sweep
const char kOldLog[] = "\xB3" "01/01/2024\xB3" "00:00:00\xB3 Old Line 2:50/2 OLD.ZIP\r\n";
const char kTemplate[] = "Hello @@@FNAME @@@LNAME\r\nHere is @@@FILE\r\n";
constexpr int kTemplateLines = 2;
const char kOriginLine[] = " * Origin: Vorlane v1.10 By Quennel. (2:5020/1)";
const std::string kLastread("\x01\x00", 2);

// Who performed a file operation.
enum class Owner { Settings, List, Template, Stream, Writer, TempErase, Log, Other };

const char* OwnerName(Owner o)
{
    static const char* const names[] = {"settings", "file list", "template", "stream",
                                        "writer", "temp erase", "log", "other"};
    return names[static_cast<int>(o)];
}

Owner OwnerOf(const OpRecord& r)
{
    if (r.writerSection != 0) return Owner::Writer;
    auto has = [&](const char* part) { return r.path.find(part) != std::string::npos; };
    if (has("vorlane.cfg")) return Owner::Settings;
    if (has("files.lst")) return Owner::List;
    if (has("header.tpl")) return Owner::Template;
    if (has("vorlane.log")) return Owner::Log;
    if (has("tempfile.$$$")) return r.op == dos::Op::Erase ? Owner::TempErase : Owner::Stream;
    if (has("DATA.BIN")) return Owner::Stream;
    return Owner::Other;
}

std::string Describe(long k, const OpRecord& r)
{
    return "op " + std::to_string(k) + ": " + sweep::OpName(r.op) + " " + r.path +
           (r.readOnly ? " (read-only handle)" : "") + " by " + OwnerName(OwnerOf(r)) +
           (r.writerSection ? " of section " + std::to_string(r.writerSection) : "");
}

// The section number of a subject "readme [i/16]", 0 for any other subject.
int SectionOf(const std::string& subject)
{
    for (int i = 1; i <= g_sections; ++i) {
        if (subject == "readme [" + std::to_string(i) + "/" + std::to_string(g_sections) + "]") return i;
    }
    return 0;
}

// The real writers, telling the platform which section's call is running.
RecordingPlatform* g_platform = nullptr;

bool MessageWriter(const Text255& a1, const Text255& a2, const Text255& a3, const Text255& subject,
                   const Text255& a5, const Text255& a6, const Text255& a7, const Text255& a8,
                   const Text255& a9)
{
    g_platform->writerSection = SectionOf(subject.str());
    bool ok = SendSectionAsMessage(a1, a2, a3, subject, a5, a6, a7, a8, a9);
    g_platform->writerSection = 0;
    return ok;
}

bool PacketWriter(const Text255& a1, const Text255& a2, const Text255& a3, const Text255& subject,
                  const Text255& a5, const Text255& a6, const Text255& a7, const Text255& a8,
                  const Text255& a9, const Text255& a10)
{
    g_platform->writerSection = SectionOf(subject.str());
    bool ok = SendSectionAsPacket(a1, a2, a3, subject, a5, a6, a7, a8, a9, a10);
    g_platform->writerSection = 0;
    return ok;
}

// What one run left behind.
struct Outcome {
    int exit = -1;
    std::map<int, std::string> sections;  // delivered section number -> its text
    std::vector<std::string> problems;    // broken or stray files, doubled sections
    std::string log;
    bool tempLeft = false;
    int leakedDescriptors = 0;
    std::string console;
    std::vector<OpRecord> ops;
    long totalOps = 0;
    std::map<std::string, std::string> files;  // the output directory's files
};

// With VORLANE_SWEEP_LOG set, one line per run on standard output: the
// failing operation and what the run did.
void Report(char mode, const std::string& failure, const Outcome& o)
{
    if (getenv("VORLANE_SWEEP_LOG") == nullptr) return;
    std::printf("%c %s: exit %d, %zu sections\n", mode, failure.c_str(), o.exit, o.sections.size());
}

bool IsDigits(const std::string& s, size_t from, size_t to, bool hex)
{
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i) {
        char c = s[i];
        bool ok = (c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f');
        if (!ok) return false;
    }
    return true;
}

class SweepPlugin : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/vorlane-sweep-XXXXXX";
        char* made = mkdtemp(templ);
        ASSERT_NE(made, nullptr);
        root_ = std::string(made) + "/";
        source_ = sweep::RandomBytes(GetParam().sourceBytes, 20240305);
        g_sections = GetParam().sections();
    }

    void TearDown() override
    {
        dos::setSys(nullptr);
        io::IoResult();
        if (getenv("VORLANE_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(root_);
    }

    char mode() const { return GetParam().mode; }
    std::string outDirName() const { return mode() == 'N' ? "NETMAIL" : "OUTBOUND"; }

    // A host tree of its own for one run, under root_ + name.
    std::string buildTree(const std::string& name)
    {
        std::string host = root_ + name + "/ROBOT/";
        std::string plug = host + "PLUGINS/ENCODER/";
        std::filesystem::create_directories(plug + "FILES");
        std::filesystem::create_directories(host + outDirName());
        WriteHostFile(plug + "vorlane.cfg", "LOG YES\r\n");
        WriteHostFile(plug + "files.lst", "other OTHER.BIN\r\nreadme DATA.BIN\r\n");
        WriteHostFile(plug + "header.tpl", kTemplate);
        WriteHostFile(plug + "vorlane.log", kOldLog);
        WriteHostFile(plug + "FILES/DATA.BIN", source_);
        if (mode() == 'N') WriteHostFile(host + "NETMAIL/lastread", kLastread);
        return host;
    }

    // One whole run in a fresh tree; `arm` sets the failures.
    template <typename Arm>
    Outcome runOnce(const std::string& name, Arm arm)
    {
        Outcome o;
        std::string host = buildTree(name);
        std::string plug = host + "PLUGINS/ENCODER/";
        std::string out = host + outDirName();

        RecordingPlatform platform;
        platform.ownPath = DosPath(plug + "vorlane");
        platform.setClock(dos::DateTime{2024, 3, 5, 9, 5, 7, 0});
        arm(platform);
        dos::setSys(&platform);
        g_platform = &platform;
        ftn::ResetMessageWriter();
        ftn::ResetPacketWriter();
        ftn::ForgetSerials();
        ftn::ForgetWorkFiles();
        io::IoResult();
        SectionWriters saved = g_writers;
        g_writers.message = &MessageWriter;
        g_writers.packet = &PacketWriter;

        std::string tail = std::string("ENCODER readme ") + std::to_string(GetParam().sectionLines) +
                           " Robot_Name 2:5020/1 Name_Surname 2:50/1 " + mode() + " " +
                           DosPath(out).str();
        int before = sweep::OpenDescriptors();
        o.exit = RunPlugin(tail);
        o.leakedDescriptors = sweep::OpenDescriptors() - before;
        ResetSectionStream();
        g_writers = saved;
        g_platform = nullptr;
        dos::setSys(nullptr);
        io::IoResult();
        o.ops = platform.ops;
        o.totalOps = platform.totalOps();
        o.console = platform.console;

        for (const std::string& file : testsupport::ListDir(out)) {
            std::string bytes = ReadHostFile(out + "/" + file);
            o.files[file] = bytes;
            ParsedMessage m;
            if (mode() == 'N' && file == "lastread") {
                if (bytes != kLastread) o.problems.push_back("lastread was changed");
                continue;
            }
            if (mode() == 'N' && file.size() > 4 && file.compare(file.size() - 4, 4, ".msg") == 0 &&
                IsDigits(file, 0, file.size() - 4, false)) {
                m = sweep::ParseStoredMessage(bytes);
            } else if (mode() == 'P' && file.size() == 12 && file.compare(8, 4, ".pkt") == 0 &&
                       IsDigits(file, 0, 8, true)) {
                m = sweep::ParsePacket(bytes);
            } else {
                o.problems.push_back("stray file " + file + " in the output directory");
                continue;
            }
            if (!m.ok) {
                o.problems.push_back(file + " is broken: " + m.problem);
                continue;
            }
            int section = SectionOf(m.subject);
            std::string problem;
            std::string text = sweep::SectionText(m, kOriginLine, problem);
            if (section == 0) {
                o.problems.push_back(file + " has the subject " + m.subject);
            } else if (!problem.empty()) {
                o.problems.push_back(file + ": " + problem);
            } else if (!o.sections.emplace(section, text).second) {
                o.problems.push_back("section " + std::to_string(section) + " delivered twice");
            }
        }
        o.log = ReadHostFile(plug + "vorlane.log");
        o.tempLeft = testsupport::HostExists(plug + "tempfile.$$$");
        if (getenv("VORLANE_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(root_ + name);
        return o;
    }

    // The clean run, checked against the source file.
    void cleanRun()
    {
        clean_ = runOnce("clean", [](RecordingPlatform&) {});
        ASSERT_EQ(clean_.exit, 254) << clean_.console;
        ASSERT_TRUE(clean_.problems.empty()) << clean_.problems.front();
        ASSERT_EQ(clean_.sections.size(), static_cast<size_t>(g_sections));
        ASSERT_EQ(static_cast<long>(clean_.ops.size()), clean_.totalOps);
        ASSERT_EQ(clean_.leakedDescriptors, 0);
        ASSERT_FALSE(clean_.tempLeft);
        ASSERT_EQ(clean_.log.compare(0, sizeof kOldLog - 1, kOldLog), 0);
        logLine_ = clean_.log.substr(sizeof kOldLog - 1);
        ASSERT_EQ(logLine_, "\xB3" "05/03/2024\xB3" "09:05:07\xB3 Name Surname 2:50/1 DATA.BIN\r\n");

        std::string all;
        for (const auto& [number, text] : clean_.sections) all += text;
        const std::string expanded = "Hello Name Surname\r\nHere is DATA.BIN\r\n";
        ASSERT_EQ(all.compare(0, expanded.size(), expanded), 0);
        std::string decoded;
        ASSERT_TRUE(sweep::UuDecode(all, decoded));
        ASSERT_EQ(decoded, source_);

        // Section 1 as it is without the template's lines.
        std::string first = clean_.sections[1];
        size_t at = 0;
        for (int i = 0; i < kTemplateLines; ++i) at = first.find("\r\n", at) + 2;
        firstWithoutTemplate_ = first.substr(at);

        // The last operation of each section's writer call.
        for (size_t i = 0; i < clean_.ops.size(); ++i) {
            if (clean_.ops[i].writerSection != 0) lastOpOf_[clean_.ops[i].writerSection] = static_cast<long>(i + 1);
        }
        ASSERT_EQ(lastOpOf_.size(), static_cast<size_t>(g_sections));
    }

    // The checks every failing run must pass: op k (1-based, of the clean
    // run) failed, and with `onwards` every later write failed as well.
    void checkRun(const Outcome& o, long k, bool onwards)
    {
        const OpRecord& failed = clean_.ops[static_cast<size_t>(k - 1)];
        const Owner owner = OwnerOf(failed);
        ASSERT_NE(owner, Owner::Other) << "an operation of unknown purpose";

        // The exit code.
        // 255 is "not in the list": a read error in the list ends its reading
        // early, and the name is then not found.
        if (o.exit == 255) {
            EXPECT_TRUE(owner == Owner::List && failed.op == dos::Op::Read) << "exit code 255 after a failure";
        }
        EXPECT_TRUE(o.exit == 0 || o.exit == 254 || o.exit == 255) << "exit code " << o.exit;
        if (!onwards && o.exit == 0) {
            EXPECT_TRUE(owner == Owner::Stream || owner == Owner::List)
                << "exit code 0, though the failure was not the stream's";
        }

        // The output directory: only complete files of sections the clean run
        // made, each section once and exactly as in the clean run.
        for (const std::string& p : o.problems) ADD_FAILURE() << p;
        for (const auto& [number, text] : o.sections) {
            bool same = text == clean_.sections[number];
            if (!same && number == 1 && owner == Owner::Template) same = text == firstWithoutTemplate_;
            EXPECT_TRUE(same) << "section " << number << " differs from the clean run's";
        }
        // Sections whose writer call was over before the failure stay delivered.
        for (const auto& [number, last] : lastOpOf_) {
            if (last < k) {
                EXPECT_EQ(o.sections.count(number), 1u) << "section " << number << " lost";
            }
        }
        // A run that went through delivered everything but the section whose
        // writer met the failure.
        if (o.exit == 254 && !onwards) {
            for (int number = 1; number <= g_sections; ++number) {
                if (owner == Owner::Writer && number == failed.writerSection) continue;
                EXPECT_EQ(o.sections.count(number), 1u)
                    << "section " << number << " missing after exit code 254";
            }
        }

        // The log: the old lines, and the new line only after a run that went through.
        const std::string oldLog = kOldLog;
        const bool withLine = o.log == oldLog + logLine_;
        EXPECT_TRUE(o.log == oldLog || withLine) << "log: " << o.log;
        if (o.exit != 254) {
            EXPECT_FALSE(withLine) << "log line after exit code " << o.exit;
        }
        if (o.exit == 254 && !onwards && owner != Owner::Settings && owner != Owner::Log) {
            EXPECT_TRUE(withLine) << "no log line after a run that went through";
        }

        if (o.exit == 254 && owner != Owner::TempErase && !(onwards && owner == Owner::Log)) {
            EXPECT_FALSE(o.tempLeft) << "tempfile.$$$ left after exit code 254";
        }
        EXPECT_EQ(o.leakedDescriptors, 0) << "files left open";
    }

    std::string root_;
    std::string source_;
    Outcome clean_;
    std::string logLine_;
    std::string firstWithoutTemplate_;
    std::map<int, long> lastOpOf_;
};

TEST_P(SweepPlugin, EverySingleFailingOperation)
{
    cleanRun();
    if (HasFatalFailure()) return;
    for (int table = 0; table < sweep::kErrorTables; ++table) {
        for (long k = 1; k <= clean_.totalOps; ++k) {
            const OpRecord& op = clean_.ops[static_cast<size_t>(k - 1)];
            const int error = sweep::PlausibleError(op.op, table);
            SCOPED_TRACE(Describe(k, op) + ", DOS error " + std::to_string(error));
            Outcome o = runOnce("k" + std::to_string(k), [&](RecordingPlatform& p) { p.failAnyNth(k, error); });
            checkRun(o, k, false);
            if (HasFatalFailure()) return;
            Report(mode(), Describe(k, op) + " error " + std::to_string(error), o);
        }
    }
}

TEST_P(SweepPlugin, DiskFullFromEveryWrite)
{
    cleanRun();
    if (HasFatalFailure()) return;
    long n = 0;
    for (long k = 1; k <= clean_.totalOps; ++k) {
        const OpRecord& op = clean_.ops[static_cast<size_t>(k - 1)];
        if (op.op != dos::Op::Write) continue;
        ++n;
        SCOPED_TRACE("writes fail from write " + std::to_string(n) + ", " + Describe(k, op));
        Outcome o = runOnce("w" + std::to_string(n),
                            [&](RecordingPlatform& p) { p.failFrom(dos::Op::Write, n, dos::kDiskWrite); });
        checkRun(o, k, true);
        Report(mode(), "writes fail from " + std::to_string(n) + ", " + Describe(k, op), o);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(n, 0);
}

// The checks themselves: a message or packet of the clean run cut short at
// any length is rejected.
TEST_P(SweepPlugin, EveryCutOfACleanFileIsRejected)
{
    cleanRun();
    if (HasFatalFailure()) return;
    for (const auto& [name, bytes] : clean_.files) {
        if (name == "lastread") continue;
        for (size_t length = 0; length < bytes.size(); ++length) {
            std::string cut = bytes.substr(0, length);
            ParsedMessage m = mode() == 'N' ? sweep::ParseStoredMessage(cut) : sweep::ParsePacket(cut);
            ASSERT_FALSE(m.ok) << name << " cut to " << length << " bytes passes";
        }
        break;
    }
}

// A log that is there but cannot be opened for reading at that moment is not
// created anew over its old lines: the run ends with 254 and no new line.
TEST_P(SweepPlugin, LogThatCannotBeOpenedKeepsItsLines)
{
    for (int error : {dos::kAccessDenied, dos::kTooManyOpenFiles}) {
        SCOPED_TRACE("DOS error " + std::to_string(error));
        Outcome o = runOnce("log" + std::to_string(error), [&](RecordingPlatform& p) {
            p.failPath("vorlane.log");
            p.failNth(dos::Op::Open, 1, error);
        });
        EXPECT_EQ(o.exit, 254);
        EXPECT_EQ(o.sections.size(), static_cast<size_t>(g_sections));
        EXPECT_EQ(o.log, kOldLog);
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, SweepPlugin,
                         ::testing::Values(Shape{'N', 20 * 1024, 30, "StoredMessages"},
                                           Shape{'P', 20 * 1024, 30, "Packets"},
                                           Shape{'N', 150 * 1024, 1500, "BigStoredMessages"},
                                           Shape{'P', 150 * 1024, 1500, "BigPackets"}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

}  // namespace
