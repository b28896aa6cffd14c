/*
 * Computes the keys of the earlier layout and reads them from its file, so that requests answered
 * then can be recognised. OldBookKey has to give the very text the file holds, so the order of the
 * fields, the hash and the 16 lower-case digits must not change. ReadOldBook hands over keys only
 * once it has read the file to its expected size.
 */
#include "request/old_book.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "request/text_lines.h"

namespace request {

namespace {

// The earlier program cut the file back to its newest 4096 keys when it grew
// past 2 × 17 × 4096 bytes; a line of 64 more bytes was the most it wrote
// beyond that.
constexpr uint64_t kOldMaxBytes = 2 * 17 * 4096 + 17 * 64;

// One FNV-1a step per byte, in 64 bits; the hash runs on from field to field.
void Mix(uint64_t& hash, const std::string& text)
{
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    hash ^= 0xFF;  // a field's end, so that "ab","c" and "a","bc" differ
    hash *= 1099511628211ull;
}

bool IsKey(std::string_view line)
{
    if (line.size() != 16) return false;
    for (char c : line) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::string OldBookKey(const netmail::NetMessage& m, const netmail::Address& from, const std::string& msgid)
{
    uint64_t hash = 14695981039346656037ull;
    Mix(hash, m.fromName);
    Mix(hash, netmail::AddressText(from));
    // Date and subject stand in only for a request without a MSGID; the two forms are not mixed.
    if (!msgid.empty()) {
        Mix(hash, msgid);
    } else {
        Mix(hash, m.date);
        Mix(hash, m.subject);
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool ReadOldBook(const std::string& path, std::vector<std::string>* keys, bool* found, std::string* why)
{
    keys->clear();
    *found = false;
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, O_NONBLOCK keeps a FIFO
    // without a writer from holding up the open, and O_CLOEXEC keeps the descriptor out of
    // programs started later.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return true;
    auto fail = [&](const std::string& words) {
        *why = "cannot take over " + path + ": " + words;
        if (fd >= 0) close(fd);
        return false;
    };
    if (fd < 0) return fail(std::strerror(errno));
    *found = true;
    struct stat st;
    // Asked of the descriptor, not the path, so the file checked is the one read.
    if (fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("no regular file");
    // The bound comes to 140352 bytes and is tested before a buffer of the file's size is
    // allocated.
    if (static_cast<uint64_t>(st.st_size) > kOldMaxBytes) {
        return fail("larger than " + std::to_string(kOldMaxBytes) + " bytes, which no earlier run wrote");
    }
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // The descriptor is closed by now and fail would close it again, so the reason is set here.
    if (got != bytes.size()) {
        *why = "cannot take over " + path + ": it changed while it was read";
        return false;
    }
    size_t at = 0;
    std::string_view line;
    while (NextLine(bytes, '\n', at, line)) {
        // Other lines are skipped without an error. The key is copied, since bytes ends with this
        // call.
        if (IsKey(line)) keys->emplace_back(line);
    }
    return true;
}

}  // namespace request
