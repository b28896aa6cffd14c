/*
 * One quoting loop serves names and whole lines; quoting a line again leaves its quoted names
 * unchanged, since a "^" pair holds no control byte.
 */
#include "join/quoted_names.h"

#include <cstdio>

namespace join {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string Quoted(const std::string& text, size_t max)
{
    std::string out;
    for (const unsigned char c : text) {
        // A pair is weighed whole: with 71 of 72 characters out, a control byte ends the text
        // there.
        const size_t width = IsControl(c) ? 2 : 1;
        if (out.size() + width > max) break;
        if (IsControl(c)) {
            out += '^';
            out += static_cast<char>(c ^ 0x40);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The text quoted, whole (a path, a line of the join's).
std::string QuotedText(const std::string& text) { return Quoted(text, std::string::npos); }

}  // namespace

std::string QuotedName(const std::string& name) { return Quoted(name, kQuotedMax); }

void SayOut(const std::string& line)
{
    // A line feed inside the text becomes "^J", so one call prints one line.
    const std::string shown = QuotedText(line);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fputc('\n', stdout);
}

void SayErr(const std::string& line)
{
    // Lines still buffered for standard output go first, keeping the order where both streams
    // share a terminal.
    std::fflush(stdout);
    const std::string shown = QuotedText(line);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace join
