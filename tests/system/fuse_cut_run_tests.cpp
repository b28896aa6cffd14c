// Power cuts under the real program, on the tests' FUSE file system, which
// brings back only what was forced (fuse_mount.h): the host tree and the
// output directory on the mount, the run killed at many moments (the daemon
// holds its n-th operation and the run is killed there) or ended with 254,
// then the cut, a look at what came back, and a next run on it. What comes
// back: every message or packet that has its name is whole and a section of
// the request; the run file is not behind the serial of any of them; after
// 254, every section is there. After the next run: it ended with 254, no
// serial is carried twice, what the cut left is unchanged, no work file is
// left, and the run file covers every serial there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/sweep/run_file_reader.h"
#include "tests/system/fuse_mount.h"
#include "tests/system/system_support.h"

namespace systemrun {
namespace {

using fusecut::CutMode;
using fusecut::FuseMount;

// 45 bytes a line: 3 sections of 40 lines in one batch, or 40 of 10 in
// batches of about twenty (few open files).
constexpr size_t kFewBytes = 5300, kManyBytes = 17900;
// The moments of a run that are cut: evenly spread ones and each of the last.
constexpr long kSpreadMoments = 16, kLastMoments = 8;

struct CutRow {
    const char* name;
    char mode;
    const char* workers;
    bool many;        // many sections in several batches, else a few in one
    bool earlierRun;  // an earlier run left the run file and its sections; else a host without a run file
    CutMode cut;
};

void PrintTo(const CutRow& row, std::ostream* os) { *os << row.name; }

// The file's bytes by name, of the output directory.
using Files = std::map<std::string, std::string>;

bool WorkName(const std::string& name)
{
    return name.size() > 5 && name[0] == '~' && name.compare(name.size() - 4, 4, ".$$$") == 0;
}

// 0 after the last moment: the run ends by itself, with 254.
std::vector<long> Moments(long changes)
{
    std::vector<long> moments;
    const long spreadEnd = changes - kLastMoments;
    for (long i = 0; spreadEnd > 0 && i < kSpreadMoments; ++i) moments.push_back(1 + i * spreadEnd / kSpreadMoments);
    for (long n = spreadEnd > 0 ? spreadEnd + 1 : 1; n <= changes; ++n) moments.push_back(n);
    moments.push_back(0);
    return moments;
}

// One moment of a run cut: what it was and what was wrong after it.
struct CutOutcome {
    std::string what;
    std::vector<std::string> problems;
    bool killed = false;  // the run was killed at the moment held
    size_t named = 0;     // sections of the run named after the cut
};

class FuseCutRun : public testsupport::ScratchTest, public testing::WithParamInterface<CutRow> {
protected:
    // The disk that counts is the daemon's model: the backing directory
    // need not wait for a real one.
    FuseCutRun() { inMemory = true; }

    char mode() const { return GetParam().mode; }
    size_t bytes() const { return GetParam().many ? kManyBytes : kFewBytes; }
    const char* lines() const { return GetParam().many ? "10" : "40"; }
    size_t sections() const { return SectionCount(bytes(), std::stoull(lines())); }

    // A host tree under root: HOST/ with the plug-in folder, OUT/.
    void makeTree(const std::string& root)
    {
        const std::string folder = root + "HOST/PLUGINS/ENCODER/";
        testsupport::MakeDirs(folder + "FILES");
        testsupport::MakeDirs(root + "OUT");
        ASSERT_EQ(symlink(Program().c_str(), (folder + "vorlane").c_str()), 0);
        testsupport::WriteHostFile(folder + "files.lst", "data DATA.BIN\r\n");
        testsupport::WriteHostFile(folder + "FILES/DATA.BIN", RandomBytes(bytes(), 23));
    }

    // The request in the tree under root.
    Child start(const std::string& root, const std::string& tag)
    {
        Launch launch;
        launch.env = {std::string("VORLANE_WORKERS=") + GetParam().workers};
        if (GetParam().many) launch.limits.push_back({RLIMIT_NOFILE, 64});
        const std::vector<std::string> args = {root + "HOST/PLUGINS/ENCODER/vorlane", "ENCODER", "data", lines(),
                                               "File_Robot", "2:5020/1", "Ivan_Petrov", "2:5020/2",
                                               std::string(1, mode()), Dos(root + "OUT/")};
        return Start(args, launch, dir + tag + ".out", dir + tag + ".err");
    }

    static Files outputFiles(const std::string& root)
    {
        Files files;
        for (const std::string& name : testsupport::ListDir(root + "OUT")) {
            files[name] = testsupport::ReadHostFile(root + "OUT/" + name);
        }
        return files;
    }

    // What is wrong with the output directory and the run file under root,
    // in words. The serials of the named files go into `serials`.
    std::vector<std::string> check(const std::string& root, std::set<std::string>* serials) const
    {
        std::vector<std::string> problems;
        const runfile::StoredSerials stored =
            runfile::ReadRunFile(testsupport::ReadHostFile(root + "HOST/PLUGINS/vorlane.run"));
        for (const auto& [name, bytes] : outputFiles(root)) {
            if (name == "lastread" || WorkName(name)) continue;
            if (!NameOfMode(name, mode())) {
                problems.push_back(name + " in the output directory");
                continue;
            }
            const Mail m = mode() == 'N' ? ReadStored(bytes) : ReadPacket(bytes);
            auto text = texts_.find(m.subject);
            if (!m.fault.empty()) {
                problems.push_back(name + " is broken: " + m.fault + " (" + std::to_string(bytes.size()) + " bytes)");
            } else if (text == texts_.end() || SectionText(m) != text->second) {
                problems.push_back(name + " is not a section of the request (" + m.subject + ")");
            }
            const std::string serial = SerialOf(MsgId(m));
            uint32_t value = 0;
            if (!runfile::MsgIdSerial("\x01MSGID: " + MsgId(m), value)) {
                problems.push_back(name + " has no MSGID serial");
                continue;
            }
            if (mode() == 'P' && name != serial + ".pkt") problems.push_back(name + " carries the serial " + serial);
            if (!runfile::Covers(stored, value, 0)) {
                char last[9];
                std::snprintf(last, sizeof last, "%08x", static_cast<unsigned>(stored.last));
                problems.push_back("the serial " + serial + " of " + name + " is ahead of the run file (" +
                                   (stored.readable ? std::string("whose last serial is ") + last
                                                    : std::string("no state")) +
                                   ")");
            }
            if (serials && !serials->insert(serial).second) problems.push_back("the serial " + serial + " twice");
        }
        return problems;
    }

    void SetUp() override
    {
        ScratchTest::SetUp();
        if (std::string why = FuseMount::unavailable(); !why.empty()) GTEST_SKIP() << why;
        template_ = dir + "template/";
        makeTree(template_);
        // The sections as a run off the mount writes them.
        const std::string off = dir + "off/";
        makeTree(off);
        Outcome o = Await(start(off, "off"), 60);
        ASSERT_EQ(o.code, 254) << o;
        for (const auto& [name, bytes] : outputFiles(off)) {
            const Mail m = mode() == 'N' ? ReadStored(bytes) : ReadPacket(bytes);
            ASSERT_EQ(m.fault, "") << name;
            texts_[m.subject] = SectionText(m);
        }
        ASSERT_EQ(texts_.size(), sections());
        if (GetParam().earlierRun) {
            // Its sections stay, and their serials must never come again.
            o = Await(start(template_, "earlier"), 60);
            ASSERT_EQ(o.code, 254) << o;
            ASSERT_TRUE(testsupport::HostExists(template_ + "HOST/PLUGINS/vorlane.run"));
        }
    }

    // The run on the template's tree, killed at the moment (0: left to end),
    // the cut, what came back, then the next run and what it left.
    CutOutcome cutAt(FuseMount& fs, long moment, long changes)
    {
        CutOutcome o;
        const std::string backing = fs.backingDir() + "/", mounted = fs.mountDir() + "/";
        resetBacking(fs);
        fusecut::MountOptions options{GetParam().cut};
        options.holdFrom = moment;
        if (std::string why = fs.mount(options); !why.empty()) {
            o.problems.push_back("the mount: " + why);
            return o;
        }
        Child run = start(mounted, "run");
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (moment > 0 && !Ended(run) && Clock::now() < deadline) {
            if ((o.killed = fs.holding())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (o.killed) kill(run.pid, SIGKILL);
        // Moment 0: the cut right after the run's end.
        Outcome first;
        if (moment == 0) first = Await(run, 60);
        const std::string cut = fs.cut();
        if (moment != 0) first = Await(run, 60);
        o.what = moment == 0 ? std::string("the run ended, then the cut")
                             : "the run killed at change " + std::to_string(moment) + " of " + std::to_string(changes);
        o.what += o.killed        ? " (killed)"
                  : first.exited ? " (exit " + std::to_string(first.code) + ")"
                                 : " (signal " + std::to_string(first.signal) + ")";
        if (!cut.empty()) o.problems.push_back("the cut: " + cut);
        const bool delivered = !o.killed && first.exited && first.code == 254;
        if (!o.killed && !delivered) o.problems.push_back("the run: " + first.err);

        // What came back.
        std::set<std::string> serials;
        for (const std::string& p : check(backing, &serials)) o.problems.push_back("after the cut: " + p);
        const Files earlier = outputFiles(template_), left = outputFiles(backing);
        for (const auto& [name, bytes] : left) {
            if (earlier.count(name)) {
                if (earlier.at(name) != bytes) o.problems.push_back("after the cut: " + name + " of the earlier run changed");
            } else if (NameOfMode(name, mode())) {
                ++o.named;
            }
        }
        if (delivered && o.named != sections()) {
            o.problems.push_back("after exit 254 and the cut " + std::to_string(o.named) + " of " +
                                 std::to_string(sections()) + " sections");
        }

        // The next run, on what came back.
        if (std::string why = fs.mount({GetParam().cut}); !why.empty()) {
            o.problems.push_back("the mount for the next run: " + why);
            return o;
        }
        const Outcome next = Await(start(mounted, "next"), 60);
        fs.unmount();
        if (!(next.exited && next.code == 254)) {
            o.problems.push_back("the next run: exit " + std::to_string(next.code) + " " + next.err);
        }
        serials.clear();
        for (const std::string& p : check(backing, &serials)) o.problems.push_back("after the next run: " + p);
        size_t added = 0;
        for (const auto& [name, bytes] : outputFiles(backing)) {
            if (WorkName(name)) o.problems.push_back("after the next run: the work file " + name + " left");
            auto before = left.find(name);
            if (before == left.end()) {
                ++added;
            } else if (NameOfMode(name, mode()) && before->second != bytes) {
                o.problems.push_back("after the next run: " + name + " changed");
            }
        }
        if (added != sections()) {
            o.problems.push_back("the next run added " + std::to_string(added) + " of " +
                                 std::to_string(sections()) + " sections");
        }
        return o;
    }

    // The backing directory as the template.
    void resetBacking(const FuseMount& fs)
    {
        std::filesystem::remove_all(fs.backingDir());
        std::filesystem::copy(template_, fs.backingDir(),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    }

    std::string template_;
    std::map<std::string, std::vector<std::string>> texts_;  // subject -> its section text
};

TEST_P(FuseCutRun, WhatComesBackIsWholeAndNoSerialComesAgain)
{
    if (HasFatalFailure()) return;
    FuseMount fs(dir);
    // A whole run on the mount counts the moments there are to cut at.
    resetBacking(fs);
    if (std::string why = fs.mount({GetParam().cut}); !why.empty()) GTEST_SKIP() << why;
    Outcome clean = Await(start(fs.mountDir() + "/", "clean"), 60);
    fs.unmount();
    ASSERT_EQ(clean.code, 254) << clean;
    const long changes = fs.changes();
    ASSERT_GT(changes, 0);

    long failing = 0, killed = 0, kept = 0;
    const std::vector<long> moments = Moments(changes);
    for (long moment : moments) {
        const CutOutcome o = cutAt(fs, moment, changes);
        killed += o.killed ? 1 : 0;
        kept += o.named > 0 ? 1 : 0;
        if (o.problems.empty()) continue;
        // The first few moments that find something, in full; then only counted.
        if (++failing <= 3) {
            std::string all;
            for (size_t i = 0; i < o.problems.size() && i < 8; ++i) all += "\n  " + o.problems[i];
            if (o.problems.size() > 8) all += "\n  and " + std::to_string(o.problems.size() - 8) + " more";
            ADD_FAILURE() << o.what << ":" << all;
        }
    }
    EXPECT_EQ(failing, 0) << "of " << moments.size() << " moments";
    // The moments reached into the run, and some cuts kept sections.
    EXPECT_GT(killed, 0);
    EXPECT_GT(kept, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FuseCutRun,
    testing::Values(CutRow{"messages_few_fresh_strict", 'N', "0", false, false, CutMode::Strict},
                    CutRow{"messages_few_fresh_mild", 'N', "0", false, false, CutMode::Mild},
                    CutRow{"packets_few_fresh_workers_strict", 'P', "4", false, false, CutMode::Strict},
                    CutRow{"packets_few_fresh_workers_mild", 'P', "4", false, false, CutMode::Mild},
                    CutRow{"messages_many_fresh_workers_strict", 'N', "4", true, false, CutMode::Strict},
                    CutRow{"packets_many_fresh_strict", 'P', "0", true, false, CutMode::Strict},
                    CutRow{"packets_many_fresh_mild", 'P', "0", true, false, CutMode::Mild},
                    CutRow{"messages_many_earlier_run_strict", 'N', "0", true, true, CutMode::Strict},
                    CutRow{"messages_many_earlier_run_workers_mild", 'N', "4", true, true, CutMode::Mild},
                    CutRow{"packets_many_earlier_run_workers_strict", 'P', "4", true, true, CutMode::Strict},
                    CutRow{"packets_few_earlier_run_mild", 'P', "0", false, true, CutMode::Mild},
                    CutRow{"messages_few_earlier_run_workers_strict", 'N', "4", false, true, CutMode::Strict}),
    [](const testing::TestParamInfo<CutRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systemrun
