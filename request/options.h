// The command line of vorlane-request.
#pragma once

#include <string>
#include <vector>

#include "request/limits.h"

namespace request {

struct RequestOptions {
    std::string hostDir;               // absolute host path, ending in "/"
    std::vector<std::string> folders;  // the plug-in folders to ask, in order; empty: every one found
    std::string robotName = "File Robot";
    // The node's addresses (--address, repeatable). Empty: the robot answers
    // as the message's destination (a tosser's filter hands it only what it
    // matched). A scan needs them: it answers only requests sent to one.
    std::vector<std::string> robotAddresses;
    char mode = 'N';
    std::string outDir;                // absolute host path, ending in "/"
    std::string lines = "400";
    int maxNames = 10;
    Limits limits;                     // --day-names, --day-bytes, --max-size
    std::string logPath;               // --log FILE; empty: no record
    bool served = false;               // --served: what was sent to whom
    int servedDays = 30;               // --days N
    bool keep = false;
    bool dryRun = false;
    bool check = false;
    bool help = false;
    bool version = false;
    std::string scanDir;      // --scan NETMAIL
    std::string messageFile;  // MSGFILE
};

// Reads the arguments (without the program's name). False with the reason
// for a usage error.
bool ParseRequestOptions(const std::vector<std::string>& args, RequestOptions* options, std::string* why);

}  // namespace request
