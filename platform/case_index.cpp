// The letter-case index of directories (see case_index.h).
#include "platform/case_index.h"

#include <dirent.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/posix_internal.h"

namespace dos::internal {

namespace {

// A name of one of the two indexed forms as a number: a message number or a
// packet serial. Two names are the same but for letter case exactly when
// their keys are equal.
struct NameKey {
    bool indexed = false;
    bool packet = false;
    uint32_t value = 0;
};

// Whether `s` is the lower-case text `lower` in any ASCII letter case.
bool IsInAnyCase(std::string_view s, const char* lower)
{
    size_t i = 0;
    for (; lower[i]; ++i) {
        if (i >= s.size() || AsciiLower(static_cast<unsigned char>(s[i])) != static_cast<unsigned char>(lower[i])) {
            return false;
        }
    }
    return i == s.size();
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    unsigned char lower = AsciiLower(static_cast<unsigned char>(c));
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// "<number>.msg" with the number as the message writer writes it (decimal,
// no leading zero, 0..65535), or "<8 hexadecimal digits>.pkt"; any letter
// case. "05.msg" is no message number: the writer never makes it.
NameKey KeyOf(std::string_view name)
{
    NameKey key;
    size_t digits = 0;
    uint32_t number = 0;
    while (digits < name.size() && digits < 6 && name[digits] >= '0' && name[digits] <= '9') {
        number = number * 10 + static_cast<uint32_t>(name[digits] - '0');
        ++digits;
    }
    if (digits >= 1 && digits <= 5 && (name[0] != '0' || digits == 1) && number <= 65535 &&
        IsInAnyCase(name.substr(digits), ".msg")) {
        key.indexed = true;
        key.value = number;
        return key;
    }
    if (name.size() != 12 || !IsInAnyCase(name.substr(8), ".pkt")) return key;
    uint32_t serial = 0;
    for (size_t i = 0; i < 8; ++i) {
        int digit = HexDigit(name[i]);
        if (digit < 0) return key;
        serial = (serial << 4) | static_cast<uint32_t>(digit);
    }
    key.indexed = true;
    key.packet = true;
    key.value = serial;
    return key;
}

// The packet serials a directory holds: a set of 32-bit values by open
// addressing (linear probing, at most half full). A free slot holds 0, so
// the serial 0 is kept apart.
struct SerialSet {
    std::vector<uint32_t> slots;  // a power of two of them, or none
    size_t count = 0;             // the values in the slots
    bool zero = false;

    size_t home(uint32_t value) const
    {
        // The mixing step of MurmurHash3: serials that differ only in their
        // high digits spread over the slots too.
        value ^= value >> 16;
        value *= 0x85EBCA6Bu;
        value ^= value >> 13;
        value *= 0xC2B2AE35u;
        value ^= value >> 16;
        return value & (slots.size() - 1);
    }

    // The slot holding the value, or the free slot where it would go.
    size_t slotOf(uint32_t value) const
    {
        size_t i = home(value);
        while (slots[i] != 0 && slots[i] != value) i = (i + 1) & (slots.size() - 1);
        return i;
    }

    bool contains(uint32_t value) const
    {
        if (value == 0) return zero;
        return !slots.empty() && slots[slotOf(value)] == value;
    }

    void grow()
    {
        std::vector<uint32_t> old;
        old.swap(slots);
        slots.assign(old.empty() ? 16 : old.size() * 2, 0);
        for (uint32_t value : old) {
            if (value != 0) slots[slotOf(value)] = value;
        }
    }

    // A value not held yet.
    void insert(uint32_t value)
    {
        if (value == 0) {
            zero = true;
            return;
        }
        if ((count + 1) * 2 > slots.size()) grow();
        slots[slotOf(value)] = value;
        ++count;
    }

    // A value held. The values behind it in its run move up, so that every
    // value stays reachable from its home slot without marks of removal.
    void erase(uint32_t value)
    {
        if (value == 0) {
            zero = false;
            return;
        }
        const size_t mask = slots.size() - 1;
        size_t gap = slotOf(value);
        for (size_t next = (gap + 1) & mask; slots[next] != 0; next = (next + 1) & mask) {
            // The value at `next` may fill the gap unless its home lies
            // cyclically after the gap, up to `next`.
            size_t at = home(slots[next]);
            bool homeInBetween = gap <= next ? (gap < at && at <= next) : (gap < at || at <= next);
            if (homeInBetween) continue;
            slots[gap] = slots[next];
            gap = next;
        }
        slots[gap] = 0;
        --count;
    }

    void clear()
    {
        std::vector<uint32_t>().swap(slots);
        count = 0;
        zero = false;
    }
};

}  // namespace

struct DirIndex {
    bool used = false;
    std::string host;  // the directory's host path, "" for the current one
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {};
    struct timespec ctime = {};
    uint64_t messages[65536 / 64] = {};  // a bit for each message number held
    SerialSet packets;
    // The keys held by several entries (differing in letter case): how many
    // entries beyond the first.
    std::unordered_map<uint64_t, uint32_t> more;
};

namespace {

constexpr int kIndexedDirs = 4;
DirIndex dirIndexes[kIndexedDirs];
int nextDirIndex = 0;

uint64_t MoreKey(const NameKey& key) { return (key.packet ? 0 : (uint64_t{1} << 32)) | key.value; }

bool Holds(const DirIndex& index, const NameKey& key)
{
    if (key.packet) return index.packets.contains(key.value);
    return (index.messages[key.value / 64] >> (key.value % 64)) & 1;
}

// The entries of that key's name in any letter case.
uint32_t Entries(const DirIndex& index, const NameKey& key)
{
    if (!Holds(index, key)) return 0;
    auto it = index.more.find(MoreKey(key));
    return it == index.more.end() ? 1 : 1 + it->second;
}

void AddEntry(DirIndex& index, const NameKey& key)
{
    if (Holds(index, key)) {
        index.more[MoreKey(key)]++;
    } else if (key.packet) {
        index.packets.insert(key.value);
    } else {
        index.messages[key.value / 64] |= uint64_t{1} << (key.value % 64);
    }
}

// An entry of a key the index holds.
void RemoveEntry(DirIndex& index, const NameKey& key)
{
    auto it = index.more.find(MoreKey(key));
    if (it != index.more.end()) {
        if (--it->second == 0) index.more.erase(it);
    } else if (key.packet) {
        index.packets.erase(key.value);
    } else {
        index.messages[key.value / 64] &= ~(uint64_t{1} << (key.value % 64));
    }
}

bool HasLetter(const std::string& name)
{
    for (char c : name) {
        if (IsAsciiLetter(static_cast<unsigned char>(c))) return true;
    }
    return false;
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

void DropIndex(DirIndex& index)
{
    index.used = false;
    std::memset(index.messages, 0, sizeof index.messages);
    index.packets.clear();
    index.more.clear();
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
        NameKey key = KeyOf(e->d_name);
        if (key.indexed) AddEntry(*index, key);
    }
    closedir(d);
    index->used = true;
    index->host = IndexKey(dir);
    TakeStamps(*index, st);
    return index;
}

// The directory read for the name: of its entries that equal the name but for
// ASCII letter case, the first in byte order; empty when there is none.
std::string FirstInAnyCase(const std::string& dir, const std::string& name)
{
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return std::string();
    std::string first;
    while (dirent* e = readdir(d)) {
        if (!SameButForCase(e->d_name, name)) continue;
        if (first.empty() || first.compare(e->d_name) > 0) first = e->d_name;
    }
    closedir(d);
    return first;
}

}  // namespace

std::string FindCaseVariant(const std::string& dir, const std::string& name, const struct stat* known)
{
    if (!HasLetter(name)) return std::string();
    const NameKey key = KeyOf(name);
    if (key.indexed) {
        // Mostly the name is free in every case; when an entry holds it, the
        // directory tells in which case.
        DirIndex* index = FreshIndex(dir, known);
        if (!index || Entries(*index, key) == 0) return std::string();
    }
    std::string first = FirstInAnyCase(dir, name);
    return first == name ? std::string() : first;
}

bool AnyCaseEntry(const std::string& dir, const std::string& name, const struct stat* known)
{
    const NameKey key = KeyOf(name);
    if (key.indexed) {
        DirIndex* index = FreshIndex(dir, known);
        return index && Entries(*index, key) > 0;
    }
    if (!HasLetter(name)) return Exists(Join(dir, name));
    return !FirstInAnyCase(dir, name).empty();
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
    const NameKey key = KeyOf(NameOf(host));
    if (key.indexed && removed) {
        if (Entries(*index, key) == 0) {
            DropIndex(*index);  // the index did not know the entry: it is not to be trusted
            return;
        }
        RemoveEntry(*index, key);
    }
    if (key.indexed && added) AddEntry(*index, key);
    TakeStamps(*index, st);
}

}  // namespace dos::internal
