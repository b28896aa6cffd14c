/*
 * Ends or counts failed checks, and gives the fuzz targets a scratch directory, whole-file reads
 * and writes, and plain reference readings of text to compare results with. Fail aborts unless the
 * message matches a known finding, while Abort ends the run whatever its message. ScratchHostDir
 * makes the directory on the first call and keeps its path in g_scratch, from which ScratchDosDir
 * derives the DOS form. RefText walks bytes it does not own, and its eof and readLine share one
 * position.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fuzz {

namespace {

long g_knownSeen = 0;

void ReportKnown() { std::fprintf(stderr, "known findings seen: %ld\n", g_knownSeen); }

bool IsKnown(const std::string& what)
{
    const char* known = std::getenv("VORLANE_FUZZ_KNOWN");
    if (!known) return false;
    std::string texts = known;
    size_t start = 0;
    // The last piece has no line feed behind it, so stop becomes size() and start then size() + 1,
    // which ends the loop. An empty piece is skipped because find("") would match every message.
    while (start <= texts.size()) {
        size_t stop = texts.find('\n', start);
        if (stop == std::string::npos) stop = texts.size();
        if (stop > start && what.find(texts.substr(start, stop - start)) != std::string::npos) return true;
        start = stop + 1;
    }
    return false;
}

}  // namespace

void Fail(const char* file, int line, const std::string& what)
{
    if (IsKnown(what)) {
        // The old value is tested, so the message and the exit handler come once, however often a
        // known finding recurs.
        if (g_knownSeen++ == 0) {
            std::fprintf(stderr, "\n*** known finding (the run goes on) at %s:%d: %s\n", file, line, what.c_str());
            std::atexit(ReportKnown);
        }
        return;
    }
    std::fprintf(stderr, "\n*** fuzz check failed at %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    // abort() runs no atexit handlers, so neither the known count is printed nor the scratch
    // directory removed on this path.
    std::abort();
}

void Abort(const std::string& what)
{
    std::fprintf(stderr, "\n*** fuzz target cannot go on: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string Escaped(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        // The backslash is escaped too, as \x5C, so a literal "\x41" in the input cannot be
        // mistaken for an escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return "\"" + out + "\"";
}

namespace {

std::string g_scratch;

void RemoveScratch()
{
    std::error_code ignored;
    if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ignored);
}

}  // namespace

const std::string& ScratchHostDir()
{
    if (g_scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorlane-fuzz-XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
        if (!mkdtemp(pattern.data())) Abort("cannot make a scratch directory");
        g_scratch = std::filesystem::absolute(pattern).lexically_normal().string() + "/";
        std::atexit(RemoveScratch);
    }
    return g_scratch;
}

common::Text255 ScratchDosDir()
{
    std::string dos = ScratchHostDir();
    for (char& c : dos) {
        if (c == '/') c = '\\';
    }
    // Leaves at least 55 of the 255 characters for the file name a caller appends.
    if (dos.size() > 200) Abort("scratch directory path too long: " + dos);
    return common::Text255(dos);
}

void WriteHostFile(const std::string& hostPath, const std::string& bytes)
{
    std::FILE* f = std::fopen(hostPath.c_str(), "wb");
    if (!f) Abort("cannot write " + hostPath);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        Abort("short write to " + hostPath);
    }
    std::fclose(f);
}

std::string ReadHostFile(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool RefText::eof() const { return pos_ >= bytes_.size() || bytes_[pos_] == '\x1A'; }

std::string RefText::readLine()
{
    std::string line;
    if (eof()) return line;
    while (pos_ < bytes_.size() && bytes_[pos_] != '\r' && bytes_[pos_] != '\n' && bytes_[pos_] != '\x1A') {
        // The position moves on even when the character is dropped, so the rest of a long line
        // does not turn up as the next line.
        if (line.size() < 255) line += bytes_[pos_];
        ++pos_;
    }
    if (pos_ < bytes_.size() && bytes_[pos_] == '\r') {
        ++pos_;
        // One LF belongs to the CR: "\r\n\n" reads as two empty lines, not three.
        if (pos_ < bytes_.size() && bytes_[pos_] == '\n') ++pos_;
    } else if (pos_ < bytes_.size() && bytes_[pos_] == '\n') {
        ++pos_;
    }
    return line;
}

std::string RefFirstWord(const std::string& text, size_t* end)
{
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) {
        if (end) *end = text.size();
        return std::string();
    }
    size_t stop = text.find(' ', start);
    if (stop == std::string::npos) stop = text.size();
    // For " ab c" start is 1 and stop is 3, so the word is "ab" and the rest, " c", keeps its
    // blank.
    if (end) *end = stop;
    return text.substr(start, stop - start);
}

std::string RefRestAfterWord(const std::string& text)
{
    size_t end = 0;
    RefFirstWord(text, &end);
    return text.substr(end);
}

std::string RefUpper(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    return out;
}

std::string RefTrim(const std::string& text)
{
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

}  // namespace fuzz
