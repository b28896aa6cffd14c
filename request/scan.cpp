/*
 * Answers requests kept as stored messages: AnswerFile takes one file, ScanArea the numbered
 * messages of a directory. Both load a message, hand it to AnswerMessage and turn the outcome into
 * words on the console and a return code. AnswerFile leaves the file as it is and speaks through
 * its code alone, while ScanArea marks an answered message Received, which makes the next scan
 * pass it by. A log that cannot be opened is reported, and the work goes on without it.
 */
#include "request/scan.h"

#include <algorithm>
#include <cstring>

#include "platform/reasons.h"
#include "netmail/file_loader.h"
#include "netmail/stored_message.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "request/answer.h"
#include "request/names.h"

namespace request {

namespace {

constexpr size_t kMessageLimit = 1u << 20;  // a request is a few hundred bytes

void Say(const std::string& text) { dos::Say("vorlane-request", text); }

// The number of a name "N.msg" (any letter case), or -1.
long MessageNumber(const std::string& name)
{
    // One to five digits and the four characters of ".msg": "5.msg" has 5 characters, "99999.msg"
    // has 9. The cap also keeps n from overflowing.
    if (name.size() < 5 || name.size() > 9) return -1;
    if (NameKey(name.substr(name.size() - 4)) != ".msg") return -1;
    long n = 0;
    for (size_t i = 0; i + 4 < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The message of the file, or why it cannot be read.
bool LoadMessage(const std::string& hostPath, netmail::NetMessage* m, std::string* why)
{
    std::string bytes;
    if (!netmail::LoadFile(hostPath, kMessageLimit, bytes, why)) return false;
    *m = netmail::ReadStoredMessage(bytes);
    return true;
}

// Sets the Received attribute in the file's header.
bool MarkReceived(const common::Text255& dosPath, std::string* why)
{
    int handle = -1;
    int code = dos::sys().open(dosPath, dos::OpenMode::ReadWrite, handle);
    if (code == dos::kOk) {
        unsigned char word[2] = {0, 0};
        size_t got = 0;
        code = dos::sys().readAt(handle, netmail::kAttributesAt, word, 2, got);
        if (code == dos::kOk && got == 2) {
            // The OR keeps the other attributes as they were read. Only the first byte is changed,
            // so the flag has to lie within the low eight bits.
            word[0] = static_cast<unsigned char>(word[0] | netmail::kAttrReceived);
            code = dos::sys().writeAt(handle, netmail::kAttributesAt, word, 2);
        }
        // Runs after a failed read or write too; code still holds that failure for the test below.
        dos::sys().close(handle);
    }
    if (code != dos::kOk) {
        *why = dos::Cannot("cannot mark", dosPath, code);
        return false;
    }
    return true;
}

}  // namespace

// Returns kNotImported only for a request that was answered, now or earlier, with neither keep nor
// dryRun set; each other end, an unreadable file included, gives kImported.
int AnswerFile(const RequestOptions& o)
{
    netmail::NetMessage m;
    std::string why;
    if (!LoadMessage(o.messageFile, &m, &why)) {
        Say(why + "; not answered");
        return kImported;
    }
    RequestLog log;
    if (!log.Open(o.logPath, &why)) Say(why);
    const AnswerResult r = AnswerMessage(o, m, o.messageFile, log);
    switch (r.outcome) {
    case Outcome::kAnswered:
    case Outcome::kAlreadyAnswered:
        if (!r.reason.empty()) Say(r.reason);
        // A dry run answered nothing: the tosser keeps the request.
        return o.keep || o.dryRun ? kImported : kNotImported;
    case Outcome::kNotRequest:
        Say(r.reason);
        return kImported;
    case Outcome::kNotWhole:
    case Outcome::kNotAnswerable:
        Say(r.reason + "; not answered");
        return kImported;
    case Outcome::kStopped:
        Say(r.reason);
        return kImported;
    }
    return kImported;
}

int ScanArea(const RequestOptions& o)
{
    std::vector<std::string> names;
    int error = 0;
    if (!dos::ListHostDirectory(o.scanDir, names, error)) {
        Say("cannot read the netmail directory " + o.scanDir + ": " + std::strerror(error));
        return 1;
    }
    RequestLog log;
    std::string why;
    if (!log.Open(o.logPath, &why)) Say(why);
    std::vector<std::pair<long, std::string>> messages;
    for (const std::string& n : names) {
        long number = MessageNumber(n);
        if (number >= 0) messages.emplace_back(number, n);
    }
    // By number, not by name: "9.msg" comes before "10.msg". Names of equal number, such as
    // "01.msg" and "1.msg", fall back to the order of their text.
    std::sort(messages.begin(), messages.end());
    int code = 0;
    for (const auto& entry : messages) {
        const std::string path = o.scanDir + entry.second;
        std::string why;
        common::Text255 dosPath;
        if (!netmail::DosPathOf(path, dosPath)) continue;
        // The header first: most messages of an area are not for the robot,
        // or answered, and their text is not read.
        std::string bytes;
        {
            netmail::FileReader file;
            if (!file.OpenThroughPlatform(path, nullptr) ||
                !netmail::ReadStart(file, netmail::kStoredHeaderBytes, bytes, nullptr) ||
                bytes.size() < netmail::kStoredHeaderBytes) {
                continue;
            }
            const netmail::NetMessage header = netmail::ReadStoredMessage(bytes);
            if (!SameNameNoCase(header.toName, o.robotName) || (header.attributes & netmail::kAttrReceived)) continue;
            // The rest, the whole message at most kMessageLimit bytes. A file
            // that cannot be read now is one the tosser still handles: the
            // next scan sees it.
            std::string rest;
            // Reads on in the same open file from where the header ended, so that header and rest
            // joined make the whole message.
            if (!netmail::ReadToEnd(file, kMessageLimit - netmail::kStoredHeaderBytes, rest, nullptr)) continue;
            bytes += rest;
        }
        const netmail::NetMessage m = netmail::ReadStoredMessage(bytes);
        const AnswerResult r = AnswerMessage(o, m, path, log);
        switch (r.outcome) {
        case Outcome::kAnswered:
        case Outcome::kAlreadyAnswered:
            if (!r.reason.empty() && r.outcome == Outcome::kAnswered) Say(r.reason);
            // After a dry run the message stays unmarked, and a later real scan still finds it.
            if (!o.dryRun) {
                if (!MarkReceived(dosPath, &why)) Say("answered, but " + why);
            }
            break;
        case Outcome::kNotRequest:
        case Outcome::kNotWhole:
            break;
        case Outcome::kNotAnswerable:
            Say(r.reason + "; not answered");
            // One request that cannot be answered does not end the scan: the later ones are still
            // tried, and the code of 1 is returned at the end.
            code = 1;
            break;
        case Outcome::kStopped:
            Say(r.reason);
            return 1;
        }
        // Asked only after the message is dealt with, so that one just answered gets its mark
        // before the scan ends.
        if (dos::StopRequested()) {
            Say("stopped by a signal; the requests not yet read are left for the next scan");
            return 1;
        }
    }
    return code;
}

}  // namespace request
