// The requests answered so far, so that no request is answered twice: two
// scans at once, a scan and the tosser's filter, the same request tossed
// twice. HOST/PLUGINS/vorlane.answered holds one key a line (16 hexadecimal
// digits of the request's sender, address, MSGID or date and subject); it is
// locked (flock) from the look-up until the request's key is written, so a
// second program waits and then finds it there. The newest keys are kept
// when the file grows past its bound.
#pragma once

#include <string>

#include "netmail/net_message.h"

// The key of a request.
std::string RequestKey(const netmail::NetMessage& message, const netmail::Address4D& from,
                       const std::string& msgid);

struct AnsweredBook {
    int handle = -1;
    std::string path;  // the host path, for reasons
};

// Opens and locks the file (waiting for another program that holds it).
// kOk, or the DOS code of the failure with the reason in `why`.
int OpenAnsweredBook(const std::string& hostDir, AnsweredBook& book, std::string& why);
// Whether the key is in it.
bool WasAnswered(AnsweredBook& book, const std::string& key);
// Writes the key at its end; kOk or the DOS code of the failure.
int NoteAnswered(AnsweredBook& book, const std::string& key);
// Closes it, which ends the lock.
void CloseAnsweredBook(AnsweredBook& book);
