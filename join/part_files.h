// The join's temporary files in the output directory: their names, and the
// ones that a join which died (a kill, a power cut) left behind there.
//
// Where the file system makes files without a name (O_TMPFILE), a file being
// written has no name at all until it is whole, and a killed join leaves
// nothing. Elsewhere it is written under .vorlane-join.PID.N.part, holding an
// exclusive flock on it while it lives; such a file left behind is removed by
// a later join only when nothing says that its writer may still be at work:
//   - the name is strictly ours: ".vorlane-join.", a PID, ".", a serial,
//     ".part", both numbers decimal without a leading zero;
//   - it is a regular file (never a link) of the user who runs this join;
//   - no process of that PID runs on this machine (a reused PID keeps it);
//   - no one holds a lock on it (a live writer in another PID namespace, or
//     on another machine where the file system passes locks on);
//   - nothing was written into it for ten minutes (a live writer on another
//     machine whose locks this machine does not see writes a MiB at a time).
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace join {

// How long a temporary file must have been left unwritten before it counts
// as left behind.
constexpr time_t kStalePartSeconds = 10 * 60;

// The temporary name of the n-th file of the process `pid`.
std::string PartName(long pid, unsigned n);

// Whether `name` is a temporary name of a join, and the PID in it.
bool IsPartName(const std::string& name, long& pid);

// Removes the temporary files of the directory that a dead join left behind
// (by the rules above, `now` the time to measure their age against); the
// count removed. A file it cannot judge (a failed look, a lock the file
// system refuses) is kept. The directory is listed first; or `names` are
// its names as listed already.
int RemoveStaleParts(int dirFd, time_t now);
int RemoveStaleParts(int dirFd, const std::vector<std::string>& names, time_t now);

}  // namespace join
