// The packet writer: one section as a one-message Type 2+ packet.
#pragma once

#include "common/text255.h"
#include "ftn/ftn_module.h"

bool SendSectionAsPacket(const Text255& senderAddressText, const Text255& fromAddress,
                         const Text255& toAddress, const Text255& subject,
                         const Text255& toName, const Text255& fromName,
                         const Text255& packetPassword, const Text255& textPath,
                         const Text255& packetDir, const Text255& originText);

namespace ftn {

// The packet writer's module state (its message counter and date fields).
FtnModule& PacketWriterModule();
// Starts the writer anew as at the start of a run: counter 0.
void ResetPacketWriter();

}  // namespace ftn
