#include "ftn/ftn_module.h"

namespace ftn {

uint32_t SerialValue(uint8_t counter, const dos::DateTime& when)
{
    constexpr uint32_t kDay = 24u * 60u * 60u;
    uint32_t seconds = (static_cast<uint32_t>(counter % 20) + when.year) * 355u * kDay +
                       when.month * 30u * kDay + when.day * kDay + when.hour * 60u * 60u +
                       when.minute * 60u + when.second;
    return (seconds << 7) | (when.hundredths & 0x7Fu);
}

void TakeDateFields(FtnModule& module, dos::Platform& platform)
{
    module.dateFields = platform.now();
}

}  // namespace ftn
