// One section whose text lies in a file (the temporary file of the stream, as
// the two writers take it), sent as one message through the output stage.
#pragma once

#include "common/text255.h"
#include "ftn/output_stage.h"

namespace ftn {

// Reads the section's lines from the text file and delivers them as one
// message to the target, without workers. False when the file cannot be
// opened or read to its end, or the message cannot be delivered.
bool SendSectionFile(const OutputTarget& target, const Text255& subject, const Text255& textPath);

}  // namespace ftn
