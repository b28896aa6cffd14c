// The scan of a *.msg netmail area: every request not yet answered (no
// Received attribute) answered, and marked Received when it was.
#pragma once

#include "request/options.h"

namespace request {

// What an answer of one message tells the tosser by the exit code: 0 it is
// answered and not imported, 10 it is imported (for the sysop).
enum : int { kNotImported = 0, kImported = 10 };

// 0, or 1 when any request could not be answered (the reasons on stderr).
int ScanArea(const RequestOptions& options);

// Answers one message file (crashmail's %m): 0 answered, 10 with --keep, not
// a request or not answerable (the reason on stderr).
int AnswerFile(const RequestOptions& options);

}  // namespace request
