#include "plugin/words.h"

namespace plugin {

unsigned wordEnd = 1;

namespace {
constexpr char kBlank = ' ';
}

common::Text255 FirstWord(const common::Text255& text)
{
    int i = 0;
    while (i < text.len && text[i] == kBlank) ++i;
    int start = i;
    while (i < text.len && text[i] != kBlank) ++i;
    wordEnd = static_cast<unsigned>(i) + 1;
    return text.sub(start, i - start);
}

common::Text255 RestAfterWord(const common::Text255& text)
{
    return text.sub(static_cast<int>(wordEnd) - 1);
}

common::Text255 TrimBoth(const common::Text255& text)
{
    int first = 0;
    int last = text.len;
    while (first < last && text[first] == kBlank) ++first;
    while (last > first && text[last - 1] == kBlank) --last;
    return text.sub(first, last - first);
}

common::Text255 UpperText(const common::Text255& text)
{
    common::Text255 out = text;
    for (int i = 0; i < out.len; ++i) {
        if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
    return out;
}

common::Text255 UnderscoreToSpace(const common::Text255& text)
{
    common::Text255 out = text;
    for (int i = 0; i < out.len; ++i) {
        if (out[i] == '_') out[i] = kBlank;
    }
    return out;
}

}  // namespace plugin
