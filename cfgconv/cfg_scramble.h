// The host's scrambling of robot.cfg: a byte transform keyed by the byte's
// offset in the file. The byte at offset 0 is stored as it is; every later
// byte goes through CfgScramble. The transform is its own inverse, so the same
// call turns the stored bytes into the image and the image into the bytes to
// store.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cfgconv {

// One byte, keyed by its offset in the file.
uint8_t CfgScramble(uint8_t byte, uint32_t offset);

// Applies CfgScramble in place to every byte from offset 1 to the end.
void ScrambleImage(uint8_t* data, size_t size);

}  // namespace cfgconv
