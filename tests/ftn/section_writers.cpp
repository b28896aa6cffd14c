/*
 * Sends the lines of a text file as one section through the output stage. The two global functions
 * differ only in the target they build, 'N' for a message and 'P' for a packet, and share
 * SendSectionFile for the rest. There each StartOutput is matched by one FinishOutput on every
 * return path, and a section that was begun is either dropped or ended.
 */
#include "tests/ftn/section_writers.h"

#include "common/io_status.h"
#include "common/reasons.h"
#include "common/text_file.h"

namespace ftn {

bool SendSectionFile(const OutputTarget& target, const Text255& subject, const Text255& textPath)
{
    StartOutput(target, 0);
    BeginSection(subject);
    io::TextFile section;
    bool opened = io::TextReset(section, textPath);
    int code = io::IoResult();  // the open is handled here; nothing else may stay pending
    if (!opened) {
        // The section was already begun, so it is dropped before the output is finished. The code
        // was saved earlier, so the reason noted below is that of the open.
        DropSection();
        FinishOutput();
        NoteOutputFailure(why::Cannot("cannot open", textPath, code));
        return false;
    }
    // An empty file passes no lines, yet its section is still ended and delivered.
    while (!io::TextEof(section)) {
        Text255 line = io::TextReadLine(section);
        SectionLine(line.data(), static_cast<size_t>(line.size()));
    }
    // A read that failed part-way ends the lines early: the section is not whole.
    int readError = section.file.error;
    io::TextClose(section);
    // Takes the status left by the close and ignores it; readError, saved before the close,
    // decides the result.
    io::IoResult();
    if (readError != 0) {
        DropSection();
        FinishOutput();
        NoteOutputFailure(why::Cannot("cannot read", textPath, readError));
        return false;
    }
    bool delivered = EndSection();
    // FinishOutput stands first so that it runs even when delivered is false.
    return FinishOutput() && delivered;
}

}  // namespace ftn

namespace ftn {

FtnModule& MessageWriterModule() { return MessageModule(); }

void ResetMessageWriter()
{
    MessageModule() = FtnModule();
    ResetNumberSearch();
}

}  // namespace ftn

bool SendSectionAsMessage(const Text255& senderAddressText, const Text255& fromAddress,
                          const Text255& toAddress, const Text255& subject,
                          const Text255& toName, const Text255& fromName,
                          const Text255& netmailDir, const Text255& textPath,
                          const Text255& originText)
{
    // The empty Text255 fills the place where the packet writer passes its password.
    return ftn::SendSectionFile(ftn::WriterTarget('N', senderAddressText, fromAddress, toAddress, toName, fromName,
                                                  Text255(), netmailDir, originText),
                                subject, textPath);
}

namespace ftn {

FtnModule& PacketWriterModule() { return PacketModule(); }

void ResetPacketWriter()
{
    // Just these two fields are reset; anything else in the module keeps its value, unlike in
    // ResetMessageWriter, which replaces the whole module.
    PacketModule().messageCounter = 0;
    PacketModule().dateFields = dos::DateTime();
}

}  // namespace ftn

bool SendSectionAsPacket(const Text255& senderAddressText, const Text255& fromAddress,
                         const Text255& toAddress, const Text255& subject,
                         const Text255& toName, const Text255& fromName,
                         const Text255& packetPassword, const Text255& textPath,
                         const Text255& packetDir, const Text255& originText)
{
    return ftn::SendSectionFile(ftn::WriterTarget('P', senderAddressText, fromAddress, toAddress, toName, fromName,
                                                  packetPassword, packetDir, originText),
                                subject, textPath);
}
