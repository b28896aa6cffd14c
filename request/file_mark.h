// What tells that a file is still the one the robot sent: its size, its
// modification time and the SHA-256 of its bytes.
#pragma once

#include <cstdint>
#include <string>

#include "netmail/file_loader.h"

namespace request {

struct FileMark {
    uint64_t size = 0;
    int64_t mtime = 0;   // seconds since 1970
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// Reads the opened file to its end: the mark's size (the bytes read) and
// SHA-256; its time is the caller's, who knows the file's version. False
// with the reason when it cannot be read.
bool MarkFile(netmail::FileReader& file, FileMark* mark, std::string* why);

bool SameMark(const FileMark& a, const FileMark& b);

}  // namespace request
