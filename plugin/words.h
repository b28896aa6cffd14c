// Word, trim and case routines. A blank is the character 0x20 only; a tab or
// another control character is part of a word.
#pragma once

#include "common/text255.h"

// Position just behind the word that FirstWord found last, counted from 1
// (between 1 and the text's length + 1). Only FirstWord writes it.
extern unsigned wordEnd;

Text255 FirstWord(const Text255& text);
Text255 RestAfterWord(const Text255& text);  // from wordEnd to the end
Text255 TrimBoth(const Text255& text);
Text255 UpperText(const Text255& text);      // "a".."z" only
Text255 UnderscoreToSpace(const Text255& text);
