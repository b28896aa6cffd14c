// vorlane-join: the requester's side. It takes the sections of the files the
// robot sent out of stored messages, packets, directories of them and text
// exports, and writes each whole request's file, byte for byte; a request
// with sections missing or damaged is named, and nothing written for it.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/fault_report.h"
#include "join/join.h"
#include "join/options.h"
#include "platform/posix_platform.h"

namespace {

// Printed as it stands with fputs, so a percent sign in it needs no doubling. It restates rules
// that the option parsing and the run carry out: whoever changes an option or an exit code has to
// change this text too.
const char kHelpText[] =
    "Usage: vorlane-join [-r NAME] [-o DIR] [-f] [-n] PATH...\n"
    "       vorlane-join [-r NAME] [-n] --ask DIR PATH...\n"
    "       vorlane-join -h | --help | --version\n"
    "\n"
    "Puts the files the robot sent back together: reads the sections (messages\n"
    "whose subject is \"NAME [k/M]\") out of each PATH, a stored message (*.msg),\n"
    "a packet (*.pkt, or *.out and the other flavours of a flow outbound; one\n"
    "message or many), a directory of them (a netmail area, a tosser's inbound\n"
    "or outbound) or a message saved as text, and writes the file of every\n"
    "request whose sections are all there, decoded in their order,\n"
    "under the name of its begin line (its last part only; a leading - or . as _;\n"
    "read and write permission only). A request with sections missing or one\n"
    "that does not decode is named on standard error and nothing is written for\n"
    "it.\n"
    "A resent section (one with a REPLY line naming the section it stands for)\n"
    "takes that section's place in its request, read beside the originals.\n"
    "\n"
    "  -r NAME     only the request NAME (letters compared without case); as\n"
    "              \"NAME SERIAL\", only the one of that MSGID serial\n"
    "  -o DIR      write the files into DIR (default: the current directory)\n"
    "  -f          replace a file of the same name (else it is kept), never one\n"
    "              written in this run; a symbolic link of that name is replaced\n"
    "              itself, never written through\n"
    "  -n          list the requests, whole or not; write nothing\n"
    "  --ask DIR   write no file: for every request with sections missing or\n"
    "              damaged, a resend request to the robot into the netmail\n"
    "              directory DIR (*.msg; number from lastread, never 0 or 1);\n"
    "              with -n, list what would be asked\n"
    "  -h, --help  print this text and exit with 0\n"
    "  --version   print the version and exit with 0\n"
    "\n"
    "Exit codes: 0 every request found was written (or, with -n, is whole;\n"
    "with --ask, every one not whole got its message);\n"
    "1 a request was incomplete, did not decode or could not be written, or\n"
    "there were none; 2 a usage error (a PATH that is not there, an unknown\n"
    "option, an output directory that cannot be used). Stopped by SIGINT,\n"
    "SIGTERM or SIGHUP, it removes the file it was writing and ends by that\n"
    "signal (a shell shows 130, 143, 129). See vorlane-join(1).\n";

// VORLANE_VERSION has to be a string literal, since the compiler joins it with its neighbours
// here.
const char kVersionText[] = "vorlane-join " VORLANE_VERSION "\n";

}  // namespace

// Gives exit code 2 itself for a command line that does not parse; the code of a real run comes
// from RunJoin. Help and version return before the stop signals are installed, as they write no
// file that a stop would have to remove.
int main(int argc, char** argv)
{
    // With argc 0, argv[0] is a null pointer, so an empty string is passed instead.
    dos::PosixPlatform::setArgv0(argc > 0 ? argv[0] : "");
    dos::InstallFaultReport();
    // Skips the program name. With argc 3 the list holds argv[1] and argv[2]; with argc 0 both
    // ends are argv and the list is empty, not a range that runs backwards.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    join::JoinOptions options;
    std::string why;
    // After a failure the options may be half filled, so none of them is used, not even a help
    // flag set before the bad word.
    if (!join::ParseJoinOptions(args, &options, &why)) {
        std::fprintf(stderr, "vorlane-join: %s (vorlane-join --help tells the usage)\n", why.c_str());
        return 2;
    }
    // Looked at before the version: "--version -h" prints the help text alone.
    if (options.help) {
        std::fputs(kHelpText, stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(kVersionText, stdout);
        return 0;
    }
    join::InstallStopSignals();
    const int code = join::RunJoin(options);
    // Comes after the run and before the return, because a stopped run is to end by its signal, as
    // the help text says, and not with the code kept above.
    join::EndIfStopped();
    return code;
}
