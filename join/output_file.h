// The file of a request, written safely into the output directory: under a
// temporary name first (created exclusively, never through a link, locked
// while it is written; see part_files.h), synced,
// then given its name by a rename that never replaces another file unless
// asked to, and the directory synced after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace join {

// The name a begin line's name gives: its last part after any "/" or "\",
// control characters and a leading "-" or "." as "_". False (and why) for a
// name that leaves nothing to write under ("", ".", "..", longer than 255).
bool SafeName(const std::string& beginName, std::string& name, std::string& why);

// The begin line's mode as the file gets it: its read and write bits only,
// less the process's umask.
uint32_t SafeMode(uint32_t beginMode);

struct OutputFile {
    int dirFd = -1;
    int fd = -1;
    std::string dir;       // as given, for naming it
    std::string tempName;  // in dir
    std::vector<unsigned char> buffer;
    std::string failure;   // the first failure, "" while all went well
};

// Opens the output directory; false and why when it cannot be used.
bool OpenOutputDir(const std::string& dir, int& dirFd, std::string& why);

// A new temporary file in the directory.
bool StartOutput(OutputFile& out, int dirFd, const std::string& dir);
void WriteOutput(OutputFile& out, const unsigned char* bytes, size_t count);

enum class Finish { Written, Same, Exists, Failed };
// Flushes, gives the file its mode, syncs it and names it `name`: Written;
// Same when a file of that name holds the same bytes already (the temporary
// file is then removed); Exists when another file has the name and not
// `replace`; Failed with out.failure. The temporary file never stays.
Finish FinishOutput(OutputFile& out, const std::string& name, uint32_t mode, bool replace);
// Removes the temporary file (a request given up half way).
void AbandonOutput(OutputFile& out);

}  // namespace join
