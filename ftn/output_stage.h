// The output stage: every finished section becomes one stored message or one
// packet in the output directory. Each message is built in memory from the
// section's lines as the stream writes them, written into a file that has no
// name yet (an unnamed file of the directory), and given its final name only
// when it is whole, by a link that never replaces an entry: the mail software
// never sees half a message, and a run that is killed leaves nothing behind.
//
// Worker threads may build the messages while the stream goes on; the stream's
// thread commits them strictly in section order (the temporary file's text,
// the name, the close), so that message numbers, serials, the temporary file
// and the run file are those of a run without workers. The pieces on their
// way are bounded, and a section of any length is passed on in pieces, so
// memory and open files stay flat.
//
// A section that cannot be delivered ends the delivery: no later section is
// given a name, and the reason is kept for the person.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text255.h"

namespace ftn {

// The addressing of every message of a run, as the writers take it.
struct OutputTarget {
    char kind = 'N';            // 'N' stored message, 'P' packet
    Text255 senderAddressText;  // written into MSGID and the origin line as it is
    Text255 fromAddress;
    Text255 toAddress;
    Text255 toName;
    Text255 fromName;
    Text255 password;           // packets only
    Text255 outputDir;          // ends in a backslash
    Text255 originText;
};

// The files the stage uses beside the messages: with a temporary file's
// handle it writes each section's text there, over from its start, cut to its
// length; with the source's, it reads the source bytes that SectionSourceAt
// names. The paths name them to the person.
struct StageFiles {
    int tempHandle = -1;
    Text255 tempPath;
    int sourceHandle = -1;
    Text255 sourcePath;
};

// Starts the output of a run (or of one writer call) to the target, with that
// many worker threads (0: everything is done in the calling thread). Reads
// the netmail directory's lastread on the first run into a directory.
void StartOutput(const OutputTarget& target, int workers, const StageFiles& files = StageFiles());

// The next section begins; its subject.
void BeginSection(const Text255& subject);
// Section text as the temporary file holds it: lines of at most 255
// characters without CR or LF of their own, each ended by CR LF. In the
// message every line ends in a single CR and NUL bytes are blanks.
void SectionText(const char* bytes, size_t count);
// One line of the section's text, without its line end.
void SectionLine(const char* text, size_t count);
// Source bytes whose data lines come next in the section (a multiple of 45
// bytes, but for the file's last ones); the workers encode them.
void SectionSource(const unsigned char* bytes, size_t count);
// The same for the source bytes at that place of the source file: the
// workers read them there.
void SectionSourceAt(uint64_t offset, size_t count);
// The section is complete: it is handed over. False when it, or a section
// before it, could not be delivered; nothing later is then delivered.
bool EndSection();
// The section begun is not handed over (nothing of it is left).
void DropSection();

// Waits until every section handed over has its name or has failed, stops the
// workers. True when every section was delivered.
bool FinishOutput();

// Stops at once (a user break, a stop signal): nothing more is named, the
// workers are joined, the files of the sections not yet named vanish. The
// sections named before stay whole.
void AbortOutput();

// Why the delivery failed, in words for the person ("cannot create a file in
// /srv/fido/netmail: access denied"); empty while nothing failed.
std::string OutputFailure();

// How many sections of the run have their final names.
uint64_t OutputNamed();

// Records a failure found outside the stage (the section's text cannot be read).
void NoteOutputFailure(const std::string& why);

// The workers a run uses: the processors the process may run on (its
// affinity mask), at most 4; none on a single one.
int MachineWorkers();

// The target of a run ('N' or 'P', any other kind fills only the
// temporary file), from the host's arguments as the run keeps them.
OutputTarget WriterTarget(char kind, const Text255& senderAddressText, const Text255& fromAddress,
                          const Text255& toAddress, const Text255& toName, const Text255& fromName,
                          const Text255& password, const Text255& outputDir, const Text255& originText);

// The message counters of the two forms, as the run leaves them.
struct FtnModule;
FtnModule& MessageModule();
FtnModule& PacketModule();

// Starts the message numbers anew from lastread and the counters at 0 (a new
// run of the program).
void ResetOutput();
// Only the number search starts anew from lastread.
void ResetNumberSearch();

}  // namespace ftn
