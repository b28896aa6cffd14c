// The stored message writer: one section as one numbered .msg file in the
// netmail directory.
#pragma once

#include "common/text255.h"
#include "ftn/ftn_module.h"

bool SendSectionAsMessage(const Text255& senderAddressText, const Text255& fromAddress,
                          const Text255& toAddress, const Text255& subject,
                          const Text255& toName, const Text255& fromName,
                          const Text255& netmailDir, const Text255& textPath,
                          const Text255& originText);

namespace ftn {

// The stored message writer's module state (its message counter).
FtnModule& MessageWriterModule();
// Starts the writer anew as at the start of a run: counter 0, and the next
// search starts from the netmail directory's lastread number again.
void ResetMessageWriter();

}  // namespace ftn
