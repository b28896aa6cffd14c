/*
 * Builds the short texts of a message as Text255 values: its date, numbers in decimal and
 * hexadecimal, and lower-cased, blanked or padded copies. NumText makes the decimal digits,
 * TwoDigits puts a zero in front where needed, and FtsDateText joins those pairs with a month
 * name. The functions keep no state between calls and leave their arguments unchanged.
 */
#include "netmail/message_text.h"

namespace netmail {

namespace {
constexpr const char* kHexDigits = "0123456789ABCDEF";
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Jan" .. "Dec" for the months 1 to 12.
common::Text255 MonthName(uint16_t month)
{
    // The clock gives 1 to 12; anything else must not read outside the table.
    if (month < 1 || month > 12) return common::Text255("???");
    return common::Text255(kMonthNames[month - 1]);
}

}  // namespace

common::Text255 FtsDateText(const dos::DateTime& when)
{
    // Day 5, month 3, 1994 at 07:08:09 gives "05 Mar 94  07:08:09", with two blanks before the
    // time.
    common::Text255 text = TwoDigits(when.day);
    text += ' ';
    text += MonthName(when.month);
    text += ' ';
    text += TwoDigits(static_cast<uint16_t>(when.year % 100));
    text += "  ";
    text += TwoDigits(when.hour);
    text += ':';
    text += TwoDigits(when.minute);
    text += ':';
    text += TwoDigits(when.second);
    return text;
}

common::Text255 NumText(uint16_t n)
{
    // Five places are enough for the largest uint16_t, 65535.
    char digits[5];
    int count = 0;
    // The lowest digit comes first, so 407 is stored as 7, 0, 4 and read backwards below. Testing
    // after the step makes 0 give "0" and not an empty text.
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n = static_cast<uint16_t>(n / 10);
    } while (n != 0);
    common::Text255 out;
    while (count > 0) out += digits[--count];
    return out;
}

common::Text255 TwoDigits(uint16_t n)
{
    common::Text255 out = NumText(n);
    if (out.size() == 1) return common::Text255("0") + out;
    return out;
}

common::Text255 HexText(uint32_t value)
{
    char digits[8];
    // Filling from the last place keeps the leading zeros: 0x1A2B becomes "00001A2B".
    for (int i = 7; i >= 0; --i) {
        digits[i] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    return common::Text255(digits, 8);
}

common::Text255 LowerText(const common::Text255& text)
{
    common::Text255 out = text;
    for (int i = 0; i < out.size(); ++i) {
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    }
    return out;
}

common::Text255 NulToBlank(const common::Text255& text)
{
    common::Text255 out = text;
    for (int i = 0; i < out.size(); ++i) {
        if (out[i] == '\0') out[i] = ' ';
    }
    return out;
}

common::Text255 PadOrCut(const common::Text255& text, uint8_t width, char fill)
{
    // The uint8_t width is at most 255, so a text that holds 255 characters can still reach it and
    // end the loop.
    common::Text255 out = text;
    while (out.size() < width) out += fill;
    return out.sub(0, width);
}

}  // namespace netmail
