/*
 * Takes the names out of a request's subject and makes a stranger's text fit for an argument, a
 * reply line or a comparison. SubjectNames splits and DistinctNames drops repeats by NameKey.
 * Comparisons go byte by byte and fold only "A" to "Z", so the locale has no say in them.
 */
#include "request/names.h"

#include <unordered_set>

namespace request {

namespace {

constexpr size_t kQuotedMax = 72;


}  // namespace

std::vector<std::string> SubjectNames(const std::string& subject)
{
    std::vector<std::string> names;
    size_t at = 0;
    while (at < subject.size()) {
        while (at < subject.size() && subject[at] == ' ') ++at;
        size_t start = at;
        while (at < subject.size() && subject[at] != ' ') ++at;
        if (at > start) names.push_back(subject.substr(start, at - start));
    }
    return names;
}

bool IsArgument(const std::string& name)
{
    if (name.empty()) return false;
    // Read as unsigned: where char is signed, a byte from 0x80 up would be negative and be taken
    // for a control byte.
    for (unsigned char c : name) {
        if (c <= 0x20) return false;
    }
    return true;
}

std::string QuotedName(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        const size_t width = c < 0x20 ? 2 : 1;
        // Stops before a pair that would not fit: with 71 characters written, a control byte ends
        // the text at 71.
        if (out.size() + width > kQuotedMax) break;
        if (c < 0x20) {
            out += '^';
            out += static_cast<char>('@' + c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string NameArgument(const std::string& name)
{
    std::string out = name;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) <= 0x20) c = '_';
    }
    return out;
}

bool SameNameNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerLetter(a[i]) != LowerLetter(b[i])) return false;
    }
    return true;
}

char LowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string NameKey(const std::string& name)
{
    std::string key = name;
    for (char& c : key) c = LowerLetter(c);
    return key;
}

std::vector<std::string> DistinctNames(const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& n : names) {
        // The set holds the keys, the result the spelling: of "File.zip" and "FILE.ZIP" the first
        // is kept as it was written.
        if (seen.insert(NameKey(n)).second) out.push_back(n);
    }
    return out;
}

namespace {

// The number of digits from `at` to the byte `end` (at least one, at most
// nine), `at` left on that byte.
bool Digits(const std::string& s, size_t& at, char end, uint64_t& value)
{
    const size_t start = at;
    value = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') value = value * 10 + static_cast<uint64_t>(s[at++] - '0');
    // A long run of digits may have wrapped the value above; the count is tested here, so such a
    // value is not accepted.
    return at > start && at - start <= 9 && at < s.size() && s[at] == end;
}

}  // namespace

bool ParseSectionSubject(const std::string& subject, uint64_t& number, uint64_t& count)
{
    size_t end = subject.size();
    while (end > 0 && subject[end - 1] == ' ') --end;
    // The last " [" counts, so the name may hold one itself. In "A.ZIP [2/10]" open is 5, the
    // digits start at 7, "/" is at 8 and "]" at 11, the last byte.
    const size_t open = subject.rfind(" [", end);
    if (open == std::string::npos || open == 0 || end == 0 || subject[end - 1] != ']') return false;
    size_t at = open + 2;
    if (!Digits(subject, at, '/', number)) return false;
    ++at;
    return Digits(subject, at, ']', count) && at == end - 1;
}

bool IsRobotSubject(const std::string& subject)
{
    uint64_t number = 0, count = 0;
    return SameNameNoCase(subject, "Your file request") || ParseSectionSubject(subject, number, count);
}

bool IsListName(const std::string& name) { return !name.empty() && name[0] != ';'; }

}  // namespace request
