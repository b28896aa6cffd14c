#include "ftn/output_target.h"

namespace ftn {

OutputTarget WriterTarget(char kind, const Text255& senderAddressText, const Text255& fromAddress,
                          const Text255& toAddress, const Text255& toName, const Text255& fromName,
                          const Text255& password, const Text255& outputDir, const Text255& originText)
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
