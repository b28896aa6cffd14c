// Shared pieces of the tests of vorlane-join: the plug-in run as the host
// runs it to make the sections of a file, the sections of a directory by
// their numbers, and runs of the program.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "tests/request/request_fixture.h"

namespace jointest {

// The plug-in of the host tree at `host` sends the listed file `name` in
// sections of `lines` lines, mode "N" or "P", into `outDir` (ends in "/"),
// as the host starts it for the requester 2:5020/2.3; its exit code.
int SendFile(const std::string& host, const std::string& name, int lines, const std::string& mode,
             const std::string& outDir);

// The stored messages of a directory that are sections of `name`: the path
// of each by its number.
std::map<int, std::string> SectionsOf(const std::string& dir, const std::string& name);

// A stored message's text changed by `edit` (the text without its NUL).
void EditText(const std::string& path, const std::function<void(std::string&)>& edit);

// vorlane-join with the arguments, run in `cwd`.
requesttest::ProgramRun RunJoin(const std::vector<std::string>& args, const std::string& cwd);

// The messages of Type 2 packets, put in one packet behind the first's header.
std::string OnePacket(const std::vector<std::string>& packets);

}  // namespace jointest
