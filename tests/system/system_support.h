// What the tests of the real program share: starting it as the host starts
// it (in a host tree of the test's own, with a time limit, limits of the
// system and an environment of the test's choosing) and reading what a run
// left in its output directory.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace systemrun {

using Clock = std::chrono::steady_clock;

constexpr double kRunLimit = 20.0;  // seconds a run may take before it counts as hung

// The program under test: the one built with the tests, or another build named
// by VORLANE_TEST_BINARY (to hold an older or newer build against the tests).
std::string Program();
using testsupport::Have;
std::string RandomBytes(size_t count, uint32_t seed);
// A host path as the host writes it: backslashes, no drive (so from the root).
std::string Dos(const std::string& hostPath);
// The preloadable library that fakes the clock; empty when it is not installed.
std::string FakeTimeLibrary();

// ---------------------------------------------------------------------------
// Starting the program and waiting for it.

// How a run is started beyond its arguments.
struct Launch {
    std::vector<std::string> env;                 // set on top of the test's environment (see Environment)
    std::vector<std::pair<int, rlim_t>> limits;   // resource limits of the run (setrlimit)
    bool oneProcessor = false;                    // the run may use only one processor (its affinity mask)
};

struct Child {
    pid_t pid = -1;
    Clock::time_point started;
    std::string outFile;  // its standard output; empty: /dev/null
    std::string errFile;
};

struct Outcome {
    bool inTime = false;  // ended by itself within the limit
    bool exited = false;
    int code = -1;        // the exit status, when it exited
    int signal = 0;       // the signal that ended it
    double seconds = 0;
    std::string out;      // what it wrote on standard output, when that was kept
    std::string err;      // what it wrote on standard error
};

std::ostream& operator<<(std::ostream& out, const Outcome& o);

// The test's environment without what changes how the program runs, and `extra`.
std::vector<std::string> Environment(const std::vector<std::string>& extra);

// Starts args[0] with its arguments: standard input from /dev/null, standard
// output into outFile (or /dev/null), standard error into errFile.
Child Start(const std::vector<std::string>& args, const Launch& launch, const std::string& outFile,
            const std::string& errFile);

// Whether the child has ended; it is left to Await all the same.
bool Ended(const Child& child);

// Waits for the child; one that has not ended within `limit` seconds of its
// start is killed, unless `killWhenLate` is false: then it is left running,
// the outcome says it was not in time, and a later Await ends it.
Outcome Await(const Child& child, double limit = kRunLimit, bool killWhenLate = true);

// ---------------------------------------------------------------------------
// Reading what a run left in its output directory.

struct Mail {
    std::string name;   // of the file in the directory
    std::string fault;  // why it is no complete message; empty when it is one
    std::string from, to, subject, date, password;
    uint16_t destZone = 0, destNet = 0, destNode = 0, destPoint = 0;  // what the headers hold
    uint16_t year = 0, month = 0, day = 0;                            // packet header
    std::vector<std::string> lines;                                   // the text, line by line
};

// A stored message: the 190-byte header, the text with CR line ends, CR NUL.
Mail ReadStored(const std::string& bytes);
// A packet of one message: the 58-byte Type 2+ header, the message header,
// its NUL-ended fields and text, and the two NULs that end the packet.
Mail ReadPacket(const std::string& bytes);
bool NameOfMode(const std::string& name, char mode);
// Every entry of an output directory read as a message of the mode; an entry
// that is no file of a message name of the mode is a fault.
std::vector<Mail> ReadOutput(const std::string& dir, char mode);

std::string MsgId(const Mail& m);
// The serial of "addr serial".
std::string SerialOf(const std::string& msgId);
// The lines of the message apart from its MSGID line, which alone differs
// between two runs of the same request.
std::vector<std::string> LinesButMsgId(const Mail& m);
// The section text: the lines behind the MSGID line up to the empty line in
// front of the tear line.
std::vector<std::string> SectionText(const Mail& m);
// k of a subject "name [k/M]", 0 when the subject is not of that form for M.
uint64_t SectionNumber(const std::string& subject, const std::string& name, uint64_t count);
uint64_t SectionCount(size_t bytes, uint64_t lines);

// ---------------------------------------------------------------------------
// The host tree.

// The nine arguments of a request, as the host gives them.
struct Request {
    std::string folder = "ENCODER";
    std::string name = "data";
    std::string lines = "40";
    std::string robotName = "File_Robot";
    std::string robotAddress = "2:5020/1";
    std::string requesterName = "Ivan_Petrov";
    std::string requesterAddress = "2:5020/2";
    std::string mode = "N";
    std::string outputDir;  // a host path; the program is given its DOS form
};

class HostTree : public testsupport::ScratchTest {
protected:
    std::string folderDir(const std::string& folder) const { return dir + "HOST/PLUGINS/" + folder + "/"; }

    // A plug-in folder with the program in it, its list, settings and header.
    void makeFolder(const std::string& folder, const std::string& list, const std::string& cfg,
                    const std::string& header, bool copy = false)
    {
        std::string d = folderDir(folder);
        testsupport::MakeDirs(d + "FILES");
        std::string program = d + "vorlane";
        if (copy) {
            ASSERT_EQ(testsupport::RunCommand("cp '" + Program() + "' '" + program + "'"), 0);
        } else {
            ASSERT_EQ(symlink(Program().c_str(), program.c_str()), 0);
        }
        testsupport::WriteHostFile(d + "files.lst", list);
        if (!cfg.empty()) testsupport::WriteHostFile(d + "vorlane.cfg", cfg);
        if (!header.empty()) testsupport::WriteHostFile(d + "header.tpl", header);
    }

    // Starts the request; its standard output and error go to <tag>.out and
    // <tag>.err in the scratch directory.
    Child start(const Request& r, const std::string& tag, const Launch& launch)
    {
        std::vector<std::string> args = {folderDir(r.folder) + "vorlane", r.folder, r.name, r.lines,
                                         r.robotName, r.robotAddress, r.requesterName, r.requesterAddress,
                                         r.mode, Dos(r.outputDir)};
        return Start(args, launch, dir + tag + ".out", dir + tag + ".err");
    }
    Child start(const Request& r, const std::string& tag, const std::vector<std::string>& env = {})
    {
        return start(r, tag, Launch{env, {}, false});
    }

    Outcome run(const Request& r, const std::vector<std::string>& env = {}) { return Await(start(r, "run", env)); }
    Outcome run(const Request& r, const Launch& launch, double limit = kRunLimit)
    {
        return Await(start(r, "run", launch), limit);
    }

    void makeFifo(const std::string& path)
    {
        std::remove(path.c_str());
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
    }
};

}  // namespace systemrun
