#include "ftn/message_writer.h"

#include "ftn/output_stage.h"
#include "ftn/section_file.h"

namespace ftn {

FtnModule& MessageModule();

FtnModule& MessageWriterModule() { return MessageModule(); }

void ResetMessageWriter()
{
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
    ftn::OutputTarget target;
    target.kind = 'N';
    target.senderAddressText = senderAddressText;
    target.fromAddress = fromAddress;
    target.toAddress = toAddress;
    target.toName = toName;
    target.fromName = fromName;
    target.outputDir = netmailDir;
    target.originText = originText;
    return ftn::SendSectionFile(target, subject, textPath);
}
