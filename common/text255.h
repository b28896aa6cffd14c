// Text255: the counted string every text of the system is held in.
// One length byte and up to 255 bytes of code page 866. Whatever would make a
// text longer than 255 characters is cut off, by construction, everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace common {

struct Text255 {
    static constexpr int kMax = 255;

    uint8_t len = 0;
    char ch[kMax] = {};

    Text255() = default;
    Text255(const char* text) { assign(text, text ? std::strlen(text) : 0); }
    Text255(std::string_view text) { assign(text.data(), text.size()); }
    Text255(const std::string& text) { assign(text.data(), text.size()); }
    Text255(const char* data, size_t count) { assign(data, count); }

    void assign(const char* data, size_t count)
    {
        len = static_cast<uint8_t>(count > kMax ? kMax : count);
        if (len) std::memmove(ch, data, len);
    }

    int size() const { return len; }
    bool empty() const { return len == 0; }
    std::string_view view() const { return std::string_view(ch, len); }
    std::string str() const { return std::string(ch, len); }
    const char* data() const { return ch; }

    // Character at a 0-based index; no bounds beyond the buffer are touched:
    // the index is taken as an 8-bit position, and position 255, past the
    // longest text, reads as NUL and takes writes without effect.
    char operator[](int index) const
    {
        uint8_t at = static_cast<uint8_t>(index);
        return at < kMax ? ch[at] : '\0';
    }
    char& operator[](int index)
    {
        uint8_t at = static_cast<uint8_t>(index);
        if (at < kMax) return ch[at];
        static char spare;
        spare = '\0';
        return spare;
    }

    // Appending keeps the first 255 characters of the joined text.
    Text255& operator+=(const Text255& more) { return append(more.ch, more.len); }
    Text255& operator+=(char c) { return append(&c, 1); }
    Text255& operator+=(const char* more) { return append(more, std::strlen(more)); }
    Text255& append(const char* data, size_t count)
    {
        size_t room = kMax - len;
        size_t take = count < room ? count : room;
        if (take) std::memmove(ch + len, data, take);
        len = static_cast<uint8_t>(len + take);
        return *this;
    }

    // Up to count characters from a 0-based index (fewer at the end).
    Text255 sub(int index, int count = kMax) const
    {
        Text255 out;
        if (index < 0 || index >= len || count <= 0) return out;
        int take = len - index < count ? len - index : count;
        out.assign(ch + index, static_cast<size_t>(take));
        return out;
    }
};

inline Text255 operator+(Text255 left, const Text255& right) { return left += right; }
inline Text255 operator+(Text255 left, const char* right) { return left += right; }
inline Text255 operator+(Text255 left, char right) { return left += right; }
inline bool operator==(const Text255& a, const Text255& b) { return a.view() == b.view(); }
inline bool operator==(const Text255& a, const char* b) { return a.view() == std::string_view(b); }
inline bool operator!=(const Text255& a, const Text255& b) { return !(a == b); }

}  // namespace common
