// Names and texts as the join prints them. A subject, a begin line's name,
// a MSGID's address, a link's target come from a stranger's message or a
// directory: printed raw, their control bytes would reach the terminal
// (ESC sequences that set its title or clear its screen). Every byte below
// 0x20 and 0x7F is shown as "^" and its letter instead ("^A" for 0x01,
// "^[" for ESC, "^?" for 0x7F), as vorlane-request quotes names in its
// replies.
#pragma once

#include <string>

namespace join {

constexpr size_t kQuotedMax = 72;  // characters of a quoted name

// The name quoted, then cut at 72 characters, never inside a "^" pair.
std::string QuotedName(const std::string& name);

// A line of the join's on standard output or standard error: the names in
// it are quoted where they were put in (and cut); whatever else came from
// outside (a path, a note) is quoted here, so that no control byte reaches
// the terminal.
void SayOut(const std::string& line);
void SayErr(const std::string& line);

}  // namespace join
