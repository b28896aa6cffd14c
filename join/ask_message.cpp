#include "join/ask_message.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace join {

namespace {

void Word(std::string& out, uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// A NUL-ended field of `size` bytes: the text cut to size - 1, NULs after it.
void Field(std::string& out, const std::string& text, size_t size)
{
    const std::string cut = text.substr(0, std::min(text.size(), size - 1));
    out += cut;
    out.append(size - cut.size(), '\0');
}

std::string ZoneNetNode(const netmail::Address& a)
{
    return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
}

std::string Hex8(uint32_t v)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

}  // namespace

std::string ResendValue(const AskMessage& m)
{
    std::string list;
    for (uint32_t k : m.sections) {
        if (!list.empty()) list += ',';
        list += std::to_string(k);
    }
    return list + "/" + std::to_string(m.count) + " " + m.request;
}

std::string ResendPlainLine(const AskMessage& m)
{
    if (m.sections.empty()) return "Please send " + m.subject + " again, whole (the request " + m.request + ").";
    std::string list;
    for (size_t i = 0; i < m.sections.size(); ++i) {
        if (i > 0) list += ", ";
        list += std::to_string(m.sections[i]);
    }
    return std::string("Please send again ") + (m.sections.size() == 1 ? "section " : "sections ") + list + " of " +
           std::to_string(m.count) + " of " + m.subject + " (the request " + m.request + ").";
}

std::string AskMessageBytes(const AskMessage& m)
{
    std::string out;
    Field(out, m.fromName, 36);
    Field(out, m.toName, 36);
    Field(out, m.subject, 72);
    Field(out, m.date, 20);
    Word(out, 0);  // times read
    Word(out, m.to.node);
    Word(out, m.from.node);
    Word(out, 0);  // cost
    Word(out, m.from.net);
    Word(out, m.to.net);
    out.append(8, '\0');  // zones and points: INTL, FMPT and TOPT give them
    Word(out, 0);         // reply to
    Word(out, kAskAttributes);
    Word(out, 0);  // next reply
    auto line = [&](const std::string& text) { out += text + "\r"; };
    line("\x01INTL " + ZoneNetNode(m.to) + " " + ZoneNetNode(m.from));
    if (m.from.point != 0) line("\x01" "FMPT " + std::to_string(m.from.point));
    if (m.to.point != 0) line("\x01TOPT " + std::to_string(m.to.point));
    line("\x01MSGID: " + netmail::AddressText(m.from) + " " + Hex8(m.serial));
    if (!m.sections.empty()) line("\x01VORRESEND: " + ResendValue(m));
    line(ResendPlainLine(m));
    line("");
    line("--- vorlane-join " VORLANE_VERSION);
    out += '\0';
    return out;
}

std::string MessageDate(long long when)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = static_cast<time_t>(when);
    struct tm local;
    if (!localtime_r(&t, &local)) return "01 Jan 70  00:00:00";
    char text[32];
    std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", local.tm_mday % 100, kMonths[local.tm_mon % 12],
                  local.tm_year % 100, local.tm_hour % 100, local.tm_min % 100, local.tm_sec % 100);
    return text;
}

}  // namespace join
