// The counted string: every way of making a text longer than 255 cuts it.
#include "common/text255.h"

#include <gtest/gtest.h>

namespace {

// Makes texts by constructor, append and sub(), and expects whatever goes past 255 characters to
// be dropped from the end, and a null pointer or a start out of range to give an empty text.
TEST(CommonText255, LongerTextsAreCut)
{
    const std::string long300(300, 'a');
    EXPECT_EQ(common::Text255(long300).size(), 255);
    EXPECT_EQ(common::Text255(long300.c_str()).size(), 255);
    common::Text255 t(std::string(250, 'b'));
    // Five of the nine characters fit: 250 + 5 = 255.
    t += "123456789";
    EXPECT_EQ(t.size(), 255);
    EXPECT_EQ(t.str(), std::string(250, 'b') + "12345");
    t += 'x';
    EXPECT_EQ(t.size(), 255);
    EXPECT_EQ((common::Text255("ab") + "cd" + 'e').str(), "abcde");
    // The second argument is a count, not an end position.
    EXPECT_EQ(common::Text255("hello").sub(1, 3).str(), "ell");
    EXPECT_EQ(common::Text255("hello").sub(3).str(), "lo");
    EXPECT_EQ(common::Text255("hello").sub(5).str(), "");
    EXPECT_EQ(common::Text255("hello").sub(-1, 2).str(), "");
    EXPECT_EQ(common::Text255(nullptr).size(), 0);
    EXPECT_TRUE(common::Text255("a\0b", 3) == common::Text255(std::string("a\0b", 3)));
    EXPECT_NE(common::Text255("a"), common::Text255("A"));
}

// A full text ends at index 254, so 255 must read as NUL even after a write there.
TEST(CommonText255, IndexStaysInsideTheBuffer)
{
    common::Text255 full(std::string(255, 'z'));
    EXPECT_EQ(full[254], 'z');
    EXPECT_EQ(full[255], '\0');  // one past the longest text
    full[255] = 'q';             // has no effect
    EXPECT_EQ(full[255], '\0');
    EXPECT_EQ(full.str(), std::string(255, 'z'));
}

}  // namespace
