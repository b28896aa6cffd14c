// The two record layouts of robot.cfg: five records of 1404 bytes (host 3.3X,
// 7020 bytes) and five of 1405 bytes (host 3.4X, 7025 bytes), and the
// conversion of one unscrambled image into the other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cfgconv {

constexpr int kRecordCount = 5;
constexpr size_t kRecord33Size = 1404;
constexpr size_t kRecord34Size = 1405;
constexpr size_t kImage33Size = kRecordCount * kRecord33Size;  // 7020
constexpr size_t kImage34Size = kRecordCount * kRecord34Size;  // 7025

enum class FieldKind {
    Fixed,  // set to `value` (little-endian, `size` bytes), whatever the old record holds
    Copy,   // a byte or a word, copied unchanged
    Text,   // a counted text of up to size - 1 characters
};

struct CfgField {
    int offset33;  // -1 for the field that is new in 3.4X
    int offset34;
    int size;
    FieldKind kind;
    uint16_t value;  // Fixed only
};

// Every field of a record, in order; together they cover both records exactly.
extern const CfgField kCfgFields[];
extern const int kCfgFieldCount;

// Offset in the 3.4X image of the byte that record 1 has set to 1.
constexpr size_t kRecord1FlagOffset = kRecord34Size - 1;  // 1404

// Builds the 3.4X image (kImage34Size bytes) from the unscrambled 3.3X image
// (kImage33Size bytes). Every byte that no field sets is 0.
void ConvertImage(const uint8_t* image33, uint8_t* image34);

}  // namespace cfgconv
