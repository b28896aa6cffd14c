// vorlane: the plug-in the host starts with nine arguments. A person may
// also ask it for its help text, its version, or a check of a plug-in
// folder's set-up; those calls never have nine arguments.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ftn/output_stage.h"
#include "platform/console.h"
#include "platform/fault_report.h"
#include "platform/posix_platform.h"
#include "plugin/exit_codes.h"
#include "plugin/folder_check.h"
#include "plugin/run.h"

namespace {

const char kHelpText[] =
    "Usage: vorlane FOLDER NAME LINES ROBOT_NAME ROBOT_ADDRESS REQUESTER_NAME REQUESTER_ADDRESS MODE OUTPUT_DIR\n"
    "       vorlane --check FOLDER [--out NETMAIL_DIR]\n"
    "       vorlane -h | --help | --version\n"
    "\n"
    "A plug-in of the host's file-request robot. The host starts it with nine\n"
    "arguments (blanks in names written as \"_\"): it looks NAME up in\n"
    "HOST/PLUGINS/FOLDER/files.lst, UU-encodes the file and sends it to the\n"
    "requester in sections of LINES lines, as stored messages (MODE N) or\n"
    "packets (MODE P) in OUTPUT_DIR. The program lies in HOST/PLUGINS/<folder>/\n"
    "(a copy or a symbolic link) and is started by that path: the host's\n"
    "directory is the one two levels above its own.\n"
    "\n"
    "  --check FOLDER  read FOLDER's vorlane.cfg, files.lst and header.tpl as a\n"
    "                  run reads them, look at the directories a run needs, and\n"
    "                  report every problem a run would meet, one line each as\n"
    "                  \"file:line: problem\"; nothing is written. Exit 0 when\n"
    "                  there is none, 1 otherwise. Start it by its path in the\n"
    "                  host tree, as the host starts it. With --out, also the\n"
    "                  netmail directory of mode N: there and writable, and the\n"
    "                  first message number its lastread gives.\n"
    "  -h, --help      print this text and exit with 0.\n"
    "  --version       print the version and exit with 0.\n"
    "\n"
    "Exit codes of a run: 254 every section delivered; 255 wrong arguments, name\n"
    "not listed, or Ctrl-C; 0 the run failed (the reason is on standard error).\n"
    "See vorlane(1).\n";

const char kVersionText[] = "vorlane " VORLANE_VERSION "\n";

void WriteOut(const char* text)
{
    dos::sys().consoleWrite(text, std::strlen(text));
}

}  // namespace

int main(int argc, char** argv)
{
    dos::PosixPlatform::setArgv0(argc > 0 ? argv[0] : "");
    dos::InstallFaultReport();

    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    // A person's call, counted as a run counts its arguments: one option, or
    // --check and a folder. They answer on standard output and touch nothing
    // of the terminal, the host tree or the lock.
    const std::vector<common::Text255> args = plugin::CommandArguments(tail);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        WriteOut(kHelpText);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        WriteOut(kVersionText);
        return 0;
    }
    // Started by a bare name the program was found through PATH.
    const bool throughPath = argc > 0 && std::strchr(argv[0], '/') == nullptr;
    if (args.size() == 2 && args[0] == "--check") return plugin::RunCheck(args[1], throughPath);
    if (args.size() == 4 && args[0] == "--check" && args[2] == "--out") {
        return plugin::RunCheck(args[1], throughPath, &args[3]);
    }
    plugin::RunOptions options;
    options.startedThroughPath = throughPath;

    dos::InstallConsoleRestore();
    // The break and the stop signals only set their flags: the run stops at
    // its own check points, with the output stage's threads joined, and
    // returns 255.
    dos::SetBreakEndsProgram(false);
    dos::InstallBreakHandler();
    dos::InstallStopHandlers();

    // The output stage's worker threads: the machine's cores, at most 4;
    // VORLANE_WORKERS sets another count (0: none), for measuring.
    int workers = ftn::MachineWorkers();
    if (const char* set = std::getenv("VORLANE_WORKERS")) workers = std::atoi(set);
    options.workers = workers < 0 ? 0 : workers > 16 ? 16 : workers;
    int code = plugin::RunPlugin(tail, options);
    // From here on no signal changes the exit code.
    dos::HoldStopSignals();
    // A run stopped by SIGTERM or SIGHUP ends by that signal, as the host
    // would see it had the program not taken it.
    if (code == plugin::kExitRefused && dos::StopSignal() != 0) dos::EndBySignal(dos::StopSignal());
    // The status line's line break, the default colours, a fresh line and
    // the terminal's modes, however the run ended.
    dos::ConsoleRestore();
    return code;
}
