// The plug-in's main program: one run from the host's command line to the
// exit code (plugin/exit_codes.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/text255.h"
#include "ftn/section_sink.h"
#include "plugin/exit_codes.h"
#include "plugin/run_state.h"

namespace plugin {

// How the program runs the plug-in.
struct RunOptions {
    // Where the sections go: the run's own output stage (nullptr), or in
    // the tests a recording sink in its place.
    ftn::SectionSink* sink = nullptr;
    // Worker threads of the output stage (0: none; the program sets the
    // machine's).
    int workers = 0;
    // The program was started by its bare name, found through PATH: its path
    // then lies in no host tree, and a run's reason says so.
    bool startedThroughPath = false;
};

// Runs the plug-in for a command tail (the arguments as the host passed them,
// joined by blanks) and returns the exit code: 255, 254, 0. The run's state
// is left in `run`.
int RunPlugin(const std::string& commandTail, const RunOptions& options, RunState& run);
int RunPlugin(const std::string& commandTail, const RunOptions& options = RunOptions());

// The arguments of a command tail: the runs of characters above 0x20; blanks
// and control characters separate them, there is no quoting.
std::vector<common::Text255> CommandArguments(const std::string& commandTail);

// The host's directory: the program's own path without its file name and the
// two directory levels above it, ending in a backslash; empty when the path
// holds fewer than three backslashes.
common::Text255 HostDirFromPath(const common::Text255& programPath);

// Argument 3 as a signed 32-bit number: leading blanks, an optional sign, then
// decimal digits or "$" and hexadecimal digits. kDefaultSectionLines (400)
// for anything else.
int32_t SectionLinesFromText(const common::Text255& text);

// Writes "Error! " and n on the console; the run then ends with exit code 0,
// which is returned.
int ErrorStop(uint8_t n);

}  // namespace plugin
