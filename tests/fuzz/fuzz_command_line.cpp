// The command tail: CommandArguments splits arbitrary bytes into arguments,
// and SectionLinesFromText reads argument 3's number.
//
// Checked: every argument is non-empty, at most 255 characters and made of
// bytes above 0x20 only, and the list equals the runs of such bytes (each cut
// to 255); the section lines of the first argument, and of the raw first 255
// bytes (which may begin with blanks), equal a reference reading: leading
// blanks, an optional sign, decimal digits or "$" and hexadecimal digits, 400
// for anything else or a value outside the signed 32-bit range, in either base.
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/run.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int32_t kDefault = 400;

std::vector<std::string> ReferenceArguments(const std::string& tail)
{
    std::vector<std::string> args;
    std::string run;
    for (unsigned char c : tail) {
        if (c > 0x20) {
            run += static_cast<char>(c);
        } else if (!run.empty()) {
            args.push_back(fuzz::Cut255(run));
            run.clear();
        }
    }
    if (!run.empty()) args.push_back(fuzz::Cut255(run));
    return args;
}

std::string WithoutLeadingZeros(const std::string& digits)
{
    size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
}

bool AllOf(const std::string& text, const char* set)
{
    return !text.empty() && text.find_first_not_of(set) == std::string::npos;
}

// Read apart from the code under test: the range is judged on the digit text
// (its length, then its order against the limits), not by arithmetic.
int32_t ReferenceSectionLines(const std::string& text)
{
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return kDefault;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i < text.size() && text[i] == '$') {
        std::string digits = text.substr(i + 1);
        if (!AllOf(digits, "0123456789abcdefABCDEF")) return kDefault;
        digits = WithoutLeadingZeros(digits);
        if (digits.size() > 8) return kDefault;
        int64_t value = static_cast<int64_t>(std::stoul(digits, nullptr, 16));
        if (negative) value = -value;
        if (value < INT32_MIN || value > INT32_MAX) return kDefault;
        return static_cast<int32_t>(value);
    }
    std::string digits = text.substr(i);
    if (!AllOf(digits, "0123456789")) return kDefault;
    digits = WithoutLeadingZeros(digits);
    const std::string limit = negative ? "2147483648" : "2147483647";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) return kDefault;
    int64_t value = std::stoll(digits);
    return static_cast<int32_t>(negative ? -value : value);
}

void CheckSectionLines(const std::string& text)
{
    int32_t got = plugin::SectionLinesFromText(common::Text255(text));
    int32_t want = ReferenceSectionLines(text);
    FUZZ_CHECK(got == want, "SectionLinesFromText(" + fuzz::Escaped(text) + ") = " + std::to_string(got) +
                                ", expected " + std::to_string(want));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string tail(reinterpret_cast<const char*>(data), size);
    const std::vector<common::Text255> args = plugin::CommandArguments(tail);
    for (const common::Text255& arg : args) {
        FUZZ_CHECK(arg.size() > 0 && arg.size() <= 255, "argument length " + std::to_string(arg.size()));
        for (int i = 0; i < arg.size(); ++i) {
            FUZZ_CHECK(static_cast<unsigned char>(arg[i]) > 0x20, "argument holds a blank or control byte: " +
                                                                      fuzz::Escaped(arg));
        }
    }
    const std::vector<std::string> want = ReferenceArguments(tail);
    FUZZ_CHECK(args.size() == want.size(),
               std::to_string(args.size()) + " arguments, expected " + std::to_string(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        FUZZ_CHECK(args[i].str() == want[i], "argument " + std::to_string(i + 1) + " " + fuzz::Escaped(args[i]) +
                                                 ", expected " + fuzz::Escaped(want[i]));
    }

    if (!args.empty()) CheckSectionLines(args[0].str());
    CheckSectionLines(fuzz::Cut255(tail));
    return 0;
}
