// Find-first: DOS wildcards and attribute masks over a host directory.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/case_index.h"
#include "platform/posix_internal.h"
#include "platform/posix_platform.h"

namespace dos {

using namespace internal;

namespace {

// DOS wildcard match, ASCII letters compared regardless of case: "*" any run,
// "?" any one character.
bool WildMatch(const char* pattern, const char* name)
{
    // After a "*", starP holds the pattern behind it and starN the place in the name where its run
    // ends. A mismatch lengthens that run by one character and retries. "*AB" on "AAB": the run
    // starts empty, A fits, B fails on the second A, so the run takes the first A and "AB" fits
    // the rest.
    const char* starP = nullptr;
    const char* starN = nullptr;
    while (*name) {
        // Tested before the literal comparison, since a host name may itself contain "*".
        if (*pattern == '*') {
            starP = ++pattern;
            starN = name;
            continue;
        }
        if (*pattern == '?' ||
            (*pattern && AsciiLower(static_cast<unsigned char>(*pattern)) == AsciiLower(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
            continue;
        }
        if (starP) {
            pattern = starP;
            name = ++starN;
            continue;
        }
        return false;
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

// As DOS: "*.*" matches every name, "NAME.*" matches NAME without an extension too.
bool DosMatch(const std::string& pattern, const char* name)
{
    if (WildMatch(pattern.c_str(), name)) return true;
    // "README.*" fails on "README" for want of the dot, then matches as "README". A name with a
    // dot was already decided above.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 && !std::strchr(name, '.')) {
        return WildMatch(pattern.substr(0, pattern.size() - 2).c_str(), name);
    }
    return false;
}

// What is neither a directory nor a regular file, such as a pipe or a dangling link, counts as a
// system entry.
uint8_t AttributesOf(const char* name, const struct stat& st)
{
    uint8_t attr = 0;
    if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
    else if (S_ISREG(st.st_mode)) attr |= kAttrArchive;
    else attr |= kAttrSystem;
    if (name[0] == '.') attr |= kAttrHidden;
    if (IsReadOnlyMode(st.st_mode)) attr |= kAttrReadOnly;
    return attr;
}

// DOS rule: plain files are always found; hidden, system and directory
// entries only when their bit is in the mask.
bool MaskAdmits(uint8_t attr, uint8_t mask)
{
    // Archive and read-only bits never exclude an entry. A hidden directory needs both its bits: a
    // mask of kAttrDirectory alone leaves kAttrHidden over and refuses it.
    uint8_t restricted = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
    return (restricted & ~mask) == 0;
}

bool StatEntry(const std::string& host, struct stat& st)
{
    // Following the link first gives a link to a directory the directory attribute.
    if (stat(host.c_str(), &st) == 0) return true;
    return lstat(host.c_str(), &st) == 0;  // a dangling link
}

}  // namespace

int PosixPlatform::findFirst(const common::Text255& path, uint8_t attrMask, FindData& found)
{
    found = FindData();
    std::string s = path.str();
    // The separator stays in dirPart, so "\X" is looked for in the root and not in the current
    // directory.
    size_t cut = s.find_last_of("\\/");
    std::string dirPart;
    std::string pattern;
    if (cut != std::string::npos) {
        dirPart = s.substr(0, cut + 1);
        pattern = s.substr(cut + 1);
    } else if (s.size() >= 2 && s[1] == ':' && IsAsciiLetter(static_cast<unsigned char>(s[0]))) {
        dirPart = s.substr(0, 2);
        pattern = s.substr(2);
    } else {
        pattern = s;
    }
    // An empty hostDir stands for the current directory.
    std::string hostDir = dirPart.empty() ? std::string() : HostPath(common::Text255(dirPart));
    struct stat dirStat;
    if (!StatDir(hostDir, dirStat)) return kPathNotFound;
    if (pattern.empty()) return kNoMoreFiles;

    bool wild = pattern.find_first_of("*?") != std::string::npos;
    // A plain name needs no scan: the exact spelling wins over a case variant, and the host's
    // spelling is returned.
    if (!wild) {
        std::string name = pattern;
        if (!Exists(Join(hostDir, name))) {
            name = FindCaseVariant(hostDir, pattern, &dirStat);
            if (name.empty()) return kNoMoreFiles;
        }
        struct stat st;
        if (!StatEntry(Join(hostDir, name), st)) return kNoMoreFiles;
        uint8_t attr = AttributesOf(name.c_str(), st);
        if (attrMask != kAttrAny && !MaskAdmits(attr, attrMask)) return kNoMoreFiles;
        found.name = common::Text255(name);
        found.attr = attr;
        found.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        return kOk;
    }

    DIR* d = opendir(hostDir.empty() ? "." : hostDir.c_str());
    if (!d) return kPathNotFound;
    // readdir gives no fixed order, so the smallest name by byte value is kept: "B" comes before
    // "a".
    std::string best;
    struct stat bestStat = {};
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!DosMatch(pattern, e->d_name)) continue;
        if (!best.empty() && std::strcmp(e->d_name, best.c_str()) >= 0) continue;
        struct stat st;
        if (!StatEntry(Join(hostDir, e->d_name), st)) continue;
        // Checked before best is replaced, so that a refused name can't displace an admitted one.
        if (attrMask != kAttrAny && !MaskAdmits(AttributesOf(e->d_name, st), attrMask)) continue;
        best = e->d_name;
        bestStat = st;
    }
    closedir(d);
    if (best.empty()) return kNoMoreFiles;
    found.name = common::Text255(best);
    found.attr = AttributesOf(best.c_str(), bestStat);
    found.size = S_ISDIR(bestStat.st_mode) ? 0 : static_cast<uint64_t>(bestStat.st_size);
    return kOk;
}

}  // namespace dos
