#include "request/resend.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>

#include "common/uu_lines.h"
#include "netmail/file_loader.h"
#include "netmail/net_message.h"
#include "netmail/stored_message.h"
#include "platform/platform.h"
#include "request/file_mark.h"
#include "request/limits.h"
#include "request/listed.h"
#include "request/names.h"
#include "request/reply.h"
#include "request/text_lines.h"

namespace request {

namespace {

constexpr char kResendPrefix[] = "\x01VORRESEND: ";
constexpr size_t kMostSections = 10000;  // asked in one line

std::string LocalDay(int64_t seconds) { return LocalTimeText(seconds, "%Y-%m-%d"); }

ResendResult Whole(const std::string& words)
{
    ResendResult r;
    r.end = ResendResult::kWhole;
    r.words = words;
    return r;
}

ResendResult Failed(const AnswerResult& failure)
{
    ResendResult r;
    r.end = ResendResult::kFailed;
    r.failure = failure;
    return r;
}

// The scratch directory the plug-in writes the whole request into, removed
// again when the resend ends.
struct Scratch {
    std::string dir;
    ~Scratch()
    {
        if (dir.empty()) return;
        std::vector<std::string> names;
        int error = 0;
        if (dos::ListHostDirectory(dir, names, error)) {
            for (const std::string& n : names) unlink((dir + n).c_str());
        }
        rmdir(dir.c_str());
    }
};

// A section's text as the writers take it (lines ended by CR LF): the lines
// of the stored message between its control lines and the empty line before
// its tear line.
bool SectionText(const std::string& text, std::string& out)
{
    size_t at = 0;
    while (at < text.size() && text[at] == '\x01') {
        const size_t end = text.find('\r', at);
        if (end == std::string::npos) return false;
        at = end + 1;
    }
    const size_t tear = text.rfind("\r\r--- ");
    if (tear == std::string::npos || tear + 1 < at) return false;
    out.clear();
    for (size_t i = at; i <= tear; ++i) {
        if (text[i] == '\r') out += "\r\n";
        else out += text[i];
    }
    return true;
}

// A directory of this program's own, made with nothing in it: dir ends in
// "/". In memory only where it has room for the request's sections (the
// encoded text is 4/3 of the file and more), else beside the host's folders.
// The names of a host's scratch directories: ".vorlane-resend.", eight
// hexadecimal digits of the host's path, ".". Under the book's lock one that
// is there is a killed run's, and goes.
std::string ScratchPrefix(const std::string& hostDir)
{
    uint32_t hash = 2166136261u;
    for (unsigned char c : hostDir) hash = (hash ^ c) * 16777619u;
    char text[40];
    std::snprintf(text, sizeof text, ".vorlane-resend.%08x.", hash);
    return text;
}

void RemoveStaleScratch(const std::string& base, const std::string& prefix)
{
    std::vector<std::string> names;
    int error = 0;
    if (!dos::ListHostDirectory(base, names, error)) return;
    for (const std::string& n : names) {
        struct stat st;
        const std::string path = base + n;
        if (n.compare(0, prefix.size(), prefix) != 0 || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        Scratch stale;
        stale.dir = path + "/";
    }
}

bool MakeScratch(const std::string& hostDir, uint64_t sectionBytes, std::string* dir, std::string* why)
{
    struct statvfs memory;
    const bool roomy = statvfs("/dev/shm", &memory) == 0 &&
                       static_cast<uint64_t>(memory.f_bavail) * memory.f_frsize / 2 > sectionBytes;
    const std::string prefix = ScratchPrefix(hostDir);
    for (const std::string& base : {std::string("/dev/shm/"), hostDir + "PLUGINS/"}) {
        RemoveStaleScratch(base, prefix);
        if (!roomy && base == "/dev/shm/") continue;
        std::string pattern = base + prefix + "XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            *dir = pattern + "/";
            return true;
        }
    }
    *why = "cannot make a scratch directory for the plug-in under /dev/shm or " + hostDir + "PLUGINS/: " +
           std::strerror(errno);
    return false;
}

}  // namespace

ResendAsk ReadResendAsk(const std::string& text)
{
    ResendAsk ask;
    size_t at = 0;
    std::string_view line;
    while (NextLine(text, '\r', at, line)) {
        if (line.compare(0, sizeof kResendPrefix - 1, kResendPrefix) != 0) continue;
        const std::string rest(line.substr(sizeof kResendPrefix - 1));
        const size_t slash = rest.find('/');
        const size_t blank = rest.find(' ');
        if (slash == std::string::npos || blank == std::string::npos || blank < slash) return ask;
        ResendAsk read;
        uint64_t n = 0;
        bool digits = false;
        for (size_t i = 0; i <= slash; ++i) {
            const char c = rest[i];
            if (c >= '0' && c <= '9' && n < 1000000000) {
                n = n * 10 + static_cast<uint64_t>(c - '0');
                digits = true;
            } else if ((c == ',' || c == '/') && digits) {
                if (std::find(read.sections.begin(), read.sections.end(), n) == read.sections.end())
                    read.sections.push_back(n);
                if (read.sections.size() > kMostSections) return ask;
                n = 0;
                digits = false;
            } else {
                return ask;
            }
        }
        const std::string count = rest.substr(slash + 1, blank - slash - 1);
        if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos) return ask;
        read.count = std::stoull(count);
        read.firstMsgid = rest.substr(blank + 1);
        while (!read.firstMsgid.empty() && read.firstMsgid.back() == ' ') read.firstMsgid.pop_back();
        std::string address;
        uint32_t serial = 0;
        if (!netmail::SplitMsgid(read.firstMsgid, address, serial)) return ask;
        read.firstMsgid = netmail::MsgidText(address, serial);  // the serial as the book keeps it
        read.present = true;
        return read;
    }
    return ask;
}

ResendResult ServeResend(Serving& s, const std::string& name, const Listed& listed, int place, const ResendAsk& ask)
{
    const RequestOptions& o = *s.options;
    std::string why;
    bool found = false;
    SentName sent;
    // Only a request sent to the one who asks, of the file his subject names.
    if (!s.book->FindSent(s.requesterAddress, name, ask.firstMsgid, &found, &sent, &why)) {
        return Failed(NotAnswerable(s, why));
    }
    if (!found) {
        return Whole("the request " + QuotedName(ask.firstMsgid) +
                     " is not known here (or older than the book keeps); sent whole.");
    }
    if (!listed.found) return Whole("");
    if (sent.note.sha256.empty()) return Whole("the request's file was not marked when it was sent; sent whole.");
    FileMark now;
    if (!s.book->MarkOf(listed.hostPath, &now, &why)) return Whole("the file cannot be read to compare; sent whole.");
    FileMark then;
    then.size = sent.note.bytes;
    then.mtime = sent.note.mtime;
    then.sha256 = sent.note.sha256;
    if (!SameMark(now, then)) return Whole("the file changed since " + LocalDay(sent.at) + "; sent whole.");
    if (ask.count != sent.note.sections) {
        return Whole("the request has " + std::to_string(sent.note.sections) + " sections, not " +
                     std::to_string(ask.count) + "; sent whole.");
    }
    std::vector<uint64_t> wanted;
    for (uint64_t k : ask.sections) {
        if (k >= 1 && k <= sent.note.sections) wanted.push_back(k);
    }
    std::sort(wanted.begin(), wanted.end());
    if (wanted.empty()) {
        return Whole("no section from 1 to " + std::to_string(sent.note.sections) + " was asked; sent whole.");
    }
    // The limits count the bytes sent.
    const uint64_t sectionBytes = common::kBlockBytes * sent.note.lines;
    uint64_t bytes = 0;
    for (uint64_t k : wanted) {
        const uint64_t start = (k - 1) * sectionBytes;
        bytes += std::min(sectionBytes, now.size - start);
    }
    bool fits = true;
    std::string over;
    if (!FitsTheDay(s, o.limits, bytes, &fits, &over, &why)) return Failed(NotAnswerable(s, why));
    if (!fits) {
        ResendResult r;
        r.end = ResendResult::kOverLimit;
        r.words = over;
        return r;
    }

    // The whole request into the scratch directory, in stored messages.
    // Its messages are read back and removed at once: in memory (/dev/shm)
    // where there is such a directory, so that the plug-in's syncs of them
    // cost nothing; else under HOST/PLUGINS/.
    Scratch scratch;
    if (!MakeScratch(o.hostDir, now.size / 3 * 4 + sent.note.sections * 1024, &scratch.dir, &why)) {
        return Failed(NotAnswerable(s, why));
    }
    const std::string folder =
        std::find(s.folders.begin(), s.folders.end(), sent.note.folder) != s.folders.end() ? sent.note.folder
                                                                                           : listed.folder;
    // The lines a section as the request had them, in stored messages.
    const PluginOutput output{std::to_string(sent.note.lines), 'N', scratch.dir};
    PluginEnd run;
    AnswerResult failure;
    if (!RunFolderPlugin(s, folder, name, output, false, &run, &failure)) return Failed(failure);
    const dos::ChildEnd& ran = run.ran;
    if (ran.passedSignal != 0) return Failed(StoppedBySignal(s, ran.passedSignal, name));
    if (!run.done()) {
        return Failed(NotAnswerable(s, "the plug-in " + run.program + " ended with " +
                                           std::to_string(ran.signal != 0 ? 128 + ran.signal : ran.exitCode) +
                                           " for the sections of \"" + QuotedName(name) + "\" asked again"));
    }
    // The scratch run's sections by their number: in a directory that was
    // empty, section k is (k + 1).msg (the numbers start at 2); each one is
    // checked by its subject, and looked for among all when it is not there.
    auto sectionOf = [&](const std::string& file, uint64_t& k, netmail::NetMessage& m) {
        std::string bytes;
        if (!netmail::LoadFile(scratch.dir + file, 1u << 24, bytes, nullptr)) return false;
        m = netmail::ReadStoredMessage(bytes);
        uint64_t count = 0;
        return ParseSectionSubject(m.subject, k, count) && count == sent.note.sections;
    };
    std::map<uint64_t, netmail::NetMessage> sections;
    bool scanned = false;
    for (uint64_t k : wanted) {
        uint64_t got = 0;
        netmail::NetMessage m;
        if (sectionOf(std::to_string(k + 1) + ".msg", got, m) && got == k) {
            sections[k] = m;
            continue;
        }
        if (scanned) continue;
        scanned = true;
        std::vector<std::string> files;
        int error = 0;
        dos::ListHostDirectory(scratch.dir, files, error);
        for (const std::string& f : files) {
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".msg") == 0 && sectionOf(f, got, m)) sections[got] = m;
        }
    }
    std::string address;
    uint32_t first = 0;
    netmail::SplitMsgid(sent.note.firstMsgid, address, first);
    std::string list;
    for (uint64_t k : wanted) {
        const auto it = sections.find(k);
        std::string text;
        if (it == sections.end() || !SectionText(it->second.text, text)) {
            return Failed(NotAnswerable(s, "the plug-in's run for \"" + QuotedName(name) + "\" gave no section " +
                                               std::to_string(k)));
        }
        ReplyTarget t = ReplyTargetOf(s);
        t.replyTo = netmail::MsgidText(address, first + static_cast<uint32_t>(k - 1));
        if (!SendMessage(t, it->second.subject, text, &why)) return Failed(NotAnswerable(s, why));
        list += (list.empty() ? "" : ", ") + std::to_string(k);
    }
    NoteOfName note;
    note.folder = folder;
    note.bytes = bytes;
    note.sections = wanted.size();
    note.lines = sent.note.lines;
    if (!s.book->NoteName(s.entry, place, name, note, false, &why)) {
        return Failed(NotAnswerable(s, Quoted(name) + "sent again, but " + why + ": a retry may send it again"));
    }
    Log(s, Quoted(name) + "sent again sections " + list + " of " + std::to_string(sent.note.sections) + ", " +
               std::to_string(bytes) + " bytes, folder " + folder);
    ResendResult r;
    r.end = ResendResult::kSent;
    return r;
}

}  // namespace request
