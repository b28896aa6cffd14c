// Where the section stream sends its sections: the run's output stage in the
// program (OutputStage, ftn/output_stage.h), a recording double in the tests.
// The stream calls it in this order: start; for each section begin, its text
// and source runs, then end (handed over) or drop (not handed over); finish
// at the end, or abort on a user break or a stop signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text255.h"
#include "ftn/output_target.h"

namespace ftn {

class SectionSink {
public:
    virtual ~SectionSink() = default;
    // The run's output: its target (kind 'N' or 'P' delivers, any other
    // kind only fills the temporary file), the workers it may use, its files.
    virtual void start(const OutputTarget& target, int workers, const StageFiles& files) = 0;
    virtual void begin(const common::Text255& subject) = 0;
    // Section text, lines ended by CR LF.
    virtual void text(const char* bytes, size_t count) = 0;
    // Source bytes at that place of the source file, whose data lines come next.
    virtual void sourceAt(uint64_t offset, size_t count) = 0;
    // The section is handed over; false when it, or one before it, cannot be
    // delivered.
    virtual bool end() = 0;
    virtual void drop() = 0;
    // Every section handed over delivered, or not.
    virtual bool finish() = 0;
    // Stops at once: nothing more is delivered.
    virtual void abort() = 0;
    // Why the delivery failed, in words; empty while nothing failed.
    virtual std::string failure() = 0;
    // How many sections of the run have their final names (the mail
    // software may have them).
    virtual uint64_t named() = 0;
};

}  // namespace ftn
