// Shared pieces of the fuzz targets: a failed check that libFuzzer records as
// a finding, a scratch directory per process, and plain reference readings of
// the text rules (the DOS text-file lines, words, letter case) written apart
// from the code they check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text255.h"

namespace fuzz {

// A failed check: prints what failed, with the texts involved, and aborts, so
// that libFuzzer keeps the input as a crash. A known finding does not stop
// the run: when the message holds one of the texts of the environment
// variable VORLANE_FUZZ_KNOWN (one a line), the check is counted and the run
// goes on; at the end the count is printed as "known findings seen: N".
void Fail(const char* file, int line, const std::string& what);
#define FUZZ_CHECK(cond, what)                                     \
    do {                                                           \
        if (!(cond)) ::fuzz::Fail(__FILE__, __LINE__, (what));     \
    } while (0)

// The target itself cannot go on (its scratch directory, its files).
[[noreturn]] void Abort(const std::string& what);

// Printable ASCII as it is, every other byte as \xNN.
std::string Escaped(const std::string& bytes);
inline std::string Escaped(const common::Text255& text) { return Escaped(text.str()); }

// A directory of this process's own under $TMPDIR (or /tmp), removed at exit.
// Host form ends in "/"; the DOS form is the host path with "/" turned into
// "\" (no drive, so absolute).
const std::string& ScratchHostDir();
common::Text255 ScratchDosDir();
void WriteHostFile(const std::string& hostPath, const std::string& bytes);
std::string ReadHostFile(const std::string& hostPath);

// The first 255 bytes, as a Text255 keeps them.
inline std::string Cut255(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }
inline std::string Str(const common::Text255& t) { return t.str(); }

// Reference reading of a DOS text file held in memory: a line ends at CR and
// one LF right after it is skipped; a line also ends at an LF that does not
// follow a CR; 0x1A or the end of the bytes ends the text; a line keeps its
// first 255 characters and the rest of it is skipped. At the end every read
// gives the empty line.
struct RefText {
    explicit RefText(const std::string& bytes) : bytes_(bytes) {}
    bool eof() const;
    std::string readLine();

private:
    const std::string& bytes_;
    size_t pos_ = 0;
};

// Words: a blank is 0x20 only. FirstWord also gives the index just behind the
// word (0-based), from where the rest of the text begins.
std::string RefFirstWord(const std::string& text, size_t* end = nullptr);
std::string RefRestAfterWord(const std::string& text);  // behind the first word
std::string RefUpper(const std::string& text);           // "a".."z" only
std::string RefTrim(const std::string& text);

}  // namespace fuzz
