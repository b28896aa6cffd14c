// The macro language of the header template and the log line.
#pragma once

#include <cstdint>

#include "common/text255.h"

Text255 ExpandMacros(const Text255& line);
Text255 TwoDigits(uint16_t n);
Text255 BaseName(const Text255& path);  // behind the last backslash
