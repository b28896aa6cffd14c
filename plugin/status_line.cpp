#include "plugin/status_line.h"

#include "platform/console.h"
#include "platform/platform.h"

namespace plugin {

namespace {

enum : int { kBlack = 0, kCyan = 3, kLightGreen = 10, kYellow = 14 };

constexpr char kSpinner[] = "|/-\\";

}  // namespace

void DrawStatusLine(StatusLine& status) { DrawStatusLines(status, 1); }

void DrawStatusLines(StatusLine& status, uint32_t lines)
{
    if (lines == 0) return;
    // The spinner steps once a line: from 0 the first step shows "|", and
    // after "\\" comes "|" again.
    status.spinnerIndex = static_cast<uint8_t>((status.spinnerIndex + (lines - 1) % 4) % 4 + 1);

    // A user break is no business of the drawing: the stream reads it as a
    // value at its own check points, with its threads to stop. The spinner
    // turns on every call; the line itself is drawn only on a terminal and
    // not more often than the console allows.
    if (!dos::ConsoleStatusLineDue()) return;

    // The status line is the line below the lookup lines, redrawn in place
    // from column 24; its line break follows when the stream ends.
    dos::ConsoleBeginStatusLine(24);
    dos::ConsoleTextColor(kCyan);
    dos::ConsoleWrite("!VORLANE!");
    dos::ConsoleTextColor(kLightGreen);
    dos::ConsoleWrite(" [");
    dos::ConsoleTextColor(kYellow);
    dos::ConsoleWrite(common::Text255(&kSpinner[status.spinnerIndex - 1], 1));
    dos::ConsoleTextColor(kLightGreen);
    dos::ConsoleWrite("]           ");
    dos::ConsoleTextColor(kBlack);
}

void DrawWaitingLine()
{
    if (!dos::sys().consoleIsTerminal()) return;
    // Drawn where the status line goes; the first drawing of the spinner
    // covers it whole.
    dos::ConsoleBeginStatusLine(24);
    dos::ConsoleTextColor(kCyan);
    dos::ConsoleWrite("!VORLANE!");
    dos::ConsoleTextColor(kLightGreen);
    dos::ConsoleWrite(" [waiting]");
    dos::ConsoleTextColor(kBlack);
}

}  // namespace plugin
