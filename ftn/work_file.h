// Where the file system has no unnamed files, a message or packet is written
// under a temporary name in its own directory and gets its final name only
// when it is complete, so that the mail software scanning the directory never
// sees half a file. The temporary names ("~",
// a run tag, "-", a sequence number, ".$$$") hold no letters and no extension
// that a tosser or mailer takes up.
#pragma once

#include "platform/byte_file.h"
#include "common/text255.h"

namespace ftn {

// Creates a new temporary file in the directory (the directory text ends in a
// backslash), never over an existing entry. Returns kOk (then `path` is its
// name) or the DOS code of the failure; 3 when the name would pass 255
// characters.
int CreateWorkFile(dos::ByteFile& file, const common::Text255& dir, common::Text255& path);

// Removes the work files of this naming pattern that the directory holds:
// left by runs that were killed. Called under the host's run lock, when no
// other run can own one.
void RemoveStaleWorkFiles(const common::Text255& dir);

// Starts the sequence of temporary names anew (a new run).
void ForgetWorkFiles();

}  // namespace ftn
