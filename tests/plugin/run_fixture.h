// The run tests' fixture: a host tree in a scratch directory with the program
// lying in ROBOT/PLUGINS/ENCODER, a set clock, and recording writers in place
// of the stored message writer and the packet writer (the run's options name
// the recording sink; a test that wants the real writers clears it).
#pragma once

#include <string>
#include <vector>

#include "plugin/run.h"
#include "plugin/run_state.h"
#include "tests/support/test_support.h"

namespace runtest {

// A text for test names and messages: printable ASCII as it is, every other
// byte as \xNN, long runs of one character shortened.
std::string Escaped(const std::string& bytes);

// One section as a writer received it.
struct Delivery {
    char writer = 0;                // 'N' stored message writer, 'P' packet writer
    std::vector<std::string> args;  // the arguments in call order
};

std::vector<Delivery>& Deliveries();

// The nine arguments of a run, with the defaults the tests start from.
struct Args {
    std::string folder = "ENCODER";
    std::string request = "readme";
    std::string lines = "400";
    std::string robotName = "Robot_Name";
    std::string robotAddress = "2:5020/1";
    std::string requesterName = "Name_Surname";
    std::string requesterAddress = "2:50/1";
    std::string mode = "X";
    std::string outputDir;  // empty: the host's NETMAIL directory
};

class RunTest : public testsupport::ScratchTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The host path of a file in the plug-in directory ROBOT/PLUGINS/ENCODER.
    static std::string plug(const std::string& name) { return "ROBOT/PLUGINS/ENCODER/" + name; }
    std::string tail(const Args& args) const;
    int run(const Args& args);
    int run() { return run(Args()); }
    // files.lst naming FILES/README.TXT, and that file.
    void standardTree(const std::string& source = "Some text of the file.\r\n");

public:
    // For tables of cases: the standard tree; the list alone; a directory
    // standing where the temporary file goes.
    void standardTreeFor() { standardTree(); }
    void listOnly() { write(plug("files.lst"), "readme README.TXT\r\n"); }
    void tempIsADirectory() { testsupport::MakeDirs(at(plug("tempfile.$$$"))); }
    void list(const std::string& lines) { write(plug("files.lst"), lines); }
    void noFilesFolder() { testsupport::RunCommand("rm -rf '" + at(plug("FILES")) + "'"); }
    // The program as if started by its bare name, found through PATH.
    void startThroughPath() { options.startedThroughPath = true; }

protected:
    // How run() runs the plug-in: into the recording sink, without workers.
    plugin::RunOptions options;
    // The state of the last run.
    plugin::RunState runState;
};

}  // namespace runtest
