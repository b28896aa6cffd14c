/*
 * Builds the 3.4X image by walking one table of fields for each of the five records. A row gives a
 * field's old and new offsets and how to fill it, so the loop itself knows nothing of single
 * fields. The image is cleared first, because short texts leave the rest of their field unwritten.
 */
#include "cfgconv/cfg_layout.h"

#include <cstring>

namespace cfgconv {

// From the new byte at 1178 on, offset34 is offset33 plus 1. Only a Fixed row may have offset33
// -1, since the other kinds read from that offset.
const CfgField kCfgFields[] = {
    {0, 0, 2, FieldKind::Fixed, 340},
    {2, 2, 2, FieldKind::Fixed, static_cast<uint16_t>(kImage34Size)},
    {4, 4, 129, FieldKind::Text, 0},
    {133, 133, 129, FieldKind::Text, 0},
    {262, 262, 129, FieldKind::Text, 0},
    {391, 391, 9, FieldKind::Text, 0},
    {400, 400, 1, FieldKind::Copy, 0},
    {401, 401, 129, FieldKind::Text, 0},
    {530, 530, 129, FieldKind::Text, 0},
    {659, 659, 129, FieldKind::Text, 0},
    {788, 788, 129, FieldKind::Text, 0},
    {917, 917, 129, FieldKind::Text, 0},
    {1046, 1046, 129, FieldKind::Text, 0},
    {1175, 1175, 1, FieldKind::Copy, 0},
    {1176, 1176, 1, FieldKind::Copy, 0},
    {1177, 1177, 1, FieldKind::Copy, 0},
    {-1, 1178, 1, FieldKind::Fixed, 0},  // new in 3.4X
    {1178, 1179, 1, FieldKind::Copy, 0},
    {1179, 1180, 1, FieldKind::Copy, 0},
    {1180, 1181, 1, FieldKind::Copy, 0},
    {1181, 1182, 1, FieldKind::Copy, 0},
    {1182, 1183, 2, FieldKind::Copy, 0},
    {1184, 1185, 2, FieldKind::Copy, 0},
    {1186, 1187, 2, FieldKind::Copy, 0},
    {1188, 1189, 2, FieldKind::Copy, 0},
    {1190, 1191, 81, FieldKind::Text, 0},
    {1271, 1272, 81, FieldKind::Text, 0},
    {1352, 1353, 51, FieldKind::Text, 0},
    {1403, 1404, 1, FieldKind::Copy, 0},
};

const int kCfgFieldCount = static_cast<int>(sizeof kCfgFields / sizeof kCfgFields[0]);

void ConvertImage(const uint8_t* image33, uint8_t* image34)
{
    std::memset(image34, 0, kImage34Size);
    for (int k = 0; k < kRecordCount; k++) {
        const uint8_t* from = image33 + k * kRecord33Size;
        uint8_t* to = image34 + k * kRecord34Size;
        for (int f = 0; f < kCfgFieldCount; f++) {
            const CfgField& field = kCfgFields[f];
            uint8_t* dst = to + field.offset34;
            switch (field.kind) {
            case FieldKind::Fixed:
                dst[0] = static_cast<uint8_t>(field.value & 0xFF);
                // 340 is 0x0154 and is stored as 54 01 hex; a one-byte field ends with the low
                // byte.
                if (field.size > 1) dst[1] = static_cast<uint8_t>(field.value >> 8);
                break;
            case FieldKind::Copy:
                std::memcpy(dst, from + field.offset33, static_cast<size_t>(field.size));
                break;
            case FieldKind::Text: {
                // The length byte and that many characters; the rest stays 0.
                // A length beyond the field's room is cut to its maximum.
                const uint8_t* src = from + field.offset33;
                int length = src[0];
                // In a 129-byte field a length of 200 becomes 128, which keeps both the read and
                // the write inside the field.
                if (length > field.size - 1) length = field.size - 1;
                dst[0] = static_cast<uint8_t>(length);
                std::memcpy(dst + 1, src + 1, static_cast<size_t>(length));
                break;
            }
            }
        }
    }
    // The table's last Copy row has already filled this byte of the first record, so the flag must
    // be set after the loop.
    image34[kRecord1FlagOffset] = 1;
}

}  // namespace cfgconv
