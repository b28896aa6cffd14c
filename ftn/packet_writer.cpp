#include "ftn/packet_writer.h"

#include <cstring>

#include "common/byte_file.h"
#include "common/io_status.h"
#include "ftn/ftn_address.h"
#include "ftn/ftn_output.h"
#include "ftn/ftn_text.h"
#include "ftn/work_file.h"
#include "platform/platform.h"

namespace ftn {

namespace {

constexpr size_t kPacketHeaderSize = 58;
constexpr size_t kMessageHeaderSize = 14;
// Every attempt has a serial of its own, so the search only ends without a
// name when this many packets of the run's serials already lie there.
constexpr long kNameAttempts = 65536;

FtnModule g_module = [] {
    FtnModule module;
    module.usesDateFields = true;
    return module;
}();

void PutWord(unsigned char* at, uint16_t value)
{
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>(value >> 8);
}

struct PacketHeaders {
    unsigned char packet[kPacketHeaderSize] = {};
    unsigned char message[kMessageHeaderSize] = {};
};

PacketHeaders MakeHeaders(const FtnAddress& from, const FtnAddress& to, const dos::DateTime& when,
                          const Text255& packetPassword)
{
    PacketHeaders h;
    unsigned char* p = h.packet;
    PutWord(p + 0, from.node);
    PutWord(p + 2, to.node);
    PutWord(p + 4, when.year);
    PutWord(p + 6, static_cast<uint16_t>(when.month - 1));
    PutWord(p + 8, when.day);
    PutWord(p + 10, when.hour);
    PutWord(p + 12, when.minute);
    PutWord(p + 14, when.second);
    PutWord(p + 16, 0);  // baud
    PutWord(p + 18, 2);  // packet type
    PutWord(p + 20, from.point != 0 ? 0xFFFF : from.net);
    PutWord(p + 22, to.net);
    p[24] = 0;  // product code, low byte
    p[25] = 0;  // revision, major
    // The password as the receiving tosser compares it: blank-padded to eight.
    Text255 password = (packetPassword + "        ").sub(0, 8);
    std::memcpy(p + 26, password.data(), 8);
    PutWord(p + 34, from.zone);
    PutWord(p + 36, to.zone);
    PutWord(p + 38, from.point != 0 ? from.net : 0);  // auxiliary net
    PutWord(p + 40, 0x0100);  // capability word, byte-swapped copy
    p[42] = 0;  // product code, high byte
    p[43] = 0;  // revision, minor
    PutWord(p + 44, 0x0001);  // capability word: Type 2+
    PutWord(p + 46, from.zone);
    PutWord(p + 48, to.zone);
    PutWord(p + 50, from.point);
    PutWord(p + 52, to.point);
    // 54..57: product data, 0

    unsigned char* m = h.message;
    PutWord(m + 0, 2);  // message type
    PutWord(m + 2, from.node);
    PutWord(m + 4, to.node);
    PutWord(m + 6, from.net);  // the real net, also from a point
    PutWord(m + 8, to.net);
    PutWord(m + 10, 0x0181);  // private + kill/sent + local
    PutWord(m + 12, 0);       // cost
    return h;
}

Text255 PacketPath(const Text255& packetDir, const Text255& serial)
{
    return packetDir + serial + ".pkt";
}

// The next serial whose packet name has no entry in the directory. A failing
// search counts as no entry; the publishing of the file then has the last word.
bool FindFreeSerial(const Text255& packetDir, Text255& serial, long& attemptsLeft)
{
    while (attemptsLeft > 0) {
        --attemptsLeft;
        serial = MakeMsgIdSerial(g_module);
        dos::FindData found;
        if (dos::sys().findFirst(PacketPath(packetDir, serial), dos::kAttrAny, found) != dos::kOk) return true;
    }
    return false;
}

}  // namespace

FtnModule& PacketWriterModule() { return g_module; }

void ResetPacketWriter()
{
    g_module.messageCounter = 0;
    g_module.dateFields = dos::DateTime();
}

}  // namespace ftn

bool SendSectionAsPacket(const Text255& senderAddressText, const Text255& fromAddress,
                         const Text255& toAddress, const Text255& subject,
                         const Text255& toName, const Text255& fromName,
                         const Text255& packetPassword, const Text255& textPath,
                         const Text255& packetDir, const Text255& originText)
{
    using namespace ftn;
    FtnAddress from, to;
    if (!ParseFtnAddress(fromAddress, from)) return false;
    if (!ParseFtnAddress(toAddress, to)) return false;
    TakeDateFields(g_module);
    PacketHeaders headers = MakeHeaders(from, to, g_module.dateFields, packetPassword);

    long attemptsLeft = kNameAttempts;
    for (;;) {
        Text255 serial;
        if (!FindFreeSerial(packetDir, serial, attemptsLeft)) return false;

        // The serial is in the MSGID line as well as in the name, so a name
        // taken meanwhile means writing the packet anew with the next serial.
        io::ByteFile out;
        Text255 workPath;
        if (!CreateWorkFile(out, packetDir, workPath)) return false;
        io::FileWrite(out, headers.packet, sizeof headers.packet);
        io::FileWrite(out, headers.message, sizeof headers.message);
        WriteNulField(out, FtsDateTime(g_module));
        WriteNulField(out, toName);
        WriteNulField(out, fromName);
        WriteNulField(out, subject);
        bool bodyDone = WriteMessageBody(out, from, to, senderAddressText, serial, textPath, originText);
        if (!CompleteWorkFile(out, workPath, bodyDone, "\0\0\0", 3)) return false;

        int code = PublishWorkFile(workPath, PacketPath(packetDir, serial));
        if (code == dos::kOk) break;
        DiscardWorkFile(out, workPath);
        if (code != dos::kFileExists) return false;
    }

    g_module.messageCounter = static_cast<uint8_t>(g_module.messageCounter + 1);
    return true;
}
