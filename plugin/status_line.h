// The console status line with its spinner, one step per encoded line. On a
// terminal it is drawn in place on the line below the lookup lines; the
// console's ConsoleEndStatusLine writes its line break.
#pragma once

#include <cstdint>

namespace plugin {

// The spinner of one run's status line: the character drawn last, from 1
// ("|") to 4 ("\"); 0 before the first step.
struct StatusLine {
    uint8_t spinnerIndex = 0;
};

void DrawStatusLine(StatusLine& status);
// As that many calls of DrawStatusLine, drawn once at most.
void DrawStatusLines(StatusLine& status, uint32_t lines);

// On a terminal, the status line saying that the run waits for another run
// of the host to end.
void DrawWaitingLine();

}  // namespace plugin
