// Code page 866, the character set of every text of the programs, and UTF-8:
// a fixed table, for texts that must be converted without iconv (the build
// settings in UTF-8, a host without the conversion modules).
#pragma once

#include <string>
#include <string_view>

namespace dos {

// Each byte of code page 866 as UTF-8.
std::string Cp866ToUtf8(std::string_view cp866);

// UTF-8 as code page 866; a character the code page lacks becomes "?".
std::string Utf8ToCp866(std::string_view utf8);

}  // namespace dos
