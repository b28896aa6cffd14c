// The letter-case index of directories (see case_index.h).
#include "platform/case_index.h"

#include <dirent.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/posix_internal.h"

namespace dos::internal {

struct DirIndex {
    bool used = false;
    std::string host;  // the directory's host path, "" for the current one
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {};
    struct timespec ctime = {};
    struct Entries {
        std::string first;  // the first in byte order
        int count = 0;      // entries of this name in any letter case
    };
    // Lower-cased name -> the entries of that name.
    std::unordered_map<std::string, Entries> byLower;
};

namespace {

constexpr int kIndexedDirs = 4;
DirIndex dirIndexes[kIndexedDirs];
int nextDirIndex = 0;

std::string LowerName(const std::string& name)
{
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
    return lower;
}

bool SameStamps(const DirIndex& index, const struct stat& st)
{
    return index.dev == st.st_dev && index.ino == st.st_ino &&
           index.mtime.tv_sec == st.st_mtim.tv_sec && index.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           index.ctime.tv_sec == st.st_ctim.tv_sec && index.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

void TakeStamps(DirIndex& index, const struct stat& st)
{
    index.dev = st.st_dev;
    index.ino = st.st_ino;
    index.mtime = st.st_mtim;
    index.ctime = st.st_ctim;
}

void IndexName(DirIndex& index, const std::string& name)
{
    DirIndex::Entries& entries = index.byLower[LowerName(name)];
    if (entries.count == 0 || name < entries.first) entries.first = name;
    entries.count++;
}

void DropIndex(DirIndex& index)
{
    index.used = false;
    index.byLower.clear();
}

// A directory's host path as the index knows it: without separators at its end.
std::string IndexKey(const std::string& dir)
{
    size_t end = dir.size();
    while (end > 1 && dir[end - 1] == '/') --end;
    return dir.substr(0, end);
}

DirIndex* IndexedDir(const std::string& dir)
{
    const std::string key = IndexKey(dir);
    for (DirIndex& index : dirIndexes) {
        if (index.used && index.host == key) return &index;
    }
    return nullptr;
}

// The index of the directory, read anew when the directory changed since;
// nullptr when it cannot be read. The stamps are taken before the reading, so
// a change made while it reads shows at the next use.
// `known` is the directory's stat when the caller has just taken it.
DirIndex* FreshIndex(const std::string& dir, const struct stat* known)
{
    struct stat st;
    if (known) st = *known;
    else if (!StatDir(dir, st)) return nullptr;
    DirIndex* index = IndexedDir(dir);
    if (index && SameStamps(*index, st)) return index;
    if (!index) {
        index = &dirIndexes[nextDirIndex];
        nextDirIndex = (nextDirIndex + 1) % kIndexedDirs;
    }
    DropIndex(*index);
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return nullptr;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        IndexName(*index, e->d_name);
    }
    closedir(d);
    index->used = true;
    index->host = IndexKey(dir);
    TakeStamps(*index, st);
    return index;
}

}  // namespace

std::string FindCaseVariant(const std::string& dir, const std::string& name, const struct stat* known)
{
    bool letters = false;
    for (char c : name) letters = letters || IsAsciiLetter(static_cast<unsigned char>(c));
    if (!letters) return std::string();
    DirIndex* index = FreshIndex(dir, known);
    if (!index) return std::string();
    auto it = index->byLower.find(LowerName(name));
    if (it == index->byLower.end() || it->second.first == name) return std::string();
    return it->second.first;
}

bool IndexHolds(const std::string& dir, const struct stat& st)
{
    DirIndex* index = IndexedDir(dir);
    return index && SameStamps(*index, st);
}

DirChange BeginDirChange(const std::string& host, const struct stat* known)
{
    DirChange change;
    change.index = IndexedDir(ParentOf(host));
    struct stat st;
    if (change.index) {
        change.fresh = (known ? (st = *known, true) : StatDir(change.index->host, st)) && SameStamps(*change.index, st);
    }
    return change;
}

// After a change that succeeded: `added` when it made a new entry of the
// host path's name, `removed` when it took one away.
void EndDirChange(const DirChange& change, const std::string& host, bool added, bool removed, int dirHandle)
{
    DirIndex* index = change.index;
    if (!index || !index->used) return;
    struct stat st;
    bool stamped = dirHandle >= 0 ? fstat(dirHandle, &st) == 0 : StatDir(index->host, st);
    if (!change.fresh || !stamped) {
        DropIndex(*index);
        return;
    }
    const std::string name = NameOf(host);
    if (removed) {
        auto it = index->byLower.find(LowerName(name));
        if (it == index->byLower.end()) {
            DropIndex(*index);
            return;
        }
        if (it->second.count == 1) {
            index->byLower.erase(it);
        } else if (it->second.first == name) {
            DropIndex(*index);  // which entry comes first now is not known
            return;
        } else {
            it->second.count--;
        }
    }
    if (added) IndexName(*index, name);
    TakeStamps(*index, st);
}

}  // namespace dos::internal
