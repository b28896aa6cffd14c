#include "request/answer.h"

#include "netmail/message_text.h"
#include "netmail/stored_message.h"
#include "platform/child_process.h"
#include "platform/platform.h"
#include "request/book.h"
#include "request/names.h"
#include "request/old_book.h"
#include "request/serve.h"

namespace request {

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

}  // namespace

std::string PluginProgram(const std::string& hostDir, const std::string& folder)
{
    return hostDir + "PLUGINS/" + folder + "/vorlane";
}

bool FindFolders(const RequestOptions& o, std::vector<std::string>* folders, std::string* why)
{
    const std::string plugins = o.hostDir + "PLUGINS/";
    if (!dos::IsHostDirectory(plugins)) {
        *why = "the host directory " + o.hostDir + " has no PLUGINS folder";
        return false;
    }
    folders->clear();
    if (!o.folders.empty()) {
        for (const std::string& f : o.folders) {
            if (!dos::IsRunnableFile(PluginProgram(o.hostDir, f))) {
                *why = "the plug-in folder " + plugins + f + " holds no program vorlane that can be run";
                return false;
            }
        }
        *folders = o.folders;
        return true;
    }
    std::vector<std::string> names;
    int error = 0;
    if (!dos::ListHostDirectory(plugins, names, error)) {
        *why = "cannot read " + plugins;
        return false;
    }
    for (const std::string& n : names) {
        if (dos::IsRunnableFile(PluginProgram(o.hostDir, n))) folders->push_back(n);
    }
    if (folders->empty()) {
        *why = "no folder under " + plugins + " holds a program vorlane";
        return false;
    }
    return true;
}

namespace {

AnswerResult AnswerOne(const RequestOptions& o, const netmail::NetMessage& m, const std::string& where,
                       RequestLog& log)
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
    std::vector<netmail::Address> node;
    for (const std::string& a : o.robotAddresses) {
        netmail::Address parsed;
        if (netmail::ParseAddressStrict(a, parsed)) node.push_back(parsed);
    }
    const uint16_t zone = node.empty() ? 0 : node.front().zone;
    const netmail::Address to = netmail::ToAddress(m, k, zone);
    const netmail::Address from = netmail::FromAddress(m, k, zone != 0 ? zone : to.zone);
    // The robot answers as the address the request is sent to, when that is
    // one of the node's; a scan leaves a request to another node alone.
    netmail::Address robot = to;
    if (!node.empty()) {
        bool ours = false;
        for (const netmail::Address& a : node) ours = ours || a == to;
        if (!ours && !o.scanDir.empty()) {
            return Result(Outcome::kNotRequest, where + ": not a request to this node: it is sent to " +
                                                    netmail::AddressText(to));
        }
        if (!ours) robot = node.front();
    }
    if (robot.zone == 0 || from.zone == 0) {
        return Result(Outcome::kNotAnswerable, where + ": the message gives no zone (no INTL line); give the "
                                                       "robot's address with --address");
    }
    // No answer to ourselves: a message from the robot's name or from one of
    // its addresses would make a loop.
    bool fromNode = from == robot || from == to;
    for (const netmail::Address& a : node) fromNode = fromNode || from == a;
    if (SameNameNoCase(m.fromName, o.robotName) || fromNode) {
        return Result(Outcome::kNotRequest, where + ": not a request: it comes from the robot itself (" +
                                                netmail::AddressText(from) + ")");
    }
    // Nor to what a robot sends: two robots would answer each other without
    // end. Its sections and replies carry this make's PID line first, or a
    // section's or reply's subject.
    const std::string pid = std::string(netmail::kPidLine) + "\r";
    if (m.text.compare(0, pid.size(), pid) == 0) {
        return Result(Outcome::kNotRequest, where + ": not a request: it carries a robot's PID line (" +
                                                QuotedName(pid.substr(1, pid.size() - 2)) + ")");
    }
    if (IsRobotSubject(m.subject)) {
        return Result(Outcome::kNotRequest, where + ": not a request: \"" + QuotedName(m.subject) +
                                                "\" is the subject of a robot's section or reply");
    }
    const std::vector<std::string> names = DistinctNames(SubjectNames(m.subject));
    if (names.empty()) return Result(Outcome::kNotRequest, where + ": not a request: the subject names no file");
    if (m.fromName.empty()) return Result(Outcome::kNotAnswerable, where + ": the sender's name is empty");

    std::vector<std::string> folders;
    std::string why;
    if (!FindFolders(o, &folders, &why)) return Result(Outcome::kNotAnswerable, why);

    const std::string robotAddress = netmail::AddressText(robot);
    const std::string requesterAddress = netmail::AddressText(from);
    if (o.dryRun) {
        // The calls as a run would make them: a pattern's matches in its place.
        std::vector<std::string> patterns;
        const std::vector<Wanted> wanted = WantedNames(names, OfferedNames(o.hostDir, folders), patterns);
        for (size_t i = 0; i < wanted.size(); ++i) {
            const std::string& name = wanted[i].name;
            if (static_cast<int>(i) >= o.maxNames || !IsArgument(name) || !IsListName(name) || IsPattern(name)) continue;
            for (const std::string& f : folders) {
                std::string line = ShellQuoted(PluginProgram(o.hostDir, f));
                for (const std::string& a : PluginArguments(o, f, name, robotAddress, m.fromName, requesterAddress, OutputOf(o)))
                    line += " " + ShellQuoted(a);
                line += "\n";
                dos::sys().consoleWrite(line.data(), line.size());
            }
        }
        return Result(Outcome::kAnswered);
    }

    // From the look-up to the note of the request's end, the book is locked:
    // a second program that meets the same request waits, and then finds it
    // answered. What each name came to is noted as soon as its plug-in run
    // ended, so a retry (after a failure, a kill or a power cut) sends only
    // what was not sent.
    RequestBook book;
    if (!book.Open(o.hostDir, &why)) return Result(Outcome::kNotAnswerable, where + ": " + why);
    RequestKey key;
    key.sender = m.fromName;
    key.address = requesterAddress;
    key.msgid = k.msgid;
    key.subject = m.subject;
    if (k.msgid.empty()) key.date = m.date;
    BookEntry entry;
    if (!book.Find(key, OldBookKey(m, from, k.msgid), &entry, &why)) {
        return Result(Outcome::kNotAnswerable, where + ": " + why);
    }
    if (entry.answered) return Result(Outcome::kAlreadyAnswered, where + ": answered before");
    if (!entry.known && !book.Begin(key, &entry, &why)) return Result(Outcome::kNotAnswerable, where + ": " + why);

    Serving serving;
    serving.options = &o;
    serving.message = &m;
    serving.where = where;
    serving.log = &log;
    serving.book = &book;
    serving.entry = entry;
    serving.folders = folders;
    serving.robotAddress = robotAddress;
    serving.requesterAddress = requesterAddress;
    return ServeRequest(serving, names);
}

}  // namespace

AnswerResult AnswerMessage(const RequestOptions& o, const netmail::NetMessage& m, const std::string& where,
                           RequestLog& log)
{
    const AnswerResult r = AnswerOne(o, m, where, log);
    // The names have their lines; a message that was not answered gets one
    // (but one to someone else, or not yet whole, which is no request yet).
    if (r.outcome == Outcome::kAnswered || r.outcome == Outcome::kNotWhole) return r;
    if (r.outcome == Outcome::kNotRequest && !SameNameNoCase(m.toName, o.robotName)) return r;
    netmail::Address robot;
    const uint16_t zone =
        !o.robotAddresses.empty() && netmail::ParseAddressStrict(o.robotAddresses.front(), robot) ? robot.zone : 0;
    const netmail::Kludges k = netmail::ReadKludges(m.text);
    const std::string address = netmail::AddressText(netmail::FromAddress(m, k, zone));
    // The reason without the message's path, which the log does not need.
    std::string reason = r.reason;
    if (reason.compare(0, where.size() + 2, where + ": ") == 0) reason = reason.substr(where.size() + 2);
    log.Line(m.fromName, address, "\"" + QuotedName(m.subject) + "\": " + reason);
    return r;
}

}  // namespace request
