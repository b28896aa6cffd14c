// A message file or packet read whole into memory, through the platform:
// only a regular file is read (a directory, a FIFO or a device is refused
// with access denied, without blocking), and one larger than the limit is
// refused.
#pragma once

#include <cstddef>
#include <string>

#include "common/text255.h"

namespace netmail {

struct FileBytes {
    int code = 0;         // kOk, or the DOS code of the failure
    bool tooLarge = false;  // larger than the limit (code kNotEnoughMemory)
    std::string bytes;
};

FileBytes LoadFile(const common::Text255& dosPath, size_t limit);
// Its first `count` bytes (fewer when it is shorter): a header looked at
// before the whole file is read.
FileBytes LoadFileStart(const common::Text255& dosPath, size_t count);
// Both: with `startOnly` a file beyond the limit is read up to it.
FileBytes ReadFile(const common::Text255& dosPath, size_t limit, bool startOnly);

// The DOS form of a host path ("/" turned into "\"); false for a path that
// a DOS text cannot name (longer than 255 characters, a backslash or a NUL
// in it).
bool DosPathOf(const std::string& hostPath, common::Text255& dosPath);

}  // namespace netmail
