// The names of a request and the texts that go from a stranger's message to
// the plug-in or into our reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace request {

// The words of a subject: the runs of bytes other than the blank (0x20).
std::vector<std::string> SubjectNames(const std::string& subject);

// Whether the name can be one argument of the plug-in: no byte below 0x21
// (the host's command line splits there).
bool IsArgument(const std::string& name);

// A name as our reply quotes it: every byte below 0x20 shown as "^" and the
// letter of its control key (0x01 is "^A"), then cut at 72 characters, never
// inside such a pair. So no line of the reply can begin with 0x01 (a
// control line) or be taken for a tear or origin line.
std::string QuotedName(const std::string& name);

// A name of a person as the host passes it: blanks and control bytes
// written as "_".
std::string NameArgument(const std::string& name);

// Letters "a".."z" and "A".."Z" compared without case, every other byte as it is.
bool SameNameNoCase(const std::string& a, const std::string& b);
// "A".."Z" as "a".."z", every other byte as it is: two names are the same
// without case when their keys are equal.
char LowerLetter(char c);
std::string NameKey(const std::string& name);

// The names of a subject as they are served: each name once (the first of
// the names that are the same without case), in their order.
std::vector<std::string> DistinctNames(const std::vector<std::string>& names);

// The subject of a section, "NAME [k/M]" (k and M decimal numbers of at
// most nine digits, blanks after it allowed): false for any other.
bool ParseSectionSubject(const std::string& subject, uint64_t& number, uint64_t& count);

// Whether the subject is one a robot sends: a section's or the reply of a
// robot ("Your file request").
bool IsRobotSubject(const std::string& subject);

// Whether a name can be the first word of an entry of a file list: not one
// that begins with ";" (a comment line there).
bool IsListName(const std::string& name);

}  // namespace request
