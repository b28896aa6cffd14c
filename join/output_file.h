// The file of a request, written safely into the output directory: as a file
// without a name (O_TMPFILE) where the file system makes them, else under a
// temporary name (created exclusively, never through a link, locked while it
// is written; see part_files.h); synced, then given its name in one step that
// never replaces another file unless asked to, and the directory synced after
// it. A join killed part-way leaves no file without a name behind, and a
// temporary one only until a later join finds it left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace join {

// The name a begin line's name gives: its last part after any "/" or "\",
// control characters and a leading "-" or "." as "_". False with the reason
// for a name that leaves nothing to write under ("", ".", "..", longer than
// 255).
bool SafeName(const std::string& beginName, std::string* name, std::string* why);

// The begin line's mode as the file gets it: its read and write bits only,
// less the process's umask.
uint32_t SafeMode(uint32_t beginMode);

struct OutputFile {
    int dirFd = -1;
    int fd = -1;
    std::string dir;       // as given, for naming it
    bool unnamed = false;  // no name yet (O_TMPFILE)
    std::string tempName;  // in dir, while the file has a temporary name
    std::vector<unsigned char> buffer;
    // A write that failed (WriteOutput says nothing): its errno, told by the
    // next OutputGood or SyncOutput. Nothing is written after it.
    bool writeFailed = false;
    int writeErrno = 0;
    // The target of the symbolic link that had the name (NameOutput: Link,
    // or Written in its place with `replace`); "" when none had it.
    std::string linkTarget;
};

// Opens the output directory; false with the reason when it cannot be used.
bool OpenOutputDir(const std::string& dir, int* dirFd, std::string* why);

// A new file in the directory: without a name where the file system allows
// it, else under a temporary name. False with the reason when none can be
// made.
bool StartOutput(OutputFile& out, int dirFd, const std::string& dir, std::string* why);
void WriteOutput(OutputFile& out, const unsigned char* bytes, size_t count);
// True while every write of the file went well; else false with the first
// failure.
bool OutputGood(const OutputFile& out, std::string* why);

// Flushes, gives the file its mode and syncs it; false with the reason (the
// file is then gone).
bool SyncOutput(OutputFile& out, uint32_t mode, std::string* why);

enum class Finish { Written, Same, Exists, Link };
// Names the synced file `name` and syncs the directory, `finish` telling
// how: Written; Same when a file of that name holds the same bytes already
// (it and the directory are synced, and the new file goes); Exists when
// another file has the name and not `replace`; Link when a symbolic link has
// it and not `replace` (never followed, whatever it points to). False with
// the reason when it fails. With `replace` the file takes the name from what
// had it, a link itself included, so that nothing is written through a
// link. Only a Written file stays.
bool NameOutput(OutputFile& out, const std::string& name, bool replace, Finish* finish, std::string* why);
// Gives the synced file the name `name` only if no entry has it, in one
// step that never replaces anything: 0, the file then named and closed (the
// directory is not synced here); else the errno, EEXIST when the name is
// taken, and the file is kept as it was for another name.
int LinkNewName(OutputFile& out, const std::string& name);
// Syncs the directory after the file was named `name`; false with the
// reason, "cannot sync the directory DIR after naming NAME: WORDS".
bool SyncDirAfterNaming(const OutputFile& out, const std::string& name, std::string* why);
// Removes the new file (a request given up half way).
void AbandonOutput(OutputFile& out);

}  // namespace join
