// A section sink that records what the stream hands over, in place of the
// output stage: every section's target, subject and text (the data lines
// encoded from the source as the stage encodes them). It mirrors the text
// into the temporary file as the stage does, and can be told to refuse a
// section.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ftn/section_sink.h"
#include "ftn/temp_mirror.h"

namespace sinktest {

struct Recorded {
    ftn::OutputTarget target;
    ftn::StageFiles files;
    std::string subject;
    std::string text;  // the section's text, as the temporary file holds it
};

// The section's target as the writers of the two modes took it: their
// arguments in call order (the temporary file's path among them).
std::vector<std::string> WriterArgs(const Recorded& section);

class RecordingSink : public ftn::SectionSink {
public:
    std::vector<Recorded> sections;  // those handed over ('N' or 'P' only)
    bool recordTexts = true;         // off for runs of many thousand sections
    long failAt = 0;                 // the hand-over that fails (recorded, then refused), from 1; 0: none
    std::function<void(Recorded&)> onHandOver;  // called with each section handed over

    void start(const ftn::OutputTarget& target, int workers, const ftn::StageFiles& files) override;
    void begin(const common::Text255& subject) override;
    void text(const char* bytes, size_t count) override;
    void sourceAt(uint64_t offset, size_t count) override;
    bool end() override;
    void drop() override;
    bool finish() override;
    void abort() override;
    std::string failure() override { return failure_; }
    // The sections handed over but the one refused.
    uint64_t named() override { return sections.size() - (failure_.empty() ? 0 : 1); }

private:
    void endSection();
    ftn::OutputTarget target_;
    ftn::StageFiles files_;
    ftn::TempMirror mirror_;
    Recorded current_;
    bool open_ = false;
    long handed_ = 0;
    std::string failure_;
};

}  // namespace sinktest
