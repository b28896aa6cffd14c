#include "join/inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "join/directory.h"
#include "join/letter_case.h"
#include "join/uu_decode.h"
#include "netmail/file_loader.h"
#include "netmail/packet.h"
#include "netmail/stored_message.h"

namespace join {

namespace {

constexpr size_t kWindowBytes = 1 << 20;  // the first window on a packet

// A packet by its name: *.pkt, or one that a flow outbound holds for a node,
// *.out, *.cut, *.dut, *.hut, *.iut (normal, crash, direct, hold, immediate).
bool IsPacketName(const std::string& name)
{
    for (const char* end : {".pkt", ".out", ".cut", ".dut", ".hut", ".iut"}) {
        if (EndsWithNoCase(name, end)) return true;
    }
    return false;
}

InputKind KindOf(const std::string& path)
{
    if (EndsWithNoCase(path, ".msg")) return InputKind::StoredMessage;
    if (IsPacketName(path)) return InputKind::Packet;
    return InputKind::TextExport;
}

// The rest of the file, whatever its size; false and the note when it
// cannot be read.
bool ReadWhole(netmail::FileReader& file, Scan& scan, std::string& bytes)
{
    std::string why;
    if (netmail::ReadToEnd(file, SIZE_MAX, bytes, &why)) return true;
    scan.notes.push_back(why);
    return false;
}

void Take(Scan& scan, const std::string& subject, const char* text, size_t size, uint64_t textAt, uint32_t message,
          bool exportText, const netmail::NetMessage* m = nullptr)
{
    Copy c;
    c.section = ReadSection(subject, text, size, exportText);
    if (!c.section.isSection) return;
    c.input = scan.inputs.size() - 1;
    c.textAt = textAt;
    c.message = message;
    if (m) {
        // A zone that neither the header nor INTL gives: the one of the MSGID.
        netmail::Address msgid;
        netmail::ParseAddressStrict(c.section.msgidAddress, msgid);
        const netmail::Kludges k = netmail::ReadKludges(m->text);
        c.hasAddresses = true;
        c.fromName = m->fromName;
        c.toName = m->toName;
        c.from = netmail::FromAddress(*m, k, msgid.zone);
        c.to = netmail::ToAddress(*m, k, msgid.zone);
    }
    scan.copies.push_back(std::move(c));
}

void ScanStoredMessage(netmail::FileReader& file, Scan& scan, std::string& bytes)
{
    if (!ReadWhole(file, scan, bytes)) return;
    const netmail::NetMessage m = netmail::ReadStoredMessage(bytes);
    if (m.problems & (netmail::kProblemEmpty | netmail::kProblemHeaderCut)) return;
    if (m.problems & netmail::kProblemTextUnended) {
        // A tosser still writing it, or a message cut short: its sections
        // count as missing until it is whole.
        std::string name;
        uint32_t k = 0, count = 0;
        if (ParseSubject(m.subject, name, k, count)) {
            scan.notes.push_back(scan.inputs.back().path + ": left out, not whole (" +
                                 netmail::ProblemWords(m.problems) + ")");
        }
        return;
    }
    Take(scan, m.subject, m.text.data(), m.text.size(), m.textAt, 0, false, &m);
}

// A packet a window at a time: a message is read once the window holds it
// whole; the window grows only for a message larger than it.
void ScanPacket(netmail::FileReader& file, Scan& scan)
{
    const std::string& path = scan.inputs.back().path;
    std::vector<unsigned char> window(kWindowBytes);
    std::string why;
    size_t length = 0;
    if (!file.Read(window.data(), window.size(), length, &why)) {
        scan.notes.push_back(why);
        return;
    }
    bool atEnd = length < window.size();
    const netmail::Packet header = netmail::ReadPacket(window.data(), length, 0);
    if (header.problems != netmail::kProblemNone) {
        scan.notes.push_back(path + ": " + netmail::ProblemWords(header.problems));
        return;
    }
    uint64_t base = 0;  // the file offset of window[0]
    size_t at = netmail::kPacketHeaderBytes;
    uint32_t number = 0;
    for (;;) {
        netmail::NetMessage m;
        size_t next = at;
        const netmail::PackedStep step = netmail::ReadPackedMessage(window.data(), length, next, header, m);
        if (step == netmail::PackedStep::End) break;
        if (step == netmail::PackedStep::Message) {
            ++number;
            Take(scan, m.subject, m.text.data(), m.text.size(), base + m.textAt, number, false, &m);
            at = next;
            continue;
        }
        if (atEnd) {
            scan.notes.push_back(path + ": cut short after message " + std::to_string(number));
            break;
        }
        // The window from the message on, filled up; twice as large when
        // the message fills it already.
        std::memmove(window.data(), window.data() + at, length - at);
        base += at;
        length -= at;
        at = 0;
        if (length == window.size()) window.resize(window.size() * 2);
        size_t got = 0;
        if (!file.Read(window.data() + length, window.size() - length, got, &why)) {
            scan.notes.push_back(why);
            return;
        }
        length += got;
        atEnd = length < window.size();
    }
}

// A subject line of a text export: "Subj:", "Subject:", "Subj :" (letter
// case aside, blanks before it); the subject behind it.
bool SubjectLine(const char* line, size_t length, std::string& subject)
{
    size_t at = 0;
    while (at < length && line[at] == ' ') ++at;
    const char* word = "subject";
    size_t w = 0;
    while (at < length && w < 7 && (line[at] | 0x20) == word[w]) ++at, ++w;
    if (w != 4 && w != 7) return false;
    while (at < length && line[at] == ' ') ++at;
    if (at >= length || line[at] != ':') return false;
    ++at;
    while (at < length && line[at] == ' ') ++at;
    size_t end = length;
    while (end > at && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    subject.assign(line + at, end - at);
    return true;
}

// A text export: each message from the line after its subject line to the
// next subject line.
void ScanTextExport(netmail::FileReader& file, Scan& scan, std::string& bytes)
{
    if (!ReadWhole(file, scan, bytes)) return;
    std::string subject, nextSubject;
    size_t bodyAt = 0;
    bool inMessage = false;
    uint32_t number = 0;
    size_t at = 0;
    for (;;) {
        // The line from `at`; past the text's end, the empty line there.
        Line line{bytes.data() + at, 0, at, at};
        NextLine(bytes.data(), bytes.size(), at, false, line);
        const bool last = at + line.length >= bytes.size();
        const size_t next = line.next;
        if (SubjectLine(line.start, line.length, nextSubject) || last) {
            if (inMessage) {
                const size_t bodyEnd = last ? bytes.size() : at;
                ++number;
                Take(scan, subject, bytes.data() + bodyAt, bodyEnd - bodyAt, bodyAt, number, true);
            }
            if (last) break;
            subject = nextSubject;
            bodyAt = next;
            inMessage = true;
        }
        at = next;
    }
    if (number == 0) scan.notes.push_back(scan.inputs.back().path + ": no subject line found");
}

void ScanFile(const std::string& path, InputKind kind, Scan& scan, std::string& bytes)
{
    netmail::FileReader file;
    std::string why;
    if (!file.OpenHostPath(path, &why)) {
        scan.notes.push_back(why);
        return;
    }
    Input input;
    input.path = path;
    input.kind = kind;
    scan.inputs.push_back(input);
    if (kind == InputKind::StoredMessage) ScanStoredMessage(file, scan, bytes);
    else if (kind == InputKind::Packet) ScanPacket(file, scan);
    else ScanTextExport(file, scan, bytes);
}

// The names of a directory sorted by the number they begin with, then as bytes.
bool NameBefore(const std::string& a, const std::string& b)
{
    const size_t da = a.find_first_not_of("0123456789"), db = b.find_first_not_of("0123456789");
    const size_t la = da == std::string::npos ? a.size() : da, lb = db == std::string::npos ? b.size() : db;
    if (la != lb && la > 0 && lb > 0) return la < lb;
    return a < b;
}

}  // namespace

void ScanPath(const std::string& path, Scan& scan)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        scan.notes.push_back(path + ": " + std::strerror(errno));
        scan.usageError = true;
        return;
    }
    std::string bytes;
    if (!S_ISDIR(st.st_mode)) {
        ScanFile(path, KindOf(path), scan, bytes);
        return;
    }
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        scan.notes.push_back("cannot read the directory " + path + ": " + std::strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name[0] == '.') continue;
        if (EndsWithNoCase(name, ".msg") || IsPacketName(name)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), NameBefore);
    for (const std::string& name : names) {
        const std::string file = PathIn(path, name);
        struct stat entry;
        // Only the regular files of the directory (a link to one too).
        if (::stat(file.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) continue;
        ScanFile(file, KindOf(name), scan, bytes);
    }
}

std::string CopyPlace(const Scan& scan, const Copy& copy)
{
    std::string place = scan.inputs[copy.input].path;
    if (copy.message != 0) place += ", message " + std::to_string(copy.message);
    return place;
}

}  // namespace join
