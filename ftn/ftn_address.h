// FidoNet addresses: zone:net/node[.point], each part a 16-bit number.
#pragma once

#include <cstdint>

#include "common/text255.h"

namespace ftn {

struct FtnAddress {
    uint16_t zone = 0;
    uint16_t net = 0;
    uint16_t node = 0;
    uint16_t point = 0;
};

// False at the first character other than "0".."9", ".", "/" and ":", and
// for a part of digits only above 65535 (the address is then left as it
// was). Every other text is taken: a part that is missing or not a plain
// number gives 0.
bool ParseFtnAddress(const common::Text255& text, FtnAddress& address);

}  // namespace ftn
