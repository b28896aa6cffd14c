#include "request/answered.h"

#include <cstdint>
#include <cstdio>

#include "common/reasons.h"
#include "netmail/message_file.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t kKeepBytes = 17 * 4096;  // keys kept when the file is cut: 4096
constexpr uint64_t kMaxBytes = 2 * kKeepBytes;

void Mix(uint64_t& hash, const std::string& text)
{
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    hash ^= 0xFF;  // a field's end, so that "ab","c" and "a","bc" differ
    hash *= 1099511628211ull;
}

std::string ReadAll(int handle)
{
    std::string bytes;
    uint64_t size = 0;
    if (dos::sys().size(handle, size) != dos::kOk || size > kMaxBytes + 17 * 64) return bytes;
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    if (dos::sys().readAt(handle, 0, bytes.data(), bytes.size(), got) != dos::kOk) got = 0;
    bytes.resize(got);
    return bytes;
}

}  // namespace

std::string RequestKey(const netmail::NetMessage& m, const netmail::Address4D& from, const std::string& msgid)
{
    uint64_t hash = 14695981039346656037ull;
    Mix(hash, m.fromName);
    Mix(hash, netmail::AddressText(from));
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

int OpenAnsweredBook(const std::string& hostDir, AnsweredBook& book, std::string& why)
{
    book.path = hostDir + "PLUGINS/vorlane.answered";
    Text255 dosPath;
    if (!netmail::DosPathOf(book.path, dosPath)) {
        why = "cannot open " + book.path + ": the path is longer than 255 characters";
        return dos::kPathNotFound;
    }
    int handle = -1;
    int code = dos::kAccessDenied;
    for (int attempt = 0; attempt < 3; ++attempt) {
        code = dos::sys().openNoLink(dosPath, dos::OpenMode::ReadWrite, handle);
        if (code != dos::kFileNotFound) break;
        code = dos::sys().createNew(dosPath, handle);
        if (code != dos::kFileExists) break;
    }
    if (code == dos::kOk) {
        code = dos::sys().lock(handle, true);
        if (code != dos::kOk) dos::sys().close(handle);
    }
    if (code != dos::kOk) {
        why = why::Cannot(code == dos::kWaitTimedOut ? "cannot lock" : "cannot open", dosPath, code);
        return code;
    }
    book.handle = handle;
    return dos::kOk;
}

bool WasAnswered(AnsweredBook& book, const std::string& key)
{
    const std::string bytes = ReadAll(book.handle);
    size_t at = 0;
    while (at + key.size() <= bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        if (end - at == key.size() && bytes.compare(at, key.size(), key) == 0) return true;
        at = end + 1;
    }
    return false;
}

int NoteAnswered(AnsweredBook& book, const std::string& key)
{
    uint64_t size = 0;
    int code = dos::sys().size(book.handle, size);
    if (code != dos::kOk) return code;
    // A line cut short by an earlier failure is ended first.
    std::string line = key + "\n";
    char last = '\n';
    size_t got = 0;
    if (size > 0 && dos::sys().readAt(book.handle, size - 1, &last, 1, got) == dos::kOk && got == 1 && last != '\n')
        line = "\n" + line;
    if (size + line.size() > kMaxBytes) {
        // The newest keys move to the start: only they can meet again.
        std::string bytes = ReadAll(book.handle);
        size_t from = bytes.size() > kKeepBytes ? bytes.size() - kKeepBytes : 0;
        size_t nl = from == 0 ? 0 : bytes.find('\n', from - 1);
        std::string kept = nl == std::string::npos ? std::string() : bytes.substr(from == 0 ? 0 : nl + 1);
        kept += line;
        code = dos::sys().writeAt(book.handle, 0, kept.data(), kept.size());
        if (code == dos::kOk) code = dos::sys().truncate(book.handle, kept.size());
        return code;
    }
    return dos::sys().writeAt(book.handle, size, line.data(), line.size());
}

void CloseAnsweredBook(AnsweredBook& book)
{
    if (book.handle >= 0) dos::sys().close(book.handle);
    book.handle = -1;
}
