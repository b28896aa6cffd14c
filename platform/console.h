// The text console: code page 866 text converted for the terminal, cursor
// positioning and the sixteen colours as ANSI sequences (only on a terminal),
// the throttle of the status line, and Ctrl-Break (SIGINT).
#pragma once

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
void ConsoleWrite(const Text255& text);
void ConsoleWriteLine(const Text255& text);  // the text and "\n"
void ConsoleNewLine();

// Cursor and colours; they write nothing when standard output is no terminal.
void ConsoleGotoXY(int column, int row);  // both counted from 1
void ConsoleTextColor(int colour);        // 0..15, foreground only

// Whether the status line may be drawn now: standard output is a terminal and
// the last drawing is at least about 1/20 s ago (the first call is always due).
bool ConsoleStatusLineDue();
void ConsoleResetStatusThrottle();  // the next call is due again (tests)

// Ctrl-Break: SIGINT only sets the flag. CheckBreak ends the run as DOS does
// when the flag is set: "^C" and a line break, exit code 255.
void InstallBreakHandler();
bool BreakRequested();
void SetBreakRequested(bool on);  // the handler's flag; tests set it
void CheckBreak();
[[noreturn]] void BreakStop();

// Ends the program with the code, as a DOS program's halt does.
[[noreturn]] void Halt(int code);

}  // namespace dos
