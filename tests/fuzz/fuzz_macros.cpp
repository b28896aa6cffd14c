// ExpandMacros over arbitrary template lines and run states.
//
// Input: 28 bytes of two clock readings (each seven 16-bit little-endian
// values: year, month, day, hour, minute, second, hundredths; the clock gives
// them in turn, so every date or time macro must read it anew), then four
// fields ended by LF: requester's name, robot's name, entry name, entry path;
// the rest is the template line (cut to 255). Missing parts are 0 or empty.
//
// Checked: the call returns (libFuzzer's -timeout catches a hang), the result
// stays within 255 characters, the macros' values are not changed, the clock is read
// once for every date and time macro, and the result equals a reference
// expansion: look-alikes 0x8D -> "H" and 0xE0 -> "p" in the template only,
// then one scan from the left that tests the seven macros in table order at
// every "@", each test on the line as the earlier ones left it, and goes on
// one character behind the position.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/posix_platform.h"
#include "plugin/macros.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The real platform with a clock that hands out two moments in turn.
class AlternatingClock : public dos::PosixPlatform {
public:
    dos::DateTime moments[2];
    int reads = 0;
    dos::DateTime now() override { return moments[reads++ % 2]; }
};

AlternatingClock g_clock;

uint16_t Word(const uint8_t* data, size_t size, size_t at)
{
    uint16_t lo = at < size ? data[at] : 0;
    uint16_t hi = at + 1 < size ? data[at + 1] : 0;
    return static_cast<uint16_t>(lo | (hi << 8));
}

dos::DateTime Moment(const uint8_t* data, size_t size, size_t at)
{
    dos::DateTime t;
    t.year = Word(data, size, at);
    t.month = Word(data, size, at + 2);
    t.day = Word(data, size, at + 4);
    t.hour = Word(data, size, at + 6);
    t.minute = Word(data, size, at + 8);
    t.second = Word(data, size, at + 10);
    t.hundredths = Word(data, size, at + 12);
    return t;
}

// The next field up to an LF, or the rest of the bytes when there is none.
std::string TakeField(const std::string& input, size_t& pos)
{
    if (pos >= input.size()) return std::string();
    size_t lf = input.find('\n', pos);
    size_t stop = lf == std::string::npos ? input.size() : lf;
    std::string field = input.substr(pos, stop - pos);
    pos = lf == std::string::npos ? input.size() : lf + 1;
    return field;
}

std::string RefTwoDigits(uint16_t n)
{
    std::string s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

struct RefRun {
    std::string requesterName, robotName, entryName, entryPath;
    dos::DateTime moments[2];
    int reads = 0;
};

std::string RefBaseName(const std::string& path)
{
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* const kNames[] = {"@@@@@@DATE", "@@@@TIME", "@@@FNAME", "@@@LNAME",
                              "@@@SUBJ",    "@@@FILE",  "@@@ROBNAME"};

std::string RefValue(int macro, RefRun& run)
{
    switch (macro) {
    case 0: {
        const dos::DateTime& t = run.moments[run.reads++ % 2];
        return RefTwoDigits(t.day) + "/" + RefTwoDigits(t.month) + "/" + RefTwoDigits(t.year);
    }
    case 1: {
        const dos::DateTime& t = run.moments[run.reads++ % 2];
        return RefTwoDigits(t.hour) + ":" + RefTwoDigits(t.minute) + ":" + RefTwoDigits(t.second);
    }
    case 2: return fuzz::RefFirstWord(run.requesterName);
    case 3: return fuzz::RefFirstWord(fuzz::RefRestAfterWord(run.requesterName));
    case 4: return fuzz::RefFirstWord(run.entryName);
    case 5: return RefBaseName(run.entryPath);
    default: return run.robotName;
    }
}

std::string RefExpand(const std::string& templateLine, RefRun& run)
{
    std::string line = fuzz::Cut255(templateLine);
    for (char& c : line) {
        if (c == '\x8D') c = 'H';
        else if (c == '\xE0') c = 'p';
    }
    for (size_t p = 0; p < line.size(); ++p) {
        if (line[p] != '@') continue;
        for (int m = 0; m < 7; ++m) {
            const size_t width = std::strlen(kNames[m]);
            if (line.compare(p, width, kNames[m]) != 0) continue;  // also false when cut off
            line = fuzz::Cut255(line.substr(0, p) + RefValue(m, run) + line.substr(p + width));
        }
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    RefRun ref;
    ref.moments[0] = Moment(data, size, 0);
    ref.moments[1] = Moment(data, size, 14);
    size_t pos = 28;
    ref.requesterName = fuzz::Cut255(TakeField(input, pos));
    ref.robotName = fuzz::Cut255(TakeField(input, pos));
    ref.entryName = fuzz::Cut255(TakeField(input, pos));
    ref.entryPath = fuzz::Cut255(TakeField(input, pos));
    const std::string templateLine = pos < input.size() ? input.substr(pos) : std::string();

    plugin::MacroValues values;
    values.requesterName = common::Text255(ref.requesterName);
    values.robotName = common::Text255(ref.robotName);
    values.entry.name = common::Text255(ref.entryName);
    values.entry.path = common::Text255(ref.entryPath);
    g_clock.moments[0] = ref.moments[0];
    g_clock.moments[1] = ref.moments[1];
    g_clock.reads = 0;
    dos::setSys(&g_clock);

    const common::Text255 got = plugin::ExpandMacros(common::Text255(templateLine), values);
    dos::setSys(nullptr);

    FUZZ_CHECK(got.size() <= 255, "result longer than 255");
    FUZZ_CHECK(values.requesterName.str() == ref.requesterName && values.robotName.str() == ref.robotName &&
                   values.entry.name.str() == ref.entryName && values.entry.path.str() == ref.entryPath,
               "the macros' values changed");
    const std::string want = RefExpand(templateLine, ref);
    FUZZ_CHECK(got.str() == want, fuzz::Escaped(fuzz::Cut255(templateLine)) + " gives " + fuzz::Escaped(got) +
                                      ", expected " + fuzz::Escaped(want));
    FUZZ_CHECK(g_clock.reads == ref.reads, "clock read " + std::to_string(g_clock.reads) + " times, expected " +
                                               std::to_string(ref.reads));
    return 0;
}
