// SHA-256 (FIPS 180-4), for telling that a file is still the one sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

class Sha256 {
public:
    Sha256();
    void add(const void* bytes, size_t count);
    // The digest as 64 lower-case hexadecimal digits; the object is spent.
    std::string hex();

private:
    void block(const unsigned char* p);

    uint32_t state_[8];
    unsigned char pending_[64];
    size_t pendingCount_ = 0;
    uint64_t total_ = 0;
};

}  // namespace common
