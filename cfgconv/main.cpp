// cfgconv: converts the host's robot.cfg to the next record layout. It takes
// no arguments; a person may ask it for its help text or its version.
#include <cstring>

#include "cfgconv/converter.h"
#include "platform/fault_report.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"

namespace {

const char kHelpText[] =
    "Usage: cfgconv\n"
    "       cfgconv -h | --help | --version\n"
    "\n"
    "Converts robot.cfg, the host robot's binary configuration in the current\n"
    "directory, from the 7020-byte record layout (host 3.3X) to the 7025-byte\n"
    "layout (host 3.4X).\n"
    "\n"
    "It asks first (Y/N) and waits for the Y or the N key: only Y converts; N or\n"
    "the end of the input leaves everything as it is. The new configuration is\n"
    "written to a temporary file, forced to disk and only then put in the place\n"
    "of robot.cfg; on any failure the old robot.cfg is kept intact and a message\n"
    "says so. The exit code is 0 when it converted or the answer was N, 1 when it\n"
    "could not or the input ended without an answer (the reason in English on\n"
    "standard error); a run-time fault gives its fault number.\n"
    "\n"
    "  -h, --help  print this text and exit with 0; nothing is asked or touched.\n"
    "  --version   print the version and exit with 0.\n"
    "Any other argument: the usage line on standard error and exit code 2,\n"
    "nothing asked or touched.\n";

const char kVersionText[] = "cfgconv " VORLANE_VERSION "\n";

const char kUsageLine[] = "usage: cfgconv [-h | --help | --version]\n";

void WriteOut(const char* text)
{
    dos::sys().consoleWrite(text, std::strlen(text));
}

}  // namespace

int main(int argc, char** argv)
{
    dos::PosixPlatform::setArgv0(argc > 0 ? argv[0] : "");
    dos::InstallFaultReport();
    // A person's options answer at once, before anything is asked or opened:
    // one option alone; any other argument is refused.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        WriteOut(kHelpText);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        WriteOut(kVersionText);
        return 0;
    }
    if (argc > 1) {
        dos::sys().errorWrite(kUsageLine, sizeof kUsageLine - 1);
        return 2;
    }
    dos::InstallConsoleRestore();
    int code = cfgconv::RunConverter();
    dos::ConsoleRestore();
    return code;
}
