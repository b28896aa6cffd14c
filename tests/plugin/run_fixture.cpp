#include "tests/plugin/run_fixture.h"

#include <cstdio>

#include "plugin/run.h"
#include "plugin/section_stream.h"

namespace runtest {

namespace {

std::vector<Delivery> g_deliveries;

bool RecordMessage(const Text255& a1, const Text255& a2, const Text255& a3, const Text255& a4,
                   const Text255& a5, const Text255& a6, const Text255& a7, const Text255& a8,
                   const Text255& a9)
{
    g_deliveries.push_back({'N', {a1.str(), a2.str(), a3.str(), a4.str(), a5.str(), a6.str(),
                                  a7.str(), a8.str(), a9.str()}});
    return true;
}

bool RecordPacket(const Text255& a1, const Text255& a2, const Text255& a3, const Text255& a4,
                  const Text255& a5, const Text255& a6, const Text255& a7, const Text255& a8,
                  const Text255& a9, const Text255& a10)
{
    g_deliveries.push_back({'P', {a1.str(), a2.str(), a3.str(), a4.str(), a5.str(), a6.str(),
                                  a7.str(), a8.str(), a9.str(), a10.str()}});
    return true;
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
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        char piece[8];
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            piece[0] = static_cast<char>(c);
            piece[1] = '\0';
        } else {
            std::snprintf(piece, sizeof piece, "\\x%02X", c);
        }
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
    g_run = RunState();
    savedWriters = g_writers;
    g_writers.message = &RecordMessage;
    g_writers.packet = &RecordPacket;
    g_deliveries.clear();
}

void RunTest::TearDown()
{
    ResetSectionStream();  // closes what a failed run left open
    g_writers = savedWriters;
    g_deliveries.clear();
    ScratchTest::TearDown();
}

std::string RunTest::tail(const Args& a) const
{
    std::string out = a.outputDir.empty() ? testsupport::DosPath(at("ROBOT/NETMAIL")).str() : a.outputDir;
    return a.folder + " " + a.request + " " + a.lines + " " + a.robotName + " " + a.robotAddress + " " +
           a.requesterName + " " + a.requesterAddress + " " + a.mode + " " + out;
}

int RunTest::run(const Args& args) { return RunPlugin(tail(args)); }

void RunTest::standardTree(const std::string& source)
{
    write(plug("files.lst"), "readme README.TXT\r\n");
    write(plug("FILES/README.TXT"), source);
}

}  // namespace runtest
