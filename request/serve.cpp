#include "request/serve.h"

#include <cstring>
#include <ctime>
#include <unordered_set>

#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "plugin/exit_codes.h"
#include "request/limits.h"
#include "request/names.h"
#include "request/reply.h"
#include "request/resend.h"
#include "request/file_mark.h"
#include "ftn/serial_store.h"
#include "netmail/file_loader.h"
#include "plugin/run_lock.h"

namespace request {

namespace {

constexpr size_t kListPartBytes = 16 * 1024;  // the text of one netmail of the list of files
constexpr const char* kFilesName = "FILES";

// What the serving of the names gathers for the reply.
struct Gathered {
    std::vector<ReplyEntry> entries;
    bool anySent = false;
    struct Pattern {
        int matched = 0, sent = 0, beyond = 0;
    };
    std::vector<Pattern> patterns;
    bool endNoted = false;  // the request's end went with its last name's note
};

std::string ExitWords(const dos::ChildEnd& end)
{
    if (end.signal != 0) return "was ended by signal " + std::to_string(end.signal);
    return "ended with " + std::to_string(end.exitCode);
}

}  // namespace

AnswerResult NotAnswerable(const Serving& s, const std::string& why) { return {Outcome::kNotAnswerable, s.where + ": " + why}; }

std::string Quoted(const std::string& name) { return "\"" + QuotedName(name) + "\": "; }

void Log(const Serving& s, const std::string& line) { s.log->Line(s.message->fromName, s.requesterAddress, line); }

AnswerResult StoppedBySignal(const Serving& s, int signal, const std::string& brokenName)
{
    std::string reason = s.where + ": stopped by signal " + std::to_string(signal);
    if (!brokenName.empty()) reason += " while \"" + QuotedName(brokenName) + "\" was being sent";
    return {Outcome::kStopped, reason + "; what was sent is noted, the rest is left for a retry"};
}

bool FitsTheDay(const Serving& s, const Limits& limits, uint64_t size, bool* fits, std::string* over,
                std::string* why)
{
    std::vector<ServedOne> day;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (!s.book->SentSince(s.requesterAddress, now - 24 * 3600, &day, why)) return false;
    *fits = FitsLimits(limits, day, size, now, s.requesterAddress, over);
    return true;
}

bool HostLastSerial(const std::string& hostDir, uint32_t& serial)
{
    common::Text255 host;
    if (!netmail::DosPathOf(hostDir, host)) return false;
    return ftn::ReadLastSerial(plugin::RunFilePath(host), serial);
}

ReplyTarget ReplyTargetOf(const Serving& s)
{
    ReplyTarget t;
    t.hostDir = s.options->hostDir;
    t.folder = s.folders.front();
    t.mode = s.options->mode;
    t.outDir = s.options->outDir;
    t.robotName = s.options->robotName;
    t.robotAddress = s.robotAddress;
    t.requesterName = s.message->fromName;
    for (char& c : t.requesterName) {
        if (static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    t.requesterAddress = s.requesterAddress;
    return t;
}

namespace {

// One more name of `size` bytes weighed against the requester's day: when it
// does not fit, `fits` is false and the reply and the record say which limit.
// False when the request ends here with `end` (the book cannot be read).
bool WeighLimits(Serving& s, Gathered& g, const std::string& name, const Limits& limits, uint64_t size, bool& fits,
                 AnswerResult& end)
{
    std::string over, why;
    if (!FitsTheDay(s, limits, size, &fits, &over, &why)) {
        end = NotAnswerable(s, why);
        return false;
    }
    if (!fits) {
        g.entries.push_back({ReplyEntry::kOverLimit, name, over});
        Log(s, Quoted(name) + over);
    }
    return true;
}

// A name a folder's list has: weighed against the limits, then the plug-in
// of each folder in turn until one sends it. `listed` is what the name
// stands for. False when the request ends here with `end`.
bool ServeByPlugin(Serving& s, Gathered& g, const std::string& name, const Listed& listed, int place, bool last,
                   bool& sent, AnswerResult& end)
{
    const RequestOptions& o = *s.options;
    sent = false;
    std::string why;
    // The limits are weighed on the file the name stands for, before
    // anything is sent.
    // A size not known (the plug-in will say why) still counts as a name.
    bool fits = true;
    if (!WeighLimits(s, g, name, o.limits, listed.found && listed.sizeKnown ? listed.size : 0, fits, end)) return false;
    if (!fits) return true;
    const PluginOutput output = OutputOf(o);
    for (const std::string& f : s.folders) {
        // The host's last serial before the run: when the run named exactly
        // its sections' serials after it, the first section's MSGID is
        // known, for a resend of some of them.
        uint32_t before = 0;
        const bool beforeKnown = HostLastSerial(o.hostDir, before);
        PluginEnd run;
        if (!RunFolderPlugin(s, f, name, output, true, &run, &end)) return false;
        const dos::ChildEnd& ran = run.ran;
        const bool done = run.done();
        if (done) {
            NoteOfName note;
            note.folder = f;
            if (listed.found && listed.folder == f && listed.sizeKnown) {
                note.bytes = listed.size;
                note.lines = static_cast<uint64_t>(std::stoul(o.lines));
                note.sections = SectionsFor(listed.size, note.lines);
                // The plug-in sends nothing for a file of 0 bytes: the
                // requester is told in the reply.
                if (listed.size == 0) note.outcome = NameOutcome::kEmpty;
                // (A host without a run file before: the sections' serials
                // are the last ones; a resend that names another first
                // MSGID finds nothing and gets the file whole.)
                uint32_t after = 0;
                if (note.sections > 0 && HostLastSerial(o.hostDir, after) &&
                    (!beforeKnown || static_cast<uint64_t>(static_cast<uint32_t>(after - before)) == note.sections)) {
                    note.firstMsgid = netmail::MsgidText(s.robotAddress, after - static_cast<uint32_t>(note.sections) + 1);
                }
                FileMark mark;
                std::string unmarked;
                if (note.sections > 0 && s.book->MarkOf(listed.hostPath, &mark, &unmarked) && mark.size == listed.size) {
                    note.mtime = mark.mtime;
                    note.sha256 = mark.sha256;
                }
            }
            // The last name of a request that needs no reply ends it in
            // the same commit.
            const bool ends = last && g.entries.empty() && note.outcome == NameOutcome::kSent;
            if (!s.book->NoteName(s.entry, place, name, note, ends, &why)) {
                end = NotAnswerable(s, Quoted(name) + "sent, but " + why + ": a retry may send it again");
                return false;
            }
            g.endNoted = ends;
            if (note.outcome == NameOutcome::kEmpty) {
                g.entries.push_back({ReplyEntry::kEmpty, name});
                Log(s, Quoted(name) + "empty (0 bytes), nothing sent, folder " + f);
            } else {
                sent = true;
                Log(s, Quoted(name) + "sent, " + std::to_string(note.sections) + " sections, " +
                           std::to_string(note.bytes) + " bytes, folder " + f);
            }
        }
        // A run that a stop signal broke off proves nothing of the name: it
        // is sent again whole on the retry.
        if (ran.passedSignal != 0) {
            end = StoppedBySignal(s, ran.passedSignal, done ? "" : name);
            return false;
        }
        if (done) return true;
        if (run.refused()) continue;
        end = NotAnswerable(s, "the plug-in " + run.program + " " + ExitWords(ran) + " for \"" + QuotedName(name) +
                                   "\": not sent");
        return false;
    }
    NoteOfName note;
    note.outcome = NameOutcome::kNotFound;
    if (!s.book->NoteName(s.entry, place, name, note, false, &why)) {
        end = NotAnswerable(s, why);
        return false;
    }
    g.entries.push_back({ReplyEntry::kNotFound, name});
    Log(s, Quoted(name) + "not found");
    return true;
}

// The texts of the netmails that list what the folders offer, each at most
// kListPartBytes.
std::vector<std::string> FilesListTexts(const std::string& robotName, const std::vector<Offered>& offered)
{
    std::vector<std::string> lines;
    for (const Offered& o : offered) {
        std::string line = "  " + QuotedName(o.name);
        line += std::string(line.size() < 24 ? 24 - line.size() : 1, ' ');
        line += o.sizeKnown ? std::to_string(o.size) + " bytes" : "(cannot be read now)";
        lines.push_back(line + "\r\n");
    }
    const std::string head = "The files " + QuotedName(robotName) + " offers, " + std::to_string(offered.size()) +
                             (offered.size() == 1 ? " name" : " names") + "; ask for a name in the subject:\r\n\r\n";
    std::vector<std::string> parts(1, head);
    for (const std::string& line : lines) {
        if (parts.back().size() + line.size() > kListPartBytes) parts.push_back("(the list goes on)\r\n\r\n");
        parts.back() += line;
    }
    return parts;
}

// FILES, which no list has as an entry: the list of the files offered, in
// netmails of its own.
bool ServeFilesList(Serving& s, Gathered& g, const std::vector<Offered>& offered, const std::string& asked, int place,
                    AnswerResult& end)
{
    std::string why;
    const std::vector<std::string> parts = FilesListTexts(s.options->robotName, offered);
    // The list counts as a name of its bytes: asked without end, it ends at
    // the limits as a file does.
    uint64_t listBytes = 0;
    for (const std::string& text : parts) listBytes += text.size();
    Limits limits = s.options->limits;
    limits.maxSize = 0;  // the largest file is no limit of the list
    bool fits = true;
    if (!WeighLimits(s, g, asked, limits, listBytes, fits, end)) return false;
    if (!fits) return true;
    uint64_t bytes = 0;
    for (const std::string& text : parts) {
        if (!SendReply(ReplyTargetOf(s), text, &why)) {
            end = NotAnswerable(s, why);
            return false;
        }
        bytes += text.size();
    }
    NoteOfName note;
    note.folder = "";
    note.bytes = bytes;
    note.sections = parts.size();
    if (!s.book->NoteName(s.entry, place, asked, note, false, &why)) {
        end = NotAnswerable(s, "the list of files is sent, but " + why + ": a retry may send it again");
        return false;
    }
    g.anySent = true;
    Log(s, Quoted(kFilesName) + "sent the list of " + std::to_string(offered.size()) + " files in " +
               std::to_string(parts.size()) + (parts.size() == 1 ? " netmail" : " netmails"));
    return true;
}

}  // namespace

PluginOutput OutputOf(const RequestOptions& o) { return {o.lines, o.mode, o.outDir}; }

std::vector<std::string> PluginArguments(const RequestOptions& o, const std::string& folder, const std::string& name,
                                         const std::string& robotAddress, const std::string& requesterName,
                                         const std::string& requesterAddress, const PluginOutput& output)
{
    return {folder,           name, output.lines, NameArgument(o.robotName), robotAddress, NameArgument(requesterName),
            requesterAddress, std::string(1, output.mode), output.outDir};
}

bool PluginEnd::done() const { return ran.signal == 0 && ran.exitCode == plugin::kExitDone; }

bool PluginEnd::refused() const { return ran.signal == 0 && ran.exitCode == plugin::kExitRefused; }

bool RunFolderPlugin(const Serving& s, const std::string& folder, const std::string& name, const PluginOutput& output,
               bool mayRefuse, PluginEnd* end, AnswerResult* failure)
{
    const RequestOptions& o = *s.options;
    end->program = PluginProgram(o.hostDir, folder);
    std::string errors;
    end->ran = dos::RunChild(end->program,
                             PluginArguments(o, folder, name, s.robotAddress, s.message->fromName, s.requesterAddress,
                                             output),
                             o.hostDir, false, &errors);
    if (end->ran.startError != 0) {
        *failure = {Outcome::kNotAnswerable, "cannot start " + end->program + ": " + std::strerror(end->ran.startError)};
        return false;
    }
    const bool failed = end->ran.passedSignal == 0 && !end->done() && !(mayRefuse && end->refused());
    if (failed && !errors.empty()) dos::sys().errorWrite(errors.data(), errors.size());
    return true;
}

std::vector<Wanted> WantedNames(const std::vector<std::string>& asked, const std::vector<Offered>& offered,
                                std::vector<std::string>& patterns)
{
    std::vector<Wanted> wanted;
    std::unordered_set<std::string> had;  // the names' keys
    patterns.clear();
    for (const std::string& a : asked) {
        if (!IsPattern(a) || !IsArgument(a) || !IsListName(a)) {
            if (had.insert(NameKey(a)).second) wanted.push_back({a, -1});
            continue;
        }
        patterns.push_back(a);
        for (const Offered& o : offered) {
            if (MatchesPattern(a, o.name) && had.insert(NameKey(o.name)).second)
                wanted.push_back({o.name, static_cast<int>(patterns.size()) - 1});
        }
    }
    return wanted;
}

AnswerResult ServeRequest(Serving& s, const std::vector<std::string>& asked)
{
    const RequestOptions& o = *s.options;
    bool needOffered = false;
    for (const std::string& a : asked) needOffered = needOffered || IsPattern(a) || SameNameNoCase(a, kFilesName);
    const std::vector<Offered> offered = needOffered ? OfferedNames(o.hostDir, s.folders) : std::vector<Offered>();
    std::vector<std::string> patterns;
    const std::vector<Wanted> wanted = WantedNames(asked, offered, patterns);

    // A resend of some sections of one request names one file.
    const ResendAsk ask = ReadResendAsk(s.message->text);
    const bool resend = ask.present && wanted.size() == 1 && wanted[0].pattern < 0;

    Gathered g;
    g.patterns.resize(patterns.size());
    AnswerResult end;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const Wanted& w = wanted[i];
        const std::string& name = w.name;
        const int place = static_cast<int>(i);
        Gathered::Pattern* pattern = w.pattern >= 0 ? &g.patterns[static_cast<size_t>(w.pattern)] : nullptr;
        if (pattern != nullptr) pattern->matched++;
        if (place >= o.maxNames) {
            if (pattern != nullptr) {
                pattern->beyond++;
            } else {
                g.entries.push_back({ReplyEntry::kBeyondMax, name});
            }
            Log(s, Quoted(name) + "refused: beyond the " + std::to_string(o.maxNames) + " names of one request");
            continue;
        }
        if (!IsArgument(name) || !IsListName(name)) {
            g.entries.push_back({IsArgument(name) ? ReplyEntry::kNotListName : ReplyEntry::kNotAName, name});
            Log(s, Quoted(name) + "refused: no name of a file list");
            continue;
        }
        // A match that itself holds "*" or "?" (a list may offer such a
        // name): never handed to a plug-in, which would take it for a
        // pattern; the reply tells that no name offered matches it.
        if (IsPattern(name)) {
            g.entries.push_back({ReplyEntry::kNoMatch, name});
            Log(s, Quoted(name) + "no name offered matches");
            continue;
        }
        const auto noted = s.entry.names.find(name);
        if (noted != s.entry.names.end()) {
            const NameOutcome was = noted->second.outcome;
            if (was == NameOutcome::kSent) g.anySent = true;
            if (was == NameOutcome::kSent && pattern != nullptr) pattern->sent++;
            if (was == NameOutcome::kEmpty) g.entries.push_back({ReplyEntry::kEmpty, name});
            if (was == NameOutcome::kNotFound) g.entries.push_back({ReplyEntry::kNotFound, name});
            continue;
        }
        if (dos::StopRequested()) return StoppedBySignal(s, dos::StoppingSignal(), "");
        bool sent = false;
        // What the folders' lists have for the name, looked up once for all
        // that follows.
        const Listed listed = FindListed(o.hostDir, s.folders, name);
        if (pattern == nullptr && SameNameNoCase(name, kFilesName) && !listed.found) {
            if (!ServeFilesList(s, g, offered, name, place, end)) return end;
            continue;
        }
        ResendResult r;
        if (resend) {
            r = ServeResend(s, name, listed, place, ask);
            if (r.end == ResendResult::kFailed) return r.failure;
            if (r.end == ResendResult::kSent) {
                g.anySent = true;
                continue;
            }
            if (r.end == ResendResult::kOverLimit) {
                g.entries.push_back({ReplyEntry::kOverLimit, name, r.words});
                Log(s, Quoted(name) + r.words);
                continue;
            }
        }
        const bool last = i + 1 == wanted.size() && patterns.empty();
        if (!ServeByPlugin(s, g, name, listed, place, last && !resend, sent, end)) return end;
        // Sent whole in place of some sections: the reply says why.
        if (resend && sent && !r.words.empty()) {
            g.entries.push_back({ReplyEntry::kSentWhole, name, r.words});
            Log(s, Quoted(name) + "asked again in part, " + r.words);
        }
        if (sent) {
            g.anySent = true;
            if (pattern != nullptr) pattern->sent++;
        }
    }
    if (!g.endNoted && dos::StopRequested()) return StoppedBySignal(s, dos::StoppingSignal(), "");

    // A pattern that matched is told when some of its matches were not sent.
    for (size_t p = 0; p < patterns.size(); ++p) {
        const Gathered::Pattern& u = g.patterns[p];
        if (u.matched == 0) {
            g.entries.push_back({ReplyEntry::kNoMatch, patterns[p]});
            Log(s, Quoted(patterns[p]) + "no name offered matches");
        } else if (u.sent < u.matched) {
            std::string detail = std::to_string(u.matched) + (u.matched == 1 ? " name matches, " : " names match, ") +
                                 std::to_string(u.sent) + " sent";
            if (u.beyond > 0) {
                detail += "; " + std::to_string(u.beyond) + " beyond the " + std::to_string(o.maxNames) +
                          " names one request is served: ask for them again";
            }
            g.entries.push_back({ReplyEntry::kPattern, patterns[p], detail + "."});
        }
    }
    std::string why;
    if (!g.entries.empty() && !SendReply(ReplyTargetOf(s), ReplyText(o.robotName, o.maxNames, g.entries, g.anySent), &why)) {
        return NotAnswerable(s, why);
    }
    if (!g.endNoted && !s.book->NoteAnswered(s.entry, &why)) {
        return NotAnswerable(s, "answered, but " + why + ": a retry may send the reply again");
    }
    return {Outcome::kAnswered, ""};
}

}  // namespace request
