// Letter case as the join compares names: the ASCII letters only, every
// other byte as it is.
#pragma once

#include <string>

namespace join {

inline char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "A".."Z" turned into "a".."z".
std::string Lower(std::string s);
// Whether the two are the same but for the case of their letters.
bool SameNoCase(const std::string& a, const std::string& b);
// Whether `s` ends in `end` (given in lower case), its letters in any case.
bool EndsWithNoCase(const std::string& s, const char* end);

}  // namespace join
