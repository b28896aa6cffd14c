// DOS paths to host paths: drives from DOSDRIVE_X, both separators, and each
// name found in its directory regardless of ASCII letter case.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/case_index.h"
#include "platform/posix_internal.h"
#include "platform/posix_platform.h"

namespace dos {

namespace internal {

bool Exists(const std::string& host)
{
    struct stat st;
    return lstat(host.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name)
{
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string NameOf(const std::string& host)
{
    size_t slash = host.find_last_of('/');
    return slash == std::string::npos ? host : host.substr(slash + 1);
}

// The host path's directory part ("" for the current directory).
std::string ParentOf(const std::string& host)
{
    size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return host.substr(0, slash);
}

bool StatDir(const std::string& dir, struct stat& st)
{
    return stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDirectory(const std::string& host)
{
    struct stat st;
    return StatDir(host, st);
}

}  // namespace internal

namespace {

// Directories whose names were found in another letter case, by the DOS
// text that named them: a run looks into the same few directories thousands
// of times, and the names it probes there are mostly absent.
struct CachedDir {
    std::string key;
    std::string host;
};
constexpr int kCachedDirs = 8;
CachedDir cachedDirs[kCachedDirs];
int nextCachedDir = 0;

}  // namespace

using namespace internal;

std::string HostPath(const common::Text255& dosPath)
{
    const std::string s = dosPath.str();
    std::string root;
    size_t pos = 0;
    if (s.size() >= 2 && IsAsciiLetter(static_cast<unsigned char>(s[0])) && s[1] == ':') {
        char var[] = "DOSDRIVE_X";
        var[9] = static_cast<char>(AsciiUpper(static_cast<unsigned char>(s[0])));
        const char* drive = std::getenv(var);
        root = (drive && *drive) ? drive : "/";
        pos = 2;
    } else if (!s.empty() && IsSeparator(s[0])) {
        root = "/";
    }
    std::vector<std::string> parts;
    while (pos < s.size()) {
        while (pos < s.size() && IsSeparator(s[pos])) ++pos;
        if (pos >= s.size()) break;
        size_t end = pos;
        while (end < s.size() && !IsSeparator(s[end])) ++end;
        parts.push_back(s.substr(pos, end - pos));
        pos = end;
    }
    if (parts.empty()) return root;
    const std::string trailer = IsSeparator(s.back()) ? "/" : "";

    // Mostly the path exists as written.
    std::string written = root;
    for (const std::string& part : parts) written = Join(written, part);
    if (Exists(written)) return written + trailer;

    // Else mostly its directory does, and only the last name is to be found
    // (a file about to be created, a message number probed).
    if (trailer.empty() && parts.size() > 1) {
        std::string dir = root;
        for (size_t i = 0; i + 1 < parts.size(); ++i) dir = Join(dir, parts[i]);
        struct stat dirStat;
        if (StatDir(dir, dirStat)) {
            std::string variant = FindCaseVariant(dir, parts.back(), &dirStat);
            return Join(dir, variant.empty() ? parts.back() : variant);
        }
    }

    // The directory part from the cache, else component by component. With
    // a separator at the end every component names a directory. Relative
    // paths are not cached: the current directory may change.
    const size_t dirs = trailer.empty() ? parts.size() - 1 : parts.size();
    const bool cacheable = !root.empty() && dirs > 0;
    std::string key = root;
    for (size_t i = 0; i < dirs; ++i) key += "/" + parts[i];
    std::string current = root;
    size_t first = 0;
    if (cacheable) {
        for (const CachedDir& cached : cachedDirs) {
            if (cached.key == key && IsDirectory(cached.host)) {
                current = cached.host;
                first = dirs;
                break;
            }
        }
    }
    bool searching = true;  // false once a component is missing
    for (size_t i = first; i < parts.size(); ++i) {
        std::string name = parts[i];
        if (searching && !Exists(Join(current, name))) {
            std::string variant = FindCaseVariant(current, name);
            if (variant.empty()) searching = false;
            else name = variant;
        }
        current = Join(current, name);
        if (cacheable && i + 1 == dirs && first == 0 && searching) {
            CachedDir& slot = cachedDirs[nextCachedDir];
            nextCachedDir = (nextCachedDir + 1) % kCachedDirs;
            slot.key = key;
            slot.host = current;
        }
    }
    return current + trailer;
}

}  // namespace dos
