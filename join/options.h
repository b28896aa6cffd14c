// The command line of vorlane-join: [-r NAME] [-o DIR] [-f] [-n] PATH..., or
// [-r NAME] [-n] --ask DIR PATH...
#pragma once

#include <string>
#include <vector>

namespace join {

struct JoinOptions {
    std::string only;         // -r NAME: just that request
    std::string outDir = "."; // -o DIR
    bool replace = false;     // -f
    bool listOnly = false;    // -n
    std::string askDir;       // --ask DIR: resend requests into that netmail directory, no file written
    bool outDirGiven = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> paths;
};

// False with the reason for a command line that is not one.
bool ParseJoinOptions(const std::vector<std::string>& args, JoinOptions* options, std::string* why);

}  // namespace join
