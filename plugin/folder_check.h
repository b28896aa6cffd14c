// The check of a plug-in folder's set-up, `vorlane --check FOLDER`: the
// folder's vorlane.cfg, files.lst and header.tpl read as a run reads them,
// and the directories a run needs, looked at from the host's directory that
// the program's own path gives, as in a run. Every problem that a run would
// meet without a word is told as one line "file:line: problem". Nothing is
// written: no temporary file, no log line, no run file, no lock.
#pragma once

#include <string>
#include <vector>

#include "common/text255.h"

namespace plugin {

struct CheckProblem {
    std::string file;  // the host path of the file or directory
    int line = 0;      // the line of the file, from 1; 0 for the whole of it
    std::string text;
};

struct FolderCheck {
    std::string folder;  // the host path of the plug-in directory
    std::vector<CheckProblem> problems;
    std::string outputNote;  // with an output directory: where mode N starts its numbers
};

// Checks the plug-in folder `folder` of the host whose directory
// `programPath` gives (the program's own path, in DOS form). `startedThroughPath`:
// the program was started by its bare name, found through PATH, so that its
// path is the one the system knows and not one in a host tree.
FolderCheck CheckFolder(const common::Text255& programPath, const common::Text255& folder, bool startedThroughPath);

// The netmail directory a run in mode N would be given (argument 9, as the
// host gives it): whether it is there and can be written, and what its
// lastread makes of the first message number.
void CheckNetmailDirectory(const common::Text255& outputDir, FolderCheck& check);

// What the check knows of a run that ended for want of a name or a file, for
// the run's reason on standard error; "" when it knows nothing more.
// The line of the list whose name is the requested one but for a control
// character where a blank must be, or but for the case of its Cyrillic
// letters: 'line 3 has "nodelist<TAB>nodelist.zip": a tab where a blank must
// be'.
std::string ListNearMiss(const common::Text255& pluginDir, const common::Text255& requestName);
// Whether the directory cannot be opened (it is not there).
bool DirectoryMissing(const common::Text255& dir);

// "file:line: text", or "file: text" for line 0.
std::string ProblemLine(const CheckProblem& problem);

// The whole of `vorlane --check FOLDER [--out DIR]`: the problems on
// standard output, one line each, or the one line "<folder>: no problems
// found" (with DIR, and where mode N starts its numbers there). Returns 1
// when there were problems, else 0.
int RunCheck(const common::Text255& folder, bool startedThroughPath, const common::Text255* outputDir = nullptr);

}  // namespace plugin
