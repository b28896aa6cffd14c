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

// The target of one writer call ('N' or 'P'), from the writers' arguments.
OutputTarget WriterTarget(char kind, const Text255& senderAddressText, const Text255& fromAddress,
                          const Text255& toAddress, const Text255& toName, const Text255& fromName,
                          const Text255& password, const Text255& outputDir, const Text255& originText);

}  // namespace ftn
