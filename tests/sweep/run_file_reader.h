// The run file of the plug-in (HOST/PLUGINS/vorlane.run) read as the next run
// reads it, and whether what it holds keeps the next run from repeating a
// serial that a visible message or packet carries.
//
// Its layout is read in one place: ReadRunFile. A new layout gets its reader
// there and its rule in Covers; the sweeps call nothing else.
#pragma once

#include <cstdint>
#include <string>

namespace runfile {

struct StoredSerials {
    bool readable = false;  // a state the next run takes; else it starts from the formula
    // The last serial handed out by any run of the host: of the two records
    // ("VSEQ", a generation, the serial, a CRC-32 of those 12 bytes, all
    // little-endian) the later one that passes its check; a file of the
    // earlier layout of twenty counter slots counts with its furthest serial.
    uint32_t last = 0;
};

// The state in the file's bytes ("" for a file that is not there).
StoredSerials ReadRunFile(const std::string& bytes);

// Whether serial a is ahead of b in serial-number order (modulo 2^32).
bool SerialAhead(uint32_t a, uint32_t b);

// Whether the stored state is not behind a serial that a message of a run
// carries: the next run then hands out only serials ahead of it. (`counter`,
// the message's place in its run, no longer matters: one sequence a host.)
bool Covers(const StoredSerials& stored, uint32_t serial, unsigned counter);

// The serial of a MSGID line ("\x01MSGID: 2:5020/1 368da000"): its last
// word as eight hexadecimal digits. False when the line holds none.
bool MsgIdSerial(const std::string& line, uint32_t& serial);

}  // namespace runfile
