// Letter case: an index of the output's names in each directory the programs
// look into.
//
// A run probes thousands of names that do not exist ("5123.msg", a packet
// serial) in directories of thousands of entries. Reading the directory for
// every such probe would cost time in the square of its size, so the names of
// the two forms the output gives its files are indexed once per directory,
// in any letter case:
// - "<number>.msg", the number in decimal without leading zeros (0..65535),
//   as the message writer makes it: one bit for each number;
// - "<8 hexadecimal digits>.pkt": the packet's serial as a 32-bit value.
// What the index holds is bounded by those names, whatever else the
// directory holds (a netmail directory of a million other files costs it
// nothing). Any other name is not indexed: its letter-case look reads the
// directory each time, which a run does only a few times.
//
// The index is checked against the directory's identity and change stamps
// (one stat) on every use. The programs' own changes to an indexed directory
// are put into the index at once, so that writing thousands of files there
// does not make it stale thousands of times. Where the file system stamps
// changes in coarse clock ticks, a name that another program adds in the same
// tick as one of ours goes unseen until the next change; every create is
// exclusive, so the worst that follows is a second name differing from it in
// letter case only.
//
// The index, like every cache of the platform, is the main thread's.
#pragma once

#include <sys/stat.h>

#include <string>

namespace dos::internal {

struct DirIndex;

// The entry of the directory `dir` (host path, "" for the current directory)
// whose name equals `name` but for ASCII letter case, the first in byte
// order when there are several; empty when there is none, or when that
// entry is `name` itself. `known` is the directory's stat when the caller
// has just taken it. For an indexed name that no entry holds in any case
// the index answers; otherwise the directory is read.
std::string FindCaseVariant(const std::string& dir, const std::string& name, const struct stat* known = nullptr);

// Whether the directory `dir` holds an entry of the name in any ASCII letter
// case, the name as written included. An indexed name is answered by the
// index alone, without reading the directory.
bool AnyCaseEntry(const std::string& dir, const std::string& name, const struct stat* known = nullptr);

// Whether the index of `dir` is that of the directory of the stat `st` as
// it stands: the same identity and change stamps. It answers for that
// directory then, wherever its path leads now.
bool IndexHolds(const std::string& dir, const struct stat& st);

// A change the program makes in a directory: taken into its index when the
// index was up to date just before the change, else the index is dropped.
struct DirChange {
    DirIndex* index = nullptr;
    bool fresh = false;
};

// Before a change of the entry `host` (a host path): notes whether the index
// of its directory, if there is one, is up to date.
// `known`: the directory's stat when the caller has just taken it.
DirChange BeginDirChange(const std::string& host, const struct stat* known = nullptr);

// After a change that succeeded: `added` when it made a new entry of the
// host path's name, `removed` when it took one away.
// `dirHandle`: a handle on the directory, whose stat is cheaper than its path's.
void EndDirChange(const DirChange& change, const std::string& host, bool added, bool removed,
                  int dirHandle = -1);

}  // namespace dos::internal
