// cfgconv: converts the host's robot.cfg to the next record layout.
#include "cfgconv/converter.h"
#include "common/fault_report.h"
#include "platform/posix_platform.h"

int main(int, char** argv)
{
    dos::PosixPlatform::setArgv0(argv[0] ? argv[0] : "");
    fault::InstallFaultReport();
    return cfgconv::RunConverter();
}
