#include "join/section_reader.h"

#include <cstring>

#include "netmail/net_message.h"

namespace join {

namespace {

bool Is(const Line& line, const char* text)
{
    const size_t n = std::strlen(text);
    return line.length == n && std::memcmp(line.start, text, n) == 0;
}

bool Starts(const Line& line, const char* text)
{
    const size_t n = std::strlen(text);
    return line.length >= n && std::memcmp(line.start, text, n) == 0;
}

// Decimal digits from `at` to a number of at most nine digits; false for none.
bool Number(const std::string& s, size_t& at, uint32_t& value)
{
    size_t start = at;
    uint32_t v = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - start < 9) {
        v = v * 10 + static_cast<uint32_t>(s[at] - '0');
        ++at;
    }
    if (at == start || (at < s.size() && s[at] >= '0' && s[at] <= '9')) return false;
    value = v;
    return true;
}

// "section k of M of file FILE".
bool SectionLine(const Line& line, uint32_t& number, uint32_t& count, std::string& file)
{
    const std::string s(line.start, line.length);
    if (s.compare(0, 8, "section ") != 0) return false;
    size_t at = 8;
    if (!Number(s, at, number) || s.compare(at, 4, " of ") != 0) return false;
    at += 4;
    if (!Number(s, at, count) || s.compare(at, 9, " of file ") != 0) return false;
    file = s.substr(at + 9);
    return true;
}

// "begin MODE NAME": the mode in octal digits, the name the rest of the line.
bool BeginLine(const Line& line, uint32_t& mode, std::string& name)
{
    if (!Starts(line, "begin ")) return false;
    size_t at = 6;
    size_t start = at;
    uint32_t m = 0;
    while (at < line.length && line.start[at] >= '0' && line.start[at] <= '7' && at - start < 6) {
        m = m * 8 + static_cast<uint32_t>(line.start[at] - '0');
        ++at;
    }
    if (at == start || at >= line.length || line.start[at] != ' ') return false;
    while (at < line.length && line.start[at] == ' ') ++at;
    if (at == line.length) return false;
    mode = m;
    name.assign(line.start + at, line.length - at);
    return true;
}


// The MSGID value "ADDRESS SERIAL", read more loosely than SplitMsgid: the
// address is what stands before the last blank (the whole value without
// one, "" before a blank at its start), and the serial is taken where it is
// eight hexadecimal digits.
void TakeMsgid(const std::string& value, Section& s)
{
    const size_t blank = value.rfind(' ');
    s.msgidAddress = value.substr(0, blank);
    if (blank == std::string::npos) return;
    s.hasSerial = netmail::ReadMsgidSerial(value.substr(blank + 1), s.serial);
}

// The REPLY value of a resent section: taken only as "ADDRESS SERIAL" with
// a serial of eight hexadecimal digits (a REPLY of another form is some
// other program's, and the section an ordinary one).
void TakeReply(const std::string& value, Section& s)
{
    if (netmail::SplitMsgid(value, s.replyAddress, s.replySerial)) s.hasReply = true;
}

// A control line; the MSGID line is taken.
bool ControlLine(const Line& line, bool exportText, Section& s)
{
    if (line.length == 0) return false;
    const bool kludge = line.start[0] == '\x01' ||
                        (exportText && line.start[0] == '@' && (Starts(line, "@MSGID: ") || Starts(line, "@REPLY: ")));
    if (!kludge) return false;
    const std::string body(line.start + 1, line.length - 1);
    if (body.compare(0, 7, "MSGID: ") == 0 && s.msgidAddress.empty() && !s.hasSerial) {
        size_t at = 7;
        while (at < body.size() && body[at] == ' ') ++at;
        TakeMsgid(body.substr(at), s);
    } else if (body.compare(0, 7, "REPLY: ") == 0 && !s.hasReply) {
        size_t at = 7;
        while (at < body.size() && body[at] == ' ') ++at;
        TakeReply(body.substr(at), s);
    }
    return true;
}

// The tear line, the origin line and the lines a tosser adds: the data is over.
bool EndOfBody(const Line& line)
{
    return Is(line, "---") || Starts(line, "--- ") || Starts(line, " * Origin: ") || Starts(line, "SEEN-BY:");
}

// A full data line: the length character for 45 and 60 characters of the UU set.
bool LooksLikeData(const Line& line)
{
    if (line.length != 61) return false;
    unsigned char out[kLineBytes];
    size_t count = 0;
    std::string why;
    return DecodeLine(line.start, line.length, out, &count, &why) && count == kLineBytes;
}

}  // namespace

bool ParseSubject(const std::string& subject, std::string& name, uint32_t& number, uint32_t& count)
{
    size_t end = subject.size();
    while (end > 0 && subject[end - 1] == ' ') --end;
    if (end == 0 || subject[end - 1] != ']') return false;
    const size_t open = subject.rfind(" [", end);
    if (open == std::string::npos || open == 0) return false;
    const std::string inside = subject.substr(open + 2, end - 1 - (open + 2));
    size_t at = 0;
    uint32_t k = 0, m = 0;
    if (!Number(inside, at, k) || at >= inside.size() || inside[at] != '/') return false;
    ++at;
    if (!Number(inside, at, m) || at != inside.size()) return false;
    if (k == 0 || m == 0 || k > m) return false;
    name = subject.substr(0, open);
    number = k;
    count = m;
    return true;
}

Section ReadSection(const std::string& subject, const char* text, size_t size, bool exportText)
{
    Section s;
    if (!ParseSubject(subject, s.name, s.number, s.count)) return s;
    Line line;
    size_t at = 0;
    // Control lines and the header template's lines, up to the section line.
    uint32_t number = 0, count = 0;
    bool found = false;
    while (NextLine(text, size, at, exportText, line)) {
        at = line.next;
        if (ControlLine(line, exportText, s)) continue;
        if (SectionLine(line, number, count, s.fileName)) {
            found = true;
            break;
        }
    }
    if (!found) return s;
    s.isSection = true;
    if (number != s.number || count != s.count) {
        s.bad = "its section line says section " + std::to_string(number) + " of " + std::to_string(count);
        return s;
    }
    // The empty line after it.
    if (NextLine(text, size, at, exportText, line) && line.length == 0) at = line.next;
    if (s.number == 1) {
        if (!NextLine(text, size, at, exportText, line) || !BeginLine(line, s.beginMode, s.beginName)) {
            s.bad = "no begin line after its section line";
            return s;
        }
        s.hasBegin = true;
        at = line.next;
    }
    // The data lines, up to an empty line, the trailer or the end of the
    // body; each decoded as it is met.
    s.dataAt = at;
    s.dataEnd = at;
    bool ended = false;
    unsigned char bytes[kLineBytes];
    size_t n = 0;
    std::string why;
    while (NextLine(text, size, at, exportText, line)) {
        if (line.length == 0 || EndOfBody(line)) break;
        if (Is(line, "`")) {
            Line next;
            if (NextLine(text, size, line.next, exportText, next) && Is(next, "end")) {
                s.hasTrailer = true;
                at = next.next;
                ended = true;
            }
            break;
        }
        if (line.start[0] == '\x01') break;  // a control line where the data should go on
        if (!DecodeLine(line.start, line.length, bytes, &n, &why)) {
            s.bad = "data line " + std::to_string(s.data.lines + 1) + ": " + why;
            return s;
        }
        s.data.take(bytes, n);
        at = line.next;
        s.dataEnd = line.at + line.length;
    }
    if (!ended && NextLine(text, size, at, exportText, line) && Is(line, "`")) {
        s.bad = "a trailer without its end line";
        return s;
    }
    // Nothing but the end of the body may follow: a full data line after it
    // means that lines were taken apart (an empty line put between them).
    while (NextLine(text, size, at, exportText, line)) {
        at = line.next;
        if (Starts(line, " * Origin: ")) break;
        if (LooksLikeData(line)) {
            s.bad = "a data line after the end of its data";
            return s;
        }
    }
    if (s.data.lines == 0) s.bad = "no data lines";
    return s;
}

}  // namespace join
