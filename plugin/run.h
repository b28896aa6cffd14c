// The plug-in's main program: one run from the host's command line to the
// exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/text255.h"

// What a run answers the host by its exit code (a run-time fault gives its
// fault number): 0 the run failed, 254 every section delivered, 255 refused
// (not nine arguments, the name not in the list, a break).
enum : int { kExitFaultFree = 0, kExitDone = 254, kExitRefused = 255 };

// Runs the plug-in for a command tail (the arguments as the host passed them,
// joined by blanks) and returns the exit code: 255, 254, 0.
int RunPlugin(const std::string& commandTail);
// The run after its arguments were counted.
int RunWithArguments(const std::vector<common::Text255>& args);

// Worker threads of the output stage (0: none, the default; the program sets
// the machine's).
void SetOutputWorkers(int workers);

// The program was started by its bare name, found through PATH: its path
// then lies in no host tree, and a run's reason says so.
void SetStartedThroughPath(bool throughPath);

// The arguments of a command tail: the runs of characters above 0x20; blanks
// and control characters separate them, there is no quoting.
std::vector<common::Text255> CommandArguments(const std::string& commandTail);

// The host's directory: the program's own path without its file name and the
// two directory levels above it, ending in a backslash; empty when the path
// holds fewer than three backslashes.
common::Text255 HostDirFromPath(const common::Text255& programPath);

// Argument 3 as a signed 32-bit number: leading blanks, an optional sign, then
// decimal digits or "$" and hexadecimal digits. 400 for anything else.
int32_t SectionLinesFromText(const common::Text255& text);

// Writes "Error! " and n on the console; the run then ends with exit code 0,
// which is returned.
int ErrorStop(uint8_t n);
