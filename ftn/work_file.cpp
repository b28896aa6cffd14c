#include "ftn/work_file.h"

#include <string>

#include "platform/platform.h"

namespace ftn {

namespace {

constexpr int kCreateAttempts = 1000;

// The run tag: the time of day in hundredths when the first name is made. The
// exclusive create settles any clash with another run that has the same tag.
common::Text255 RunTag(dos::Platform& platform, WorkNames& names)
{
    if (!names.tagged) {
        dos::DateTime now = platform.now();
        uint32_t hundredths = ((now.hour * 60u + now.minute) * 60u + now.second) * 100u + now.hundredths;
        names.tag = common::Text255(std::to_string(hundredths));
        names.tagged = true;
    }
    return names.tag;
}

}  // namespace

int CreateWorkFile(dos::Platform& platform, WorkNames& names, const common::Text255& dir, int& handle,
                   common::Text255& path)
{
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        common::Text255 name = common::Text255("~") + RunTag(platform, names) + "-" +
                               common::Text255(std::to_string(names.sequence++)) + ".$$$";
        if (dir.size() + name.size() > common::Text255::kMax) return dos::kPathNotFound;
        path = dir + name;
        int code = platform.createNew(path, handle);
        if (code == dos::kOk) return dos::kOk;
        handle = -1;
        if (code != dos::kFileExists) return code;
    }
    return dos::kFileExists;
}

namespace {

// "~", digits, "-", digits, ".$$$": a name CreateWorkFile makes.
bool IsWorkName(const common::Text255& name)
{
    const std::string text = name.str();
    size_t at = 0;
    auto digits = [&] {
        size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at > from;
    };
    if (text.empty() || text[at++] != '~' || !digits()) return false;
    if (at >= text.size() || text[at++] != '-' || !digits()) return false;
    return text.compare(at, std::string::npos, ".$$$") == 0;
}

}  // namespace

void RemoveStaleWorkFiles(dos::Platform& platform, const common::Text255& dir)
{
    const common::Text255 pattern = dir + "~*-*.$$$";
    if (dir.size() + 8 > common::Text255::kMax) return;
    // One at a time, from the first the directory shows; a name that is not
    // ours, or that cannot be removed, ends the cleaning.
    for (int removed = 0; removed < 100000; ++removed) {
        dos::FindData found;
        if (platform.findFirst(pattern, dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrArchive, found) != dos::kOk) return;
        if (!IsWorkName(found.name) || dir.size() + found.name.size() > common::Text255::kMax) return;
        if (platform.erase(dir + found.name) != dos::kOk) return;
    }
}

}  // namespace ftn
