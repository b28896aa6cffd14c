// What a name stands for before any plug-in runs: the first plug-in folder
// whose file list has it (by the list's own rules, as the plug-in looks it
// up) and the size of its file, so that the limits are weighed before
// anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Listed {
    bool found = false;      // a folder's list has the name
    std::string folder;      // that folder
    bool sizeKnown = false;  // its file could be opened
    uint64_t size = 0;
};

Listed FindListed(const std::string& hostDir, const std::vector<std::string>& folders, const std::string& name);

// The sections a file of `size` bytes goes in at `lines` encoded lines a
// section (45 bytes a line; 0 lines: one section), as the plug-in cuts it.
uint64_t SectionsFor(uint64_t size, uint64_t lines);
