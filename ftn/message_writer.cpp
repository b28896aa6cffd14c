#include "ftn/message_writer.h"

#include "common/byte_file.h"
#include "common/io_status.h"
#include "ftn/ftn_address.h"
#include "ftn/ftn_output.h"
#include "ftn/ftn_text.h"
#include "ftn/work_file.h"
#include "platform/platform.h"

namespace ftn {

namespace {

constexpr long kNumberCount = 65536;  // every 16-bit message number once

FtnModule g_module;

// Where the search for a free number goes on. Once a message has been stored
// in a directory, the next call for that directory starts behind its number
// instead of at lastread again: while nothing else changes in the directory
// these are the numbers a search from lastread gives, without stepping over
// the run's earlier messages each time, and a message that the mail software
// removes meanwhile does not put a later section in front of an earlier one.
// lastread is read on the first call for a directory.
struct SearchState {
    Text255 dir;            // netmail directory of the previous call
    bool resume = false;    // a message was stored in `dir`
    uint16_t next = 0;      // the number behind that message
};
SearchState g_search;

void PutWord(io::ByteFile& out, uint16_t value)
{
    unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF),
                              static_cast<unsigned char>(value >> 8)};
    io::FileWrite(out, bytes, 2);
}

// The first two bytes of lastread, little-endian; 1 when the file is missing,
// cannot be opened for reading and writing, or holds fewer than two bytes.
uint16_t LastreadNumber(const Text255& netmailDir)
{
    io::ByteFile file;
    bool opened = io::FileOpen(file, netmailDir + "lastread", dos::OpenMode::ReadWrite);
    io::IoResult();
    if (!opened) return 1;
    unsigned char bytes[2] = {0, 0};
    size_t got = io::FileRead(file, bytes, 2);
    io::FileClose(file);
    io::IoResult();
    if (got < 2) return 1;
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

Text255 MessagePath(const Text255& netmailDir, uint16_t number)
{
    return netmailDir + NumText(number) + ".msg";
}

// Finds the first number from `number` on (65535 wraps to 0) with no entry of
// its message name, any attributes counting. Each probe uses up one of
// `probesLeft`. False when they run out, or when the directory cannot be
// searched.
bool FindFreeNumber(const Text255& netmailDir, uint16_t& number, long& probesLeft)
{
    while (probesLeft > 0) {
        --probesLeft;
        dos::FindData found;
        int code = dos::sys().findFirst(MessagePath(netmailDir, number), dos::kAttrAny, found);
        if (code == dos::kNoMoreFiles) return true;
        // A directory that cannot be searched at all ends the search; any
        // other report makes the number count as taken.
        if (code == dos::kPathNotFound) return false;
        number = static_cast<uint16_t>(number + 1);
    }
    return false;
}

void WriteHeader(io::ByteFile& out, const FtnAddress& origin, const FtnAddress& destination,
                 const Text255& subject, const Text255& toName, const Text255& fromName)
{
    WriteFixedField(out, fromName, 36);
    WriteFixedField(out, toName, 36);
    WriteFixedField(out, subject, 72);
    WriteFixedField(out, FtsDateTime(g_module), 20);
    PutWord(out, 0);  // timesRead
    PutWord(out, destination.node);
    PutWord(out, origin.node);
    PutWord(out, 0);  // cost
    PutWord(out, origin.net);
    PutWord(out, destination.net);
    static const unsigned char kFill[8] = {};
    io::FileWrite(out, kFill, sizeof kFill);
    PutWord(out, 2);       // replyTo
    PutWord(out, 0x0181);  // Private + KillSent + Local
    PutWord(out, 111);     // nextReply
}

}  // namespace

FtnModule& MessageWriterModule() { return g_module; }

void ResetMessageWriter()
{
    g_module = FtnModule();
    g_search = SearchState();
}

}  // namespace ftn

bool SendSectionAsMessage(const Text255& senderAddressText, const Text255& fromAddress,
                          const Text255& toAddress, const Text255& subject,
                          const Text255& toName, const Text255& fromName,
                          const Text255& netmailDir, const Text255& textPath,
                          const Text255& originText)
{
    using namespace ftn;
    FtnAddress origin, destination;
    if (!ParseFtnAddress(fromAddress, origin)) return false;
    if (!ParseFtnAddress(toAddress, destination)) return false;
    Text255 serial = MakeMsgIdSerial(g_module);

    if (!(g_search.dir == netmailDir)) {
        g_search = SearchState();
        g_search.dir = netmailDir;
    }
    uint16_t number = g_search.resume ? g_search.next : LastreadNumber(netmailDir);
    long probesLeft = kNumberCount;
    if (!FindFreeNumber(netmailDir, number, probesLeft)) return false;

    io::ByteFile out;
    Text255 workPath;
    if (!CreateWorkFile(out, netmailDir, workPath)) return false;
    WriteHeader(out, origin, destination, subject, toName, fromName);
    bool bodyDone = WriteMessageBody(out, origin, destination, senderAddressText, serial,
                                     textPath, originText);
    if (!CompleteWorkFile(out, workPath, bodyDone, "\r\0", 2)) return false;

    // The message is complete: give it its number. A file that has taken the
    // number since the search sends the message on to the next free one.
    for (;;) {
        int code = PublishWorkFile(workPath, MessagePath(netmailDir, number));
        if (code == dos::kOk) break;
        number = static_cast<uint16_t>(number + 1);
        if (code != dos::kFileExists || !FindFreeNumber(netmailDir, number, probesLeft)) {
            DiscardWorkFile(out, workPath);
            return false;
        }
    }

    g_search.resume = true;
    g_search.next = static_cast<uint16_t>(number + 1);
    g_module.messageCounter = static_cast<uint8_t>(g_module.messageCounter + 1);
    return true;
}
