// The temporary file of a run mirrors the section being built: each section's
// text is written over from the file's start and, at the section's end, what
// is left of a longer earlier section is cut off, so that the file holds
// exactly the section's text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace ftn {

struct TempMirror {
    int handle = -1;      // -1: there is no temporary file to write
    uint64_t at = 0;      // bytes of the current section written
    uint64_t length = 0;  // the file's length
};

// Section text into the file after what the section wrote before, through
// the platform. kOk or the DOS code of the failure.
int MirrorWrite(dos::Platform& platform, TempMirror& mirror, const char* bytes, size_t count);
// The section's end: the file is cut to the section's text; the next
// section starts at the file's start.
int MirrorEndSection(dos::Platform& platform, TempMirror& mirror);

}  // namespace ftn
