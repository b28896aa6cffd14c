// The section stream: the requested file UU-encoded into tempfile.$$$ section
// by section, each finished section handed to the writer of the output mode.
#pragma once

#include <string>

// Line count and pending line emptied, section number text "1".
void ResetSectionStream();

// Opens the source and the temporary file and starts the first section.
// False when either cannot be opened, or the opening lines cannot be written:
// the run then ends with exit code 0.
bool OpenSectionStream();

// Whether the source file still has unread bytes.
bool SourceHasUnreadBytes();

// Reads and encodes the next block of up to 45 bytes. False after a read
// error on the source or a write error on the temporary file: the run then
// stops handing over and ends with exit code 0, without a log line.
bool EncodeNextBlock();

// Writes the last data line and the trailer, closes both files and hands over
// the last section. False on a read or write failure, as for EncodeNextBlock.
bool CloseSectionStream();

// Why the stream ended early, in words for the person; empty when it went
// through or when the output stage holds the reason.
std::string SectionStreamFailure();
// Whether a user break or a stop signal ended the stream: the output stage
// was stopped, nothing more was delivered.
bool SectionStreamStopped();
