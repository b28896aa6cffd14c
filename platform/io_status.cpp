/*
 * Holds a single code for the whole program; successes leave it standing until IoResult resets it.
 */
#include "platform/io_status.h"

namespace dos {

namespace {
int pendingStatus = 0;
}

void SetIoStatus(int dosError)
{
    if (dosError != 0) pendingStatus = dosError;
}

int PendingIoStatus() { return pendingStatus; }

int IoResult()
{
    int code = pendingStatus;
    pendingStatus = 0;
    return code;
}

}  // namespace dos
