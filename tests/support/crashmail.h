// Test support for the runs through Debian's crashmail: whether a tool is
// installed, and a tosser set-up in a directory of its own.
#pragma once

#include <string>

namespace testsupport {

// Writes DIR/crashmail.prefs for a node `aka` that talks with `peer`
// (packets from it must carry the password "secret", blank-padded to eight
// bytes in the header), every netmail routed to the peer, the netmail area
// DIR/netmail as *.msg; `extra` is added at the end (filters). Makes the
// folders in, out, netmail, bad, tmp and pkt. DIR ends in "/".
void CrashmailPrefs(const std::string& dir, const std::string& aka, const std::string& peer,
                    const std::string& extra = std::string());

// The mailer between two such nodes: every file of FROM's outbound (its
// packets for the peer) into TO's inbound, named by eight hexadecimal digits
// as crashmail takes packets there. How many were carried.
int CarryOutbound(const std::string& from, const std::string& to);

// Runs "crashmail SETTINGS DIR/crashmail.prefs COMMAND" (TOSS, SCAN);
// its exit status, its output in `out`.
int RunCrashmail(const std::string& dir, const std::string& command, std::string* out = nullptr);

}  // namespace testsupport
