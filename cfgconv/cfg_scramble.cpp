#include "cfgconv/cfg_scramble.h"

namespace cfgconv {

// The transform built here: XOR with a key byte made from the offset,
// ((offset * 157 + 90) mod 256) with its lowest bit set, so that no byte past
// the first is ever stored as it is. XOR makes it its own inverse. This one
// function is all there is to replace for another transform of the same kind.
uint8_t CfgScramble(uint8_t byte, uint32_t offset)
{
    uint8_t key = static_cast<uint8_t>((offset * 157u + 90u) & 0xFFu);
    key |= 0x01;
    return static_cast<uint8_t>(byte ^ key);
}

void ScrambleImage(uint8_t* data, size_t size)
{
    for (size_t i = 1; i < size; i++) data[i] = CfgScramble(data[i], static_cast<uint32_t>(i));
}

}  // namespace cfgconv
