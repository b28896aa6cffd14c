/*
 * Lowers and compares text one char at a time through LowerChar, so a length never changes.
 */
#include "join/letter_case.h"

#include <cstring>

namespace join {

std::string Lower(std::string s)
{
    for (char& c : s) c = LowerChar(c);
    return s;
}

bool SameNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerChar(a[i]) != LowerChar(b[i])) return false;
    }
    return true;
}

bool EndsWithNoCase(const std::string& s, const char* end)
{
    const size_t n = std::strlen(end);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        // Only s is lowered: `end` must come in lower case, as ".msg" does, or its capitals match
        // nothing.
        if (LowerChar(s[s.size() - n + i]) != end[i]) return false;
    }
    return true;
}

}  // namespace join
