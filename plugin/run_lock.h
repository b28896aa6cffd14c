// The lock that every run of the host shares: the run file
// HOST\PLUGINS\vorlane.run, locked exclusively from before the temporary
// file is opened until after the log line. A second run waits for the first.
// The same file keeps the last MSGID serials handed out, so that no run
// repeats another's.
#pragma once

#include "common/text255.h"

// Opens (creating it when missing) and locks the run file, waiting for
// another run that holds it (said on the status line of a terminal), and
// hands it to the MSGID serials. kOk, or the DOS code of the failure: among
// them dos::kWaitTimedOut (121) when another run held it for the whole lock
// wait limit (ten minutes), and dos::kWaitBroken when a break or a stop
// signal ended the wait.
int TakeRunLock(const Text255& path);

// Closes the run file, which ends the lock. Nothing when none is held.
void ReleaseRunLock();
