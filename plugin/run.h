// The plug-in's main program: one run from the host's command line to the
// exit code.
#pragma once

#include <string>

// Runs the plug-in for a command tail (the arguments as the host passed them,
// joined by blanks) and returns the exit code: 255, 254, 0.
int RunPlugin(const std::string& commandTail);
