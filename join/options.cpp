/*
 * Turns the words of the command line into a JoinOptions in one pass from left to right, then
 * checks which options go together. Words that are not options are collected as paths and may
 * stand between options. The first bad word ends the pass with a reason, and what was set before
 * it stays set, so a caller must not use the options after false. An option given twice keeps its
 * last value.
 */
#include "join/options.h"

namespace join {

bool ParseJoinOptions(const std::vector<std::string>& args, JoinOptions* options, std::string* why)
{
    JoinOptions& o = *options;
    bool readingOptions = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty word count as paths, as does every word after "--".
        if (!readingOptions || a.size() < 2 || a[0] != '-') {
            o.paths.push_back(a);
            continue;
        }
        if (a == "--") {
            readingOptions = false;
        } else if (a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--ask" || a.compare(0, 6, "--ask=") == 0) {
            // "--ask=out" gives "out". "--ask=" gives an empty value, refused below without taking
            // the next word.
            std::string value = a.size() > 5 ? a.substr(6) : std::string();
            if (a.size() == 5) {
                if (i + 1 >= args.size()) {
                    *why = "--ask needs a value";
                    return false;
                }
                value = args[++i];
            }
            if (value.empty()) {
                *why = "--ask needs a value";
                return false;
            }
            o.askDir = value;
        } else if (a[1] == '-') {
            *why = "unknown option " + a;
            return false;
        } else {
            // Short options, several in one word ("-fn"); -r and -o take the
            // rest of the word or the next one.
            for (size_t at = 1; at < a.size(); ++at) {
                const char c = a[at];
                if (c == 'f') {
                    o.replace = true;
                } else if (c == 'n') {
                    o.listOnly = true;
                } else if (c == 'h') {
                    o.help = true;
                } else if (c == 'r' || c == 'o') {
                    std::string value;
                    if (at + 1 < a.size()) {
                        value = a.substr(at + 1);
                    } else if (i + 1 < args.size()) {
                        // The next word is taken whatever it looks like: "-o -n" names the
                        // directory "-n".
                        value = args[++i];
                    } else {
                        *why = std::string("-") + c + " needs a value";
                        return false;
                    }
                    if (value.empty()) {
                        *why = std::string("-") + c + " needs a value";
                        return false;
                    }
                    (c == 'r' ? o.only : o.outDir) = value;
                    if (c == 'o') o.outDirGiven = true;
                    // The rest of the word was the value, not more letters: "-fofn" sets -f and
                    // the directory "fn".
                    break;
                } else {
                    *why = std::string("unknown option -") + c;
                    return false;
                }
            }
        }
    }
    // Skips the checks below, so help needs no PATH; an unknown option anywhere has already
    // failed.
    if (o.help || o.version) return true;
    // outDirGiven tells "-o ." from the default ".", so even that is refused. With both -f and -o
    // the reason names -f.
    if (!o.askDir.empty() && (o.outDirGiven || o.replace)) {
        *why = std::string(o.replace ? "-f" : "-o") + " does not go with --ask, which writes no file";
        return false;
    }
    if (o.paths.empty()) {
        *why = "no PATH: name the stored messages, packets, text exports or directories to read";
        return false;
    }
    return true;
}

}  // namespace join
