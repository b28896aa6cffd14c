// Word, trim and case routines. A blank is the character 0x20 only; a tab or
// another control character is part of a word.
#pragma once

#include "common/text255.h"

namespace plugin {

// Position just behind the word that FirstWord found last, counted from 1
// (between 1 and the text's length + 1). Only FirstWord writes it.
extern unsigned wordEnd;

common::Text255 FirstWord(const common::Text255& text);
common::Text255 RestAfterWord(const common::Text255& text);  // from wordEnd to the end
common::Text255 TrimBoth(const common::Text255& text);
common::Text255 UpperText(const common::Text255& text);      // "a".."z" only
common::Text255 UnderscoreToSpace(const common::Text255& text);

}  // namespace plugin
