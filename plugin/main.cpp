// vorlane: the plug-in the host starts with nine arguments.
#include <cstdlib>
#include <string>

#include "common/fault_report.h"
#include "platform/console.h"
#include "ftn/output_stage.h"
#include "platform/posix_platform.h"
#include "plugin/run.h"

int main(int argc, char** argv)
{
    dos::PosixPlatform::setArgv0(argc > 0 ? argv[0] : "");
    fault::InstallFaultReport();
    dos::InstallConsoleRestore();
    // The break and the stop signals only set their flags: the run stops at
    // its own check points, with the output stage's threads joined, and
    // returns 255.
    dos::SetBreakEndsProgram(false);
    dos::InstallBreakHandler();
    dos::InstallStopHandlers();

    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    // The output stage's worker threads: the machine's cores, at most 4;
    // VORLANE_WORKERS sets another count (0: none), for measuring.
    int workers = ftn::MachineWorkers();
    if (const char* set = std::getenv("VORLANE_WORKERS")) workers = std::atoi(set);
    SetOutputWorkers(workers < 0 ? 0 : workers > 16 ? 16 : workers);
    int code = RunPlugin(tail);
    // From here on no signal changes the exit code.
    dos::HoldStopSignals();
    // A run stopped by SIGTERM or SIGHUP ends by that signal, as the host
    // would see it had the program not taken it.
    if (code == 255 && dos::StopSignal() != 0) dos::EndBySignal(dos::StopSignal());
    // The status line's line break, the default colours, a fresh line and
    // the terminal's modes, however the run ended.
    dos::ConsoleRestore();
    return code;
}
