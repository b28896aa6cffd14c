#include "plugin/folder_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "ftn/section_naming.h"
#include "platform/byte_file.h"
#include "platform/io_status.h"
#include "platform/platform.h"
#include "platform/reasons.h"
#include "platform/text_file.h"
#include "plugin/file_list.h"
#include "plugin/macros.h"
#include "plugin/run.h"
#include "plugin/run_state.h"
#include "plugin/settings.h"
#include "plugin/words.h"

namespace plugin {

namespace {

constexpr int kEndOfText = 0x1A;
constexpr int kCR = 0x0D;
constexpr int kLF = 0x0A;
// The packet header's password field.
constexpr int kPasswordField = 8;

// ---------------------------------------------------------------------------
// The problems found, each with the host path of its file.

struct Report {
    std::vector<CheckProblem> problems;

    void add(const common::Text255& dosPath, int line, const std::string& text)
    {
        problems.push_back(CheckProblem{dos::Named(dosPath), line, text});
    }
};

std::string Number(size_t n) { return std::to_string(n); }

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

int ControlIndex(const common::Text255& text)
{
    for (int i = 0; i < text.len; ++i) {
        if (IsControl(text[i])) return i;
    }
    return -1;
}

// How a control character in a word is named.
std::string ControlWords(char c)
{
    if (c == '\t') return "a tab";
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    return std::string("a control character (0x") + hex + ")";
}

// A text of a file in quotes, its control characters shown (a tab as <TAB>),
// a long one cut to its first 60 characters and "...".
std::string Quoted(const common::Text255& text)
{
    constexpr int kShown = 60;
    std::string out = "\"";
    for (int i = 0; i < text.len && i < kShown; ++i) {
        char c = text[i];
        if (c == '\t') {
            out += "<TAB>";
        } else if (IsControl(c)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += hex;
        } else {
            out += c;
        }
    }
    if (text.len > kShown) out += "...";
    return out + "\"";
}

std::string CodeWords(int dosError)
{
    return std::string(dos::ErrorWords(dosError)) + " (DOS error " + std::to_string(dosError) + ")";
}

// ---------------------------------------------------------------------------
// Text files read line by line as a run reads them, through the platform's
// text file, with what that reading drops counted: the characters behind the
// 255th, the text behind the 0x1A.

struct LineReader {
    dos::TextFile text;
    int number = 0;  // of the line read last
};

struct ReadLine {
    common::Text255 text;       // what a run reads
    size_t length = 0;  // the characters the line has in the file
};

// Opens for reading, as a run does; kOk or the DOS code.
int OpenLines(LineReader& in, const common::Text255& path)
{
    dos::TextReset(in.text, path);
    return dos::IoResult();
}

bool AtEnd(LineReader& in) { return dos::TextEof(in.text); }

ReadLine NextLine(LineReader& in)
{
    ReadLine line;
    ++in.number;
    line.text = dos::TextReadLine(in.text, &line.length);
    return line;
}

// At the end: whether an end-of-text byte stands in front of more text (not
// only more end-of-text bytes, line ends and blanks, as DOS editors leave).
// Closes the file.
bool CloseLines(LineReader& in)
{
    dos::ByteFile& file = in.text.file;
    bool textBehind = false;
    if (dos::PendingIoStatus() == 0 && dos::FilePeek(file) == kEndOfText) {
        for (int c = dos::FilePeek(file); c >= 0 && !textBehind; c = dos::FilePeek(file)) {
            textBehind = c != kEndOfText && c != kCR && c != kLF && c != ' ' && c != '\t';
            dos::FileSkip(file);
        }
    }
    dos::TextClose(in.text);
    dos::IoResult();
    return textBehind;
}

void CheckLineLength(const ReadLine& line, const common::Text255& path, int number, Report& report)
{
    if (line.length <= static_cast<size_t>(common::Text255::kMax)) return;
    report.add(path, number, "the line has " + Number(line.length) +
                                 " characters: a run reads only the first 255");
}

void CheckEndMark(LineReader& in, const common::Text255& path, Report& report)
{
    if (CloseLines(in)) {
        report.add(path, in.number + 1, "text behind an end-of-file mark (the byte 0x1A): a run reads nothing of it");
    }
}

// ---------------------------------------------------------------------------
// The directories and files a run opens or makes, looked at without a write.

int OpenDirectory(const common::Text255& dir)
{
    int handle = -1;
    int code = dos::sys().openDirectory(dir, handle);
    if (code == dos::kOk) dos::sys().close(handle);
    return code;
}

// Opens and closes the file as a run opens it: kOk or the DOS code.
int TryOpen(const common::Text255& path, dos::OpenMode mode, bool noLink = false)
{
    int handle = -1;
    int code = noLink ? dos::sys().openNoLink(path, mode, handle) : dos::sys().open(path, mode, handle);
    if (code == dos::kOk) dos::sys().close(handle);
    return code;
}

// Whether a run may make a file in the directory: the directory's write and
// search permission for the program's effective user, asked of the system
// (access(2) with W_OK | X_OK), which makes nothing; the platform has no probe
// that writes nothing. True when it may, else false and why not.
bool FileCanBeMade(const common::Text255& dir, std::string* why)
{
    const std::string host = dos::sys().hostPath(dir);
    if (faccessat(AT_FDCWD, host.empty() ? "." : host.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    if (errno == EROFS) *why = "read-only file system";
    else if (errno == EACCES || errno == EPERM) *why = "no write access";
    else *why = std::strerror(errno);
    return false;
}

// ---------------------------------------------------------------------------
// vorlane.cfg

const char* const kKeys[] = {"ORIGIN", "PASW", "LOG"};

// A line that no key took: blank lines and lines of the form of a comment
// (";" or "#" first) are meant to set nothing.
void CheckLineOfNoKey(const common::Text255& line, const common::Text255& path, int number, Report& report)
{
    const common::Text255 first = FirstWord(line);
    if (first.empty() || first[0] == ';' || first[0] == '#') return;
    // A key with a tab (or another control character) in front of it or
    // behind it is no key: only a blank separates words.
    int lead = 0;
    while (lead < first.len && IsControl(first[lead])) ++lead;
    const common::Text255 upper = UpperText(first.sub(lead));
    for (const char* key : kKeys) {
        const int width = static_cast<int>(std::strlen(key));
        if (upper.len < width || std::memcmp(upper.data(), key, static_cast<size_t>(width)) != 0) continue;
        if (lead > 0 && (upper.len == width || IsControl(upper[width]))) {
            report.add(path, number, ControlWords(first[0]) + " in front of " + key +
                                         ": the line sets nothing (only blanks may stand in front of a key)");
            return;
        }
        if (lead == 0 && upper.len > width && IsControl(upper[width])) {
            report.add(path, number, ControlWords(upper[width]) + " after " + key +
                                         ": the line sets nothing (a blank must separate the key and its value)");
            return;
        }
    }
    report.add(path, number,
               Quoted(first) + " is no setting: the line sets nothing (the settings are ORIGIN, PASW and LOG)");
}

// The settings a run reads; tells whether they switch the log on.
bool CheckSettings(const common::Text255& pluginDir, Report& report)
{
    const common::Text255 path = pluginDir + "vorlane.cfg";
    LineReader in;
    int code = OpenLines(in, path);
    // Without the file a run keeps the default settings, as it should.
    if (code == dos::kFileNotFound) return false;
    if (code != dos::kOk) {
        report.add(path, 0, "cannot be opened: " + CodeWords(code) + "; a run keeps the default settings");
        return false;
    }

    // A key set again is told at its earlier line: the problems of the file
    // are put in the order of their lines at the end.
    const size_t first = report.problems.size();
    PluginSettings settings;
    int originLine = 0;
    int passwordLine = 0;
    int logOnLine = 0;
    while (!AtEnd(in)) {
        const ReadLine line = NextLine(in);
        const int n = in.number;
        CheckLineLength(line, path, n, report);
        const SettingsLineEffect e = ApplySettingsLine(line.text, settings);
        if (!e.origin && !e.password && !e.log) {
            CheckLineOfNoKey(line.text, path, n, report);
            continue;
        }

        // One line that more than one key took: a key stands at the start of
        // another key's value.
        std::vector<std::string> keys;
        if (e.origin) keys.push_back("ORIGIN");
        if (e.password) keys.push_back("PASW");
        if (e.log) keys.push_back("LOG");
        if (keys.size() > 1) {
            std::string also = keys[1];
            if (keys.size() > 2) also += " and " + keys[2];
            report.add(path, n, "the value of " + keys[0] + " begins with the key " + keys[1] + ": this line sets " +
                                    also + " too");
        }

        if (e.origin) {
            if (originLine > 0) {
                report.add(path, originLine, "ORIGIN is set again on line " + Number(n) + ": this line sets nothing");
            }
            originLine = n;
        }
        if (e.password) {
            if (passwordLine > 0) {
                report.add(path, passwordLine, "PASW is set again on line " + Number(n) + ": this line sets nothing");
            }
            passwordLine = n;
            const common::Text255& password = settings.password;
            int c = ControlIndex(password);
            if (c >= 0) {
                report.add(path, n, ControlWords(password[c]) + " in the password: it goes into the packets as "
                                                                "written (only a blank ends a word)");
            }
            if (password.len > kPasswordField) {
                report.add(path, n, "the password has " + Number(password.len) +
                                        " characters: a packet carries only its first 8");
            }
            if (!e.log && !TrimBoth(e.afterPassword).empty()) {
                report.add(path, n, "more than one word after PASW: the password is the first word alone, the rest "
                                    "is ignored");
            }
        }
        if (e.log) {
            const common::Text255 value = UpperText(e.logValue);
            if (value == "YES") {
                if (logOnLine == 0) logOnLine = n;
            } else if (value == "NO") {
                if (logOnLine > 0) {
                    report.add(path, n, "LOG NO does not switch off the log that line " + Number(logOnLine) +
                                            " switched on");
                }
            } else if (value.empty()) {
                report.add(path, n, "LOG without a value switches nothing: only LOG YES switches the log on");
            } else {
                report.add(path, n,
                           "LOG " + Quoted(e.logValue) + " switches nothing: only LOG YES switches the log on");
            }
        }
    }
    CheckEndMark(in, path, report);
    std::stable_sort(report.problems.begin() + static_cast<std::ptrdiff_t>(first), report.problems.end(),
                     [](const CheckProblem& a, const CheckProblem& b) { return a.line < b.line; });
    return settings.logEnabled;
}

// ---------------------------------------------------------------------------
// files.lst

void CheckList(const common::Text255& pluginDir, Report& report)
{
    const common::Text255 path = pluginDir + "files.lst";
    LineReader in;
    int code = OpenLines(in, path);
    if (code != dos::kOk) {
        report.add(path, 0, "cannot be opened: " + CodeWords(code) + "; every request ends with \"Error! 1\"");
        return;
    }

    const common::Text255 filesDir = pluginDir + "FILES";
    const bool filesThere = OpenDirectory(filesDir) == dos::kOk;
    int entries = 0;
    int underMissingFiles = 0;
    int firstUnderMissingFiles = 0;
    std::unordered_map<std::string, int> lineOfName;
    while (!AtEnd(in)) {
        const ReadLine line = NextLine(in);
        const int n = in.number;
        CheckLineLength(line, path, n, report);
        const ListLine entry = SplitListLine(line.text);
        if (entry.name.empty() || entry.comment) continue;
        ++entries;

        // The host gives a request as one word without control characters:
        // a name that holds one is never asked for.
        int c = ControlIndex(entry.name);
        if (c >= 0) {
            report.add(path, n, ControlWords(entry.name[c]) + " where a blank must be: the name is " +
                                    Quoted(entry.name) + ", which no request can give");
            continue;
        }
        // The lookup stops at the first line of the name.
        const std::string key = ListNameKey(entry.name).str();
        auto seen = lineOfName.find(key);
        if (seen != lineOfName.end()) {
            report.add(path, n, Quoted(entry.name) + " is listed already on line " + Number(seen->second) +
                                    " (names are compared with a to z taken as A to Z): this entry is never reached");
            continue;
        }
        lineOfName.emplace(key, n);

        if (entry.path.empty()) {
            report.add(path, n, Quoted(entry.name) + " has no path: a request for it fails");
            continue;
        }
        c = ControlIndex(entry.path);
        if (c >= 0) {
            report.add(path, n, ControlWords(entry.path[c]) + " where a blank must be: the path is " +
                                    Quoted(entry.path) + ", which names no file");
            continue;
        }
        if (LiesUnderFiles(entry.path)) {
            if (!filesThere) {
                if (underMissingFiles++ == 0) firstUnderMissingFiles = n;
                continue;
            }
            if (pluginDir.len + 6 + entry.path.len > common::Text255::kMax) {
                report.add(path, n, "the path is longer than 255 characters with the FILES folder in front: a run "
                                    "opens another file");
                continue;
            }
        }
        const common::Text255 file = CompleteListPath(pluginDir, entry.path);
        int handle = -1;
        code = dos::sys().open(file, dos::OpenMode::Read, handle);
        if (code != dos::kOk) {
            report.add(path, n, dos::Cannot("cannot open", file, code));
            continue;
        }
        uint64_t size = 0;
        const bool sized = dos::sys().size(handle, size) == dos::kOk;
        dos::sys().close(handle);
        // A run sends no section for an empty file and still ends with 254:
        // the requester would hear nothing of it.
        if (sized && size == 0) {
            report.add(path, n, "warning: " + Quoted(entry.name) + " names an empty file (0 bytes): a run sends "
                                "nothing for it");
        }
    }
    CheckEndMark(in, path, report);

    if (entries == 0) report.add(path, 0, "no entries: every request is refused as not in the file list");
    if (underMissingFiles > 0) {
        const std::string line = Number(firstUnderMissingFiles);
        report.add(filesDir, 0, "no such directory: " +
                                    (underMissingFiles == 1 ? "1 entry of files.lst (line " + line + ") lies under it"
                                                            : Number(underMissingFiles) + " entries of files.lst (from line " +
                                                                  line + ") lie under it"));
    }
}

// ---------------------------------------------------------------------------
// header.tpl

bool IsWordCharacter(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u >= 0x80;
}

// The letters of a macro name, behind its "@" characters.
const char* MacroLetters(const char* name)
{
    while (*name == '@') ++name;
    return name;
}

bool MacroAt(const common::Text255& line, int p)
{
    for (int m = 0; m < kMacroCount; ++m) {
        const char* name = MacroNameOf(m);
        const int width = static_cast<int>(std::strlen(name));
        if (p + width <= line.len && std::memcmp(line.data() + p, name, static_cast<size_t>(width)) == 0) return true;
    }
    return false;
}

// Every "@" word of the line that no macro begins in: a run of "@" and the
// letters behind it, with at least three "@" or with the letters of a macro.
// A run of "@" in front of a macro leaves its extra "@" in the text, as
// meant ("@" in front of the date); an e-mail address is no "@" word.
void CheckMacroWords(const common::Text255& line, const common::Text255& path, int number, Report& report)
{
    int p = 0;
    while (p < line.len) {
        if (line[p] != '@') {
            ++p;
            continue;
        }
        int end = p;
        while (end < line.len && line[end] == '@') ++end;
        int wordEnd = end;
        while (wordEnd < line.len && IsWordCharacter(line[wordEnd])) ++wordEnd;
        bool macro = false;
        for (int q = p; q < end && !macro; ++q) macro = MacroAt(line, q);
        const common::Text255 letters = UpperText(line.sub(end, wordEnd - end));
        const char* meant = nullptr;
        for (int m = 0; m < kMacroCount && meant == nullptr; ++m) {
            if (letters == MacroLetters(MacroNameOf(m))) meant = MacroNameOf(m);
        }
        if (!macro && !letters.empty() && (end - p >= 3 || meant != nullptr)) {
            std::string text = Quoted(line.sub(p, wordEnd - p)) + " is no macro and stays as it is";
            if (meant != nullptr) {
                text += ": the macro is " + std::string(meant);
            } else {
                text += " (the macros:";
                for (int m = 0; m < kMacroCount; ++m) text += std::string(m == 0 ? " " : ", ") + MacroNameOf(m);
                text += ")";
            }
            report.add(path, number, text);
        }
        p = wordEnd > end ? wordEnd : end;
    }
}

void CheckTemplate(const common::Text255& pluginDir, Report& report)
{
    const common::Text255 path = pluginDir + "header.tpl";
    LineReader in;
    int code = OpenLines(in, path);
    // Without a template the first section begins with its section line.
    if (code == dos::kFileNotFound) return;
    if (code != dos::kOk) {
        report.add(path, 0, "cannot be opened: " + CodeWords(code) + "; the first section goes out without the header");
        return;
    }
    while (!AtEnd(in)) {
        const ReadLine line = NextLine(in);
        CheckLineLength(line, path, in.number, report);
        CheckMacroWords(line.text, path, in.number, report);
    }
    CheckEndMark(in, path, report);
}

// ---------------------------------------------------------------------------
// The files a run makes: the run file beside the plug-in folders, the
// temporary file in the folder and, with the log on, the log.

void CheckRunFile(const common::Text255& hostDir, Report& report)
{
    const common::Text255 plugins = hostDir + "PLUGINS";
    const common::Text255 path = hostDir + "PLUGINS\\vorlane.run";
    if (path.len >= common::Text255::kMax) {
        report.add(plugins, 0, "the path of the run file vorlane.run here is longer than 255 characters: every run "
                               "ends with 0");
        return;
    }
    // As a run opens it: a symbolic link under the name is refused.
    int code = TryOpen(path, dos::OpenMode::ReadWrite, true);
    if (code == dos::kOk) return;
    if (code != dos::kFileNotFound) {
        report.add(path, 0, "cannot be opened for reading and writing: " + CodeWords(code) +
                                "; no run can take the run lock, every run ends with 0");
        return;
    }
    std::string why;
    if (!FileCanBeMade(plugins, &why)) {
        report.add(plugins, 0, why + ": no run can make the run file vorlane.run here, every run ends with 0");
    }
}

void CheckFolderFiles(const common::Text255& pluginDir, bool logOn, Report& report)
{
    const common::Text255 folder = pluginDir.sub(0, pluginDir.len - 1);
    if (pluginDir.len + 12 > common::Text255::kMax) {
        report.add(folder, 0, "the path of the temporary file tempfile.$$$ here is longer than 255 characters: "
                              "every run ends with 0");
        return;
    }
    std::string why;
    if (!FileCanBeMade(pluginDir, &why)) {
        report.add(folder, 0, why + ": no run can make its temporary file tempfile.$$$ here, every run ends with 0");
        return;
    }
    if (!logOn) return;
    // A log that is not there is made by the run that writes the first line.
    const common::Text255 log = pluginDir + "vorlane.log";
    int code = TryOpen(log, dos::OpenMode::ReadWrite);
    if (code != dos::kOk && code != dos::kFileNotFound) {
        report.add(log, 0,
                   "cannot be opened for writing: " + CodeWords(code) + "; runs go through without their log line");
    }
}

}  // namespace

FolderCheck CheckFolder(const common::Text255& programPath, const common::Text255& folder, bool startedThroughPath)
{
    FolderCheck check;
    Report report;
    const common::Text255 hostDir = HostDirFromPath(programPath);
    const common::Text255 plugins = hostDir + "PLUGINS";
    const common::Text255 folderPath = plugins + "\\" + folder;
    check.folder = dos::Named(folderPath);

    // The host's directory is the one two levels above the folder the
    // program lies in; a program started through PATH has the path the
    // system knows, which lies in no host tree.
    if (hostDir.empty() || OpenDirectory(plugins) != dos::kOk) {
        const std::string program = dos::Named(programPath);
        const std::string taken = hostDir.empty() ? std::string("cannot be found from it")
                                                  : "is taken as " + dos::Named(hostDir);
        std::string text;
        if (startedThroughPath) {
            text = "vorlane was started through PATH (as " + program + "), so the host's directory " + taken +
                   "; start it by its path in the host tree, as the host does: HOST/PLUGINS/" + folder.str() +
                   "/vorlane --check " + folder.str();
        } else {
            text = "the host's directory, two levels above the folder of " + program + ", " + taken +
                   "; vorlane must lie in HOST/PLUGINS/<folder>/ (a copy or a symbolic link) and be started by that "
                   "path";
        }
        if (hostDir.empty()) {
            report.add(programPath, 0, text);
        } else {
            report.add(plugins, 0, "no such directory: " + text);
        }
        check.problems = report.problems;
        return check;
    }
    int code = OpenDirectory(folderPath);
    if (code != dos::kOk) {
        const std::string what = code == dos::kPathNotFound ? std::string("no such directory")
                                                            : "cannot be opened as a directory: " + CodeWords(code);
        report.add(folderPath, 0, what + "; every request for the folder " + folder.str() + " ends with \"Error! 1\"");
        check.problems = report.problems;
        return check;
    }

    const common::Text255 pluginDir = folderPath + "\\";
    bool logOn = CheckSettings(pluginDir, report);
    CheckList(pluginDir, report);
    CheckTemplate(pluginDir, report);
    CheckRunFile(hostDir, report);
    CheckFolderFiles(pluginDir, logOn, report);
    check.problems = report.problems;
    return check;
}

namespace {

// The key of a name with the Cyrillic letters of code page 866 in lower
// case too: the lookup compares them with their case.
std::string FoldedKey(const common::Text255& name)
{
    std::string key = ListNameKey(name).str();
    for (char& c : key) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80 && u <= 0x8F) c = static_cast<char>(u + 0x20);       // А..П
        else if (u >= 0x90 && u <= 0x9F) c = static_cast<char>(u + 0x50);  // Р..Я
        else if (u == 0xF0) c = static_cast<char>(0xF1);                   // Ё
    }
    return key;
}

}  // namespace

std::string ListNearMiss(const common::Text255& pluginDir, const common::Text255& requestName)
{
    LineReader in;
    if (OpenLines(in, pluginDir + "files.lst") != dos::kOk) return std::string();
    const std::string wanted = ListNameKey(requestName).str();
    const std::string folded = FoldedKey(requestName);
    std::string hint;
    while (hint.empty() && !AtEnd(in)) {
        const ReadLine line = NextLine(in);
        const ListLine entry = SplitListLine(line.text);
        if (entry.name.empty() || entry.comment) continue;
        const int c = ControlIndex(entry.name);
        if (c > 0 && ListNameKey(entry.name.sub(0, c)).str() == wanted) {
            hint = "line " + Number(in.number) + " has " + Quoted(line.text) + ": " + ControlWords(entry.name[c]) +
                   " where a blank must be";
        } else if (c < 0 && FoldedKey(entry.name) == folded) {
            hint = "line " + Number(in.number) + " lists " + Quoted(entry.name) +
                   ", which differs in the case of Cyrillic letters (those are compared with their case)";
        }
    }
    dos::TextClose(in.text);
    dos::IoResult();
    return hint;
}

bool DirectoryMissing(const common::Text255& dir) { return OpenDirectory(dir) != dos::kOk; }

std::string ProblemLine(const CheckProblem& problem)
{
    std::string line = problem.file;
    if (problem.line > 0) {
        line += ':';
        line += std::to_string(problem.line);
    }
    line += ": ";
    line += problem.text;
    return line;
}

void CheckNetmailDirectory(const common::Text255& outputDir, FolderCheck& check)
{
    Report report;
    common::Text255 dir = outputDir;
    if (dir.empty() || dir[dir.len - 1] != '\\') dir += '\\';
    const common::Text255 shown = dir.sub(0, dir.len - 1);
    int code = OpenDirectory(shown);
    if (code != dos::kOk) {
        report.add(shown, 0, (code == dos::kPathNotFound ? std::string("no such directory")
                                                          : "cannot be opened as a directory: " + CodeWords(code)) +
                                 "; every run in mode N into it ends with 0");
    } else {
        std::string why;
        if (!FileCanBeMade(dir, &why)) report.add(shown, 0, why + ": no run can make a message here, every run in mode N ends with 0");
    }
    // lastread as the run reads it: its first two bytes, when it opens for
    // reading and writing; 0 and 1 count as 2 (1.msg is the tosser's).
    unsigned start = 2;
    std::string said = "no lastread";
    if (code == dos::kOk) {
        const common::Text255 lastread = dir + "lastread";
        const ftn::Lastread found = ftn::ReadLastread(dir);
        start = ftn::FirstNumber(found);
        if (found.state == ftn::Lastread::TooShort) {
            report.add(lastread, 0, "holds fewer than two bytes: it is taken as missing, the numbers start at 2");
            said = "lastread too short";
        } else if (found.state == ftn::Lastread::Holds) {
            said = "lastread holds " + Number(found.held);
        } else if (found.state == ftn::Lastread::Unusable) {
            report.add(lastread, 0, "cannot be opened for reading and writing: " + CodeWords(found.code) +
                                        "; it is taken as missing, the numbers start at 2");
            said = "lastread not usable";
        }
    }
    check.problems.insert(check.problems.end(), report.problems.begin(), report.problems.end());
    if (report.problems.empty()) {
        check.outputNote = "mode N into " + dos::Named(shown) + " takes the first free number from " +
                           Number(start) + " on (" + said + ")";
    }
}

int RunCheck(const common::Text255& folder, bool startedThroughPath, const common::Text255* outputDir)
{
    FolderCheck check = CheckFolder(dos::sys().programPath(), folder, startedThroughPath);
    if (outputDir) CheckNetmailDirectory(*outputDir, check);
    std::string out;
    for (const CheckProblem& p : check.problems) out += ProblemLine(p) + "\n";
    if (check.problems.empty()) {
        out = check.folder + ": no problems found";
        if (!check.outputNote.empty()) out += "; " + check.outputNote;
        out += "\n";
    }
    dos::sys().consoleWrite(out.data(), out.size());
    return check.problems.empty() ? 0 : 1;
}

}  // namespace plugin
