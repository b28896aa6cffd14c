// The reasons a program gives the person on standard error when it ends other
// than by doing its job: one line each, naming the host path or the value at
// fault and the failure in words.
#pragma once

#include <string>

#include "common/text255.h"

namespace dos {

// The DOS error code in words ("file not found", "access denied").
const char* ErrorWords(int dosError);

// The host path that a DOS path of the program maps to.
std::string Named(const common::Text255& dosPath);

// "<action> <host path>: <words>", e.g. "cannot open /srv/fido/files.lst: file not found".
std::string Cannot(const char* action, const common::Text255& dosPath, int dosError);

// Writes "<program>: <text>" and a line end to standard error.
void Say(const char* program, const std::string& text);

}  // namespace dos
