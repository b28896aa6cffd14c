/*
 * Keeps its own write offset and high-water length for a file reused by section after section, so
 * only a shorter section needs a truncate.
 */
#include "ftn/temp_mirror.h"

#include "platform/platform.h"

namespace ftn {

int MirrorWrite(dos::Platform& platform, TempMirror& mirror, const char* bytes, size_t count)
{
    if (mirror.handle < 0 || count == 0) return dos::kOk;
    int code = platform.writeAt(mirror.handle, mirror.at, bytes, count);
    if (code != dos::kOk) return code;
    mirror.at += count;
    if (mirror.at > mirror.length) mirror.length = mirror.at;
    return dos::kOk;
}

int MirrorEndSection(dos::Platform& platform, TempMirror& mirror)
{
    if (mirror.handle < 0) return dos::kOk;
    // After a 500-byte section, one of 300 bytes ends with at 300 below length 500, and the file
    // is cut to 300.
    if (mirror.at < mirror.length) {
        int code = platform.truncate(mirror.handle, mirror.at);
        if (code != dos::kOk) return code;
    }
    mirror.length = mirror.at;
    mirror.at = 0;
    return dos::kOk;
}

}  // namespace ftn
