/*
 * Sets up crashmail nodes in scratch directories and plays the mailer between them. CrashmailPrefs
 * makes a node's folders and settings, RunCrashmail then tosses or scans with those settings, and
 * CarryOutbound copies what one node packed into the other's inbound, ready for its next TOSS. The
 * originals stay in the outbound, so a later carry takes them again unless the caller empties it.
 */
#include "tests/support/crashmail.h"

#include <cstdio>

#include "tests/support/test_support.h"

namespace testsupport {

void CrashmailPrefs(const std::string& c, const std::string& aka, const std::string& peer, const std::string& extra)
{
    for (const char* d : {"in", "out", "netmail", "bad", "tmp", "pkt"}) MakeDirs(c + d);
    std::string prefs =
        "SYSOP \"Sysop\"\nLOGFILE \"" + c + "crashmail.log\"\nLOGLEVEL 6\n"
        "DUPEFILE \"" + c + "dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\n"
        "INBOUND \"" + c + "in\"\nOUTBOUND \"" + c + "out\"\nTEMPDIR \"" + c + "tmp\"\n"
        "CREATEPKTDIR \"" + c + "pkt\"\nPACKETDIR \"" + c + "pkt\"\nSTATSFILE \"" + c + "stats\"\n"
        "AKA " + aka + "\nDOMAIN \"FidoNet\"\n"
        "NODE " + peer + " \"\" \"secret  \"\n"
        "ROUTE \"*:*/*.*\" \"" + peer + "\" " + aka + "\n"
        "NETMAIL \"NETMAIL\" " + aka + " MSG \"" + c + "netmail\"\n"
        "AREA \"BAD\" " + aka + " MSG \"" + c + "bad\"\n" + extra;
    WriteHostFile(c + "crashmail.prefs", prefs);
}

int CarryOutbound(const std::string& from, const std::string& to)
{
    std::string found;
    RunCommand("find '" + from + "out' -type f", &found);
    int n = 0;
    for (const std::string& path : SplitText(found, "\n")) {
        char name[16];
        // Numbering starts afresh in each call: the first file is 00000001.pkt, twelve characters
        // and the terminator, which fit the sixteen bytes.
        std::snprintf(name, sizeof name, "%08x.pkt", ++n);
        WriteHostFile(to + "in/" + name, ReadHostFile(path));
    }
    return n;
}

int RunCrashmail(const std::string& dir, const std::string& command, std::string* out)
{
    return RunCommand("crashmail SETTINGS '" + dir + "crashmail.prefs' " + command, out);
}

}  // namespace testsupport
