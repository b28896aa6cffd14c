// What a run's output goes to: the addressing of its messages and the files
// the output stage uses beside them. The section sink takes them at its
// start.
#pragma once

#include "common/text255.h"

namespace ftn {

// The addressing of every message of a run, as the writers take it.
struct OutputTarget {
    char kind = 'N';            // 'N' stored message, 'P' packet
    common::Text255 senderAddressText;  // written into MSGID and the origin line as it is
    common::Text255 fromAddress;
    common::Text255 toAddress;
    common::Text255 toName;
    common::Text255 fromName;
    common::Text255 password;           // packets only
    common::Text255 outputDir;          // ends in a backslash
    common::Text255 originText;
    // The MSGID a message answers (its REPLY control line after the MSGID
    // line): a section sent again names the one it stands for. Empty: none.
    common::Text255 replyTo;
};

// The files the stage uses beside the messages: with a temporary file's
// handle it writes each section's text there, over from its start, cut to its
// length; with the source's, it reads the source bytes that the sink's
// sourceAt names. The paths name them to the person.
struct StageFiles {
    int tempHandle = -1;
    common::Text255 tempPath;
    int sourceHandle = -1;
    common::Text255 sourcePath;
};

// The target of a run ('N' or 'P', any other kind fills only the
// temporary file), from the host's arguments as the run keeps them.
OutputTarget WriterTarget(char kind, const common::Text255& senderAddressText, const common::Text255& fromAddress,
                          const common::Text255& toAddress, const common::Text255& toName, const common::Text255& fromName,
                          const common::Text255& password, const common::Text255& outputDir, const common::Text255& originText);

}  // namespace ftn
