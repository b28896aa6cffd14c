// What a run of the plug-in answers the host by its exit code (a run-time
// fault gives its fault number instead).
#pragma once

namespace plugin {

// The run failed: the reason is on standard error.
constexpr int kExitFaultFree = 0;
// Every section delivered.
constexpr int kExitDone = 254;
// Refused: not nine arguments, the name not in the list, a break.
constexpr int kExitRefused = 255;

}  // namespace plugin
