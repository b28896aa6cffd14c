/*
 * Tries the plug-in's text helpers on blanks, tabs, control bytes and texts at the 255-byte limit.
 * Each word case calls FirstWord, then checks the shared plugin::wordEnd, then calls RestAfterWord
 * on the same text, so these three steps must stay in this order.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "plugin/words.h"
#include "tests/plugin/run_fixture.h"

namespace {

struct WordCase {
    std::string text;
    std::string word;
    // Counted from 1, the position just after the word: in "   abc def" the word fills 4 to 6, so
    // 7. A full text gives 256, which a single byte could not hold.
    unsigned end;
    std::string rest;
};

// GoogleTest finds this by the argument's namespace and prints a failing case through it, so it
// must stay beside WordCase.
void PrintTo(const WordCase& c, std::ostream* os) { *os << runtest::Escaped(c.text); }


class PluginWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(PluginWords, FirstWordSetsWordEndAndRest)
{
    const WordCase& c = GetParam();
    common::Text255 text(c.text);
    EXPECT_EQ(plugin::FirstWord(text).str(), c.word);
    EXPECT_EQ(plugin::wordEnd, c.end);
    EXPECT_EQ(plugin::RestAfterWord(text).str(), c.rest);
}

// The literal "a\x01" "b  c" is split because b is a hex digit and would join the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginWords,
    ::testing::Values(WordCase{"   abc def", "abc", 7, " def"},
                      WordCase{"abc", "abc", 4, ""},
                      WordCase{"", "", 1, ""},
                      WordCase{"   ", "", 4, ""},
                      WordCase{"\tabc def", "\tabc", 5, " def"},   // a tab is part of a word
                      WordCase{"a\x01" "b  c", "a\x01" "b", 4, "  c"},
                      WordCase{std::string(255, 'w'), std::string(255, 'w'), 256, ""},
                      WordCase{std::string(254, ' ') + "z", "z", 256, ""}));

TEST(PluginWordsText, TrimBothDropsOnlyOuterBlanks)
{
    EXPECT_EQ(plugin::TrimBoth("  My Station, Moscow  ").str(), "My Station, Moscow");
    EXPECT_EQ(plugin::TrimBoth("    ").str(), "");
    EXPECT_EQ(plugin::TrimBoth("").str(), "");
    EXPECT_EQ(plugin::TrimBoth("\tx\t").str(), "\tx\t");
    EXPECT_EQ(plugin::TrimBoth(" x").str(), "x");
}

TEST(PluginWordsText, UpperTextChangesOnlyLatinSmallLetters)
{
    EXPECT_EQ(plugin::UpperText("files.lst").str(), "FILES.LST");
    // The backquote and the brace are the neighbours of a and z in ASCII, so a range one too wide
    // shows here.
    EXPECT_EQ(plugin::UpperText("az`{AZ09").str(), "AZ`{AZ09");
    // Small Cyrillic letters of code page 866 keep their case.
    const std::string cyrillic = "\xA4\xAE\xAA\xE3\xAC\xA5\xAD\xE2";
    EXPECT_EQ(plugin::UpperText(cyrillic).str(), cyrillic);
}

TEST(PluginWordsText, UnderscoreToSpace)
{
    EXPECT_EQ(plugin::UnderscoreToSpace("Name_Surname").str(), "Name Surname");
    EXPECT_EQ(plugin::UnderscoreToSpace("__a__").str(), "  a  ");
}

}  // namespace
