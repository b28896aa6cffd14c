/*
 * Prepares the host tree, clock and options for a run and keeps what it delivers. Each run() joins
 * its arguments into a command tail and passes it on with the recording sink, which calls Record()
 * at every hand-over. Deliveries add up over the runs of one test and are cleared between tests.
 */
#include "tests/plugin/run_fixture.h"

#include <cstdio>

#include "plugin/run.h"
#include "tests/plugin/recording_sink.h"

namespace runtest {

namespace {

std::vector<Delivery> g_deliveries;
// The options hold only a pointer to this sink, so it has to outlive the runs.
sinktest::RecordingSink g_sink;

// The section as the writers of the output modes took it: their arguments
// in call order.
void Record(sinktest::Recorded& r)
{
    Delivery d;
    d.writer = r.target.kind;
    d.args = sinktest::WriterArgs(r);
    g_deliveries.push_back(std::move(d));
}

}  // namespace

std::vector<Delivery>& Deliveries() { return g_deliveries; }

std::string Escaped(const std::string& bytes)
{
    std::string out = "\"";
    size_t i = 0;
    while (i < bytes.size()) {
        size_t run = 1;
        while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
        // Without the cast a byte such as 0x8D could be negative and print as more than two
        // digits.
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        char piece[8];
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            piece[0] = static_cast<char>(c);
            piece[1] = '\0';
        } else {
            std::snprintf(piece, sizeof piece, "\\x%02X", c);
        }
        // Twelve times "a" becomes a*12; runs of up to eight are written out.
        if (run > 8) {
            out += piece;
            out += "*" + std::to_string(run);
            i += run;
        } else {
            out += piece;
            ++i;
        }
    }
    return out + "\"";
}

void RunTest::SetUp()
{
    ScratchTest::SetUp();
    testsupport::MakeDirs(at(plug("FILES")));
    testsupport::MakeDirs(at("ROBOT/NETMAIL"));
    fake.ownPath = testsupport::DosPath(at(plug("vorlane")));
    fake.setClock(dos::DateTime{2024, 3, 5, 9, 5, 7, 0});
    runState = plugin::RunState();
    // Replaced before its fields are set, or the settings would be lost.
    g_sink = sinktest::RecordingSink();
    g_sink.recordTexts = false;
    g_sink.onHandOver = Record;
    options = plugin::RunOptions();
    options.sink = &g_sink;
    g_deliveries.clear();
}

void RunTest::TearDown()
{
    g_deliveries.clear();
    ScratchTest::TearDown();
}

std::string RunTest::tail(const Args& a) const
{
    // Values are joined by blanks without quoting, so an empty value or one with a blank changes
    // the argument count.
    std::string out = a.outputDir.empty() ? testsupport::DosPath(at("ROBOT/NETMAIL")).str() : a.outputDir;
    return a.folder + " " + a.request + " " + a.lines + " " + a.robotName + " " + a.robotAddress + " " +
           a.requesterName + " " + a.requesterAddress + " " + a.mode + " " + out;
}

int RunTest::run(const Args& args) { return plugin::RunPlugin(tail(args), options, runState); }

void RunTest::standardTree(const std::string& source)
{
    write(plug("files.lst"), "readme README.TXT\r\n");
    write(plug("FILES/README.TXT"), source);
}

}  // namespace runtest
