// vorlane-request: the host's part for a Linux node. It reads a netmail
// request to the robot (a *.msg file, as a tosser's filter hands it over, or
// every request of a *.msg area), starts the plug-in for each name as the
// host starts it, and answers the requester about the names it cannot send.
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/fault_report.h"
#include "platform/reasons.h"
#include "platform/child_process.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "platform/console.h"
#include "request/answer.h"
#include "request/book.h"
#include "request/limits.h"
#include "request/names.h"
#include "request/options.h"
#include "request/scan.h"

namespace request {
namespace {

// The defaults of --day-names and --day-bytes are written out here but set by the initial values
// of Limits (20 and 50 << 20), so a change to one needs the other.
const char kHelpText[] =
    "Usage: vorlane-request --host DIR [options] MSGFILE\n"
    "       vorlane-request --host DIR [options] --scan NETMAIL\n"
    "       vorlane-request --check --host DIR\n"
    "       vorlane-request --served --host DIR [--days N]\n"
    "       vorlane-request -h | --help | --version\n"
    "\n"
    "The host's part for a Linux node: reads a netmail request to the robot (a\n"
    "*.msg file, as the tosser's netmail filter hands it over, or every request\n"
    "of a *.msg area not yet answered), starts HOST/PLUGINS/<folder>/vorlane\n"
    "for each name of the subject with the host's nine arguments, and sends the\n"
    "requester one reply netmail naming what could not be sent.\n"
    "\n"
    "  --host DIR       the host's directory, which holds PLUGINS/\n"
    "  --folder NAME    a plug-in folder to ask (repeatable, in order); default:\n"
    "                   every folder under PLUGINS/ that holds a vorlane\n"
    "  --robot NAME     the robot's name; a request is addressed to it\n"
    "                   (default \"File Robot\", letters compared without case)\n"
    "  --address ADDR   an address of the node (repeatable); needed with --scan\n"
    "                   (default: the request's destination)\n"
    "  --mode N|P       stored messages or packets (default N)\n"
    "  --out DIR        the netmail directory (N) or the tosser's inbound (P)\n"
    "  --lines L        encoded lines per section (default 400)\n"
    "  --max-names K    names of one request that are served (default 10)\n"
    "  --day-names N    names a requester address is served in 24 hours (default 20)\n"
    "  --day-bytes SIZE bytes of files it is served in 24 hours (default 50M; K, M, G)\n"
    "  --max-size SIZE  the largest file served (default: no limit)\n"
    "  --log FILE       one line per name and per message not answered\n"
    "  --keep           exit with 10 after answering: the tosser imports the request\n"
    "  --dry-run        print the plug-in calls, one a line; start nothing\n"
    "  --scan NETMAIL   answer every request of the area; mark each Received\n"
    "  --check          open the book, list the plug-in folders, run each vorlane --check\n"
    "  --served         what the book says was sent to whom in the last --days N (30)\n"
    "\n"
    "Exit codes with MSGFILE: 0 answered; 10 with --keep or --dry-run, not a request, or not\n"
    "answerable (the reason on standard error). With --scan: 0, or 1 when any\n"
    "request could not be answered. See vorlane-request(1).\n";

// VORLANE_VERSION must be a macro that stands for a string literal: the compiler joins the three
// pieces.
const char kVersionText[] = "vorlane-request " VORLANE_VERSION "\n";

void WriteOut(const std::string& text) { dos::sys().consoleWrite(text.data(), text.size()); }

// Goes on past a failure, so that one run shows the state of the book and of each folder; only
// when the folders cannot be found does it stop at once. One failure is enough to make the result
// 1.
int Check(const RequestOptions& o)
{
    std::vector<std::string> folders;
    std::string why;
    if (!FindFolders(o, &folders, &why)) {
        WriteOut(why + "\n");
        return 1;
    }
    int code = 0;
    RequestBook book;
    if (book.Check(o.hostDir, &why)) {
        WriteOut("book: " + book.path() + "\n");
    } else {
        WriteOut(why + "\n");
        code = 1;
    }
    for (const std::string& f : folders) {
        const std::string program = PluginProgram(o.hostDir, f);
        WriteOut("folder " + f + ": " + program + "\n");
        const dos::ChildEnd end = dos::RunChild(program, {"--check", f}, o.hostDir, true);
        // startError holds an errno value, as strerror takes it, and means that the program did
        // not start; it is tested before the signal and the exit code, which speak of a program
        // that ran.
        if (end.startError != 0) {
            WriteOut("  cannot start it: " + std::string(std::strerror(end.startError)) + "\n");
            code = 1;
        } else if (end.signal != 0 || end.exitCode != 0) {
            // The program started but was ended by a signal or gave a code other than 0. That
            // changes the result; no line is printed here for it.
            code = 1;
        }
    }
    return code;
}

// What was sent to whom over the last days, from the book: one line per
// requester, the newest first.
int Served(const RequestOptions& o)
{
    RequestBook book;
    std::string why;
    if (!book.OpenToRead(o.hostDir, &why)) {
        dos::Say("vorlane-request", why);
        return 1;
    }
    std::vector<ServedTo> served;
    // The window is counted back from this moment, not from midnight: --days 30 reaches back
    // 2592000 seconds.
    const int64_t since = static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(o.servedDays) * 24 * 3600;
    if (!book.ServedSince(since, &served, &why)) {
        dos::Say("vorlane-request", why);
        return 1;
    }
    for (const ServedTo& t : served) {
        // The sender's name comes from a stranger's message, so QuotedName turns its control bytes
        // into visible pairs before they reach the terminal, and cuts a long one.
        WriteOut(LocalMinute(t.last) + "  " + t.address + "  " + QuotedName(t.sender) + ": " + std::to_string(t.names) +
                 (t.names == 1 ? " name, " : " names, ") + std::to_string(t.bytes) + " bytes\n");
    }
    return 0;
}

}  // namespace
}  // namespace request

// Parses the command line, then runs one of four jobs and returns its result as the exit code. The
// break and stop handlers have to stand before the jobs are chosen, since --check starts plug-ins
// too.
int main(int argc, char** argv)
{
    dos::PosixPlatform::setArgv0(argc > 0 ? argv[0] : "");
    dos::InstallFaultReport();
    // argc can be 0, and then there is no program name to skip: the range is empty instead of
    // starting past its end.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    request::RequestOptions options;
    std::string why;
    if (!request::ParseRequestOptions(args, &options, &why)) {
        dos::Say("vorlane-request", why + " (vorlane-request --help tells the usage)");
        // The parser stores --scan when it meets it, so scanDir can be set although the parse
        // failed later on. With it the code is 1, as for a scan that failed; without it the code
        // is kImported.
        return options.scanDir.empty() ? request::kImported : 1;
    }
    // Help wins when --version is given as well.
    if (options.help) {
        request::WriteOut(request::kHelpText);
        return 0;
    }
    if (options.version) {
        request::WriteOut(request::kVersionText);
        return 0;
    }
    // A break or a stop signal (the tosser's or the system's) is passed on
    // to the plug-in that runs, which ends as on a break; what was sent is
    // noted and the request stays for a retry.
    dos::InstallBreakHandler();
    dos::InstallStopHandlers();
    // --check wins over --served when both are given; the parser has already refused either of
    // them together with --scan or a message file.
    if (options.check) return request::Check(options);
    if (options.served) return request::Served(options);
    if (!options.scanDir.empty()) return request::ScanArea(options);
    // Reached only with exactly one message file, since the parser refuses another count.
    return request::AnswerFile(options);
}
