// Where the file system has no unnamed files, a message or packet is written
// under a temporary name in its own directory and gets its final name only
// when it is complete, so that the mail software scanning the directory never
// sees half a file. The temporary names ("~",
// a run tag, "-", a sequence number, ".$$$") hold no letters and no extension
// that a tosser or mailer takes up.
#pragma once

#include <cstdint>

#include "common/text255.h"
#include "platform/platform.h"

namespace ftn {

// The temporary names of one run: its tag, taken when the first name is
// made, and the sequence number of the next. A new run starts new names.
struct WorkNames {
    bool tagged = false;
    common::Text255 tag;  // marks this run's names apart from another run's
    uint32_t sequence = 0;
};

// Creates a new temporary file in the directory (the directory text ends in a
// backslash), never over an existing entry. Returns kOk (then `handle` is the
// open file and `path` its name) or the DOS code of the failure; 3 when the
// name would pass 255 characters.
int CreateWorkFile(dos::Platform& platform, WorkNames& names, const common::Text255& dir, int& handle,
                   common::Text255& path);

// Removes the work files of this naming pattern that the directory holds:
// left by runs that were killed. Called under the host's run lock, when no
// other run can own one.
void RemoveStaleWorkFiles(dos::Platform& platform, const common::Text255& dir);

}  // namespace ftn
