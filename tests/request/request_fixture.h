// Shared pieces of the tests of vorlane-request: requests written byte by
// byte as a tosser writes them (a stored message, a Type 2+ packet), a host
// tree with the real plug-in or a spy in its place, and runs of the program.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace requesttest {

struct Request {
    std::string fromName = "Ivan Petrov";
    std::string toName = "File Robot";
    std::string subject = "data.bin";
    // The requester 2:5020/2.3 asks the robot 2:5020/1.
    int fromZone = 2, fromNet = 5020, fromNode = 2, fromPoint = 3;
    int toZone = 2, toNet = 5020, toNode = 1, toPoint = 0;
    std::string msgid = "2:5020/2.3 0badcafe";
    std::string firstLine;  // a control line before the others (a robot's PID), "" for none
    uint16_t attributes = 0x0001;
};

// The text: INTL, FMPT and TOPT where the points are not 0, MSGID, one line.
std::string RequestText(const Request& r);
// The stored message (*.msg) of the request, as crashmail writes it.
std::string StoredRequest(const Request& r);
// A Type 2+ packet from the requester to the robot holding the request,
// with the password "secret".
std::string RequestPacket(const Request& r);

// A scratch directory with the place of a host tree (`host`, HOST/) and an
// output directory (`out`, out/, made).
class HostScratchTest : public testsupport::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        host = at("HOST/");
        out = at("out/");
        testsupport::MakeDirs(out);
    }

    std::string host, out;
};

// A host tree at `host` (ends in "/"): PLUGINS/ENCODER with the real
// plug-in, files.lst listing each file of `files` (name, bytes) under FILES/,
// vorlane.cfg with an origin and the password "secret".
void MakeHostTree(const std::string& host, const std::vector<std::pair<std::string, std::string>>& files);
// A spy plug-in in PLUGINS/<folder>: each call appends its argument count
// and arguments, one a line, and an empty line to PLUGINS/<folder>/calls;
// it ends with the exit code in the file PLUGINS/<folder>/exit.NAME for the
// name NAME, else in PLUGINS/<folder>/exit (255 unless there is one).
void MakeSpyFolder(const std::string& host, const std::string& folder);
// The calls the spy recorded: each the list of its arguments.
std::vector<std::vector<std::string>> SpyCalls(const std::string& host, const std::string& folder);

// Every file under the directory with its bytes, and every folder: what a
// run must leave as it was.
std::string TreeSnapshot(const std::string& dir);

// Two nodes of crashmail in the directories `robot` and `requester`: the
// robot's node 2:5020/1, whose netmail filter runs vorlane-request for the
// host with the mode, the lines a section and the output directory; the
// requester's point 2:5020/2.3. The robot's lastread starts its numbers at 2.
void MakeRoadNodes(const std::string& robot, const std::string& requester, const std::string& host,
                   const std::string& mode, const std::string& outDir, int lines);
// The request as a packet in the robot's inbound, tossed there: crashmail's
// exit status, its output in `out`.
int TossRequest(const std::string& robot, const Request& request, std::string* out);

using testsupport::ProgramRun;
// vorlane-request with the arguments (each quoted for the shell).
ProgramRun RunRequest(const std::vector<std::string>& args, const std::string& scratch);

// The *.msg files of a directory (the names sorted by number).
std::vector<std::string> MessageFiles(const std::string& dir);

}  // namespace requesttest
