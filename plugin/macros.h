// The macro language of the header template and the log line.
#pragma once

#include <cstdint>

#include "common/text255.h"

common::Text255 ExpandMacros(const common::Text255& line);

// The seven macro names, in the order in which they are tested at every "@"
// (index 0 to kMacroCount - 1); compared byte for byte, so case matters.
constexpr int kMacroCount = 7;
const char* MacroNameOf(int index);

common::Text255 TwoDigits(uint16_t n);
common::Text255 BaseName(const common::Text255& path);  // behind the last backslash
