// The limits a sysop sets on what one requester may have, so that no node
// can make the robot send without end (two robots in a loop that no mark
// catches end there too): per requester address over the last 24 hours,
// the names served and the bytes of the files requested; and the size of
// one file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace request {

struct Limits {
    int dayNames = 20;                    // --day-names
    uint64_t dayBytes = 50ull << 20;      // --day-bytes
    uint64_t maxSize = 0;                 // --max-size; 0: none
};

// "50M", "700K", "2G", "1000": a size in bytes (K, M, G: 1024, 1024², 1024³,
// in either case). False for anything else.
bool ParseSize(const std::string& text, uint64_t& bytes);
// A size as a sysop writes it: "50M" when it is a whole number of M, ...
std::string SizeText(uint64_t bytes);

// What the requester has had over the last 24 hours: each name served, when
// and how many bytes, oldest first.
struct ServedOne {
    int64_t at = 0;  // seconds since 1970
    uint64_t bytes = 0;
};

// Local time in the strftime format ("%Y-%m-%d %H:%M": "2027-01-06 14:02").
std::string LocalTimeText(int64_t seconds, const char* format);
// Local time to the minute: "2027-01-06 14:02".
std::string LocalMinute(int64_t seconds);

// Whether one more file of `size` bytes fits the limits for a requester who
// had `day` (as of `now`); when it does not, false with the words of the
// reply line ("over the limit of 20 names a day for 2:5020/2; try again
// after 2027-01-06 14:02") in `why`.
bool FitsLimits(const Limits& limits, const std::vector<ServedOne>& day, uint64_t size, int64_t now,
                const std::string& address, std::string* why);

}  // namespace request
