/*
 * Sends one section held in a text file as a packet by giving the shared section sender a target
 * of kind 'P', and passes on the packet counter state that the output stage keeps.
 */
#include "ftn/packet_writer.h"

#include "ftn/output_stage.h"
#include "ftn/section_file.h"

namespace ftn {

FtnModule& PacketModule();

FtnModule& PacketWriterModule() { return PacketModule(); }

void ResetPacketWriter()
{
    // The reset works through the reference, so PacketWriterModule shows it as well.
    PacketModule().messageCounter = 0;
    PacketModule().dateFields = dos::DateTime();
}

}  // namespace ftn

bool SendSectionAsPacket(const Text255& senderAddressText, const Text255& fromAddress,
                         const Text255& toAddress, const Text255& subject,
                         const Text255& toName, const Text255& fromName,
                         const Text255& packetPassword, const Text255& textPath,
                         const Text255& packetDir, const Text255& originText)
{
    return ftn::SendSectionFile(ftn::WriterTarget('P', senderAddressText, fromAddress, toAddress, toName, fromName,
                                                  packetPassword, packetDir, originText),
                                subject, textPath);
}
