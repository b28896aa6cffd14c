#include "cfgconv/converter.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "cfgconv/cfg_layout.h"
#include "cfgconv/cfg_messages.h"
#include "cfgconv/cfg_scramble.h"
#include "common/byte_file.h"
#include "common/io_status.h"
#include "common/reasons.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace cfgconv {

namespace {

const char kConfigName[] = "robot.cfg";

// The temporary file is made next to robot.cfg under the first free name of
// robot.$$$, robot.$01 ... robot.$99, never over an existing entry.
// kOk, or the DOS code of the last attempt.
int CreateTempFile(io::ByteFile& file, Text255& name)
{
    int code = dos::kFileExists;
    for (int i = 0; i < 100 && code == dos::kFileExists; i++) {
        name = "robot.$";
        if (i == 0) {
            name += "$$";
        } else {
            name += static_cast<char>('0' + i / 10);
            name += static_cast<char>('0' + i % 10);
        }
        if (io::FileCreateNew(file, name)) return dos::kOk;
        code = io::IoResult();
    }
    return code;
}

// Puts the stored bytes in the place of robot.cfg: they go to a new file in
// the same directory, which is forced to the disk and closed, and only then
// takes robot.cfg's name in one step. On any failure the temporary file is
// erased and robot.cfg is left as it was. Empty, or why it failed.
std::string ReplaceConfig(const uint8_t* bytes, size_t count)
{
    io::ByteFile temp;
    Text255 tempName;
    int code = CreateTempFile(temp, tempName);
    if (code != dos::kOk) return why::Cannot("cannot create a new file beside", Text255(kConfigName), code);
    bool ok = io::FileWrite(temp, bytes, count);
    ok = ok && io::FileSync(temp);
    ok = io::FileClose(temp) && ok;
    code = io::IoResult();
    std::string failure;
    if (!ok) failure = why::Cannot("cannot write", tempName, code);
    if (ok) {
        code = dos::sys().renameOver(tempName, Text255(kConfigName));
        if (code != dos::kOk) failure = why::Cannot("cannot put the new file in the place of", Text255(kConfigName), code);
    }
    if (!failure.empty()) io::FileErase(tempName);
    io::IoResult();
    return failure;
}

void ReportOpenFailure(int code)
{
    if (code == dos::kAccessDenied) {
        dos::ConsoleWriteLine(Text255(kAccessDeniedText));
    } else if (code == dos::kFileNotFound) {
        dos::ConsoleWriteLine(Text255(kNotFoundText));
    } else {
        dos::ConsoleWriteLine(Text255(kOpenFailedText));
    }
}

}  // namespace

bool AskToConvert()
{
    dos::ConsoleWriteLine(Text255(kPromptText));
    int code;
    do {
        code = dos::sys().readScanCode();
    } while (code != kScanYes && code != kScanNo);
    return code == kScanYes;
}

Outcome ConvertConfig()
{
    Outcome outcome;
    // Opening for reading and writing is the test of access: a read-only
    // robot.cfg is refused here, before anything else is done.
    io::ByteFile config;
    if (!io::FileOpen(config, Text255(kConfigName), dos::OpenMode::ReadWrite)) {
        const int code = io::IoResult();
        ReportOpenFailure(code);
        outcome.failed = true;
        outcome.note = why::Cannot("cannot open", Text255(kConfigName), code) + "; nothing changed";
        return outcome;
    }

    static uint8_t image33[kImage33Size];
    static uint8_t image34[kImage34Size];
    size_t got = io::FileRead(config, image33, kImage33Size);
    uint64_t size = io::FileSize(config);
    io::FileClose(config);
    const int readCode = io::IoResult();
    if (got != kImage33Size || size != kImage33Size) {
        dos::ConsoleWriteLine(Text255(kBadSizeText));
        dos::ConsoleWrite(Text255(kBell));
        if (size == kImage34Size && readCode == dos::kOk) {
            // Converted before: what the operator asked for is there.
            outcome.note = why::Named(Text255(kConfigName)) + " has the 7025-byte layout already; nothing to convert";
        } else if (readCode != dos::kOk) {
            outcome.failed = true;
            outcome.note = why::Cannot("cannot read", Text255(kConfigName), readCode) + "; nothing changed";
        } else {
            outcome.failed = true;
            outcome.note = why::Named(Text255(kConfigName)) + " has " + std::to_string(size) +
                           " bytes, neither the 7020 of the layout it converts from nor the 7025 of the new one; "
                           "nothing changed";
        }
        return outcome;
    }

    ScrambleImage(image33, kImage33Size);
    ConvertImage(image33, image34);
    ScrambleImage(image34, kImage34Size);
    std::string failure = ReplaceConfig(image34, kImage34Size);
    if (!failure.empty()) {
        dos::ConsoleWriteLine(Text255(kNotChangedText));
        outcome.failed = true;
        outcome.note = failure + "; robot.cfg is unchanged";
    }
    return outcome;
}

int RunConverter()
{
    if (!AskToConvert()) {
        // N is the operator's answer; the end of the input is no answer, and
        // a script that gave none is told that nothing was converted.
        if (!dos::sys().keyboardEnded()) return 0;
        why::Say("cfgconv", "no answer: the input ended before a Y or an N; robot.cfg not changed");
        return 1;
    }
    const Outcome outcome = ConvertConfig();
    if (!outcome.note.empty()) why::Say("cfgconv", outcome.note);
    return outcome.failed ? 1 : 0;
}

}  // namespace cfgconv
