// The fault sweep of the whole plug-in: a clean run counts its file
// operations and keeps the text of every section; then every one of those
// operations is made to fail in turn, and a full disk is played from every
// write on, each in a fresh host tree. After each run: the exit code fits the
// failure; 254 only with every section delivered; otherwise exactly the
// sections named before the failure, in order; every message or packet in the
// output directory complete and exactly the clean run's section; no work file
// left anywhere, no file left open; the log line only after 254.
//
// Each sweep runs without workers and with four. With workers the operations
// interleave differently from run to run, so the n-th operation of a failing
// run is not the n-th of the clean run: that run's own record names the one
// that failed, and the checks are those that hold in any order (the sections
// delivered are the first ones, whole; nothing is named after the committer
// fails; a file whose write failed is never named; 254 only with all).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/io_status.h"
#include "ftn/serial_store.h"
#include "ftn/work_file.h"
#include "plugin/run.h"
#include "tests/support/test_support.h"
#include "tests/sweep/sweep_support.h"

namespace {

using sweep::kLastread;
using sweep::kOldLog;
using sweep::kOriginLine;
using sweep::kTemplateLines;
using sweep::OpRecord;
using sweep::ParsedMessage;
using sweep::RecordingPlatform;
using testsupport::DosPath;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

// The runs of a sweep: the output mode, a source file and section length, and
// whether the file system has unnamed files (without them each message is
// written under a work name and then named). Every source has at least four
// sections, so that the stage runs with its workers. A small section is one
// piece of the stage (its unnamed file made by the worker that builds it); a
// big one is several pieces of 64 KB written into a file the stream's thread
// made, so that a failure can also strike a message half written.
struct Shape {
    char mode;
    size_t sourceBytes;
    int sectionLines;
    bool unnamedFiles;
    const char* name;
    int sections() const
    {
        size_t lines = (sourceBytes + 44) / 45;
        return static_cast<int>((lines + static_cast<size_t>(sectionLines) - 1) / static_cast<size_t>(sectionLines));
    }
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

const Shape kShapes[] = {
    {'N', 20 * 1024, 30, true, "StoredMessages"},
    {'P', 20 * 1024, 30, true, "Packets"},
    {'N', 720 * 1024, 5000, true, "BigStoredMessages"},
    {'P', 720 * 1024, 5000, true, "BigPackets"},
    {'N', 20 * 1024, 30, false, "StoredMessagesUnderWorkNames"},
    {'P', 20 * 1024, 30, false, "PacketsUnderWorkNames"},
};

// The output stage's worker threads of a sweep: none, and four.
const int kWorkerCounts[] = {0, 4};

int g_sections = 0;  // the section count of the running sweep

// Who performed a file operation.
enum class Owner { Settings, List, Template, Stream, TempErase, RunFile, Output, Lastread, Log, Other };

const char* OwnerName(Owner o)
{
    static const char* const names[] = {"settings", "file list", "template", "stream", "temp erase",
                                        "run file", "output",    "lastread", "log",    "other"};
    return names[static_cast<int>(o)];
}

Owner OwnerOf(const OpRecord& r)
{
    auto has = [&](const char* part) { return r.path.find(part) != std::string::npos; };
    if (has("vorlane.cfg")) return Owner::Settings;
    if (has("files.lst")) return Owner::List;
    if (has("header.tpl")) return Owner::Template;
    if (has("vorlane.log")) return Owner::Log;
    // The run lock is held on HOST\PLUGINS\ itself.
    if (has("vorlane.run") || (r.path.size() > 9 && r.path.compare(r.path.size() - 9, 9, "\\PLUGINS\\") == 0)) {
        return Owner::RunFile;
    }
    if (has("tempfile.$$$")) return r.op == dos::Op::Erase ? Owner::TempErase : Owner::Stream;
    if (has("DATA.BIN")) return Owner::Stream;
    if (has("lastread")) return Owner::Lastread;
    if (has("\\NETMAIL\\") || has("\\OUTBOUND\\")) return Owner::Output;
    return Owner::Other;
}

bool IsLink(const OpRecord& r) { return r.op == dos::Op::LinkUnnamed || r.op == dos::Op::LinkNew; }

// Whether an operation failing may end the run without every section delivered.
bool MayEndRun(const OpRecord& r)
{
    switch (OwnerOf(r)) {
    case Owner::List:
    case Owner::Stream: return true;
    // The run file keeps the serials: a name is only given to a serial it
    // holds on the disk, so a failure to write or force it ends the run.
    case Owner::RunFile:
        return r.op == dos::Op::OpenDirectory || r.op == dos::Op::Open || r.op == dos::Op::CreateNew ||
               r.op == dos::Op::Lock || r.op == dos::Op::WriteAt || r.op == dos::Op::Flush;
    case Owner::Output: return r.op != dos::Op::Close;
    default: return false;
    }
}

// Whether the run takes another road when an operation fails with the error,
// one that delivers everything: the name is taken, the next one; the lock is
// held, wait for it; no unnamed files (`probe`: the operation is the first
// unnamed file, the probe of the directory), work names.
bool OtherRoad(const OpRecord& r, int error, bool probe)
{
    const Owner owner = OwnerOf(r);
    switch (r.op) {
    case dos::Op::LinkUnnamed:
    case dos::Op::LinkNew: return error == dos::kFileExists;
    case dos::Op::CreateNew: return error == dos::kFileExists && (owner == Owner::RunFile || owner == Owner::Output);
    case dos::Op::Lock: return error == dos::kSharingViolation;
    case dos::Op::CreateUnnamed: return error == dos::kInvalidFunction && probe;
    default: return false;
    }
}

// In a run with workers: whether the failure is the committer's own, in
// publishing a section (its text into the temporary file, its serial, its
// name). The committer names the files, in order, and names none after it.
// (A file that cannot be made or written fails when its section's turn
// comes, later.)
bool EndsNamingAtOnce(const OpRecord& r)
{
    if (r.worker) return false;
    switch (OwnerOf(r)) {
    case Owner::Stream:
        return r.path.find("tempfile.$$$") != std::string::npos && (r.op == dos::Op::WriteAt || r.op == dos::Op::Truncate);
    case Owner::Output: return r.op == dos::Op::WriteAt || IsLink(r);
    default: return false;
    }
}

// The place of the first unnamed file in a record (the probe), or its size.
size_t FirstUnnamed(const std::vector<OpRecord>& ops)
{
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].op == dos::Op::CreateUnnamed) return i;
    }
    return ops.size();
}

std::string Describe(const OpRecord& r, size_t at)
{
    return "op " + std::to_string(at + 1) + ": " + sweep::OpName(r.op) + " " + r.path +
           (r.readOnly ? " (read-only handle)" : "") + " by " + OwnerName(OwnerOf(r)) +
           (r.worker ? " in a worker" : "");
}

// The section number of a subject "readme [i/16]", 0 for any other subject.
int SectionOf(const std::string& subject)
{
    for (int i = 1; i <= g_sections; ++i) {
        if (subject == "readme [" + std::to_string(i) + "/" + std::to_string(g_sections) + "]") return i;
    }
    return 0;
}

// What one run left behind.
struct Outcome {
    int exit = -1;
    std::map<int, std::string> sections;  // delivered section number -> its text
    std::vector<std::string> problems;    // broken or stray files, doubled sections, wrong order
    std::string log;
    bool tempLeft = false;
    int leakedDescriptors = 0;
    std::string console;
    std::string errors;  // standard error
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

// Names in a directory other than the expected ones (one may be missing).
void StrayEntries(const std::string& dir, const std::set<std::string>& expected, std::vector<std::string>& problems)
{
    for (const std::string& name : testsupport::ListDir(dir)) {
        if (!expected.count(name)) problems.push_back("stray entry " + name + " in " + dir);
    }
}

class SweepPlugin : public ::testing::TestWithParam<std::tuple<Shape, int>> {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/vorlane-sweep-XXXXXX";
        char* made = mkdtemp(templ);
        ASSERT_NE(made, nullptr);
        root_ = std::string(made) + "/";
        source_ = sweep::RandomBytes(shape().sourceBytes, 20240305);
        g_sections = shape().sections();
        ASSERT_GE(g_sections, 4) << "too few sections for the workers";
    }

    void TearDown() override
    {
        dos::setSys(nullptr);
        dos::IoResult();
        if (getenv("VORLANE_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(root_);
    }

    const Shape& shape() const { return std::get<0>(GetParam()); }
    int workers() const { return std::get<1>(GetParam()); }
    char mode() const { return shape().mode; }
    std::string outDirName() const { return mode() == 'N' ? "NETMAIL" : "OUTBOUND"; }

    // A host tree of its own for one run, under root_ + name.
    std::string buildTree(const std::string& name)
    {
        std::string host = root_ + name + "/ROBOT/";
        sweep::WriteHostTree(host, outDirName(), mode(), source_);
        return host;
    }

    // Reads a message or packet of the output directory into the outcome:
    // its section, or 0 when it is no delivered section.
    int readOutputFile(Outcome& o, const std::string& file, const std::string& bytes)
    {
        ParsedMessage m;
        bool message = mode() == 'N' && file.size() > 4 && file.compare(file.size() - 4, 4, ".msg") == 0 &&
                       IsDigits(file, 0, file.size() - 4, false);
        bool packet = mode() == 'P' && file.size() == 12 && file.compare(8, 4, ".pkt") == 0 && IsDigits(file, 0, 8, true);
        if (message) {
            m = sweep::ParseStoredMessage(bytes);
        } else if (packet) {
            m = sweep::ParsePacket(bytes);
        } else {
            o.problems.push_back("stray file " + file + " in the output directory");
            return 0;
        }
        if (!m.ok) {
            o.problems.push_back(file + " is broken: " + m.problem);
            return 0;
        }
        int section = SectionOf(m.subject);
        std::string problem;
        std::string text = sweep::SectionText(m, kOriginLine, problem);
        if (section == 0) {
            o.problems.push_back(file + " has the subject " + m.subject);
            return 0;
        }
        if (!problem.empty()) {
            o.problems.push_back(file + ": " + problem);
            return 0;
        }
        if (packet) {
            // A packet's name is the serial of its MSGID line.
            auto msgid = std::find_if(m.lines.begin(), m.lines.end(),
                                      [](const std::string& l) { return l.rfind("\x01MSGID: ", 0) == 0; });
            if (msgid->size() < 8 || msgid->compare(msgid->size() - 8, 8, file, 0, 8) != 0) {
                o.problems.push_back(file + " has the MSGID line " + msgid->substr(1));
            }
        }
        if (!o.sections.emplace(section, text).second) {
            o.problems.push_back("section " + std::to_string(section) + " delivered twice");
            return 0;
        }
        return section;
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
        platform.unnamedFiles = shape().unnamedFiles;
        platform.ownPath = DosPath(plug + "vorlane");
        platform.setClock(dos::DateTime{2024, 3, 5, 9, 5, 7, 0});
        arm(platform);
        dos::setSys(&platform);
        dos::IoResult();

        std::string tail = std::string("ENCODER readme ") + std::to_string(shape().sectionLines) +
                           " Robot_Name 2:5020/1 Name_Surname 2:50/1 " + mode() + " " +
                           DosPath(out).str();
        plugin::RunOptions options;
        options.workers = workers();
        int before = sweep::OpenDescriptors();
        o.exit = plugin::RunPlugin(tail, options);
        o.leakedDescriptors = sweep::OpenDescriptors() - before;
        dos::setSys(nullptr);
        dos::IoResult();
        o.ops = platform.ops;
        o.totalOps = platform.totalOps();
        o.console = platform.console;
        o.errors = platform.errors;

        std::map<std::string, int> sectionIn;  // file name -> its section
        for (const std::string& file : testsupport::ListDir(out)) {
            std::string bytes = ReadHostFile(out + "/" + file);
            o.files[file] = bytes;
            if (mode() == 'N' && file == "lastread") {
                if (bytes != kLastread) o.problems.push_back("lastread was changed");
                continue;
            }
            sectionIn[file] = readOutputFile(o, file, bytes);
        }
        // The files appeared (were named) in section order, and stay.
        int expected = 1;
        for (const OpRecord& r : o.ops) {
            if ((r.op != dos::Op::LinkUnnamed && r.op != dos::Op::LinkNew) || r.result != dos::kOk) continue;
            std::string file = r.path.substr(r.path.rfind('\\') + 1);
            auto found = sectionIn.find(file);
            if (found == sectionIn.end()) {
                o.problems.push_back(file + " was named and is gone");
            } else if (found->second != 0 && found->second != expected) {
                o.problems.push_back(file + " of section " + std::to_string(found->second) + " was named as " +
                                     std::to_string(expected) + ". file");
            }
            ++expected;
        }
        // Nothing else is left in the host's directories: the temporary file
        // is looked at on its own.
        StrayEntries(host, {"PLUGINS", outDirName()}, o.problems);
        StrayEntries(host + "PLUGINS", {"ENCODER", "vorlane.run"}, o.problems);
        StrayEntries(plug, {"FILES", "files.lst", "header.tpl", "vorlane.cfg", "vorlane.log", "tempfile.$$$"},
                     o.problems);
        StrayEntries(plug + "FILES", {"DATA.BIN"}, o.problems);

        o.log = ReadHostFile(plug + "vorlane.log");
        o.tempLeft = testsupport::HostExists(plug + "tempfile.$$$");
        if (getenv("VORLANE_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(root_ + name);
        return o;
    }

    // The clean run, checked against the source file.
    void cleanRun()
    {
        clean_ = runOnce("clean", [](RecordingPlatform&) {});
        ASSERT_EQ(clean_.exit, 254) << clean_.errors;
        ASSERT_TRUE(clean_.problems.empty()) << clean_.problems.front();
        ASSERT_EQ(clean_.sections.size(), static_cast<size_t>(g_sections));
        ASSERT_EQ(static_cast<long>(clean_.ops.size()), clean_.totalOps);
        ASSERT_EQ(clean_.leakedDescriptors, 0);
        ASSERT_FALSE(clean_.tempLeft);
        ASSERT_EQ(clean_.errors, "");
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

        // Every operation is known; the sections named before each one; the
        // section each output operation works for (a file begun starts the
        // next section; the first unnamed file is the probe of the directory).
        linkedBefore_.assign(clean_.ops.size(), 0);
        sectionOf_.assign(clean_.ops.size(), 0);
        int linked = 0, begun = 0, linksOfTheWay = 0;
        bool probed = false;
        const dos::Op link = shape().unnamedFiles ? dos::Op::LinkUnnamed : dos::Op::LinkNew;
        for (size_t i = 0; i < clean_.ops.size(); ++i) {
            const OpRecord& r = clean_.ops[i];
            const Owner owner = OwnerOf(r);
            ASSERT_NE(owner, Owner::Other) << "an operation of unknown purpose: " << sweep::OpName(r.op) << " " << r.path;
            linkedBefore_[i] = linked;
            if (owner != Owner::Output) continue;
            if (r.op == dos::Op::CreateUnnamed && !probed) {
                probed = true;
                probe_ = static_cast<long>(i + 1);
            } else if (r.op == dos::Op::CreateUnnamed || r.op == dos::Op::CreateNew) {
                ++begun;
            }
            if (!(r.op == dos::Op::Close && r.readOnly)) sectionOf_[i] = begun;  // not the directory's close
            if ((r.op == dos::Op::LinkUnnamed || r.op == dos::Op::LinkNew) && r.result == dos::kOk) ++linked;
            if (r.op == link && r.result == dos::kOk) ++linksOfTheWay;
        }
        ASSERT_EQ(linked, g_sections);
        ASSERT_EQ(linksOfTheWay, g_sections) << "the sections were not named the way of the shape";
        ASSERT_GT(probe_, 0);
        // The stage ran with its workers when it had them.
        long byWorkers = std::count_if(clean_.ops.begin(), clean_.ops.end(), [](const OpRecord& r) { return r.worker; });
        if (workers() == 0) {
            ASSERT_EQ(byWorkers, 0);
        } else {
            ASSERT_GT(byWorkers, 0) << "no operation in a worker";
        }
    }

    // Op k of the clean run; without workers, the section it works for.
    std::string describe(long k) const
    {
        const size_t at = static_cast<size_t>(k - 1);
        const int section = workers() == 0 ? sectionOf_[at] : 0;
        return Describe(clean_.ops[at], at) + (section ? " for section " + std::to_string(section) : "");
    }

    // Whether op k of the clean run failing may end the run without every
    // section delivered; whether the run then takes another road.
    bool mayEndRun(long k) const { return MayEndRun(clean_.ops[static_cast<size_t>(k - 1)]); }
    bool otherRoad(long k, int error) const { return OtherRoad(clean_.ops[static_cast<size_t>(k - 1)], error, k == probe_); }

    // The checks every failing run must pass. Op k (1-based, of the clean
    // run) was the first to fail; op `endsAt` is the first failing one that
    // may end the run (0: none may), `mustDeliver` tells that the run must go
    // through all the same.
    // After exit code 254: every section (`delivered` of them), together
    // giving back the file, and no reason given.
    void expectWholeDelivery(const Outcome& o, int delivered) const
    {
        EXPECT_EQ(delivered, g_sections) << "a section missing after exit code 254";
        std::string all, decoded;
        for (const auto& [number, text] : o.sections) all += text;
        EXPECT_TRUE(sweep::UuDecode(all, decoded) && decoded == source_)
            << "the sections do not decode to the file after exit code 254";
        EXPECT_EQ(o.errors, "") << "a reason given after exit code 254";
    }

    void checkRun(const Outcome& o, long k, long endsAt, bool mustDeliver, bool withLogLine)
    {
        const OpRecord& failed = clean_.ops[static_cast<size_t>(k - 1)];
        const Owner owner = OwnerOf(failed);

        // The exit code. 255 is "not in the list": a read error in the list
        // ends its reading early, and the name is then not found.
        EXPECT_TRUE(o.exit == 0 || o.exit == 254 || o.exit == 255) << "exit code " << o.exit;
        if (o.exit == 255) {
            EXPECT_TRUE(owner == Owner::List && failed.op == dos::Op::Read) << "exit code 255 after a failure";
        }
        if (o.exit != 254) {
            EXPECT_TRUE(endsAt != 0 && !mustDeliver) << "exit code " << o.exit << " after a failure the run can bear";
        }

        // The output directory: only complete files of sections the clean run
        // made, each once, in order, and exactly as in the clean run.
        for (const std::string& p : o.problems) ADD_FAILURE() << p;
        for (const auto& [number, text] : o.sections) {
            bool same = text == clean_.sections[number];
            if (!same && number == 1 && owner == Owner::Template) same = text == firstWithoutTemplate_;
            EXPECT_TRUE(same) << "section " << number << " differs from the clean run's";
        }
        if (o.exit == 254) {
            expectWholeDelivery(o, static_cast<int>(o.sections.size()));
        } else {
            // Exactly the sections named before the failure: nothing of the
            // run is taken back, and nothing is named after it.
            const int before = endsAt != 0 ? linkedBefore_[static_cast<size_t>(endsAt - 1)] : g_sections;
            EXPECT_EQ(o.sections.size(), static_cast<size_t>(before)) << "sections after exit code " << o.exit;
            for (int number = 1; number <= before; ++number) {
                EXPECT_EQ(o.sections.count(number), 1u) << "section " << number << " lost";
            }
            EXPECT_NE(o.errors, "") << "no reason given for exit code " << o.exit;
        }

        // The log: the old lines, and the new line only after a run that went through.
        const std::string oldLog = kOldLog;
        const bool withLine = o.log == oldLog + logLine_;
        EXPECT_TRUE(o.log == oldLog || withLine) << "log: " << o.log;
        if (o.exit != 254) {
            EXPECT_FALSE(withLine) << "log line after exit code " << o.exit;
        }
        if (o.exit == 254 && withLogLine && owner != Owner::Settings && owner != Owner::Log) {
            EXPECT_TRUE(withLine) << "no log line after a run that went through";
        }

        // The temporary file goes after a run that went through, unless its
        // erasing failed; a run that ends early leaves it.
        if (o.exit == 254 && owner != Owner::TempErase) {
            EXPECT_FALSE(o.tempLeft) << "tempfile.$$$ left after exit code 254";
        }
        EXPECT_EQ(o.leakedDescriptors, 0) << "files left open";
    }

    // The checks of a run with workers, whose operations came in an order of
    // their own: `failed` are the places, in that run's own record, of the
    // operations made to fail. What the run delivered must be the first
    // sections, each whole, however the threads went.
    void checkThreadedRun(const Outcome& o, const std::vector<size_t>& failed, bool withLogLine)
    {
        const std::vector<OpRecord>& ops = o.ops;
        ASSERT_EQ(static_cast<long>(ops.size()), o.totalOps) << "the record misses operations";
        const size_t probe = FirstUnnamed(ops);
        // The names made before each place of the record, and the files named.
        std::vector<int> linksBefore(ops.size() + 1, 0);
        std::set<long> named;
        for (size_t i = 0; i < ops.size(); ++i) {
            const bool linked = IsLink(ops[i]) && ops[i].result == dos::kOk;
            linksBefore[i + 1] = linksBefore[i] + (linked ? 1 : 0);
            if (linked) named.insert(ops[i].file);
        }
        const int links = linksBefore[ops.size()];
        const int delivered = static_cast<int>(o.sections.size());

        bool ending = false;  // a failure the run cannot bear
        size_t firstEnding = ops.size();
        bool listReadFailed = false, templateFailed = false, settingsOrLogFailed = false, tempEraseFailed = false;
        for (size_t at : failed) {
            const OpRecord& r = ops[at];
            const Owner owner = OwnerOf(r);
            SCOPED_TRACE("failed " + Describe(r, at));
            // The failure fell on this entry: the record is in the order of the counts.
            ASSERT_NE(r.result, dos::kOk) << "the failing operation succeeded";
            listReadFailed = listReadFailed || (owner == Owner::List && r.op == dos::Op::Read);
            templateFailed = templateFailed || owner == Owner::Template;
            settingsOrLogFailed = settingsOrLogFailed || owner == Owner::Settings || owner == Owner::Log;
            tempEraseFailed = tempEraseFailed || owner == Owner::TempErase;
            if (!MayEndRun(r) || OtherRoad(r, r.result, at == probe)) continue;
            ending = true;
            firstEnding = std::min(firstEnding, at);
            if (EndsNamingAtOnce(r)) {
                EXPECT_NE(o.exit, 254) << "exit code 254 after the committer failed";
                EXPECT_EQ(links, linksBefore[at + 1]) << "a section named after the committer failed";
            }
            if (r.worker) {
                EXPECT_NE(o.exit, 254) << "exit code 254 after a worker failed";
            }
            if (r.worker && r.op == dos::Op::ReadAt && owner == Owner::Stream) {
                // The section whose data lines the read was for, and none after it.
                const int section = static_cast<int>(r.position / (45u * static_cast<uint64_t>(shape().sectionLines))) + 1;
                EXPECT_LT(delivered, section) << "section " << section << " delivered, its source unread";
            }
            if ((r.op == dos::Op::WriteAt || r.op == dos::Op::Write) && owner == Owner::Output && r.file != 0) {
                EXPECT_EQ(named.count(r.file), 0u) << "a file named after a write into it failed";
            }
        }

        EXPECT_TRUE(o.exit == 0 || o.exit == 254 || o.exit == 255) << "exit code " << o.exit;
        if (o.exit == 255) {
            EXPECT_TRUE(listReadFailed) << "exit code 255 after a failure";
        }
        if (o.exit != 254) {
            EXPECT_TRUE(ending) << "exit code " << o.exit << " after a failure the run can bear";
        }

        // The output directory: complete files, each once, named in order,
        // the first sections, each exactly as in the clean run.
        for (const std::string& p : o.problems) ADD_FAILURE() << p;
        EXPECT_EQ(links, delivered) << "names made and files there differ";
        for (int number = 1; number <= delivered; ++number) {
            EXPECT_EQ(o.sections.count(number), 1u) << "section " << number << " missing before a later one";
        }
        for (const auto& [number, text] : o.sections) {
            bool same = text == clean_.sections[number];
            if (!same && number == 1 && templateFailed) same = text == firstWithoutTemplate_;
            EXPECT_TRUE(same) << "section " << number << " differs from the clean run's";
        }
        if (o.exit == 254) {
            expectWholeDelivery(o, delivered);
        } else {
            EXPECT_NE(o.errors, "") << "no reason given for exit code " << o.exit;
            // Every section and yet a failure: only one after the last name.
            if (delivered == g_sections && ending) {
                EXPECT_EQ(linksBefore[firstEnding], g_sections) << "exit code " << o.exit << " with every section";
            }
        }

        const std::string oldLog = kOldLog;
        const bool withLine = o.log == oldLog + logLine_;
        EXPECT_TRUE(o.log == oldLog || withLine) << "log: " << o.log;
        if (o.exit != 254) {
            EXPECT_FALSE(withLine) << "log line after exit code " << o.exit;
        }
        if (o.exit == 254 && withLogLine && !settingsOrLogFailed) {
            EXPECT_TRUE(withLine) << "no log line after a run that went through";
        }
        if (o.exit == 254 && !tempEraseFailed) {
            EXPECT_FALSE(o.tempLeft) << "tempfile.$$$ left after exit code 254";
        }
        EXPECT_EQ(o.leakedDescriptors, 0) << "files left open";
    }

    std::string root_;
    std::string source_;
    Outcome clean_;
    std::string logLine_;
    std::string firstWithoutTemplate_;
    std::vector<int> linkedBefore_;  // by op index: sections named before it
    std::vector<int> sectionOf_;     // by op index: the section an output op works for
    long probe_ = 0;                 // the op that asks for the first unnamed file
};

TEST_P(SweepPlugin, EverySingleFailingOperation)
{
    cleanRun();
    if (HasFatalFailure()) return;
    int cutShort = 0, otherRoads = 0;  // runs that ended part-way, runs that took another road
    int inWorkers = 0;                 // runs whose failure fell in a worker
    for (int table = 0; table < sweep::kErrorTables; ++table) {
        for (long k = 1; k <= clean_.totalOps; ++k) {
            if (workers() == 0) {
                const OpRecord& op = clean_.ops[static_cast<size_t>(k - 1)];
                const int error = sweep::PlausibleError(op.op, table);
                SCOPED_TRACE(describe(k) + ", DOS error " + std::to_string(error));
                Outcome o = runOnce("k" + std::to_string(k), [&](RecordingPlatform& p) { p.failAnyNth(k, error); });
                const bool other = otherRoad(k, error);
                checkRun(o, k, mayEndRun(k) ? k : 0, other, true);
                if (HasFatalFailure()) return;
                Report(mode(), describe(k) + " error " + std::to_string(error), o);
                if (o.exit == 0 && !o.sections.empty() && o.sections.size() < static_cast<size_t>(g_sections)) ++cutShort;
                if (other) ++otherRoads;
                continue;
            }
            // With workers the k-th operation is the one this run's record has there.
            Outcome o = runOnce("k" + std::to_string(k), [&](RecordingPlatform& p) { p.failAnyNthPlausibly(k, table); });
            ASSERT_GE(o.ops.size(), static_cast<size_t>(k));
            const size_t at = static_cast<size_t>(k - 1);
            const OpRecord& op = o.ops[at];
            const int error = sweep::PlausibleError(op.op, table);
            SCOPED_TRACE(Describe(op, at) + ", DOS error " + std::to_string(error));
            ASSERT_EQ(op.result, error) << "the failure fell on another operation than the record's k-th";
            checkThreadedRun(o, {at}, true);
            if (HasFatalFailure()) return;
            Report(mode(), Describe(op, at) + " error " + std::to_string(error), o);
            if (o.exit == 0 && !o.sections.empty() && o.sections.size() < static_cast<size_t>(g_sections)) ++cutShort;
            if (OtherRoad(op, error, at == FirstUnnamed(o.ops))) ++otherRoads;
            if (op.worker) ++inWorkers;
        }
    }
    // The sweep reached the middle of the delivery and the other roads, and
    // with workers, their own operations.
    EXPECT_GT(cutShort, 0);
    EXPECT_GT(otherRoads, 0);
    if (workers() > 0) {
        EXPECT_GT(inWorkers, 0);
    }
}

// From a write on, every write fails, plain or positioned.
TEST_P(SweepPlugin, DiskFullFromEveryWrite)
{
    cleanRun();
    if (HasFatalFailure()) return;
    long writes = 0, writesAt = 0;  // of each kind before op k
    for (long k = 1; k <= clean_.totalOps; ++k) {
        const OpRecord& op = clean_.ops[static_cast<size_t>(k - 1)];
        if (op.op != dos::Op::Write && op.op != dos::Op::WriteAt) continue;
        const long writesBefore = writes, writesAtBefore = writesAt;
        if (op.op == dos::Op::Write) {
            ++writes;
        } else {
            ++writesAt;
        }
        auto arm = [&](RecordingPlatform& p) {
            p.failFrom(dos::Op::Write, writesBefore + 1, dos::kDiskWrite);
            p.failFrom(dos::Op::WriteAt, writesAtBefore + 1, dos::kDiskWrite);
        };
        if (workers() == 0) {
            // The run may end at the first failing write it cannot bear.
            long endsAt = 0;
            for (long j = k; j <= clean_.totalOps && endsAt == 0; ++j) {
                dos::Op kind = clean_.ops[static_cast<size_t>(j - 1)].op;
                if ((kind == dos::Op::Write || kind == dos::Op::WriteAt) && mayEndRun(j)) endsAt = j;
            }
            SCOPED_TRACE("writes fail from " + describe(k));
            Outcome o = runOnce("w" + std::to_string(k), arm);
            checkRun(o, k, endsAt, false, false);
            Report(mode(), "writes fail from " + describe(k), o);
            if (HasFatalFailure()) return;
            continue;
        }
        // With workers: the writes that failed, by their count in this run.
        const std::string failure = "writes fail from the " + std::to_string(writesBefore + 1) + ". plain and the " +
                                    std::to_string(writesAtBefore + 1) + ". positioned one";
        SCOPED_TRACE(failure);
        Outcome o = runOnce("w" + std::to_string(k), arm);
        std::vector<size_t> failed;
        long seen = 0, seenAt = 0;
        for (size_t i = 0; i < o.ops.size(); ++i) {
            if (o.ops[i].op == dos::Op::Write && ++seen > writesBefore) failed.push_back(i);
            if (o.ops[i].op == dos::Op::WriteAt && ++seenAt > writesAtBefore) failed.push_back(i);
        }
        checkThreadedRun(o, failed, false);
        Report(mode(), failure, o);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(writes, 0);
}

// The checks themselves: a message or packet of the clean run (the shortest)
// cut short at any length is rejected.
TEST_P(SweepPlugin, EveryCutOfACleanFileIsRejected)
{
    cleanRun();
    if (HasFatalFailure()) return;
    const std::string* shortest = nullptr;
    std::string name;
    for (const auto& [file, bytes] : clean_.files) {
        if (file == "lastread" || (shortest && shortest->size() <= bytes.size())) continue;
        shortest = &bytes;
        name = file;
    }
    ASSERT_NE(shortest, nullptr);
    for (size_t length = 0; length < shortest->size(); ++length) {
        std::string cut = shortest->substr(0, length);
        ParsedMessage m = mode() == 'N' ? sweep::ParseStoredMessage(cut) : sweep::ParsePacket(cut);
        ASSERT_FALSE(m.ok) << name << " cut to " << length << " bytes passes";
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
                         ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::ValuesIn(kWorkerCounts)),
                         [](const ::testing::TestParamInfo<std::tuple<Shape, int>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_Workers" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
