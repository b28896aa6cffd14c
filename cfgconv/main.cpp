// cfgconv: converts the host's robot.cfg to the next record layout.
#include "cfgconv/converter.h"
#include "common/fault_report.h"
#include "platform/console.h"
#include "platform/posix_platform.h"

int main(int argc, char** argv)
{
    dos::PosixPlatform::setArgv0(argv[0] ? argv[0] : "");
    fault::InstallFaultReport();
    dos::InstallConsoleRestore();
    // "--help" or "-h" first: the help text and exit 0; any other argument
    // is ignored, as by the DOS program.
    if (argc > 1 && cfgconv::IsHelpRequest(argv[1])) return cfgconv::WriteHelp();
    int code = cfgconv::RunConverter();
    dos::ConsoleRestore();
    return code;
}
