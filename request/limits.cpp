/*
 * Parses and prints sizes, prints local times and decides whether one more file fits a requester's
 * allowance. FitsLimits weighs the limit for one file first, then the names, then the bytes; the
 * first one broken supplies the reason. It keeps no state: the caller brings the day's history,
 * oldest first, and the retry times it names rest on that order.
 */
#include "request/limits.h"

#include <cstdint>
#include <ctime>

namespace request {

namespace {

constexpr int64_t kDaySeconds = 24 * 3600;

}  // namespace

std::string LocalMinute(int64_t seconds) { return LocalTimeText(seconds, "%Y-%m-%d %H:%M"); }

std::string LocalTimeText(int64_t seconds, const char* format)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    localtime_r(&t, &local);
    char text[64];
    if (strftime(text, sizeof text, format, &local) == 0) return std::string();
    return text;
}

bool ParseSize(const std::string& text, uint64_t& bytes)
{
    if (text.empty() || text.size() > 20) return false;
    uint64_t value = 0;
    size_t at = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        // Tested after each digit: the value before a step is at most 2^50, so multiplying by ten
        // cannot wrap.
        if (value > (1ull << 50)) return false;
        ++at;
    }
    if (at == 0) return false;
    int shift = 0;
    if (at + 1 == text.size()) {
        switch (text[at]) {
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        default: return false;
        }
    } else if (at != text.size()) {
        return false;
    }
    if (shift > 0 && value > (UINT64_MAX >> shift)) return false;
    bytes = value << shift;
    return true;
}

std::string SizeText(uint64_t bytes)
{
    const char* units = "GMK";
    for (int i = 0; i < 3; ++i) {
        const int shift = 30 - 10 * i;
        // The largest unit that divides evenly wins: 52428800 gives "50M", 1572864 gives "1536K",
        // 1500 stays "1500 bytes".
        if (bytes != 0 && bytes % (1ull << shift) == 0) return std::to_string(bytes >> shift) + units[i];
    }
    return std::to_string(bytes) + " bytes";
}

bool FitsLimits(const Limits& l, const std::vector<ServedOne>& day, uint64_t size, int64_t now,
                const std::string& address, std::string* why)
{
    if (l.maxSize != 0 && size > l.maxSize) {
        *why = "not sent: larger than the limit of " + SizeText(l.maxSize) + " for one file.";
        return false;
    }
    // The names served: the oldest of them frees one place a day after it.
    const size_t count = day.size();
    if (l.dayNames >= 0 && count >= static_cast<size_t>(l.dayNames)) {
        *why = "not sent: over the limit of " + std::to_string(l.dayNames) + " names a day for " + address;
        // With 22 names and a limit of 20, day[2] has to expire: 19 names are then left and one
        // place is free. A limit of 0 frees no place, so no time is named.
        if (l.dayNames > 0) *why += "; try again after " + LocalMinute(day[count - l.dayNames].at + kDaySeconds);
        *why += ".";
        return false;
    }
    uint64_t total = 0;
    for (const ServedOne& s : day) total += s.bytes;
    // Tested on its own, because no wait helps a file larger than the whole day's allowance.
    if (size > l.dayBytes) {
        *why = "not sent: larger than the limit of " + SizeText(l.dayBytes) + " a day for " + address + ".";
        return false;
    }
    if (total + size > l.dayBytes) {
        // The moment enough of the day's bytes have gone for this file.
        int64_t frees = now + kDaySeconds;
        for (const ServedOne& s : day) {
            // Drops the oldest entries until the file fits. With a limit of 50, entries of 30 and
            // 15 and a file of 10, 55 is over; without the 30 it is 25, so that entry's expiry is
            // the time.
            total -= s.bytes;
            if (total + size <= l.dayBytes) {
                frees = s.at + kDaySeconds;
                break;
            }
        }
        *why = "not sent: over the limit of " + SizeText(l.dayBytes) + " a day for " + address +
              "; try again after " + LocalMinute(frees) + ".";
        return false;
    }
    return true;
}

}  // namespace request
