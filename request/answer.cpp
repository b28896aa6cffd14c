#include "request/answer.h"

#include <cstdio>
#include <cstring>

#include "netmail/message_reader.h"
#include "platform/child_process.h"
#include "platform/platform.h"
#include "plugin/run.h"
#include "request/answered.h"
#include "request/names.h"
#include "request/reply.h"

namespace {


AnswerResult Result(Outcome outcome, const std::string& reason = std::string())
{
    AnswerResult r;
    r.outcome = outcome;
    r.reason = reason;
    return r;
}

std::string ShellQuoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The nine arguments of the host's call for one name.
std::vector<std::string> PluginArguments(const RequestOptions& o, const std::string& folder,
                                         const std::string& name, const std::string& robotAddress,
                                         const std::string& requesterName, const std::string& requesterAddress)
{
    return {folder,          name, o.lines, NameArgument(o.robotName), robotAddress, NameArgument(requesterName),
            requesterAddress, std::string(1, o.mode), o.outDir};
}

std::string ExitWords(const dos::ChildEnd& end)
{
    if (end.signal != 0) return "was ended by signal " + std::to_string(end.signal);
    return "ended with " + std::to_string(end.exitCode);
}

}  // namespace

std::string PluginProgram(const std::string& hostDir, const std::string& folder)
{
    return hostDir + "PLUGINS/" + folder + "/vorlane";
}

bool FindFolders(const RequestOptions& o, std::vector<std::string>& folders, std::string& why)
{
    const std::string plugins = o.hostDir + "PLUGINS/";
    if (!dos::IsHostDirectory(plugins)) {
        why = "the host directory " + o.hostDir + " has no PLUGINS folder";
        return false;
    }
    folders.clear();
    if (!o.folders.empty()) {
        for (const std::string& f : o.folders) {
            if (!dos::IsRunnableFile(PluginProgram(o.hostDir, f))) {
                why = "the plug-in folder " + plugins + f + " holds no program vorlane that can be run";
                return false;
            }
        }
        folders = o.folders;
        return true;
    }
    std::vector<std::string> names;
    int error = 0;
    if (!dos::ListHostDirectory(plugins, names, error)) {
        why = "cannot read " + plugins;
        return false;
    }
    for (const std::string& n : names) {
        if (dos::IsRunnableFile(PluginProgram(o.hostDir, n))) folders.push_back(n);
    }
    if (folders.empty()) {
        why = "no folder under " + plugins + " holds a program vorlane";
        return false;
    }
    return true;
}

AnswerResult AnswerMessage(const RequestOptions& o, const netmail::NetMessage& m, const std::string& where)
{
    using netmail::kProblemEmpty;
    using netmail::kProblemHeaderCut;
    using netmail::kProblemTextUnended;
    if (m.problems & (kProblemEmpty | kProblemHeaderCut | kProblemTextUnended)) {
        return Result(Outcome::kNotWhole, where + ": " + netmail::ProblemWords(m.problems));
    }
    if (!SameNameNoCase(m.toName, o.robotName)) {
        return Result(Outcome::kNotRequest, where + ": not a request: it is addressed to \"" +
                                                QuotedName(m.toName) + "\", not to \"" + o.robotName + "\"");
    }
    if (m.problems != netmail::kProblemNone) {
        return Result(Outcome::kNotAnswerable, where + ": " + netmail::ProblemWords(m.problems));
    }

    const netmail::Kludges k = netmail::ReadKludges(m.text);
    netmail::Address4D robot;
    const bool robotGiven = !o.robotAddress.empty() && netmail::ParseAddress(o.robotAddress, robot);
    const netmail::Address4D to = netmail::ToAddress(m, k, robotGiven ? robot.zone : 0);
    const netmail::Address4D from = netmail::FromAddress(m, k, robotGiven ? robot.zone : to.zone);
    if (!robotGiven) robot = to;
    if (robot.zone == 0 || from.zone == 0) {
        return Result(Outcome::kNotAnswerable, where + ": the message gives no zone (no INTL line); give the "
                                                       "robot's address with --address");
    }
    // No answer to ourselves: a message from the robot's name or from one of
    // its addresses would make a loop.
    if (SameNameNoCase(m.fromName, o.robotName) || from == robot || from == to) {
        return Result(Outcome::kNotRequest, where + ": not a request: it comes from the robot itself (" +
                                                netmail::AddressText(from) + ")");
    }
    const std::vector<std::string> names = SubjectNames(m.subject);
    if (names.empty()) return Result(Outcome::kNotRequest, where + ": not a request: the subject names no file");
    if (m.fromName.empty()) return Result(Outcome::kNotAnswerable, where + ": the sender's name is empty");

    std::vector<std::string> folders;
    std::string why;
    if (!FindFolders(o, folders, why)) return Result(Outcome::kNotAnswerable, why);

    const std::string robotAddress = netmail::AddressText(robot);
    const std::string requesterAddress = netmail::AddressText(from);
    if (o.dryRun) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (static_cast<int>(i) >= o.maxNames || !IsArgument(names[i])) continue;
            for (const std::string& f : folders) {
                std::string line = ShellQuoted(PluginProgram(o.hostDir, f));
                for (const std::string& a : PluginArguments(o, f, names[i], robotAddress, m.fromName, requesterAddress))
                    line += " " + ShellQuoted(a);
                line += "\n";
                dos::sys().consoleWrite(line.data(), line.size());
            }
        }
        return Result(Outcome::kAnswered);
    }

    // From the look-up to the note of the key, the book is locked: a second
    // program that meets the same request waits, and then finds it answered.
    AnsweredBook book;
    if (OpenAnsweredBook(o.hostDir, book, why) != dos::kOk) return Result(Outcome::kNotAnswerable, why);
    const std::string key = RequestKey(m, from, k.msgid);
    if (WasAnswered(book, key)) {
        CloseAnsweredBook(book);
        return Result(Outcome::kAlreadyAnswered, where + ": answered before");
    }

    std::vector<ReplyEntry> entries;
    bool anySent = false;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (static_cast<int>(i) >= o.maxNames) {
            entries.push_back({ReplyEntry::kBeyondMax, name});
            continue;
        }
        if (!IsArgument(name)) {
            entries.push_back({ReplyEntry::kNotAName, name});
            continue;
        }
        bool listed = false;
        for (const std::string& f : folders) {
            const std::string program = PluginProgram(o.hostDir, f);
            // The plug-in's reasons are shown only for a run that failed: a
            // name that one folder does not list is no fault.
            std::string errors;
            const dos::ChildEnd end = dos::RunChild(
                program, PluginArguments(o, f, name, robotAddress, m.fromName, requesterAddress), o.hostDir, false,
                &errors);
            if (end.startError != 0) {
                CloseAnsweredBook(book);
                return Result(Outcome::kNotAnswerable,
                              "cannot start " + program + ": " + std::string(std::strerror(end.startError)));
            }
            if (end.signal == 0 && end.exitCode == kExitRefused) continue;
            if (end.signal == 0 && end.exitCode == kExitDone) {
                listed = true;
                anySent = true;
                break;
            }
            CloseAnsweredBook(book);
            if (!errors.empty()) dos::sys().errorWrite(errors.data(), errors.size());
            return Result(Outcome::kNotAnswerable, where + ": the plug-in " + program + " " + ExitWords(end) +
                                                       " for \"" + QuotedName(name) + "\": not sent");
        }
        if (!listed) entries.push_back({ReplyEntry::kNotFound, name});
    }

    if (!entries.empty()) {
        ReplyTarget t;
        t.hostDir = o.hostDir;
        t.folder = folders.front();
        t.mode = o.mode;
        t.outDir = o.outDir;
        t.robotName = o.robotName;
        t.robotAddress = robotAddress;
        t.requesterName = m.fromName;
        for (char& c : t.requesterName) {
            if (static_cast<unsigned char>(c) < 0x20) c = '_';
        }
        t.requesterAddress = requesterAddress;
        if (!SendReply(t, ReplyText(o.robotName, o.maxNames, entries, anySent), why)) {
            CloseAnsweredBook(book);
            return Result(Outcome::kNotAnswerable, where + ": " + why);
        }
    }
    const int noted = NoteAnswered(book, key);
    CloseAnsweredBook(book);
    if (noted != dos::kOk) {
        return Result(Outcome::kAnswered, "answered, but cannot note it in " + book.path +
                                              ": it may be answered again");
    }
    return Result(Outcome::kAnswered);
}
