/*
 * Builds the text that tells a requester which names were not served, and writes messages as
 * netmail through an output stage. SendReply is SendMessage under a fixed subject. SendMessage
 * keeps an order: paths and settings first, then the run lock, then the message through start,
 * begin, text, end and finish, and last the release of the lock with the stage's serials.
 */
#include "request/reply.h"

#include "platform/reasons.h"
#include "ftn/output_stage.h"
#include "netmail/file_loader.h"
#include "platform/platform.h"
#include "plugin/run_lock.h"
#include "plugin/settings.h"
#include "request/names.h"

namespace request {

namespace {

void Line(std::string& text, const std::string& line)
{
    text += line;
    text += "\r\n";
}

}  // namespace

std::string ReplyText(const std::string& robotName, int maxNames, const std::vector<ReplyEntry>& entries,
                      bool othersSent)
{
    std::string text;
    Line(text, "Your file request to " + QuotedName(robotName) + " could not be served in full:");
    Line(text, "");
    for (const ReplyEntry& e : entries) {
        std::string why;
        switch (e.why) {
        case ReplyEntry::kNotFound: why = "not found here."; break;
        case ReplyEntry::kBeyondMax:
            why = "not sent: one request is served for at most " + std::to_string(maxNames) +
                  " names; ask for it again.";
            break;
        case ReplyEntry::kNotAName: why = "cannot be requested: the name holds a control character."; break;
        // The caller's detail is the whole reason here; left empty, the line would end after the
        // colon.
        case ReplyEntry::kOverLimit: why = e.detail; break;
        case ReplyEntry::kPattern: why = e.detail; break;
        case ReplyEntry::kSentWhole: why = e.detail; break;
        case ReplyEntry::kNoMatch: why = "no name offered here matches."; break;
        case ReplyEntry::kEmpty: why = "the file is empty (0 bytes): there is nothing to send."; break;
        case ReplyEntry::kNotListName:
            why = "cannot be requested: a name that begins with \";\" is no name of a file list.";
            break;
        }
        Line(text, "  \"" + QuotedName(e.name) + "\": " + why);
    }
    Line(text, "");
    if (othersSent) Line(text, "The other names of your request are on their way, each in netmail of its own.");
    // The hint to ask for FILES comes at most once, however many names were missing, and not for
    // names refused for other reasons such as a limit.
    bool missing = false;
    for (const ReplyEntry& e : entries) missing = missing || e.why == ReplyEntry::kNotFound || e.why == ReplyEntry::kNoMatch;
    if (missing) Line(text, "Ask for FILES to get the list of the files offered here.");
    return text;
}

bool SendReply(const ReplyTarget& t, const std::string& text, std::string* why)
{
    return SendMessage(t, kReplySubject, text, why);
}

bool SendMessage(const ReplyTarget& t, const std::string& subject, const std::string& text, std::string* why)
{
    common::Text255 hostDos, outDos;
    // Both paths must convert, and hostDir needs 24 characters to spare: with a kMax of 255, 231
    // pass (231 + 24 = 255) and 232 are refused. Nothing is locked yet, so a plain return is
    // enough.
    if (!netmail::DosPathOf(t.hostDir, hostDos) || !netmail::DosPathOf(t.outDir, outDos) ||
        t.hostDir.size() + 24 > static_cast<size_t>(common::Text255::kMax)) {
        *why = "cannot write the reply: a path is longer than 255 characters";
        return false;
    }
    plugin::PluginSettings settings;
    // Set before ReadSettings, so that the default origin stands when the target has no folder and
    // no settings are read.
    settings.origin = plugin::kPluginDefaultOrigin;
    if (!t.folder.empty()) plugin::ReadSettings(hostDos + "PLUGINS\\" + common::Text255(t.folder) + "\\", settings);

    // The serials of the host are handed out under its lock, as in a run of
    // the plug-in: the message is a run of an output stage of its own.
    ftn::OutputStage stage(dos::sys(), dos::sys());
    plugin::RunLock lock = plugin::TakeRunLock(hostDos, stage.serials());
    if (lock.code != dos::kOk) {
        *why = dos::Cannot("cannot take the run lock", lock.failedAt, lock.code);
        return false;
    }
    ftn::OutputTarget target =
        ftn::WriterTarget(t.mode, common::Text255(t.robotAddress), common::Text255(t.robotAddress), common::Text255(t.requesterAddress),
                          common::Text255(t.requesterName), common::Text255(t.robotName), settings.password, outDos,
                          settings.origin);
    target.replyTo = common::Text255(t.replyTo);
    ftn::SectionSink& sink = stage;
    sink.start(target, 0, ftn::StageFiles());
    sink.begin(common::Text255(subject));
    sink.text(text.data(), text.size());
    bool delivered = sink.end();
    // finish() stands left of the && so that it runs even when end() failed; swapped, a failed
    // end() would skip it.
    delivered = sink.finish() && delivered;
    if (!delivered) {
        *why = sink.failure();
        if (why->empty()) *why = "\"" + subject + "\" could not be written into " + t.outDir;
    }
    // Reached after a failed delivery too, so the lock is given back on both paths.
    plugin::ReleaseRunLock(lock, stage.serials());
    return delivered;
}

}  // namespace request
