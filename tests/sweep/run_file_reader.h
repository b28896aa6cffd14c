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
    // The layout of twenty counter slots ("VSER", the mask of the slots that
    // hold a serial, the twenty last serials, little-endian): the last serial
    // handed out for each counter value mod 20.
    uint32_t known = 0;
    uint32_t last[20] = {};
};

// The state in the file's bytes ("" for a file that is not there).
StoredSerials ReadRunFile(const std::string& bytes);

// Whether serial a is ahead of b in serial-number order (modulo 2^32).
bool SerialAhead(uint32_t a, uint32_t b);

// Whether the stored state is not behind a serial that a message of a run
// carries, made for the run's counter value `counter` (its 0-based place
// among the messages of the run): the next run then hands out only serials
// ahead of it.
bool Covers(const StoredSerials& stored, uint32_t serial, unsigned counter);

// The serial of a MSGID line ("\x01MSGID: 2:5020/1 368da000"): its last
// word as eight hexadecimal digits. False when the line holds none.
bool MsgIdSerial(const std::string& line, uint32_t& serial);

}  // namespace runfile
