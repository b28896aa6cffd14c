// The texts of a netmail message: the fixed texts every message of ours
// carries, the FTS-0001 date, numbers as text, case, blanks for NUL bytes,
// fixed widths.
#pragma once

#include <cstdint>

#include "common/text255.h"
#include "platform/platform.h"

namespace netmail {

// The texts every message carries. The control lines start with the byte 0x01.
inline constexpr const char* kPidLine = "\x01PID Brannoc Vorlane v1.10";
inline constexpr const char* kIntlPrefix = "\x01INTL ";
inline constexpr const char* kFmptPrefix = "\x01" "FMPT ";
inline constexpr const char* kToptPrefix = "\x01TOPT ";
inline constexpr const char* kMsgIdPrefix = "\x01MSGID: ";
inline constexpr const char* kReplyPrefix = "\x01REPLY: ";
inline constexpr const char* kTearLine = "--- Brannoc Vorlane v1.10";
inline constexpr const char* kOriginPrefix = " * Origin: ";

// "DD Mon YY  HH:MM:SS", 19 characters: the date of a message ("Jan" ..
// "Dec" for the months 1 to 12).
common::Text255 FtsDateText(const dos::DateTime& when);

// Decimal text of the number, without leading zeros.
common::Text255 NumText(uint16_t n);
// As NumText, with a "0" in front of a single digit.
common::Text255 TwoDigits(uint16_t n);
// Eight upper-case hexadecimal digits, the most significant first.
common::Text255 HexText(uint32_t value);
// "A".."Z" turned into "a".."z"; every other byte as it is.
common::Text255 LowerText(const common::Text255& text);
// Every NUL byte turned into a blank.
common::Text255 NulToBlank(const common::Text255& text);
// The text filled up with the fill character to the width, then cut to it.
common::Text255 PadOrCut(const common::Text255& text, uint8_t width, char fill);

}  // namespace netmail
