#include "ftn/message_image.h"

#include <cstring>

#include "ftn/ftn_text.h"

namespace ftn {

namespace {

void Append(std::vector<char>& out, const char* bytes, size_t count) { out.insert(out.end(), bytes, bytes + count); }

void AppendText(std::vector<char>& out, const common::Text255& text) { Append(out, text.data(), static_cast<size_t>(text.size())); }

void AppendWord(std::vector<char>& out, uint16_t value)
{
    // Low byte first, whatever the machine's own order: 0x0181 goes out as 81 01.
    char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    Append(out, bytes, 2);
}

void AppendLine(std::vector<char>& out, const common::Text255& line) { AppendTextLine(out, line.data(), static_cast<size_t>(line.size())); }

common::Text255 ZoneNetNode(const FtnAddress& address)
{
    return NumText(address.zone) + ":" + NumText(address.net) + "/" + NumText(address.node);
}


}  // namespace

void AppendFixedField(std::vector<char>& out, const common::Text255& text, uint8_t width)
{
    AppendText(out, PadOrCut(NulToBlank(text) + '\0', width, ' '));
}

void AppendNulField(std::vector<char>& out, const common::Text255& text)
{
    AppendText(out, NulToBlank(text));
    out.push_back('\0');
}

void AppendTextLine(std::vector<char>& out, const char* text, size_t count)
{
    size_t at = out.size();
    out.resize(at + count + 1);
    // The pointer is taken after the resize, which can move the buffer; for the same reason text
    // must not point into out.
    char* line = out.data() + at;
    std::memcpy(line, text, count);
    if (std::memchr(line, '\0', count) != nullptr) {
        for (size_t i = 0; i < count; ++i) {
            if (line[i] == '\0') line[i] = ' ';
        }
    }
    line[count] = '\r';
}

MessageStart AppendControlLines(std::vector<char>& out, const FtnAddress& origin, const FtnAddress& destination,
                                const common::Text255& senderAddressText, const common::Text255& serial)
{
    AppendLine(out, common::Text255(kPidLine));
    AppendLine(out, common::Text255(kIntlPrefix) + ZoneNetNode(destination) + " " + ZoneNetNode(origin));
    if (origin.point != 0) AppendLine(out, common::Text255(kFmptPrefix) + NumText(origin.point));
    if (destination.point != 0) AppendLine(out, common::Text255(kToptPrefix) + NumText(destination.point));
    common::Text255 head = common::Text255(kMsgIdPrefix) + senderAddressText + " ";
    MessageStart start;
    start.serialAt = out.size() + static_cast<size_t>(head.size());
    int room = common::Text255::kMax - head.size();
    start.serialCount = room < 8 ? room : 8;
    AppendLine(out, head + serial);
    return start;
}

void AppendReplyLine(std::vector<char>& out, const common::Text255& msgid) { AppendLine(out, common::Text255(kReplyPrefix) + msgid); }

void AppendBodyEnd(std::vector<char>& out, const common::Text255& originText, const common::Text255& senderAddressText)
{
    AppendLine(out, common::Text255());
    AppendLine(out, common::Text255(kTearLine));
    AppendLine(out, common::Text255(kOriginPrefix) + originText + " (" + senderAddressText + ")");
}

void AppendMessageEnd(std::vector<char>& out, bool packet, const common::Text255& originText,
                      const common::Text255& senderAddressText)
{
    AppendBodyEnd(out, originText, senderAddressText);
    if (packet) Append(out, "\0\0\0", 3);
    else Append(out, "\r\0", 2);
}

MessageStart StoredMessageStart(const FtnAddress& from, const FtnAddress& to, const common::Text255& toName, const common::Text255& fromName, const common::Text255& subject,
                                const common::Text255& senderAddressText, const common::Text255& serial,
                                std::vector<char>& out)
{
    size_t base = out.size();
    AppendFixedField(out, fromName, 36);
    AppendFixedField(out, toName, 36);
    AppendFixedField(out, subject, 72);
    AppendFixedField(out, FtsDateText(dos::sys().now()), 20);
    AppendWord(out, 0);  // timesRead
    AppendWord(out, to.node);
    AppendWord(out, from.node);
    AppendWord(out, 0);  // cost
    AppendWord(out, from.net);
    AppendWord(out, to.net);
    Append(out, "\0\0\0\0\0\0\0\0", 8);
    AppendWord(out, 2);       // replyTo
    AppendWord(out, 0x0181);  // Private + KillSent + Local
    AppendWord(out, 111);     // nextReply
    MessageStart start = AppendControlLines(out, from, to, senderAddressText, serial);
    start.serialAt -= base;
    return start;
}

MessageStart PacketStart(const FtnAddress& from, const FtnAddress& to, const FtnModule& module,
                         const common::Text255& password, const common::Text255& toName, const common::Text255& fromName,
                         const common::Text255& subject, const common::Text255& senderAddressText, const common::Text255& serial,
                         std::vector<char>& out)
{
    size_t base = out.size();
    const dos::DateTime& when = module.dateFields;
    AppendWord(out, from.node);
    AppendWord(out, to.node);
    AppendWord(out, when.year);
    AppendWord(out, static_cast<uint16_t>(when.month - 1));
    AppendWord(out, when.day);
    AppendWord(out, when.hour);
    AppendWord(out, when.minute);
    AppendWord(out, when.second);
    AppendWord(out, 0);  // baud
    AppendWord(out, 2);  // packet type
    AppendWord(out, from.point != 0 ? 0xFFFF : from.net);
    AppendWord(out, to.net);
    Append(out, "\0\0", 2);  // product code low byte, major revision
    // The password as the receiving tosser compares it: blank-padded to eight.
    AppendText(out, (password + "        ").sub(0, 8));
    AppendWord(out, from.zone);
    AppendWord(out, to.zone);
    AppendWord(out, from.point != 0 ? from.net : 0);  // auxiliary net
    AppendWord(out, 0x0100);  // capability word, byte-swapped copy
    Append(out, "\0\0", 2);   // product code high byte, minor revision
    AppendWord(out, 0x0001);  // capability word: Type 2+
    AppendWord(out, from.zone);
    AppendWord(out, to.zone);
    AppendWord(out, from.point);
    AppendWord(out, to.point);
    Append(out, "\0\0\0\0", 4);  // product data

    AppendWord(out, 2);  // message type
    AppendWord(out, from.node);
    AppendWord(out, to.node);
    AppendWord(out, from.net);  // the real net, also from a point
    AppendWord(out, to.net);
    AppendWord(out, 0x0181);  // private + kill/sent + local
    AppendWord(out, 0);       // cost

    AppendNulField(out, FtsDateText(when));
    AppendNulField(out, toName);
    AppendNulField(out, fromName);
    AppendNulField(out, subject);
    MessageStart start = AppendControlLines(out, from, to, senderAddressText, serial);
    start.serialAt -= base;
    return start;
}

}  // namespace ftn
