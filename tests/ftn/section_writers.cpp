#include "tests/ftn/section_writers.h"

#include "platform/io_status.h"
#include "platform/text_file.h"

namespace ftn {

namespace {

// The writers' counters as the stage keeps them: the messages of each form
// named since the writers were started anew, 8 bits, as the sink tells them.
FtnModule messageWriter;
FtnModule packetWriter;

}  // namespace

bool SendSectionFile(const OutputTarget& target, const common::Text255& subject, const common::Text255& textPath)
{
    SectionSink& sink = StageSink();
    sink.start(target, 0, StageFiles());
    sink.begin(subject);
    dos::TextFile section;
    bool opened = dos::TextReset(section, textPath);
    dos::IoResult();  // the open is handled here; nothing else may stay pending
    if (!opened) {
        sink.drop();
        sink.finish();
        return false;
    }
    while (!dos::TextEof(section)) {
        common::Text255 line = dos::TextReadLine(section);
        sink.text(line.data(), static_cast<size_t>(line.size()));
        sink.text("\r\n", 2);
    }
    // A read that failed part-way ends the lines early: the section is not whole.
    int readError = section.file.error;
    dos::TextClose(section);
    dos::IoResult();
    if (readError != 0) {
        sink.drop();
        sink.finish();
        return false;
    }
    bool delivered = sink.end();
    delivered = sink.finish() && delivered;
    FtnModule& module = target.kind == 'P' ? packetWriter : messageWriter;
    module.messageCounter = static_cast<uint8_t>(module.messageCounter + sink.named());
    return delivered;
}

FtnModule& MessageWriterModule() { return messageWriter; }

void ResetMessageWriter()
{
    ResetOutput();
    messageWriter = FtnModule();
    packetWriter = FtnModule();
}

FtnModule& PacketWriterModule() { return packetWriter; }

void ResetPacketWriter() { ResetMessageWriter(); }

}  // namespace ftn

bool SendSectionAsMessage(const common::Text255& senderAddressText, const common::Text255& fromAddress,
                          const common::Text255& toAddress, const common::Text255& subject,
                          const common::Text255& toName, const common::Text255& fromName,
                          const common::Text255& netmailDir, const common::Text255& textPath,
                          const common::Text255& originText)
{
    return ftn::SendSectionFile(ftn::WriterTarget('N', senderAddressText, fromAddress, toAddress, toName, fromName,
                                                  common::Text255(), netmailDir, originText),
                                subject, textPath);
}

bool SendSectionAsPacket(const common::Text255& senderAddressText, const common::Text255& fromAddress,
                         const common::Text255& toAddress, const common::Text255& subject,
                         const common::Text255& toName, const common::Text255& fromName,
                         const common::Text255& packetPassword, const common::Text255& textPath,
                         const common::Text255& packetDir, const common::Text255& originText)
{
    return ftn::SendSectionFile(ftn::WriterTarget('P', senderAddressText, fromAddress, toAddress, toName, fromName,
                                                  packetPassword, packetDir, originText),
                                subject, textPath);
}
