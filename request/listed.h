// What a name stands for before any plug-in runs: the first plug-in folder
// whose file list has it (by the list's own rules, as the plug-in looks it
// up) and the size of its file, so that the limits are weighed before
// anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace request {

struct Listed {
    bool found = false;      // a folder's list has the name
    std::string folder;      // that folder
    bool sizeKnown = false;  // its file could be opened
    uint64_t size = 0;
    std::string hostPath;    // the file
};

Listed FindListed(const std::string& hostDir, const std::vector<std::string>& folders, const std::string& name);

// A name the folders offer: the first folder's entry of a name (letters
// compared without case) wins, as a request is served.
struct Offered {
    std::string name;
    std::string folder;
    bool sizeKnown = false;
    uint64_t size = 0;
};

// Every name the folders' lists offer, in the folders' order and each list's
// order.
std::vector<Offered> OfferedNames(const std::string& hostDir, const std::vector<std::string>& folders);

// Whether the name holds a wildcard: "*" (any bytes) or "?" (one byte).
bool IsPattern(const std::string& name);
// Whether the name matches the pattern, letters compared without case.
bool MatchesPattern(const std::string& pattern, const std::string& name);

// The sections a file of `size` bytes goes in at `lines` encoded lines a
// section (45 bytes a line; 0 lines: one section), as the plug-in cuts it.
uint64_t SectionsFor(uint64_t size, uint64_t lines);

}  // namespace request
