// Where the stream sends its sections: the output stage, or in the tests a
// recording sink in its place.
#pragma once

#include "ftn/output_stage.h"

struct SectionWriters {
    ftn::SectionSink* sink = &ftn::StageSink();
    // Worker threads of the output stage (0: none, as in the tests; the
    // program sets the processors').
    int workers = 0;
};

extern SectionWriters g_writers;
