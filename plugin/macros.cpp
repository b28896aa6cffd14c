#include "plugin/macros.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "plugin/words.h"

namespace plugin {

namespace {

enum class Macro { Date, Time, FirstName, LastName, Subject, File, RobotName };

struct MacroName {
    const char* name;
    Macro macro;
};

// Tested in this order at every "@"; names are compared byte for byte.
constexpr MacroName kMacros[] = {
    {"@@@@@@DATE", Macro::Date},  {"@@@@TIME", Macro::Time},  {"@@@FNAME", Macro::FirstName},
    {"@@@LNAME", Macro::LastName}, {"@@@SUBJ", Macro::Subject}, {"@@@FILE", Macro::File},
    {"@@@ROBNAME", Macro::RobotName},
};
static_assert(sizeof kMacros / sizeof kMacros[0] == kMacroCount);

common::Text255 MacroValue(Macro macro, const MacroValues& values)
{
    switch (macro) {
    case Macro::Date: {
        dos::DateTime now = dos::sys().now();
        return TwoDigits(now.day) + "/" + TwoDigits(now.month) + "/" + TwoDigits(now.year);
    }
    case Macro::Time: {
        dos::DateTime now = dos::sys().now();
        return TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
    }
    case Macro::FirstName:
        return FirstWord(values.requesterName);
    case Macro::LastName:
        FirstWord(values.requesterName);
        return FirstWord(RestAfterWord(values.requesterName));
    case Macro::Subject:
        return FirstWord(values.entry.name);
    case Macro::File:
        return BaseName(values.entry.path);
    case Macro::RobotName:
        return values.robotName;
    }
    return common::Text255();
}

// The Cyrillic capital En and small Er of code page 866 become their Latin
// look-alikes "H" and "p" in the template text.
void ReplaceLookAlikes(common::Text255& line)
{
    for (int i = 0; i < line.len; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == 0x8D) line[i] = 'H';
        else if (c == 0xE0) line[i] = 'p';
    }
}

}  // namespace

MacroValues MacroValuesOf(const RunState& run)
{
    MacroValues values;
    values.requesterName = run.params.requesterName;
    values.robotName = run.params.robotName;
    values.entry = run.entry;
    return values;
}

common::Text255 ExpandMacros(const common::Text255& templateLine, const MacroValues& values)
{
    common::Text255 line = templateLine;
    ReplaceLookAlikes(line);

    // One scan from left to right that never starts over. An inserted value is
    // not skipped: the later macros at the same position see its beginning, and
    // the scan goes on one character behind the value's start.
    for (int p = 0; p < line.len; ++p) {
        if (line[p] != '@') continue;
        for (const MacroName& m : kMacros) {
            int width = static_cast<int>(std::strlen(m.name));
            if (p + width > line.len) continue;
            if (std::memcmp(line.data() + p, m.name, static_cast<size_t>(width)) != 0) continue;
            line = line.sub(0, p) + MacroValue(m.macro, values) + line.sub(p + width);
        }
    }
    return line;
}

const char* MacroNameOf(int index)
{
    return index >= 0 && index < kMacroCount ? kMacros[index].name : "";
}

common::Text255 TwoDigits(uint16_t n)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02u", static_cast<unsigned>(n));
    return common::Text255(digits);
}

common::Text255 BaseName(const common::Text255& path)
{
    int i = path.len;
    while (i > 0 && path[i - 1] != '\\') --i;
    return path.sub(i);
}

}  // namespace plugin
