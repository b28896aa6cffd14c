// The output stage's state, the stream's thread's alone: the run's target,
// the sections begun and not yet named, the piece being filled, the first
// failure. The rooms of the stage (piece cutting, the committer and group
// commit, the sink) share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "ftn/ftn_module.h"
#include "ftn/output_target.h"
#include "ftn/section_naming.h"
#include "ftn/stage_piece.h"
#include "ftn/temp_mirror.h"
#include "netmail/address.h"

namespace ftn {

// The most workers a run uses.
constexpr int kMostWorkers = 4;

// A section begun and not yet committed: the stream's thread's alone.
struct Section {
    SectionFile file;
    bool sending = false;      // its message is written: the addresses parse and its file can be made
    bool fileHanded = false;   // its file is made, or its first piece makes it
    bool dropped = false;      // not handed over: its text only goes into the temporary file
    std::string failure;       // why it cannot be delivered, found when it began
};

struct Stage {
    OutputTarget given;
    netmail::Address from, to;
    bool fromParsed = false, toParsed = false;
    bool delivers = true;      // kind 'N' or 'P': the sections become files
    NamingPlace place;
    TempMirror mirror;
    StageFiles files;
    NumberSearch search;
    FtnModule messages;        // the stored messages' counter
    FtnModule packets;         // the packets' counter and date fields
    int workers = 0;           // the workers that started
    size_t maxReady = 1;       // complete sections waiting for their names, at most
    size_t maxSections = 1;    // sections begun and not named, at most
    // Sections begun and not yet named, in order: first the sealed batches
    // (`sealed` of them, being forced to the disk, at most two: the sizes in
    // `batches`, oldest first), then the complete ones (`ready`), then those
    // still being built; the last is the one the stream fills while
    // `building`.
    std::deque<Section> sections;
    size_t sealed = 0;
    std::deque<size_t> batches;
    size_t ready = 0;
    // The highest serial of the run that a named file carries: a taken
    // packet name gives its packet a serial beyond its batch's, so the
    // files named later may carry lower ones.
    uint64_t namedMade = 0;
    uint64_t named = 0;        // sections that have their final names
    bool building = false;
    std::unique_ptr<Piece> piece;  // the piece being filled
    uint64_t messageAt = 0;        // the message bytes planned for the current section
    bool failed = false;
    std::string failure;
};

// Never destroyed: nothing of it is torn down while the program ends.
inline Stage& S()
{
    static Stage* stage = new Stage;
    return *stage;
}

}  // namespace ftn
