// vorlane: the plug-in the host starts with nine arguments.
#include <string>

#include "common/fault_report.h"
#include "platform/console.h"
#include "platform/posix_platform.h"
#include "plugin/run.h"

int main(int argc, char** argv)
{
    dos::PosixPlatform::setArgv0(argc > 0 ? argv[0] : "");
    fault::InstallFaultReport();
    dos::InstallConsoleRestore();
    dos::InstallBreakHandler();

    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    int code = RunPlugin(tail);
    // The status line's line break, the default colours and a fresh line,
    // however the run ended.
    dos::ConsoleRestore();
    return code;
}
