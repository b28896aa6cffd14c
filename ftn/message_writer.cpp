/*
 * Sends one section as a stored message by way of the output stage, which owns the counter and the
 * number search; this code keeps no state of its own.
 */
#include "ftn/message_writer.h"

#include "ftn/output_stage.h"
#include "ftn/section_file.h"

namespace ftn {

FtnModule& MessageModule();

FtnModule& MessageWriterModule() { return MessageModule(); }

void ResetMessageWriter()
{
    // The serial sequence and the packets' module are left alone, so serials go on counting.
    MessageModule() = FtnModule();
    ResetNumberSearch();
}

}  // namespace ftn

bool SendSectionAsMessage(const Text255& senderAddressText, const Text255& fromAddress,
                          const Text255& toAddress, const Text255& subject,
                          const Text255& toName, const Text255& fromName,
                          const Text255& netmailDir, const Text255& textPath,
                          const Text255& originText)
{
    return ftn::SendSectionFile(ftn::WriterTarget('N', senderAddressText, fromAddress, toAddress, toName, fromName,
                                                  Text255(), netmailDir, originText),
                                subject, textPath);
}
