/*
 * Fingerprints an open file in one pass, hashing and counting the same bytes, and compares two
 * fingerprints field by field.
 */
#include "request/file_mark.h"

#include <vector>

#include "common/sha256.h"

namespace request {

bool MarkFile(netmail::FileReader& file, FileMark* mark, std::string* why)
{
    common::Sha256 digest;
    std::vector<unsigned char> buffer(1 << 20);
    uint64_t size = 0;
    for (;;) {
        size_t n = 0;
        if (!file.Read(buffer.data(), buffer.size(), n, why)) return false;
        if (n == 0) break;
        size += n;
        digest.add(buffer.data(), n);
    }
    // Set only after the whole read succeeded, so a failure leaves the mark as it was.
    mark->sha256 = digest.hex();
    mark->size = size;
    return true;
}

bool SameMark(const FileMark& a, const FileMark& b)
{
    return a.size == b.size && a.mtime == b.mtime && a.sha256 == b.sha256;
}

}  // namespace request
