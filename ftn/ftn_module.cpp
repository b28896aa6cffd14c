#include "ftn/ftn_module.h"

#include "ftn/ftn_text.h"

namespace ftn {

uint32_t SerialValue(uint8_t counter, const dos::DateTime& when)
{
    constexpr uint32_t kDay = 24u * 60u * 60u;
    uint32_t seconds = (static_cast<uint32_t>(counter % 20) + when.year) * 355u * kDay +
                       when.month * 30u * kDay + when.day * kDay + when.hour * 60u * 60u +
                       when.minute * 60u + when.second;
    return (seconds << 7) | (when.hundredths & 0x7Fu);
}

common::Text255 FtsDateText(const dos::DateTime& when)
{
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

void TakeDateFields(FtnModule& module)
{
    module.dateFields = dos::sys().now();
}


}  // namespace ftn
