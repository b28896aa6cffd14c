// FidoNet addresses: zone:net/node[.point], each part a 16-bit number. Two
// readings of the text: the lenient one of the plug-in, which takes the
// addresses the host hands it as the host's own tools do, and the strict one
// of the programs that take netmail in (vorlane-request, vorlane-join),
// which take an address only when it is one.
#pragma once

#include <cstdint>
#include <string>

#include "common/text255.h"

namespace netmail {

struct Address {
    uint16_t zone = 0;
    uint16_t net = 0;
    uint16_t node = 0;
    uint16_t point = 0;
};

bool operator==(const Address& a, const Address& b);

// The plug-in's reading. False at the first character other than "0".."9",
// ".", "/" and ":", and for a part of digits only above 65535 (the address
// is then left as it was). Every other text is taken: a part that is missing
// or not a plain number gives 0.
bool ParseAddressLenient(const common::Text255& text, Address& address);

// The reading of vorlane-request and vorlane-join: "zone:net/node[.point]"
// (each part 0 to 65535, the zone and the point optional, the text ended by
// a blank, a CR, an "@" or its end). False for anything else; `address` is
// then left as it was.
bool ParseAddressStrict(const std::string& text, Address& address);

// The point of an FMPT or TOPT line: a number 0 to 65535 ended as an address
// of the strict reading is. False for anything else; `point` is then left as
// it was.
bool ParsePointStrict(const std::string& text, uint16_t& point);

// "zone:net/node", and ".point" when the point is not 0.
std::string AddressText(const Address& address);
// "zone:net/node", as the INTL line names a node.
common::Text255 ZoneNetNodeText(const Address& address);

}  // namespace netmail
