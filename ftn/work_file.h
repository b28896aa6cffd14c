// A message or packet is written under a temporary name in its own directory
// and gets its final name only when it is complete, so that the mail software
// scanning the directory never sees half a file. The temporary names ("~",
// a run tag, "-", a sequence number, ".$$$") hold no letters and no extension
// that a tosser or mailer takes up.
#pragma once

#include "common/byte_file.h"
#include "common/text255.h"

namespace ftn {

// Creates a new temporary file in the directory (the directory text ends in a
// backslash), never over an existing entry. On true `path` is its name.
bool CreateWorkFile(io::ByteFile& file, const Text255& dir, Text255& path);

// Closes the file if it is still open and removes its name.
void DiscardWorkFile(io::ByteFile& file, const Text255& path);

// Ends a temporary file whose body has been written: when the body is whole,
// writes the closing bytes and closes the file. True when every write and the
// close went through; otherwise the file is discarded and false returned.
bool CompleteWorkFile(io::ByteFile& file, const Text255& path, bool bodyWhole,
                      const char* closingBytes, size_t closingCount);

// Gives the complete temporary file its final name, never replacing an
// existing entry. Returns kOk, kFileExists (the name is taken: try another),
// or another DOS code.
int PublishWorkFile(const Text255& path, const Text255& finalPath);

// Starts the sequence of temporary names anew (a new run).
void ForgetWorkFiles();

}  // namespace ftn
