// The module state each writer carries, and the routines that read it: the
// serial formula and the date fields of the packets.
#pragma once

#include <cstdint>

#include "common/text255.h"
#include "platform/platform.h"

namespace ftn {

struct FtnModule {
    // Messages this writer has completed in this run (8 bits, wraps).
    uint8_t messageCounter = 0;
    // The packet writer dates its message (the date text and the packet
    // header) from fields it takes from the clock once per section; a stored
    // message is dated by the clock when its section begins.
    dos::DateTime dateFields;
};

// The serial value of the clock moment and the counter:
// ((counter mod 20 + year) * 355 days + month * 30 days + day days + the time
// in seconds) << 7, with the hundredths in the low 7 bits; 32 bits, wrapping.
uint32_t SerialValue(uint8_t counter, const dos::DateTime& when);

// Fills the packet writer's date fields from the platform's clock.
void TakeDateFields(FtnModule& module, dos::Platform& platform);

}  // namespace ftn
