// The two writers of one section whose text lies in a file, as the tests
// call them: the section's lines are read from the file and sent as one
// message through the output stage, without workers.
#pragma once

#include "common/text255.h"
#include "ftn/ftn_module.h"
#include "ftn/output_stage.h"

namespace ftn {

// Reads the section's lines from the text file and delivers them as one
// message to the target. False when the file cannot be opened or read to its
// end, or the message cannot be delivered.
bool SendSectionFile(const OutputTarget& target, const common::Text255& subject, const common::Text255& textPath);

// The stored message writer's message counter: the messages the stage named
// since the writers were started anew.
FtnModule& MessageWriterModule();
// Starts the writers anew as at the start of a run: the counters at 0, and
// the next search starts from the netmail directory's lastread number again.
void ResetMessageWriter();
// The packet writer's message counter, the same way.
FtnModule& PacketWriterModule();
// The same as ResetMessageWriter: a new run starts both writers anew.
void ResetPacketWriter();

}  // namespace ftn

// One section as one numbered .msg file in the netmail directory.
bool SendSectionAsMessage(const common::Text255& senderAddressText, const common::Text255& fromAddress,
                          const common::Text255& toAddress, const common::Text255& subject,
                          const common::Text255& toName, const common::Text255& fromName,
                          const common::Text255& netmailDir, const common::Text255& textPath,
                          const common::Text255& originText);
// One section as a one-message Type 2+ packet.
bool SendSectionAsPacket(const common::Text255& senderAddressText, const common::Text255& fromAddress,
                         const common::Text255& toAddress, const common::Text255& subject,
                         const common::Text255& toName, const common::Text255& fromName,
                         const common::Text255& packetPassword, const common::Text255& textPath,
                         const common::Text255& packetDir, const common::Text255& originText);
