// Joining: every request of the paths read, its sections decoded in their
// order into its file, or the request reported (sections missing, a section
// that does not decode, a file of that name already there).
#pragma once

#include "join/options.h"

namespace join {

// 0 when every request found was written (or listed whole with -n), 1 when
// any was not, 2 for paths that are not there or an output directory that
// cannot be used. Reports go to standard output (what was written, the list
// of -n) and standard error (the rest). Before the first file is written,
// the temporary files that dead joins left in the output directory go
// (part_files.h).
int RunJoin(const JoinOptions& o);

// SIGINT, SIGTERM and SIGHUP only note the signal: the request being written
// is given up (its file removed), no other one is begun, and RunJoin returns.
void InstallStopSignals();
// After a stop: the signals held off for good, and the program ended by the
// signal noted, as it would have been without the handler (a shell shows
// 128 + n). Returns when none was noted.
void EndIfStopped();

}  // namespace join
