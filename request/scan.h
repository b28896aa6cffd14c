// The scan of a *.msg netmail area: every request not yet answered (no
// Received attribute) answered, and marked Received when it was.
#pragma once

#include "request/options.h"

// 0, or 1 when any request could not be answered (the reasons on stderr).
int ScanArea(const RequestOptions& options);

// Answers one message file (crashmail's %m): 0 answered, 10 with --keep, not
// a request or not answerable (the reason on stderr).
int AnswerFile(const RequestOptions& options);
