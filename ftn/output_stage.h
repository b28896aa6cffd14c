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

#include "ftn/section_sink.h"

namespace ftn {

// The output stage as a sink: the stream's sections, in the sink's order.
// Reads the netmail directory's lastread on the first run into a directory.
SectionSink& StageSink();

// The workers a run uses: the processors the process may run on (its
// affinity mask), at most 4; none on a single one.
int MachineWorkers();

// Starts the message numbers anew from lastread and the counters at 0 (a new
// run of the program).
void ResetOutput();

}  // namespace ftn
