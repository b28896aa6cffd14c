// The text console: code page 866 text converted for the terminal, the
// sixteen colours and the status line's column as ANSI sequences (only on a
// terminal), the throttle of the status line, the terminal left as it was
// found on every way out, Ctrl-Break (SIGINT) and the stop signals (SIGTERM,
// SIGHUP).
#pragma once

#include <signal.h>

#include <string>
#include <string_view>

#include "common/text255.h"

namespace dos {

// Code page 866 text as the terminal's character set wants it ("?" for what it
// cannot show). The codeset is the locale's, looked up once; ConsoleUseCodeset
// sets another one (the C/POSIX locale's names count as UTF-8).
std::string ConvertForTerminal(std::string_view cp866);
std::string ConsoleCodeset();
void ConsoleUseCodeset(const std::string& codeset);

// Text in code page 866, converted with iconv to the locale's codeset (the
// C/POSIX locale counts as UTF-8). Each write first looks at the break flag.
void ConsoleWrite(const common::Text255& text);
void ConsoleWriteLine(const common::Text255& text);  // the text and "\n"
void ConsoleNewLine();

// Colours; they write nothing when standard output is no terminal. Colour 7,
// light grey, is the terminal's default colour (ESC[0m).
void ConsoleTextColor(int colour);  // 0..15, foreground only

// The status line is the program's own line below what it wrote before: each
// drawing starts on that line at the column (CR, then ESC[<column>G) and the
// line is redrawn in place, with no line break between drawings. Nothing is
// written when standard output is no terminal.
void ConsoleBeginStatusLine(int column);  // counted from 1
// Writes the status line's line break, once, when a status line is on the
// screen; the stream's end and every way out of the program call it.
void ConsoleEndStatusLine();

// Leaves a terminal as the program found it: the status line ended, the
// default colours, the cursor at the start of a fresh line, the keyboard out
// of raw mode, the terminal's modes as they were found (its echo of control
// characters). Nothing is written when standard output is no terminal.
// Called on every way out (the end of main, Halt, the break before its "^C",
// a fault before its report, a signal that ends the program, exit);
// async-signal-safe.
void ConsoleRestore();
// Has ConsoleRestore run when the program ends: at exit, and on a signal that
// would end it (SIGTERM, SIGHUP, SIGQUIT, SIGINT while no handler has it).
// On a terminal (standard input, else standard output), in the foreground,
// it turns the terminal's echo of control characters (ECHOCTL) off until
// then, so that a break shows the program's own "^C" alone.
void InstallConsoleRestore();

// Whether the status line may be drawn now: standard output is a terminal and
// the last drawing is at least about 1/20 s ago (the first call is always due).
bool ConsoleStatusLineDue();
void ConsoleResetStatusThrottle();  // the next call is due again (tests)

// Ctrl-Break: SIGINT only sets the flag.
void InstallBreakHandler();
bool BreakRequested();
void SetBreakRequested(bool on);  // the handler's flag; tests set it
// Whether the break ends the program where it is noticed (the default, the
// converter's way): CheckBreak (every console write) then ends the run as DOS
// does, the terminal restored, "^C" and a line break, exit code 255. With it
// off (the plug-in, whose output stage runs threads) CheckBreak does nothing:
// the run reads BreakRequested / StopRequested at its own check points, stops
// and joins its threads, calls WriteBreakLine and returns 255.
void SetBreakEndsProgram(bool on);
void CheckBreak();
[[noreturn]] void BreakStop();
// What BreakStop writes, without ending anything: the terminal restored, then
// "^C" and a line break on the console.
void WriteBreakLine();

// SIGTERM and SIGHUP as values too: their handler only records the signal
// (no restart of the call it interrupts, so a waiting lock sees it). SIGXFSZ
// is ignored, so that a file beyond the size limit is a failed write (101)
// and not the end of the program.
void InstallStopHandlers();
// The stop signal recorded (SIGTERM or SIGHUP; the last one), 0 when none.
int StopSignal();
// A break or a stop signal has come: the run is to stop.
bool StopRequested();
// The signal that stops the program: SIGINT for a break, else the stop
// signal recorded; 0 when none came.
int StoppingSignal();
// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread for good: once the
// run has returned its exit code no signal changes it (one that comes stays
// pending and dies with the process). Called from the main thread after the
// workers are joined.
void HoldStopSignals();
// The signals that stop a run: a break and the stop signals. A program that
// runs another passes them on to it.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The set of them.
void StopSignalSet(sigset_t& set);
// Ends the process by the signal, as it would have ended had the program not
// taken it: the terminal restored, the signal's default action, the signal
// raised (and unblocked).
[[noreturn]] void EndBySignal(int sig);

// Ends the program with the code, as a DOS program's halt does, with the
// terminal restored.
[[noreturn]] void Halt(int code);

}  // namespace dos
