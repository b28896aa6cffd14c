// The real program, started as the host starts it, in a host tree made for each
// test: HOST/PLUGINS/<folder>/vorlane (a symbolic link to the built program,
// or a copy), files.lst, vorlane.cfg and header.tpl in the folder, the files
// under FILES/. Every run has a time limit: a run that hangs is killed and
// fails the test.
//
//   - Runs at once, in one plug-in folder and in several folders of the host,
//     in both modes: every run delivers every section once, with its own
//     text, no MSGID repeats, one log line a run.
//   - Runs back to back on a clock that stands still, starts every run at
//     the same moment, or goes back and forth a month or across the turn of
//     a year, the packets moved away after each: no serial repeats.
//   - Files that are no regular files (FIFOs) where the program reads or
//     writes, an output directory too long for a packet name, an address out
//     of range: the run ends in time, as it must.
//   - Runs killed at varied moments: the output directory holds only complete
//     messages or packets, each exactly the section of a clean run.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/system/system_support.h"

namespace {

using systemrun::Await;
using systemrun::Child;
using systemrun::Clock;
using systemrun::Dos;
using systemrun::FakeTimeLibrary;
using systemrun::Have;
using systemrun::HostTree;
using systemrun::LinesButMsgId;
using systemrun::Mail;
using systemrun::MsgId;
using systemrun::Outcome;
using systemrun::RandomBytes;
using systemrun::ReadOutput;
using systemrun::Request;
using systemrun::SectionCount;
using systemrun::SectionNumber;
using systemrun::SectionText;
using systemrun::SerialOf;
using testsupport::ListDir;
using testsupport::MakeDirs;
using testsupport::ReadHostFile;
using testsupport::RunCommand;
using testsupport::WriteHostFile;

// The section texts joined in order as a user joins them (the section line
// and the empty line that open the second and later sections are left out),
// decoded by uudecode. Empty when uudecode fails.
std::string Decoded(const std::vector<const Mail*>& inOrder, const std::string& work)
{
    std::string joined;
    for (size_t k = 0; k < inOrder.size(); ++k) {
        std::vector<std::string> text = SectionText(*inOrder[k]);
        for (size_t i = k == 0 ? 0 : 2; i < text.size(); ++i) joined += text[i] + "\n";
    }
    WriteHostFile(work + ".uu", joined);
    if (RunCommand("timeout 60 uudecode -o '" + work + ".bin' '" + work + ".uu'") != 0) return std::string();
    return ReadHostFile(work + ".bin");
}

std::vector<std::string> LogLines(const std::string& path)
{
    return testsupport::SplitText(ReadHostFile(path), "\r\n");
}

// "\xB3DD/MM/YYYY\xB3HH:MM:SS\xB3 " in front of the rest of a log line.
bool LogLineShape(const std::string& line)
{
    const std::string shape = "\xB3" "00/00/0000" "\xB3" "00:00:00" "\xB3 ";
    if (line.size() <= shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        bool digit = shape[i] == '0';
        if (digit ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Runs at once.

struct CrowdCase {
    const char* what;
    int folders;        // the runs go to the folders in turn
    const char* modes;  // the runs' modes in turn
};

std::ostream& operator<<(std::ostream& out, const CrowdCase& c) { return out << c.what; }

class RunsAtOnce : public HostTree, public testing::WithParamInterface<CrowdCase> {};

constexpr int kCrowd = 8;
const char* const kFirst[kCrowd] = {"Anna", "Boris", "Clara", "Denis", "Elena", "Fedor", "Galina", "Igor"};
const char* const kLast[kCrowd] = {"Berg", "Celt", "Dorn", "Eske", "Falk", "Gram", "Holm", "Iver"};

TEST_P(RunsAtOnce, EverySectionArrivesOnceWithItsOwnText)
{
    const CrowdCase& c = GetParam();
    constexpr uint64_t kLines = 60;
    struct Job {
        Request request;
        std::string content, base, first, last;
        int folder = 0;
        char mode = 'N';
        uint64_t count = 0;
        std::vector<const Mail*> sections;  // by section number - 1
        std::vector<std::string> names;     // the file names, by section number - 1
    };
    std::vector<Job> jobs(kCrowd);
    std::vector<std::string> lists(static_cast<size_t>(c.folders));
    for (int i = 0; i < kCrowd; ++i) {
        Job& j = jobs[static_cast<size_t>(i)];
        j.folder = i % c.folders;
        j.mode = c.modes[static_cast<size_t>(i) % std::strlen(c.modes)];
        j.base = "f" + std::to_string(i) + ".bin";
        j.first = kFirst[i];
        j.last = kLast[i];
        j.content = RandomBytes(600000 + 90001 * static_cast<size_t>(i), 100u + static_cast<uint32_t>(i));
        j.count = SectionCount(j.content.size(), kLines);
        Request& r = j.request;
        r.folder = "ENC" + std::to_string(j.folder);
        r.name = "file" + std::to_string(i);
        r.lines = std::to_string(kLines);
        r.requesterName = j.first + "_" + j.last;
        r.requesterAddress = "2:" + std::to_string(4600 + i) + "/" + std::to_string(10 + i) +
                             (i % 2 ? "." + std::to_string(i + 1) : "");
        r.mode = std::string(1, j.mode);
        r.outputDir = at(j.mode == 'N' ? "netmail" : "outbound");
        lists[static_cast<size_t>(j.folder)] += r.name + " " + j.base + "\r\n";
    }
    for (int f = 0; f < c.folders; ++f) {
        std::string folder = "ENC" + std::to_string(f);
        makeFolder(folder, lists[static_cast<size_t>(f)], "LOG YES\r\nORIGIN Crowd Station\r\n",
                   "From " + folder + " to @@@FNAME @@@LNAME\r\n", f == 1);
    }
    for (const Job& j : jobs) WriteHostFile(folderDir(j.request.folder) + "FILES/" + j.base, j.content);
    MakeDirs(at("netmail"));
    MakeDirs(at("outbound"));

    std::vector<Child> children;
    for (int i = 0; i < kCrowd; ++i) children.push_back(start(jobs[static_cast<size_t>(i)].request, "run" + std::to_string(i)));
    for (int i = 0; i < kCrowd; ++i) {
        Outcome o = Await(children[static_cast<size_t>(i)]);
        EXPECT_TRUE(o.inTime && o.exited && o.code == 254) << "run " << i << ": " << o;
    }

    // Every message is complete, addressed to one of the runs and from the
    // directory of that run's mode; grouped by the requester.
    std::vector<Mail> mails[2] = {ReadOutput(at("netmail"), 'N'), ReadOutput(at("outbound"), 'P')};
    std::map<std::string, Job*> byName;
    for (Job& j : jobs) {
        j.sections.assign(j.count, nullptr);
        j.names.assign(j.count, std::string());
        byName[j.first + " " + j.last] = &j;
    }
    std::map<std::string, std::string> msgIds;  // MSGID -> the file that has it
    int repeats = 0;
    std::string repeated;  // the first few
    for (int d = 0; d < 2; ++d) {
        const char mode = d == 0 ? 'N' : 'P';
        for (const Mail& m : mails[d]) {
            ASSERT_EQ(m.fault, "") << m.name;
            auto owner = byName.find(m.to);
            ASSERT_NE(owner, byName.end()) << m.name << " to \"" << m.to << "\"";
            Job& j = *owner->second;
            ASSERT_EQ(j.mode, mode) << m.name << " to " << m.to;
            uint64_t k = SectionNumber(m.subject, j.request.name, j.count);
            ASSERT_NE(k, 0u) << m.name << ": subject \"" << m.subject << "\"";
            ASSERT_EQ(j.sections[k - 1], nullptr) << "section " << k << " of " << m.to << " twice: " << j.names[k - 1]
                                                  << " and " << m.name;
            j.sections[k - 1] = &m;
            j.names[k - 1] = m.name;
            std::string id = MsgId(m);
            ASSERT_NE(id, "") << m.name;
            auto [seen, fresh] = msgIds.emplace(id, m.name);
            if (!fresh && ++repeats <= 5) repeated += "\n  \"" + id.substr(1) + "\" in " + seen->second + " and " + m.name;
            if (mode == 'P') {
                EXPECT_EQ(m.name, SerialOf(id) + ".pkt") << "the packet is named by its serial";
            }
        }
    }

    EXPECT_EQ(repeats, 0) << "MSGIDs that stand in two messages, among them:" << repeated;

    const bool decode = Have("uudecode");
    std::map<int, uint64_t> numbersTaken;  // stored message numbers of all runs
    for (Job& j : jobs) {
        const Request& r = j.request;
        std::string net = r.requesterAddress.substr(2, r.requesterAddress.find('/') - 2);
        std::string nodePoint = r.requesterAddress.substr(r.requesterAddress.find('/') + 1);
        std::string node = nodePoint.substr(0, nodePoint.find('.'));
        std::string point = nodePoint.find('.') == std::string::npos ? "" : nodePoint.substr(nodePoint.find('.') + 1);
        for (uint64_t k = 1; k <= j.count; ++k) {
            const Mail* m = j.sections[k - 1];
            ASSERT_NE(m, nullptr) << r.requesterName << ": section " << k << " of " << j.count << " is missing";
            EXPECT_EQ(m->from, "File Robot");
            EXPECT_EQ(std::to_string(m->destNet) + "/" + std::to_string(m->destNode), net + "/" + node) << m->name;
            if (j.mode == 'P') {
                EXPECT_EQ(std::to_string(m->destPoint), point.empty() ? "0" : point) << m->name;
            }
            std::vector<std::string> text = SectionText(*m);
            std::string opening = "section " + std::to_string(k) + " of " + std::to_string(j.count) + " of file " + j.base;
            if (k == 1) {
                ASSERT_GE(text.size(), 4u) << m->name;
                EXPECT_EQ(text[0], "From " + r.folder + " to " + j.first + " " + j.last) << m->name;
                EXPECT_EQ(text[1], opening) << m->name;
                EXPECT_EQ(text[3], "begin 644 " + j.base) << m->name;
            } else {
                ASSERT_GE(text.size(), 2u) << m->name;
                EXPECT_EQ(text[0], opening) << m->name;
            }
            auto has = [&](const std::string& line) { return std::find(m->lines.begin(), m->lines.end(), line) != m->lines.end(); };
            EXPECT_TRUE(has("\x01INTL 2:" + net + "/" + node + " 2:5020/1")) << m->name;
            EXPECT_EQ(has("\x01TOPT " + point), !point.empty()) << m->name;
            EXPECT_EQ(m->lines.back(), " * Origin: Crowd Station (2:5020/1)") << m->name;
            if (j.mode == 'N') {
                int number = std::stoi(m->name);
                EXPECT_EQ(numbersTaken.count(number), 0u) << m->name;
                numbersTaken[number] = k;
                // A run names its sections in order: the numbers go up with them.
                if (k > 1) {
                    EXPECT_LT(std::stoi(j.names[k - 2]), number) << r.requesterName << " section " << k;
                }
            }
        }
        if (decode) {
            EXPECT_TRUE(Decoded(j.sections, at("decoded-" + r.name)) == j.content)
                << r.requesterName << ": the sections do not decode to " << j.base;
        }
    }
    // The runs took the numbers from 2 on without a gap (1.msg is the
    // tosser's).
    if (!numbersTaken.empty()) {
        EXPECT_EQ(numbersTaken.begin()->first, 2);
        EXPECT_EQ(static_cast<size_t>(numbersTaken.rbegin()->first), numbersTaken.size() + 1);
    }

    // One whole log line a run, in the log of its folder.
    for (int f = 0; f < c.folders; ++f) {
        std::string folder = "ENC" + std::to_string(f);
        std::vector<std::string> lines = LogLines(folderDir(folder) + "vorlane.log");
        size_t expected = 0;
        for (const Job& j : jobs) {
            if (j.request.folder != folder) continue;
            ++expected;
            std::string tail = j.first + " " + j.last + " " + j.request.requesterAddress + " " + j.base;
            long found = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return LogLineShape(l) && l.size() > tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
            });
            EXPECT_EQ(found, 1) << folder << "/vorlane.log: the line of " << tail;
        }
        EXPECT_EQ(lines.size(), expected) << folder << "/vorlane.log";
    }
    if (!decode) GTEST_SKIP() << "uudecode is not installed: the section texts were not decoded";
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, RunsAtOnce,
    testing::Values(CrowdCase{"one_folder_messages", 1, "N"}, CrowdCase{"one_folder_packets", 1, "P"},
                    CrowdCase{"one_folder_both_modes", 1, "NP"}, CrowdCase{"four_folders_messages", 4, "N"},
                    CrowdCase{"four_folders_packets", 4, "P"}, CrowdCase{"four_folders_both_modes", 4, "PN"}),
    [](const testing::TestParamInfo<CrowdCase>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// A clock that repeats itself.

struct ClockCase {
    const char* what;
    // FAKETIME of the runs in turn: "@..." starts a run at that moment, a
    // bare date stands still.
    std::vector<std::string> clocks;
    char mode;
    const char* lines;  // "400": one section a run; "12": two
};

std::ostream& operator<<(std::ostream& out, const ClockCase& c) { return out << c.what; }

// The date text a message made at the moment "YYYY-MM-DD HH:MM:SS" of a
// FAKETIME text starts with ("DD Mon YY  HH:MM:"), and its date numbers.
struct ClockDate {
    std::string text;
    int year = 0, month = 0, day = 0;
};

ClockDate DateOf(const std::string& faketime)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string t = faketime[0] == '@' ? faketime.substr(1) : faketime;
    ClockDate d;
    d.year = std::stoi(t.substr(0, 4));
    d.month = std::stoi(t.substr(5, 2));
    d.day = std::stoi(t.substr(8, 2));
    d.text = t.substr(8, 2) + " " + kMonths[d.month - 1] + " " + t.substr(2, 2) + "  " + t.substr(11, 5) + ":";
    return d;
}

class RepeatingClock : public HostTree, public testing::WithParamInterface<ClockCase> {};

// 30 runs one after the other, in two folders of the host in turn; what a
// run wrote is moved away before the next starts. The clock of the runs
// repeats a moment, or goes back and forth between two moments whose
// formula values meet.
TEST_P(RepeatingClock, SerialsNeverRepeat)
{
    const ClockCase& c = GetParam();
    std::string library = FakeTimeLibrary();
    if (library.empty()) GTEST_SKIP() << "libfaketime is not installed";
    for (const char* folder : {"ENC0", "ENC1"}) {
        makeFolder(folder, "data data.bin\r\n", "PASW secret\r\n", "");
        WriteHostFile(folderDir(folder) + "FILES/data.bin", RandomBytes(1000, 3));
    }
    MakeDirs(at("out"));
    MakeDirs(at("moved"));
    const size_t sections = std::string(c.lines) == "400" ? 1 : 2;
    std::set<std::string> names, serials;
    constexpr int kRuns = 30;
    for (int n = 0; n < kRuns; ++n) {
        const std::string& clock = c.clocks[static_cast<size_t>(n) % c.clocks.size()];
        // A sanitizer's runtime wants to come first; the preloaded clock is
        // let in before it (the sanitizer builds run these tests too).
        const std::vector<std::string> env = {"LD_PRELOAD=" + library, "FAKETIME=" + clock,
                                              "FAKETIME_DONT_FAKE_MONOTONIC=1",
                                              "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        const ClockDate date = DateOf(clock);
        Request r;
        r.folder = n % 2 ? "ENC1" : "ENC0";
        r.lines = c.lines;
        r.mode = std::string(1, c.mode);
        r.outputDir = at("out");
        Outcome o = run(r, env);
        ASSERT_TRUE(o.inTime && o.exited && o.code == 254) << "run " << n << ": " << o;
        std::vector<Mail> mails = ReadOutput(at("out"), c.mode);
        ASSERT_EQ(mails.size(), sections) << "run " << n;
        for (const Mail& m : mails) {
            ASSERT_EQ(m.fault, "") << m.name;
            // The clock the program saw is the faked one.
            ASSERT_EQ(m.date.substr(0, 17), date.text) << "run " << n << ": the clock was not faked";
            if (c.mode == 'P') {
                ASSERT_TRUE(m.year == date.year && m.month == date.month && m.day == date.day) << m.name;
            }
            std::string serial = SerialOf(MsgId(m));
            EXPECT_TRUE(serials.insert(serial).second) << "run " << n << ": serial " << serial << " again";
            if (c.mode == 'P') {
                EXPECT_EQ(m.name, serial + ".pkt");
                EXPECT_TRUE(names.insert(m.name).second) << "run " << n << ": " << m.name << " again";
            }
            ASSERT_EQ(std::rename(at("out/" + m.name).c_str(),
                                  at("moved/" + std::to_string(n) + "-" + m.name).c_str()), 0);
        }
    }
    EXPECT_EQ(serials.size(), kRuns * sections);
    if (c.mode == 'P') {
        EXPECT_EQ(names.size(), kRuns * sections);
    }
}

// 4 February 08:40:32 is 2,882,432 s after 1 January 00:00:00 in the
// formula's count: there counter 1 gives the value counter 0 gave on
// 1 January. Across the turn of a year the same holds for 1 December and
// 9 January 08:40:32.
INSTANTIATE_TEST_SUITE_P(
    Clocks, RepeatingClock,
    testing::Values(ClockCase{"every_run_starts_at_one_moment_packets", {"@2026-01-01 00:00:00"}, 'P', "400"},
                    ClockCase{"clock_stands_still_packets", {"2026-01-01 00:00:00"}, 'P', "400"},
                    ClockCase{"clock_stands_still_messages", {"2026-01-01 00:00:00"}, 'N', "400"},
                    ClockCase{"runs_a_month_apart_packets", {"2026-01-01 00:00:00", "2026-02-04 08:40:32"}, 'P',
                              "12"},
                    ClockCase{"runs_a_month_apart_messages", {"2026-01-01 00:00:00", "2026-02-04 08:40:32"}, 'N',
                              "12"},
                    ClockCase{"runs_across_a_year_packets", {"2026-12-01 00:00:00", "2027-01-09 08:40:32"}, 'P',
                              "12"},
                    ClockCase{"runs_across_a_year_messages", {"2026-12-01 00:00:00", "2027-01-09 08:40:32"}, 'N',
                              "12"}),
    [](const testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// Files that are no regular files, and requests that cannot be delivered.

enum class Twist { None, LongOutputDir, AddressOutOfRange };

struct OddCase {
    const char* what;
    char mode;
    const char* fifo;  // a FIFO in place of this file of the plug-in folder, or null
    Twist twist;
    int code;          // the exit code the run ends with
    int logLines;      // lines in vorlane.log after the run (LOG YES is set); -1: not looked at
    bool asIfMissing;  // the messages are those of a run without the file
};

std::ostream& operator<<(std::ostream& out, const OddCase& c) { return out << c.what; }

class OddRequest : public HostTree, public testing::WithParamInterface<OddCase> {};

TEST_P(OddRequest, EndsInTimeAsItMust)
{
    const OddCase& c = GetParam();
    const std::string folder = folderDir("ENCODER");
    const size_t kBytes = 10000;  // six sections of 40 lines
    makeFolder("ENCODER", "data data.bin\r\n", "LOG YES\r\nPASW secret\r\nORIGIN Odd Station\r\n",
               "Hello @@@FNAME @@@LNAME\r\n");
    WriteHostFile(folder + "FILES/data.bin", RandomBytes(kBytes, 9));
    Request r;
    r.mode = std::string(1, c.mode);
    r.outputDir = at("out");
    if (c.twist == Twist::LongOutputDir) {
        // 247 characters: a packet name with its directory would pass 255.
        std::string path = at("long");
        while (path.size() + 51 < 247) path += "/" + std::string(50, 'd');
        path += "/" + std::string(247 - path.size() - 1, 'e');
        ASSERT_EQ(Dos(path).size(), 247u);
        r.outputDir = path;
    }
    if (c.twist == Twist::AddressOutOfRange) r.requesterAddress = "2:70000/1";
    MakeDirs(r.outputDir);
    if (c.fifo) makeFifo(folder + c.fifo);

    Outcome o = run(r);
    ASSERT_TRUE(o.inTime) << o;
    ASSERT_TRUE(o.exited && o.code == c.code) << o;
    std::vector<Mail> mails = ReadOutput(r.outputDir, c.mode);
    if (c.code != 254) {
        EXPECT_NE(o.err, "") << "no reason on standard error";
        EXPECT_TRUE(ListDir(r.outputDir).empty()) << "written: " << ListDir(r.outputDir)[0];
    } else {
        EXPECT_EQ(mails.size(), SectionCount(kBytes, 40));
        for (const Mail& m : mails) EXPECT_EQ(m.fault, "") << m.name;
    }
    if (c.logLines >= 0) {
        EXPECT_EQ(LogLines(folder + "vorlane.log").size(), static_cast<size_t>(c.logLines));
    }
    if (c.fifo) {
        struct stat st;
        ASSERT_EQ(lstat((folder + c.fifo).c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.fifo << " was put in the FIFO's place";
    }
    if (!c.asIfMissing) return;

    // The same request with the file missing gives the same messages.
    std::remove((folder + c.fifo).c_str());
    r.outputDir = at("without");
    MakeDirs(r.outputDir);
    Outcome without = run(r);
    ASSERT_TRUE(without.inTime && without.exited && without.code == 254) << without;
    std::vector<Mail> expected = ReadOutput(r.outputDir, c.mode);
    ASSERT_EQ(mails.size(), expected.size());
    std::sort(mails.begin(), mails.end(), [](const Mail& a, const Mail& b) { return a.subject < b.subject; });
    std::sort(expected.begin(), expected.end(), [](const Mail& a, const Mail& b) { return a.subject < b.subject; });
    for (size_t i = 0; i < mails.size(); ++i) {
        EXPECT_EQ(mails[i].subject, expected[i].subject);
        EXPECT_EQ(mails[i].from, expected[i].from);
        EXPECT_EQ(mails[i].to, expected[i].to);
        EXPECT_EQ(mails[i].password, expected[i].password) << mails[i].subject;
        EXPECT_TRUE(LinesButMsgId(mails[i]) == LinesButMsgId(expected[i])) << mails[i].subject;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddRequest,
    testing::Values(OddCase{"requested_file_is_a_fifo", 'N', "FILES/data.bin", Twist::None, 0, 0, false},
                    OddCase{"file_list_is_a_fifo", 'N', "files.lst", Twist::None, 0, 0, false},
                    // The settings are not read: no LOG YES, no password, the default origin.
                    OddCase{"settings_are_a_fifo", 'P', "vorlane.cfg", Twist::None, 254, 0, true},
                    OddCase{"header_is_a_fifo", 'N', "header.tpl", Twist::None, 254, 1, true},
                    OddCase{"log_is_a_fifo", 'P', "vorlane.log", Twist::None, 254, -1, false},
                    OddCase{"output_dir_of_247_characters", 'P', nullptr, Twist::LongOutputDir, 0, 0, false},
                    OddCase{"requester_address_out_of_range_messages", 'N', nullptr, Twist::AddressOutOfRange, 0, 0, false},
                    OddCase{"requester_address_out_of_range_packets", 'P', nullptr, Twist::AddressOutOfRange, 0, 0, false}),
    [](const testing::TestParamInfo<OddCase>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// Runs killed part-way.

class KilledRun : public HostTree, public testing::WithParamInterface<char> {};

// A 20 MB file in 400-line sections, with four workers: a clean run first,
// then runs killed at moments from the start to near the clean run's time.
TEST_P(KilledRun, LeavesOnlyCompleteMessages)
{
    const char mode = GetParam();
    const std::vector<std::string> env = {"VORLANE_WORKERS=4"};
    makeFolder("ENCODER", "data data.bin\r\n", "", "");
    const std::string content = RandomBytes(20 * 1000 * 1000, 21);
    WriteHostFile(folderDir("ENCODER") + "FILES/data.bin", content);
    const uint64_t count = SectionCount(content.size(), 400);
    Request r;
    r.lines = "400";
    r.mode = std::string(1, mode);

    r.outputDir = at("clean");
    MakeDirs(r.outputDir);
    Outcome clean = run(r, env);
    ASSERT_TRUE(clean.inTime && clean.exited && clean.code == 254) << clean;
    std::vector<std::vector<std::string>> expected(count);
    for (const Mail& m : ReadOutput(r.outputDir, mode)) {
        ASSERT_EQ(m.fault, "") << m.name;
        uint64_t k = SectionNumber(m.subject, "data", count);
        ASSERT_NE(k, 0u) << m.subject;
        expected[k - 1] = LinesButMsgId(m);
    }
    for (uint64_t k = 1; k <= count; ++k) ASSERT_FALSE(expected[k - 1].empty()) << "section " << k;
    RunCommand("rm -rf '" + r.outputDir + "'");

    // Twelve kills spread over the run, and two more the moment the first
    // names appear: the names come a batch at a time.
    constexpr int kKills = 12;
    int partway = 0;
    std::string summary;
    for (int n = 0; n < kKills + 2; ++n) {
        r.outputDir = at("kill" + std::to_string(n));
        MakeDirs(r.outputDir);
        Child child = start(r, "kill", env);
        if (n < kKills) {
            auto delay = std::chrono::duration<double>(clean.seconds * n / kKills);
            std::this_thread::sleep_until(child.started + std::chrono::duration_cast<Clock::duration>(delay));
        } else {
            while (!Ended(child) && ListDir(r.outputDir).size() < static_cast<size_t>(n - kKills + 1)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        kill(child.pid, SIGKILL);
        Outcome o = Await(child);
        ASSERT_TRUE(o.signal == SIGKILL || (o.exited && o.code == 254)) << "run " << n << ": " << o;

        std::vector<Mail> mails = ReadOutput(r.outputDir, mode);
        std::vector<bool> seen(count, false);
        for (const Mail& m : mails) {
            ASSERT_EQ(m.fault, "") << "run " << n << ": " << m.name;
            uint64_t k = SectionNumber(m.subject, "data", count);
            ASSERT_NE(k, 0u) << m.name << ": " << m.subject;
            ASSERT_FALSE(seen[k - 1]) << "run " << n << ": section " << k << " twice";
            seen[k - 1] = true;
            if (mode == 'N') {
                EXPECT_EQ(m.name, std::to_string(k + 1) + ".msg") << "run " << n;
            }
            ASSERT_TRUE(LinesButMsgId(m) == expected[k - 1]) << "run " << n << ": " << m.name << " differs";
        }
        // The sections are named in order: those there are the first ones.
        for (size_t k = 0; k < mails.size(); ++k) ASSERT_TRUE(seen[k]) << "run " << n << ": section " << k + 1 << " missing";
        if (o.exited) {
            EXPECT_EQ(mails.size(), count) << "run " << n << " ended with 254";
        }
        if (o.signal == SIGKILL && !mails.empty() && mails.size() < count) ++partway;
        summary += " " + std::to_string(mails.size());
        RunCommand("rm -rf '" + r.outputDir + "'");
    }
    std::printf("sections of %llu left by the killed runs:%s\n", static_cast<unsigned long long>(count), summary.c_str());
    EXPECT_GT(partway, 0) << "no run was killed while it delivered its sections:" << summary;
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledRun, testing::Values('N', 'P'),
                         [](const testing::TestParamInfo<char>& info) {
                             return std::string(info.param == 'N' ? "Messages" : "Packets");
                         });

}  // namespace
