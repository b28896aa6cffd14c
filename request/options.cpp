/*
 * Turns the argument list into RequestOptions in two steps. The loop checks each option's own
 * value and stores it; after it come the rules between options and the absolute paths. The job
 * decides what is required: help and version need nothing, --check and --served just the host, a
 * scan also an address, a single message its file, and these last two an output directory unless
 * it is a dry run. The first error ends the parse with its reason, and what was stored before it
 * stays in the options.
 */
#include "request/options.h"

#include "netmail/net_message.h"
#include "platform/child_process.h"
#include "request/names.h"

namespace request {

namespace {

// The output directory that a dry run without --out shows in its calls.
const char kDryRunOutDir[] = "<out>";

// The directory as an absolute path ending in "/".
std::string DirectoryPath(const std::string& path)
{
    // An empty result stays empty, so that a directory that could not be resolved does not turn
    // into "/", the root.
    std::string full = dos::AbsoluteHostPath(path);
    if (!full.empty() && full.back() != '/') full += '/';
    return full;
}

bool AllDigits(const std::string& s)
{
    // At most nine digits keep std::stoi within an int: 999999999 is below 2147483647.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

bool ParseRequestOptions(const std::vector<std::string>& args, RequestOptions* options, std::string* why)
{
    RequestOptions& o = *options;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::string value;
        bool inlineValue = false;
        if (a.rfind("--", 0) == 0) {
            // Cut at the first "=", so "--out=/a=b" gives the value "/a=b". Options with one dash
            // are not split.
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                a = a.substr(0, eq);
                inlineValue = true;
            }
        }
        // Gives the value after "=" or else the next argument, whatever it looks like: "--host
        // --keep" takes "--keep" as the directory. Moving i on keeps the loop from reading the
        // value again as an option.
        auto take = [&](std::string& out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                *why = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--dry-run") {
            o.dryRun = true;
        } else if (a == "--check") {
            o.check = true;
        } else if (a == "--host") {
            if (!take(v)) return false;
            o.hostDir = v;
        } else if (a == "--folder") {
            if (!take(v)) return false;
            // The name becomes one part of a path under PLUGINS and an argument of the plug-in, so
            // a slash, "." or ".." would lead to some other directory.
            if (!IsArgument(v) || v.find('/') != std::string::npos || v == "." || v == "..") {
                *why = "--folder " + v + ": not a folder name";
                return false;
            }
            o.folders.push_back(v);
        } else if (a == "--robot") {
            if (!take(v)) return false;
            if (v.empty()) {
                *why = "--robot needs a name";
                return false;
            }
            o.robotName = v;
        } else if (a == "--address") {
            if (!take(v)) return false;
            netmail::Address address;
            if (!netmail::ParseAddressStrict(v, address) || v.find(':') == std::string::npos) {
                *why = "--address " + v + ": not an address zone:net/node[.point]";
                return false;
            }
            // The parsed address is written out again, so the list holds the spelling of
            // AddressText and not the user's.
            o.robotAddresses.push_back(netmail::AddressText(address));
        } else if (a == "--mode") {
            if (!take(v)) return false;
            if (v != "N" && v != "n" && v != "P" && v != "p") {
                *why = "--mode " + v + ": N or P";
                return false;
            }
            o.mode = v == "n" || v == "N" ? 'N' : 'P';
        } else if (a == "--out") {
            if (!take(v)) return false;
            o.outDir = v;
        } else if (a == "--lines") {
            if (!take(v)) return false;
            // A zero of any length is refused: "000" has no other digit. The text is kept as
            // typed, so "0400" stays "0400".
            if (!AllDigits(v) || v.find_first_not_of('0') == std::string::npos) {
                *why = "--lines " + v + ": a number of lines above 0";
                return false;
            }
            o.lines = v;
        } else if (a == "--max-names") {
            if (!take(v)) return false;
            // The length is limited, not the value: "00010" is refused although it means 10.
            if (!AllDigits(v) || v.size() > 4) {
                *why = "--max-names " + v + ": a number from 0 to 9999";
                return false;
            }
            o.maxNames = std::stoi(v);
        } else if (a == "--day-names") {
            if (!take(v)) return false;
            if (!AllDigits(v) || v.size() > 6) {
                *why = "--day-names " + v + ": a number of names from 0 to 999999";
                return false;
            }
            // 0 is allowed and makes FitsLimits refuse every name.
            o.limits.dayNames = std::stoi(v);
        } else if (a == "--day-bytes" || a == "--max-size") {
            if (!take(v)) return false;
            uint64_t bytes = 0;
            // 0 passes for both options: for --max-size it means no limit, for --day-bytes that no
            // file with any bytes in it fits.
            if (!ParseSize(v, bytes)) {
                *why = a + " " + v + ": a size in bytes, or with K, M or G (50M)";
                return false;
            }
            (a == "--day-bytes" ? o.limits.dayBytes : o.limits.maxSize) = bytes;
        } else if (a == "--log") {
            if (!take(v)) return false;
            o.logPath = v;
        } else if (a == "--served") {
            o.served = true;
        } else if (a == "--days") {
            if (!take(v)) return false;
            if (!AllDigits(v) || v.size() > 4 || v.find_first_not_of('0') == std::string::npos) {
                *why = "--days " + v + ": a number of days from 1 to 9999";
                return false;
            }
            o.servedDays = std::stoi(v);
        } else if (a == "--scan") {
            if (!take(v)) return false;
            o.scanDir = v;
        } else if (a == "--") {
            // What follows "--" is taken as message files, even when it begins with "-".
            rest.insert(rest.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            *why = "unknown option " + a;
            return false;
        } else {
            // A lone "-" lands here too, as an ordinary file name.
            rest.push_back(a);
        }
    }
    // Returns before the required options are asked for, so both work without --host.
    if (o.help || o.version) return true;
    if (o.hostDir.empty()) {
        *why = "--host DIR is missing";
        return false;
    }
    o.hostDir = DirectoryPath(o.hostDir);
    if (o.check || o.served) {
        if (!rest.empty() || !o.scanDir.empty()) {
            *why = std::string(o.check ? "--check" : "--served") + " takes no message";
            return false;
        }
        return true;
    }
    if (!o.scanDir.empty()) {
        if (!rest.empty()) {
            *why = "--scan takes no message file";
            return false;
        }
        // An area holds netmail in transit too: the scan answers only what
        // is sent to the node.
        if (o.robotAddresses.empty()) {
            *why = "--scan needs --address, the node's address (repeatable: each address of the node)";
            return false;
        }
        o.scanDir = DirectoryPath(o.scanDir);
    } else if (rest.size() != 1) {
        *why = rest.empty() ? "no message file" : "one message file, not " + std::to_string(rest.size());
        return false;
    } else {
        // Kept as given, unlike the directories, which are made absolute.
        o.messageFile = rest[0];
    }
    if (o.outDir.empty() && o.dryRun) {
        // A dry run starts nothing, so it needs no output directory: its
        // calls show the placeholder in its place.
        o.outDir = kDryRunOutDir;
    } else if (o.outDir.empty()) {
        *why = "--out DIR is missing";
        return false;
    } else {
        o.outDir = DirectoryPath(o.outDir);
    }
    // Tested on the absolute path, since a blank may come from the current directory: "--out in"
    // given in "/my mail" becomes "/my mail/in/" and is refused.
    if (!IsArgument(o.outDir)) {
        *why = "--out " + o.outDir + ": a directory whose path holds a blank or a control character cannot be "
                "passed to the plug-in";
        return false;
    }
    if (o.hostDir.empty() || o.outDir.empty() || (!o.scanDir.empty() && o.scanDir.size() < 2)) {
        *why = "the current directory cannot be found";
        return false;
    }
    return true;
}

}  // namespace request
