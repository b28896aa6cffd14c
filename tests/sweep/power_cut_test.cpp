// Power cuts in whole runs. A clean run of the plug-in counts its file
// operations; then the power is cut after each of them in turn (every later
// operation fails, the run ends however it ends), and the tree comes back as
// the disk held it: once with every change never synced dropped, once with a
// random part of them kept. On what comes back: every message or packet that
// has a name is whole and exactly a section of the clean run; vorlane.run is
// not behind the serial of any of them; after a run that still ended with
// 254 every section is there; and a next run on that tree repeats no serial.
// The same for the converter: robot.cfg is the old file or the new one,
// whole, and the new one once the conversion was told done. And a sync that
// fails ends the run with 0 and its reason, and nothing is named after it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cfgconv/converter.h"
#include "platform/io_status.h"
#include "plugin/run.h"
#include "tests/support/test_support.h"
#include "tests/sweep/power_cut_platform.h"
#include "tests/sweep/run_file_reader.h"
#include "tests/sweep/sweep_support.h"

namespace {

using powercut::DiskImage;
using powercut::Event;
using powercut::PowerCutPlatform;
using powercut::Unsynced;
using testsupport::DosPath;
using testsupport::WriteHostFile;

// The runs of the sweep. A few sections are named in one batch; many, with
// few files allowed open, in batches of three. Big sections pass the 256 KB
// in which a message's text is passed on, so that a message is written in
// several pieces. With workers the output stage builds the messages in
// threads beside the run's (it starts them for four sections and more), and
// syncs in a thread of its own. Without unnamed files every message is
// written under a work name and renamed. An earlier run leaves vorlane.run
// with its serials, so that a power cut may bring back an older state of it;
// without one the run makes it.
// A taken name (a directory of the name the run would give section 2) sends
// the run on to the next number or, for a packet, the next serial. On a file
// system whose sync of the whole of it forces nothing (a FUSE mount), each
// file is flushed by itself.
struct Shape {
    char mode;
    int sections;
    int sectionLines;
    int workers;
    bool unnamedFiles;
    bool earlierRun;
    bool smallBatches;
    bool takenName;
    const char* name;
    bool fileByFile = false;
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

// The images with a random part of the unsynced changes kept, of each cut;
// the next run is made on the first.
constexpr unsigned kRandomImages = 4;
// The cuts of one sweep at most: a longer run is cut at evenly spread
// operations and at each of its last ones.
constexpr long kMostCuts = 600;
constexpr long kLastOpsCut = 80;
// Files allowed open beside those of the test: the stage then names the
// sections in batches of three (it keeps room for its workers and a few).
constexpr int kFilesForBatchesOfThree = 26;
const dos::DateTime kClock{2024, 3, 5, 9, 5, 7, 0};
const char kRunFile[] = "ROBOT/PLUGINS/vorlane.run";

// The soft limit of open files for the length of a run, then the old one.
class FileLimit {
public:
    explicit FileLimit(int allowed)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        if (allowed <= 0) return;
        struct rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(allowed);
        set_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~FileLimit()
    {
        if (set_) setrlimit(RLIMIT_NOFILE, &saved_);
    }
    FileLimit(const FileLimit&) = delete;
    FileLimit& operator=(const FileLimit&) = delete;

private:
    struct rlimit saved_ = {};
    bool set_ = false;
};

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

bool EndsWith(const std::string& s, const char* end)
{
    const std::string e(end);
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

std::string Hex8(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

std::string StoredText(const runfile::StoredSerials& stored)
{
    if (!stored.readable) return "vorlane.run holds no state";
    return "vorlane.run, whose last serial is " + Hex8(stored.last);
}

// The MSGID serial of a parsed message.
bool SerialOf(const sweep::ParsedMessage& m, uint32_t& serial)
{
    for (const std::string& line : m.lines) {
        if (runfile::MsgIdSerial(line, serial)) return true;
    }
    return false;
}

std::string Describe(const std::vector<Event>& events, long n)
{
    long performed = 0;
    for (const Event& e : events) {
        if (e.cut || ++performed != n) continue;
        return "the power went after op " + std::to_string(n) + " (" + sweep::OpName(e.op) + " " + e.path +
               ", result " + std::to_string(e.result) + ")";
    }
    return "the power went after op " + std::to_string(n) + " (past the end of the run)";
}

// The operations after which the power is cut: every one of a run of up to
// kMostCuts, else evenly spread ones and the last ones.
std::vector<long> CutPoints(long total)
{
    std::vector<long> cuts;
    if (total <= kMostCuts) {
        for (long n = 1; n <= total; ++n) cuts.push_back(n);
        return cuts;
    }
    const long spread = kMostCuts - kLastOpsCut;
    const long last = total - kLastOpsCut;
    for (long i = 0; i < spread; ++i) cuts.push_back(1 + i * (last - 1) / spread);
    for (long n = last + 1; n <= total; ++n) cuts.push_back(n);
    return cuts;
}

class PowerCutPlugin : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override
    {
        root_ = powercut::MakeScratchDir();
        ASSERT_NE(root_, "");
        const Shape& shape = GetParam();
        // Full sections and a short last one of ten lines.
        const size_t lines = static_cast<size_t>(shape.sections - 1) * static_cast<size_t>(shape.sectionLines) + 10;
        source_ = sweep::RandomBytes(lines * 45 - 20, 20240305);
        buildTemplate();
        if (HasFatalFailure()) return;
        if (shape.takenName) {
            // The name section 2 gets in a run without it, taken.
            cleanRun();
            if (HasFatalFailure()) return;
            std::string taken;
            for (const auto& [file, section] : cleanFiles_) {
                if (section == 2) taken = file;
            }
            ASSERT_FALSE(taken.empty());
            std::filesystem::create_directories(root_ + "template/ROBOT/" + outDir() + "/" + taken);
        }
        cleanRun();
    }

    void TearDown() override
    {
        dos::setSys(nullptr);
        dos::IoResult();
        if (getenv("VORLANE_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(root_);
    }

    char mode() const { return GetParam().mode; }
    std::string outDir() const { return mode() == 'N' ? "NETMAIL" : "OUTBOUND"; }

    // The host tree every run starts from, under root_ + "template".
    void buildTemplate()
    {
        const std::string tree = root_ + "template/";
        const std::string host = tree + "ROBOT/";
        sweep::WriteHostTree(host, outDir(), mode(), source_);
        if (!GetParam().earlierRun) return;
        // The earlier run at the same moment: the formula gives this run's
        // serials again, so only vorlane.run keeps them apart. Its messages
        // have gone on to the requester.
        PowerCutPlatform platform(tree);
        ASSERT_EQ(run(platform, tree, 0, false), 254) << platform.errors;
        for (const std::string& file : testsupport::ListDir(host + outDir())) {
            if (file != "lastread") std::filesystem::remove(host + outDir() + "/" + file);
        }
        ASSERT_TRUE(testsupport::HostExists(tree + kRunFile));
    }

    std::string copyTemplate(const std::string& name)
    {
        const std::string tree = root_ + name + "/";
        std::filesystem::remove_all(tree);
        std::filesystem::copy(root_ + "template", tree, std::filesystem::copy_options::recursive);
        return tree;
    }

    void dropTree(const std::string& tree)
    {
        if (getenv("VORLANE_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(tree);
    }

    // One run of the plug-in on the tree; its exit code.
    int run(PowerCutPlatform& platform, const std::string& tree, int workers, bool smallBatches)
    {
        const std::string host = tree + "ROBOT/";
        platform.unnamedFiles = GetParam().unnamedFiles;
        platform.fileSystemSyncReaches = !GetParam().fileByFile;
        platform.ownPath = DosPath(host + "PLUGINS/ENCODER/vorlane");
        platform.setClock(kClock);
        dos::setSys(&platform);
        dos::IoResult();
        plugin::RunOptions options;
        options.workers = workers;
        const std::string tail = "ENCODER readme " + std::to_string(GetParam().sectionLines) +
                                 " Robot_Name 2:5020/1 Name_Surname 2:50/1 " + mode() + " " +
                                 DosPath(host + outDir()).str();
        int exit;
        {
            FileLimit limit(smallBatches ? sweep::OpenDescriptors() + kFilesForBatchesOfThree : 0);
            exit = plugin::RunPlugin(tail, options);
        }
        dos::setSys(nullptr);
        dos::IoResult();
        return exit;
    }

    // The section number of a subject "readme [i/12]", 0 for any other.
    int sectionOf(const std::string& subject) const
    {
        const int n = GetParam().sections;
        for (int i = 1; i <= n; ++i) {
            if (subject == "readme [" + std::to_string(i) + "/" + std::to_string(n) + "]") return i;
        }
        return 0;
    }

    sweep::ParsedMessage parse(const std::string& bytes) const
    {
        return mode() == 'N' ? sweep::ParseStoredMessage(bytes) : sweep::ParsePacket(bytes);
    }

    // The clean run: every section, the model following the tree, the
    // batches as the shape has them.
    void cleanRun()
    {
        const std::string tree = copyTemplate("clean");
        PowerCutPlatform platform(tree);
        const int before = sweep::OpenDescriptors();
        const int exit = run(platform, tree, GetParam().workers, GetParam().smallBatches);
        ASSERT_EQ(exit, 254) << platform.errors;
        ASSERT_EQ(sweep::OpenDescriptors(), before);
        for (const std::string& p : platform.modelProblems()) ADD_FAILURE() << p;
        ASSERT_EQ(powercut::ImageDifference(platform.image(Unsynced::Kept), powercut::ReadTree(tree)), "")
            << "the model lost the tree";
        cleanOps_ = platform.totalOps();
        cleanEvents_ = platform.events();
        long syncs = 0;
        for (const Event& e : cleanEvents_) syncs += e.op == dos::Op::SyncFileSystem ? 1 : 0;
        if (GetParam().fileByFile) {
            EXPECT_EQ(syncs, 0) << "a sync of the whole file system was counted on";
            // Each batch's sync begins with the run file's.
            syncs = 0;
            for (const Event& e : cleanEvents_) syncs += e.op == dos::Op::Flush && e.path == kRunFile ? 1 : 0;
        }
        if (GetParam().smallBatches) {
            EXPECT_GE(syncs, 3) << "the sections were not named in several batches";
        } else {
            EXPECT_EQ(syncs, 1) << "the sections were not named in one batch";
        }

        const std::string out = tree + "ROBOT/" + outDir() + "/";
        cleanTexts_.clear();
        cleanFiles_.clear();
        for (const std::string& file : testsupport::ListDir(out)) {
            if (!EndsWith(file, ".msg") && !EndsWith(file, ".pkt")) continue;
            if (std::filesystem::is_directory(out + file)) continue;  // a taken name
            sweep::ParsedMessage m = parse(testsupport::ReadHostFile(out + file));
            ASSERT_TRUE(m.ok) << file << ": " << m.problem;
            const int section = sectionOf(m.subject);
            ASSERT_NE(section, 0) << file << ": " << m.subject;
            std::string problem;
            cleanTexts_[section] = sweep::SectionText(m, sweep::kOriginLine, problem);
            ASSERT_EQ(problem, "") << file;
            cleanFiles_[file] = section;
        }
        ASSERT_EQ(cleanTexts_.size(), static_cast<size_t>(GetParam().sections));
        // The image of the run that went through has them all.
        ASSERT_EQ(checkImage(platform.image(Unsynced::Dropped), exit, nullptr), std::vector<std::string>());
        dropTree(tree);
    }

    // What is wrong with the tree that comes back, in words. The sections
    // found go into `found`.
    std::vector<std::string> checkImage(const DiskImage& image, int exit, std::set<int>* found) const
    {
        std::vector<std::string> problems;
        const std::string out = "ROBOT/" + outDir() + "/";
        auto runFile = image.files.find(kRunFile);
        const runfile::StoredSerials stored =
            runfile::ReadRunFile(runFile == image.files.end() ? std::string() : runFile->second);
        std::set<int> seen;
        for (const auto& [path, bytes] : image.files) {
            if (path.compare(0, out.size(), out) != 0) continue;
            const std::string file = path.substr(out.size());
            const std::string lower = Lower(file);
            if (file.find('/') != std::string::npos || !(EndsWith(lower, ".msg") || EndsWith(lower, ".pkt"))) continue;
            const sweep::ParsedMessage m = parse(bytes);
            if (!m.ok) {
                problems.push_back(file + " is there and broken: " + m.problem + " (" + std::to_string(bytes.size()) +
                                   " bytes)");
                continue;
            }
            const int section = sectionOf(m.subject);
            std::string problem;
            const std::string text = sweep::SectionText(m, sweep::kOriginLine, problem);
            if (section == 0 || text != cleanTexts_.at(section)) {
                problems.push_back(file + " is not a section of the clean run (" + m.subject + ")");
                continue;
            }
            if (!seen.insert(section).second) problems.push_back("section " + std::to_string(section) + " twice");
            uint32_t serial = 0;
            if (!SerialOf(m, serial)) {
                problems.push_back(file + " has no MSGID serial");
                continue;
            }
            if (mode() == 'P' && lower != Hex8(serial) + ".pkt") {
                problems.push_back(file + " carries the serial " + Hex8(serial));
            }
            if (!runfile::Covers(stored, serial, static_cast<unsigned>(section - 1))) {
                problems.push_back("the serial " + Hex8(serial) + " of " + file + " (section " +
                                   std::to_string(section) + ") is ahead of what " + StoredText(stored));
            }
        }
        if (exit == 254) {
            for (int section = 1; section <= GetParam().sections; ++section) {
                if (!seen.count(section)) {
                    problems.push_back("section " + std::to_string(section) + " is missing after exit code 254");
                }
            }
        }
        if (found) *found = seen;
        return problems;
    }

    // A run on the tree that came back, at the same moment (a clock that
    // did not move on is the hardest case): it goes through, and no serial
    // is carried by two of the messages or packets then there.
    std::vector<std::string> nextRun(const DiskImage& image, const std::string& name)
    {
        std::vector<std::string> problems;
        const std::string tree = root_ + name + "/";
        std::filesystem::remove_all(tree);
        powercut::WriteTree(image, tree);
        PowerCutPlatform platform(tree);
        const int exit = run(platform, tree, GetParam().workers, GetParam().smallBatches);
        if (exit != 254) problems.push_back("the next run ended with " + std::to_string(exit) + ": " + platform.errors);
        const std::string out = tree + "ROBOT/" + outDir() + "/";
        std::map<uint32_t, std::string> carriers;
        for (const std::string& file : testsupport::ListDir(out)) {
            const std::string lower = Lower(file);
            if (!EndsWith(lower, ".msg") && !EndsWith(lower, ".pkt")) continue;
            if (std::filesystem::is_directory(out + file)) continue;
            const sweep::ParsedMessage m = parse(testsupport::ReadHostFile(out + file));
            uint32_t serial = 0;
            if (!m.ok || !SerialOf(m, serial)) {
                problems.push_back("after the next run " + file + " is broken");
                continue;
            }
            auto [at, fresh] = carriers.emplace(serial, file);
            if (!fresh) problems.push_back("the serial " + Hex8(serial) + " is carried by " + at->second + " and " + file);
        }
        dropTree(tree);
        return problems;
    }

    std::string root_;
    std::string source_;
    long cleanOps_ = 0;
    std::vector<Event> cleanEvents_;
    std::map<int, std::string> cleanTexts_;    // section -> its text
    std::map<std::string, int> cleanFiles_;    // file name -> its section
};

TEST_P(PowerCutPlugin, EveryCut)
{
    if (HasFatalFailure()) return;
    const std::vector<long> cuts = CutPoints(cleanOps_);
    if (static_cast<long>(cuts.size()) < cleanOps_) {
        std::printf("%s: %ld operations, cut after %zu of them\n", GetParam().name, cleanOps_, cuts.size());
    }
    long failingCuts = 0, doneBeforeTheEnd = 0, partial = 0, nextRuns = 0;
    for (long n : cuts) {
        const std::string tree = copyTemplate("c" + std::to_string(n));
        PowerCutPlatform platform(tree);
        platform.cutAfter(n);
        const int before = sweep::OpenDescriptors();
        const int exit = run(platform, tree, GetParam().workers, GetParam().smallBatches);
        const std::string what = Describe(platform.events(), n) + ", exit code " + std::to_string(exit);

        std::vector<std::string> problems = platform.modelProblems();
        if (sweep::OpenDescriptors() != before) problems.push_back("files left open");
        // 255: the file list could not be read to its end, and the name was not found there.
        if (exit != 0 && exit != 254 && exit != 255) problems.push_back("exit code " + std::to_string(exit));
        if (exit == 254 && platform.powerCut()) ++doneBeforeTheEnd;
        std::set<int> found;
        for (const std::string& p : checkImage(platform.image(Unsynced::Dropped), exit, &found)) {
            problems.push_back("unsynced changes dropped: " + p);
        }
        if (!found.empty() && found.size() < static_cast<size_t>(GetParam().sections)) ++partial;
        for (unsigned i = 0; i < kRandomImages; ++i) {
            const unsigned seed = static_cast<unsigned>(n) * kRandomImages + i;
            const std::string kept = "a random part kept (seed " + std::to_string(seed) + "): ";
            const DiskImage mixed = platform.image(Unsynced::Random, seed);
            for (const std::string& p : checkImage(mixed, exit, &found)) problems.push_back(kept + p);
            if (!found.empty() && found.size() < static_cast<size_t>(GetParam().sections)) ++partial;
            if (i > 0 || found.empty()) continue;
            ++nextRuns;
            for (const std::string& p : nextRun(mixed, "n" + std::to_string(n))) problems.push_back(kept + p);
        }
        dropTree(tree);
        if (problems.empty()) continue;
        // The first few cuts that find something, in full; then only counted.
        if (++failingCuts <= 3) {
            std::string all;
            for (const std::string& p : problems) all += "\n  " + p;
            ADD_FAILURE() << what << ":" << all;
        }
    }
    EXPECT_EQ(failingCuts, 0) << "of " << cuts.size() << " cuts";
    if (getenv("VORLANE_SWEEP_LOG") != nullptr) {
        std::printf("%s: %zu cuts of %ld operations, %ld done with 254 before the end, %ld images with a part of "
                    "the sections, %ld next runs\n",
                    GetParam().name, cuts.size(), cleanOps_, doneBeforeTheEnd, partial, nextRuns);
    }
    // The sweep reached the end of the delivery before the end of the run
    // (the log line and the temporary file come after it), images with a
    // part of the sections, and next runs beside visible ones.
    EXPECT_GT(doneBeforeTheEnd, 0);
    EXPECT_GT(partial, 0);
    EXPECT_GT(nextRuns, 0);
}

// A sync that fails, each one of the run in turn: the run ends with 0 and
// says why, and no name is made after the failure.
TEST_P(PowerCutPlugin, FailedSyncNamesNothingAfterIt)
{
    if (HasFatalFailure()) return;
    long tried = 0;
    for (dos::Op op : {dos::Op::Flush, dos::Op::SyncFileSystem}) {
        long syncs = 0;
        for (const Event& e : cleanEvents_) syncs += e.op == op ? 1 : 0;
        for (long i = 1; i <= syncs; ++i) {
            SCOPED_TRACE(std::string(sweep::OpName(op)) + " " + std::to_string(i) + " of " + std::to_string(syncs) +
                         " fails");
            const std::string tree = copyTemplate("s" + std::to_string(tried));
            PowerCutPlatform platform(tree);
            platform.failNth(op, i, dos::kDiskWrite);
            const int before = sweep::OpenDescriptors();
            const int exit = run(platform, tree, GetParam().workers, GetParam().smallBatches);
            ++tried;
            EXPECT_EQ(exit, 0);
            EXPECT_NE(platform.errors, "") << "no reason given";
            EXPECT_EQ(sweep::OpenDescriptors(), before) << "files left open";
            // Without workers nothing is named after the failed sync. With
            // them the batch before may still be getting its names while the
            // next one's sync fails: those files are on the disk already, and
            // no file whose bytes are not is ever named.
            bool failed = false;
            for (const Event& e : platform.events()) {
                if (e.op == op && e.result == dos::kDiskWrite) failed = true;
                if ((e.op == dos::Op::LinkUnnamed || e.op == dos::Op::LinkNew) && e.result == dos::kOk) {
                    if (e.unsynced) ADD_FAILURE() << e.path << " named before its bytes were on the disk";
                    if (failed && GetParam().workers == 0) ADD_FAILURE() << e.path << " named after the failed sync";
                }
            }
            EXPECT_TRUE(failed);
            for (const std::string& p : checkImage(platform.image(Unsynced::Dropped), exit, nullptr)) ADD_FAILURE() << p;
            dropTree(tree);
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(tried, 1);
}

INSTANTIATE_TEST_SUITE_P(
    PowerCut, PowerCutPlugin,
    ::testing::Values(Shape{'N', 4, 30, 0, true, false, false, false, "FewStoredMessages"},
                      Shape{'N', 4, 30, 4, true, false, false, false, "FewStoredMessagesWithWorkers"},
                      Shape{'P', 4, 30, 0, true, false, false, false, "FewPackets"},
                      Shape{'P', 4, 30, 4, true, false, false, false, "FewPacketsWithWorkers"},
                      Shape{'N', 12, 30, 0, true, true, true, true, "ManyStoredMessages"},
                      Shape{'N', 12, 30, 4, true, true, true, true, "ManyStoredMessagesWithWorkers"},
                      Shape{'P', 12, 30, 0, true, true, true, true, "ManyPackets"},
                      Shape{'P', 12, 30, 4, true, true, true, true, "ManyPacketsWithWorkers"},
                      Shape{'N', 12, 30, 0, false, true, true, false, "ManyStoredMessagesUnderWorkNames"},
                      Shape{'P', 12, 30, 0, false, true, true, true, "ManyPacketsUnderWorkNames"},
                      Shape{'N', 12, 30, 4, true, true, true, true, "ManyStoredMessagesFileByFileWithWorkers", true},
                      Shape{'P', 12, 30, 0, false, true, true, true, "ManyPacketsUnderWorkNamesFileByFile", true},
                      // A host without a run file: the run file's name is on
                      // the disk only by a sync of HOST/PLUGINS/.
                      Shape{'P', 4, 30, 0, true, false, false, false, "FewPacketsNewHostFileByFile", true},
                      Shape{'N', 12, 30, 4, false, false, true, false, "ManyStoredMessagesNewHostUnderWorkNamesFileByFileWithWorkers", true},
                      Shape{'N', 4, 4400, 0, true, true, false, false, "BigStoredMessages"},
                      Shape{'P', 4, 4400, 4, true, true, false, false, "BigPacketsWithWorkers"}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// The converter cut after each of its operations: robot.cfg comes back as
// the old file or the new one, whole, and as the new one once the run told
// nothing but the question (the conversion done).
class PowerCutConverter : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = powercut::MakeScratchDir();
        ASSERT_NE(root_, "");
        ASSERT_NE(getcwd(oldDir_, sizeof oldDir_), nullptr);
        // Any 7020 bytes are a 3.3X file to the converter.
        original_ = sweep::RandomBytes(7020, 3033);
    }

    void TearDown() override
    {
        EXPECT_EQ(chdir(oldDir_), 0);
        dos::setSys(nullptr);
        dos::IoResult();
        if (getenv("VORLANE_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(root_);
    }

    // A run in a directory of its own with robot.cfg, cut after op n (0: never).
    int run(const std::string& name, long n, DiskImage* dropped, DiskImage* mixed, std::string& console,
            std::vector<std::string>& problems)
    {
        const std::string here = root_ + name + "/";
        std::filesystem::create_directories(here);
        WriteHostFile(here + "robot.cfg", original_);
        EXPECT_EQ(chdir(here.c_str()), 0);
        PowerCutPlatform platform(here);
        platform.keys = {cfgconv::kScanYes};
        if (n > 0) platform.cutAfter(n);
        if (failSync_) platform.failNth(dos::Op::Flush, 1, dos::kDiskWrite);
        dos::setSys(&platform);
        dos::IoResult();
        const int before = sweep::OpenDescriptors();
        const int exit = cfgconv::RunConverter();
        if (sweep::OpenDescriptors() != before) problems.push_back("files left open");
        dos::setSys(nullptr);
        dos::IoResult();
        EXPECT_EQ(chdir(oldDir_), 0);
        for (const std::string& p : platform.modelProblems()) problems.push_back(p);
        if (n == 0 && !powercut::ImageDifference(platform.image(Unsynced::Kept), powercut::ReadTree(here)).empty()) {
            problems.push_back("the model lost the tree");
        }
        console = platform.console;
        ops_ = platform.totalOps();
        if (dropped) *dropped = platform.image(Unsynced::Dropped);
        if (mixed) *mixed = platform.image(Unsynced::Random, static_cast<unsigned>(n));
        if (getenv("VORLANE_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(here);
        return exit;
    }

    std::string root_;
    std::string original_;
    long ops_ = 0;
    bool failSync_ = false;  // the new file's sync fails
    char oldDir_[PATH_MAX] = {};
};

TEST_F(PowerCutConverter, EveryCut)
{
    std::string prompt;
    std::vector<std::string> problems;
    DiskImage clean;
    ASSERT_EQ(run("clean", 0, &clean, nullptr, prompt, problems), 0);
    ASSERT_EQ(problems, std::vector<std::string>());
    ASSERT_EQ(clean.files.count("robot.cfg"), 1u);
    const std::string converted = clean.files["robot.cfg"];
    ASSERT_EQ(converted.size(), 7025u);
    const long total = ops_;
    long toldDone = 0;
    for (long n = 1; n <= total; ++n) {
        SCOPED_TRACE("the power went after op " + std::to_string(n) + " of " + std::to_string(total));
        std::string console;
        DiskImage dropped, mixed;
        const int exit = run("c" + std::to_string(n), n, &dropped, &mixed, console, problems);
        for (const std::string& p : problems) ADD_FAILURE() << p;
        problems.clear();
        const bool done = console == prompt;
        EXPECT_EQ(exit, done ? 0 : 1) << "the exit code does not say what the console says";
        toldDone += done ? 1 : 0;
        for (const DiskImage* image : {&dropped, &mixed}) {
            const char* which = image == &dropped ? "unsynced changes dropped" : "a random part kept";
            auto found = image->files.find("robot.cfg");
            ASSERT_NE(found, image->files.end()) << which << ": robot.cfg is gone";
            EXPECT_TRUE(found->second == original_ || found->second == converted)
                << which << ": robot.cfg is neither the old file nor the new one (" << found->second.size() << " bytes)";
            if (done) {
                EXPECT_TRUE(found->second == converted) << which << ": told done, and the new robot.cfg did not come back";
            }
        }
        if (HasFailure()) return;
    }
    EXPECT_GT(toldDone, 0);
    if (getenv("VORLANE_SWEEP_LOG") != nullptr) {
        std::printf("converter: %ld cuts, %ld told done\n", total, toldDone);
    }
}

// The new file's sync fails: robot.cfg is not replaced, the run says so,
// and the old file is what the disk holds.
TEST_F(PowerCutConverter, FailedSyncKeepsTheOldFile)
{
    std::string prompt, console;
    std::vector<std::string> problems;
    ASSERT_EQ(run("clean", 0, nullptr, nullptr, prompt, problems), 0);
    failSync_ = true;
    DiskImage dropped, mixed;
    EXPECT_EQ(run("failed", 0, &dropped, &mixed, console, problems), 1);
    EXPECT_EQ(problems, std::vector<std::string>());
    EXPECT_GT(console.size(), prompt.size()) << "robot.cfg unchanged, and nothing said";
    for (const DiskImage* image : {&dropped, &mixed}) {
        ASSERT_EQ(image->files.count("robot.cfg"), 1u);
        EXPECT_TRUE(image->files.at("robot.cfg") == original_)
            << "robot.cfg is not the old file (" << image->files.at("robot.cfg").size() << " bytes)";
    }
}

}  // namespace
