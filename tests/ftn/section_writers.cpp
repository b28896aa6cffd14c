/*
 * Sends one section, read from a text file, through an output stage as a stored message ('N') or a
 * packet ('P'). The two free functions differ only in the target they build; both end in send,
 * which runs a whole start, begin, text, end, finish round for a single section. The stage
 * outlives the call, so later sends go on from its state until reset puts a new one in place.
 */
#include "tests/ftn/section_writers.h"

#include "platform/io_status.h"
#include "platform/platform.h"
#include "platform/text_file.h"

namespace ftn {

void SectionWriters::reset()
{
    // Takes the platform that dos::sys() gives at this moment, so a platform installed later is
    // not seen until the next reset.
    stage_ = std::make_unique<OutputStage>(dos::sys(), dos::sys());
    messageWriter_ = FtnModule();
    packetWriter_ = FtnModule();
}

OutputStage& SectionWriters::stage()
{
    if (!stage_) reset();
    return *stage_;
}

bool SectionWriters::send(const OutputTarget& target, const common::Text255& subject, const common::Text255& textPath)
{
    SectionSink& sink = stage();
    sink.start(target, 0, StageFiles());
    sink.begin(subject);
    dos::TextFile section;
    bool opened = dos::TextReset(section, textPath);
    dos::IoResult();  // the open is handled here; nothing else may stay pending
    if (!opened) {
        // Once start has been called, each way out goes through finish; drop replaces end, so the
        // section leaves no message.
        sink.drop();
        sink.finish();
        return false;
    }
    while (!dos::TextEof(section)) {
        common::Text255 line = dos::TextReadLine(section);
        sink.text(line.data(), static_cast<size_t>(line.size()));
        // An empty line still adds its two bytes, and a last line without a line end gains one.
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
    // finish stands first so that it runs even when end has failed.
    delivered = sink.finish() && delivered;
    FtnModule& module = target.kind == 'P' ? packetWriter_ : messageWriter_;
    // Counts names given even if delivery failed, and wraps at a byte: 255 plus 1 gives 0.
    module.messageCounter = static_cast<uint8_t>(module.messageCounter + sink.named());
    return delivered;
}

}  // namespace ftn

bool SendSectionAsMessage(ftn::SectionWriters& writers, const common::Text255& senderAddressText,
                          const common::Text255& fromAddress, const common::Text255& toAddress,
                          const common::Text255& subject, const common::Text255& toName,
                          const common::Text255& fromName, const common::Text255& netmailDir,
                          const common::Text255& textPath, const common::Text255& originText)
{
    return writers.send(ftn::WriterTarget('N', senderAddressText, fromAddress, toAddress, toName, fromName,
                                          common::Text255(), netmailDir, originText),
                        subject, textPath);
}

// The text path comes before the directory here, but after it in SendSectionAsMessage; both have
// the same type, so a swap still compiles.
bool SendSectionAsPacket(ftn::SectionWriters& writers, const common::Text255& senderAddressText,
                         const common::Text255& fromAddress, const common::Text255& toAddress,
                         const common::Text255& subject, const common::Text255& toName,
                         const common::Text255& fromName, const common::Text255& packetPassword,
                         const common::Text255& textPath, const common::Text255& packetDir,
                         const common::Text255& originText)
{
    return writers.send(ftn::WriterTarget('P', senderAddressText, fromAddress, toAddress, toName, fromName,
                                          packetPassword, packetDir, originText),
                        subject, textPath);
}
