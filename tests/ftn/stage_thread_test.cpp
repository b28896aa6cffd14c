// The output stage's threads, in a child program: a fault in one gets the
// fault report and ends the program with the fault's number, as in the main
// thread; the stop signals reach only the main thread.
#include <gtest/gtest.h>

#include <string>

#include "platform/fault_report.h"
#include "platform/cp866.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::RunCommand;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The "SSSS:OOOO" after the report's second label (UTF-8 output), or "".
std::string ReportedPlace(const std::string& out)
{
    const std::string label = "Место ошибки: ";
    size_t at = out.find(label);
    return at == std::string::npos ? std::string() : out.substr(at + label.size(), 9);
}

// The whole report for the fault at that place.
std::string ExpectedReport(int fault, const std::string& place)
{
    std::string report = dos::Cp866ToUtf8(dos::FaultReportText(fault, 0));
    return report.replace(report.find("0000:0000"), 9, place);
}

TEST(FtnStageThread, FaultInAWorkerGetsTheReportAndItsNumber)
{
    struct Case {
        const char* mode;
        int fault;
    };
    const Case cases[] = {
        {"div", 200},       // a division by zero
        {"segv", 216},      // a write through a null pointer
        {"overflow", 216},  // the thread's stack used up: the report from its signal stack
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(RunCommand("(" + Quote(VORLANE_STAGE_PROBE) + " " + c.mode + " 2>&1)", &out), c.fault) << c.mode;
        // The probe's line first: where the faulting function lies; the
        // faulting instruction a few bytes into it.
        ASSERT_EQ(out.compare(0, 3, "at="), 0) << c.mode << ": " << out;
        const size_t lineEnd = out.find('\n');
        ASSERT_NE(lineEnd, std::string::npos) << c.mode;
        const std::string place = ReportedPlace(out);
        ASSERT_EQ(place.size(), 9u) << c.mode << ": " << out;
        EXPECT_EQ(out.substr(lineEnd + 1), ExpectedReport(c.fault, place)) << c.mode;
        const unsigned long long function = std::stoull(out.substr(3, lineEnd - 3), nullptr, 16) & 0xFFFFFFFFull;
        const unsigned long long reported =
            std::stoull(place.substr(0, 4), nullptr, 16) * 65536 + std::stoull(place.substr(5), nullptr, 16);
        EXPECT_GE(reported, function) << c.mode;
        EXPECT_LT(reported, function + 256) << c.mode;
    }
}

// Sent to the process while the main thread holds them off, every stop
// signal waits for the main thread rather than going to the worker.
TEST(FtnStageThread, StopSignalsNeverReachAWorker)
{
    std::string out;
    EXPECT_EQ(RunCommand(Quote(VORLANE_STAGE_PROBE) + " stops", &out), 0);
    EXPECT_EQ(out, "");
}

}  // namespace
