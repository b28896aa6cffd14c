// The macro language of the header template and the log line.
#pragma once

#include <cstdint>

#include "common/text255.h"
#include "plugin/run_state.h"

namespace plugin {

// What the macros stand for in a run.
struct MacroValues {
    common::Text255 requesterName;  // @@@FNAME, @@@LNAME: its first two words
    common::Text255 robotName;      // @@@ROBNAME
    ListEntry entry;                // @@@SUBJ: its name's first word; @@@FILE: its path's file name
};

// The values of the run's macros.
MacroValues MacroValuesOf(const RunState& run);

common::Text255 ExpandMacros(const common::Text255& line, const MacroValues& values);

// The seven macro names, in the order in which they are tested at every "@"
// (index 0 to kMacroCount - 1); compared byte for byte, so case matters.
constexpr int kMacroCount = 7;
const char* MacroNameOf(int index);

common::Text255 TwoDigits(uint16_t n);
common::Text255 BaseName(const common::Text255& path);  // behind the last backslash

}  // namespace plugin
