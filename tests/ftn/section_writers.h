// The two writers of one section whose text lies in a file, as the tests
// call them: the section's lines are read from the file and sent as one
// message through the output stage, without workers.
#pragma once

#include <memory>

#include "common/text255.h"
#include "ftn/ftn_module.h"
#include "ftn/output_stage.h"

namespace ftn {

// The writers of one run: one output stage held across the sections they
// send, so that message numbers, the counters and the serials go on from
// section to section as within one run of the program.
class SectionWriters {
public:
    // Starts the writers anew as at the start of a run, on the platform in
    // use now: a new stage (the next search starts from the netmail
    // directory's lastread number again, no serial made), the counters at 0.
    void reset();

    // Reads the section's lines from the text file and delivers them as one
    // message to the target. False when the file cannot be opened or read to
    // its end, or the message cannot be delivered.
    bool send(const OutputTarget& target, const common::Text255& subject, const common::Text255& textPath);

    // The stored message writer's message counter: the messages the stage
    // named since the writers were started anew.
    FtnModule& messageModule() { return messageWriter_; }
    // The packet writer's message counter, the same way.
    FtnModule& packetModule() { return packetWriter_; }
    // The serials of the run.
    SerialStore& serials() { return stage().serials(); }

private:
    OutputStage& stage();

    std::unique_ptr<OutputStage> stage_;
    // The writers' counters as the stage keeps them: the messages of each
    // form named since the writers were started anew, 8 bits, as the sink
    // tells them.
    FtnModule messageWriter_;
    FtnModule packetWriter_;
};

}  // namespace ftn

// One section as one numbered .msg file in the netmail directory.
bool SendSectionAsMessage(ftn::SectionWriters& writers, const common::Text255& senderAddressText,
                          const common::Text255& fromAddress, const common::Text255& toAddress,
                          const common::Text255& subject, const common::Text255& toName,
                          const common::Text255& fromName, const common::Text255& netmailDir,
                          const common::Text255& textPath, const common::Text255& originText);
// One section as a one-message Type 2+ packet.
bool SendSectionAsPacket(ftn::SectionWriters& writers, const common::Text255& senderAddressText,
                         const common::Text255& fromAddress, const common::Text255& toAddress,
                         const common::Text255& subject, const common::Text255& toName,
                         const common::Text255& fromName, const common::Text255& packetPassword,
                         const common::Text255& textPath, const common::Text255& packetDir,
                         const common::Text255& originText);
