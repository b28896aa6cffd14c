// The module state each writer carries, and the routines that read it: the
// MSGID serial and the FTS-0001 date text.
#pragma once

#include <cstdint>

#include "common/text255.h"
#include "platform/platform.h"

namespace ftn {

struct FtnModule {
    // Messages this writer has completed in this run (8 bits, wraps).
    uint8_t messageCounter = 0;
    // The packet writer dates its message from fields it takes from the clock
    // once per call; the stored message writer reads the clock for the date.
    bool usesDateFields = false;
    dos::DateTime dateFields;
};

// The serial value of the clock moment and the counter:
// ((counter mod 20 + year) * 355 days + month * 30 days + day days + the time
// in seconds) << 7, with the hundredths in the low 7 bits; 32 bits, wrapping.
uint32_t SerialValue(uint8_t counter, const dos::DateTime& when);

// Eight lower-case hexadecimal digits from the clock and the module's counter:
// the formula's value, or, when that is not ahead of the last serial kept for
// the counter's value mod 20, the kept one plus one (compared modulo 2^32).
// No serial is handed out twice by the runs of a host.
Text255 MakeMsgIdSerial(const FtnModule& module);
// The same for a counter value (safe to call from several threads).
Text255 MakeMsgIdSerialFor(uint8_t counter);
// The same, made ahead of its message: the run file gets it with a later
// serial or through StoreSerialsThrough. `made` tells which serial it was.
Text255 MakeMsgIdSerialAhead(uint8_t counter, uint64_t& made);
// The run file holds every serial made through the one `made` tells (and
// those made since): called before a message holding that serial is named,
// so that a run killed at any moment leaves no named serial untold.
// kOk, or the DOS code of the write that failed.
int StoreSerialsThrough(uint64_t made);
// Forces the run file to the disk: kOk (also without a run file) or the code.
int SyncSerials();
// The state the run file holds becomes the one as of the `made`-th serial of
// the run (0: as it was read): serials made for sections never named are
// not kept. Written, not forced to the disk.
void RollBackSerials(uint64_t made);
// The run file's path, for naming it to the person; set with the run file.
Text255 SerialStorePath();
void NameSerialStore(const Text255& path);

// Reads the kept serials from the open run file (88 bytes: "VSER", the bits
// of the counter values that hold one, the twenty serials, little-endian)
// and writes them back there with every serial handed out (those made ahead
// before their messages are named). A file that holds no such state starts
// from the formula. -1: kept for this run only.
void UseSerialState(int handle);

// "DD Mon YY  HH:MM:SS", 19 characters.
Text255 FtsDateText(const dos::DateTime& when);
// The date text of the module: the clock now, or the packet writer's fields.
Text255 FtsDateTime(const FtnModule& module);

// Fills the packet writer's date fields from the clock.
void TakeDateFields(FtnModule& module);

// Forgets the serials handed out so far and the run file (a new run).
void ForgetSerials();

}  // namespace ftn
