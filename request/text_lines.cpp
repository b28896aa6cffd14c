/*
 * Steps through a text by the caller's offset, yielding views, not copies.
 */
#include "request/text_lines.h"

namespace request {

bool NextLine(std::string_view text, char end, size_t& at, std::string_view& line)
{
    if (at >= text.size()) return false;
    size_t stop = text.find(end, at);
    if (stop == std::string_view::npos) stop = text.size();
    line = text.substr(at, stop - at);
    // Reaches size() + 1 after an unended last line, hence >= above.
    at = stop + 1;
    return true;
}

}  // namespace request
