#include "plugin/run.h"

#include <cstdio>

#include "ftn/output_stage.h"
#include "platform/byte_file.h"
#include "platform/console.h"
#include "platform/io_status.h"
#include "platform/platform.h"
#include "platform/reasons.h"
#include "platform/text_file.h"
#include "plugin/exit_codes.h"
#include "plugin/file_list.h"
#include "plugin/folder_check.h"
#include "plugin/macros.h"
#include "plugin/run_lock.h"
#include "plugin/section_stream.h"
#include "plugin/settings.h"
#include "plugin/words.h"

namespace plugin {

namespace {

enum : int { kLightGrey = 7 };

void SayWhy(const std::string& text) { dos::Say("vorlane", text); }

// What the check of the folder knows more, behind a run's reason.
std::string WithCheckHint(const RunState& run, const std::string& reason, const std::string& hint)
{
    if (hint.empty()) return reason;
    return reason + "; " + hint + " (vorlane --check " + run.params.pluginFolder.str() + " tells more)";
}

const char kUsage[] =
    "usage: vorlane FOLDER NAME LINES ROBOT_NAME ROBOT_ADDRESS REQUESTER_NAME REQUESTER_ADDRESS MODE OUTPUT_DIR\n"
    "The host robot starts vorlane with these nine arguments (blanks in names written as \"_\"):\n"
    "it looks NAME up in HOST/PLUGINS/FOLDER/files.lst, UU-encodes the file and sends it to the\n"
    "requester in sections of LINES lines, as stored messages (MODE N) or packets (MODE P) in\n"
    "OUTPUT_DIR. The program must lie in HOST/PLUGINS/<folder>/ (a copy or a symbolic link).\n"
    "Exit codes: 254 every section delivered; 255 wrong arguments, name not listed, or Ctrl-C;\n"
    "0 the run failed (the reason is written here).\n"
    "A person may also run: vorlane --check FOLDER (checks the folder's set-up), vorlane --help, vorlane --version.\n"
    "See vorlane(1).\n";

// Moves k (1-based) down until character k is a backslash or k is 0.
int BackToBackslash(const common::Text255& path, int k)
{
    while (k > 0 && path[k - 1] != '\\') --k;
    return k;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One line for a run that went through: date, time, the requester's two name
// words, the address and the file name. False when the log can be neither
// opened nor created; a failure while appending is not reported.
bool WriteLogLine(const RunState& run)
{
    const common::Text255 path = run.pluginDir + "vorlane.log";
    dos::TextFile log;
    bool usable = dos::TextReset(log, path);
    int probe = dos::IoResult();
    if (!usable) {
        // Only a log that is not there is created. One that is there but
        // cannot be opened just now (access denied, no handle free) would be
        // emptied by the create and lose its lines: it counts as a log that
        // can be neither opened nor created.
        if (probe != dos::kFileNotFound) return false;
        usable = dos::TextRewrite(log, path);
        dos::IoResult();
        if (!usable) return false;
    }
    dos::TextClose(log);
    dos::IoResult();

    dos::TextAppend(log, path);
    // 0xB3 is the box-drawing vertical line of code page 866.
    const MacroValues values = MacroValuesOf(run);
    common::Text255 line = ExpandMacros("\xB3@@@@@@DATE\xB3@@@@TIME\xB3 @@@FNAME @@@LNAME ", values);
    line += run.params.requesterAddress;
    line += ExpandMacros(" @@@FILE", values);
    dos::TextWriteLine(log, line);
    dos::TextClose(log);
    dos::IoResult();
    return true;
}

}  // namespace

std::vector<common::Text255> CommandArguments(const std::string& commandTail)
{
    std::vector<common::Text255> args;
    size_t i = 0;
    const size_t n = commandTail.size();
    while (i < n) {
        while (i < n && static_cast<unsigned char>(commandTail[i]) <= 0x20) ++i;
        size_t start = i;
        while (i < n && static_cast<unsigned char>(commandTail[i]) > 0x20) ++i;
        if (i > start) args.emplace_back(commandTail.data() + start, i - start);
    }
    return args;
}

common::Text255 HostDirFromPath(const common::Text255& programPath)
{
    int k = BackToBackslash(programPath, programPath.len);
    if (k > 0) k = BackToBackslash(programPath, k - 1);
    if (k > 0) k = BackToBackslash(programPath, k - 1);
    return programPath.sub(0, k);
}

int32_t SectionLinesFromText(const common::Text255& text)
{
    int i = 0;
    const int n = text.len;
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // "$" and hexadecimal digits give the magnitude as decimal digits do; a
    // value outside the signed 32-bit range gives kDefaultSectionLines either
    // way.
    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    }
    if (i == n) return kDefaultSectionLines;
    uint64_t magnitude = 0;
    for (; i < n; ++i) {
        int d = HexDigit(text[i]);
        if (d < 0 || d >= base) return kDefaultSectionLines;
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (magnitude > 2147483648u) return kDefaultSectionLines;
    }
    if (negative) return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
    if (magnitude > 2147483647u) return kDefaultSectionLines;
    return static_cast<int32_t>(magnitude);
}

int ErrorStop(uint8_t n)
{
    char digits[4];
    std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(n));
    dos::ConsoleWrite("Error! ");
    dos::ConsoleWrite(digits);
    dos::ConsoleNewLine();
    return kExitFaultFree;
}

namespace {

// The end of a run that a user break or a stop signal stopped: 255, after
// a break its "^C" and a line break (a stop signal then ends the program).
int BreakEnd()
{
    if (dos::BreakRequested()) dos::WriteBreakLine();
    dos::SetBreakRequested(false);
    return kExitRefused;
}

// The run after its arguments were counted: the stage is the run's own,
// and so is the lock it takes.
int RunWithArguments(const std::vector<common::Text255>& args, const RunOptions& options, RunState& run,
                     ftn::OutputStage& stage, RunLock& lock)
{
    run.hostDir = HostDirFromPath(dos::sys().programPath());
    run.settings.origin = kPluginDefaultOrigin;
    run.settings.password = common::Text255();
    run.settings.logEnabled = false;
    run.params.pluginFolder = args[0];
    // The folder the program lies in is not looked at: argument 1 alone names
    // the plug-in directory.
    run.pluginDir = run.hostDir + "PLUGINS\\" + args[0] + "\\";

    ReadSettings(run.pluginDir, run.settings);

    run.params.requestName = args[1];
    ListLookup found = FindListEntry(run.pluginDir, args[1]);
    const common::Text255 listPath = run.pluginDir + "files.lst";
    if (!found.opened) {
        int code = ErrorStop(1);
        std::string hint;
        if (options.startedThroughPath) {
            hint = "vorlane was started through PATH, so the host's directory " +
                   (run.hostDir.empty() ? std::string("cannot be found from its path")
                                        : "is taken as " + dos::Named(run.hostDir)) +
                   ": start it by its path in the host tree, HOST/PLUGINS/" + args[0].str() + "/vorlane";
        }
        SayWhy(WithCheckHint(run, dos::Cannot("cannot open the file list", listPath, found.openError), hint));
        return code;
    }
    run.entry = found.entry;
    dos::ConsoleWriteLine(UpperText(found.entry.name));
    dos::ConsoleWriteLine(UpperText(args[1]));
    if (!found.matches) {
        std::string reason(1, '"');
        reason += args[1].str();
        reason += "\" is not in the file list " + dos::Named(listPath);
        SayWhy(WithCheckHint(run, reason, ListNearMiss(run.pluginDir, args[1])));
        return kExitRefused;
    }

    run.tempPath = run.pluginDir + "tempfile.$$$";
    PluginParams& params = run.params;
    params.sectionLines = SectionLinesFromText(args[2]);
    params.robotName = UnderscoreToSpace(args[3]);
    params.robotAddress = args[4];
    params.requesterName = UnderscoreToSpace(args[5]);
    params.requesterAddress = args[6];
    params.mode = UpperText(args[7]);
    params.outputDir = args[8];
    if (params.outputDir.empty() || params.outputDir[params.outputDir.len - 1] != '\\') {
        params.outputDir += '\\';
    }

    // Runs of the host wait for each other: the temporary file, the log and
    // the serials are one run's at a time.
    lock = TakeRunLock(run.hostDir, stage.serials());
    if (lock.code == dos::kWaitBroken) return BreakEnd();
    if (lock.code != dos::kOk) {
        SayWhy(dos::Cannot("cannot take the run lock", lock.failedAt, lock.code));
        return kExitFaultFree;
    }
    // A run file whose state cannot be used costs the sequence, not the run.
    if (lock.stateCode != dos::kOk) {
        SayWhy(dos::Cannot("cannot read", RunFilePath(run.hostDir), lock.stateCode) +
               "; the serials start again from the clock");
    }

    if (dos::StopRequested()) return BreakEnd();
    SectionStream stream(options.sink ? *options.sink : stage);
    if (!stream.open(StreamSetupOf(run, options.workers))) {
        const common::Text255 filesDir = run.pluginDir + "FILES";
        const bool underFiles = run.entry.path.size() > filesDir.size() &&
                                run.entry.path.sub(0, filesDir.len + 1) == filesDir + "\\";
        std::string hint;
        if (underFiles && DirectoryMissing(filesDir)) hint = "there is no folder " + dos::Named(filesDir);
        SayWhy(WithCheckHint(run, stream.failure(), hint));
        return kExitFaultFree;
    }
    // A read or write failure, or a section that cannot be delivered, must
    // not pass for a delivered file: the run ends with 0 and no log line, and
    // no section is handed over after the first that failed.
    bool delivered = true;
    while (delivered && stream.sourceHasUnreadBytes()) delivered = stream.encodeNextBlock();
    if (delivered) delivered = stream.close();
    // A user break ended the stream: the stage is stopped and its threads
    // joined, the sections named before stay whole.
    if (stream.stopped()) return BreakEnd();
    dos::ConsoleEndStatusLine();
    dos::ConsoleTextColor(kLightGrey);
    if (!delivered) {
        std::string reason = stream.failure();
        if (reason.empty()) reason = "the file could not be delivered";
        SayWhy(reason);
        return kExitFaultFree;
    }

    dos::FileErase(run.tempPath);
    dos::IoResult();

    // The host takes 254 from any mode; a person who typed another mode than
    // N or P learns that nothing went out.
    if (ModeKind(params.mode) == 'X') {
        SayWhy("nothing sent: mode \"" + params.mode.str() + "\" is neither N (stored messages) nor P (packets)");
    }

    if (run.settings.logEnabled && !WriteLogLine(run)) return kExitDone;
    dos::ConsoleTextColor(kLightGrey);
    return kExitDone;
}

}  // namespace

int RunPlugin(const std::string& commandTail, const RunOptions& options, RunState& run)
{
    run = RunState{};
    const std::vector<common::Text255> args = CommandArguments(commandTail);
    if (args.size() != 9) {
        dos::sys().errorWrite(kUsage, sizeof kUsage - 1);
        return kExitRefused;
    }
    // A new run: its own output stage (message numbers from lastread,
    // counters at 0, no serial made), and its own lock.
    ftn::OutputStage stage(dos::sys(), dos::sys());
    RunLock lock;
    int code = RunWithArguments(args, options, run, stage, lock);
    ReleaseRunLock(lock, stage.serials());
    return code;
}

int RunPlugin(const std::string& commandTail, const RunOptions& options)
{
    RunState run;
    return RunPlugin(commandTail, options, run);
}

}  // namespace plugin
