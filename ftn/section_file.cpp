/*
 * Replays a text file through the output stage as one section, in the calling thread. The stage is
 * started, the section begun, each line read is passed on, and the section is ended or dropped
 * before the stage is finished. An open or read error drops the section, so no partial text is
 * delivered, and its reason is noted for the person.
 */
#include "ftn/section_file.h"

#include "common/io_status.h"
#include "common/reasons.h"
#include "common/text_file.h"

namespace ftn {

OutputTarget WriterTarget(char kind, const Text255& senderAddressText, const Text255& fromAddress,
                          const Text255& toAddress, const Text255& toName, const Text255& fromName,
                          const Text255& password, const Text255& outputDir, const Text255& originText)
{
    OutputTarget target;
    target.kind = kind;
    target.senderAddressText = senderAddressText;
    target.fromAddress = fromAddress;
    target.toAddress = toAddress;
    target.toName = toName;
    target.fromName = fromName;
    target.password = password;
    target.outputDir = outputDir;
    target.originText = originText;
    return target;
}

bool SendSectionFile(const OutputTarget& target, const Text255& subject, const Text255& textPath)
{
    StartOutput(target, 0);
    BeginSection(subject);
    io::TextFile section;
    bool opened = io::TextReset(section, textPath);
    int code = io::IoResult();  // the open is handled here; nothing else may stay pending
    if (!opened) {
        DropSection();
        FinishOutput();
        NoteOutputFailure(why::Cannot("cannot open", textPath, code));
        return false;
    }
    while (!io::TextEof(section)) {
        Text255 line = io::TextReadLine(section);
        SectionLine(line.data(), static_cast<size_t>(line.size()));
    }
    // A read that failed part-way ends the lines early: the section is not whole.
    int readError = section.file.error;
    io::TextClose(section);
    // Called for its effect: it takes up the status of the close, so that none stays pending.
    io::IoResult();
    if (readError != 0) {
        DropSection();
        FinishOutput();
        NoteOutputFailure(why::Cannot("cannot read", textPath, readError));
        return false;
    }
    bool delivered = EndSection();
    // FinishOutput stands first so that it runs even when EndSection has failed; the other order
    // would skip it.
    return FinishOutput() && delivered;
}

}  // namespace ftn
