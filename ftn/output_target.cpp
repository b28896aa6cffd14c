#include "ftn/output_target.h"

namespace ftn {

OutputTarget WriterTarget(char kind, const common::Text255& senderAddressText, const common::Text255& fromAddress,
                          const common::Text255& toAddress, const common::Text255& toName, const common::Text255& fromName,
                          const common::Text255& password, const common::Text255& outputDir, const common::Text255& originText)
{
    OutputTarget target;
    target.kind = kind;
    target.senderAddressText = senderAddressText;
    target.fromAddress = fromAddress;
    target.toAddress = toAddress;
    target.toName = toName;
    target.fromName = fromName;
    target.password = password;
    target.outputDir = outputDir;
    target.originText = originText;
    return target;
}

}  // namespace ftn
