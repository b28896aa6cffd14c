// Starting another program as a host starts its plug-in: by its path, with
// the arguments as they are (no shell ever sees them), and waiting for its
// end. And the host paths a program that starts others needs: a path made
// absolute, the names of a directory.
#pragma once

#include <string>
#include <vector>

namespace dos {

struct ChildEnd {
    int startError = 0;  // errno when the program could not be started; then nothing else counts
    int exitCode = -1;   // 0..255 when it ended by itself
    int signal = 0;      // the signal that ended it, else 0
    int passedSignal = 0;  // the break (SIGINT) or stop signal passed on to it while it ran, else 0
};

// Runs the program at `path` (argv[0] is `path`) with `args`, in the
// directory `dir` (unchanged when empty), its standard input from
// /dev/null, its standard output to /dev/null unless `keepOutput`, its
// standard error ours, or with `errors` kept there (its first 8 KiB); waits
// for it. The child never outlives this program: when this one ends, even
// by SIGKILL, the child gets SIGTERM. A break or a stop signal that this
// program takes (its handlers of platform/console.h) while the child runs is
// passed on to the child, which ends as on a break; the wait goes on to its
// end.
ChildEnd RunChild(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                  bool keepOutput, std::string* errors = nullptr);

// The path made absolute against the current directory, as text ("." and
// ".." components resolved, symbolic links left as they are); "" when the
// current directory cannot be known.
std::string AbsoluteHostPath(const std::string& path);

// The names of a directory's entries (no "." or ".."), sorted bytewise;
// false when it cannot be read (errno in `error`).
bool ListHostDirectory(const std::string& dir, std::vector<std::string>& names, int& error);

// Whether the path is a directory, and whether it is a file that can be
// run (following symbolic links).
bool IsHostDirectory(const std::string& path);
bool IsRunnableFile(const std::string& path);

}  // namespace dos
