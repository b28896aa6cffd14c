// cfgconv: converts the host's robot.cfg to the next record layout.
#include "cfgconv/converter.h"
#include "common/fault_report.h"
#include "platform/console.h"
#include "platform/posix_platform.h"

int main(int, char** argv)
{
    dos::PosixPlatform::setArgv0(argv[0] ? argv[0] : "");
    fault::InstallFaultReport();
    dos::InstallConsoleRestore();
    int code = cfgconv::RunConverter();
    dos::ConsoleRestore();
    return code;
}
