#include "cfgconv/converter.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "cfgconv/cfg_layout.h"
#include "cfgconv/cfg_messages.h"
#include "cfgconv/cfg_scramble.h"
#include "platform/byte_file.h"
#include "platform/io_status.h"
#include "platform/reasons.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace cfgconv {

namespace {

const char kConfigName[] = "robot.cfg";

// The temporary file is made next to robot.cfg under the first free name of
// robot.$$$, robot.$01 ... robot.$99, never over an existing entry.
// kOk, or the DOS code of the last attempt.
int CreateTempFile(dos::ByteFile& file, common::Text255& name)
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
        if (dos::FileCreateNew(file, name)) return dos::kOk;
        code = dos::IoResult();
    }
    return code;
}

// Puts the stored bytes in the place of robot.cfg: they go to a new file in
// the same directory, which is forced to the disk and closed, and only then
// takes robot.cfg's name in one step. On any failure the temporary file is
// erased and robot.cfg is left as it was. Empty, or why it failed.
std::string ReplaceConfig(const uint8_t* bytes, size_t count)
{
    dos::ByteFile temp;
    common::Text255 tempName;
    int code = CreateTempFile(temp, tempName);
    if (code != dos::kOk) return dos::Cannot("cannot create a new file beside", common::Text255(kConfigName), code);
    bool ok = dos::FileWrite(temp, bytes, count);
    ok = ok && dos::FileSync(temp);
    ok = dos::FileClose(temp) && ok;
    code = dos::IoResult();
    std::string failure;
    if (!ok) failure = dos::Cannot("cannot write", tempName, code);
    if (ok) {
        code = dos::sys().renameOver(tempName, common::Text255(kConfigName));
        if (code != dos::kOk) failure = dos::Cannot("cannot put the new file in the place of", common::Text255(kConfigName), code);
    }
    if (!failure.empty()) dos::FileErase(tempName);
    dos::IoResult();
    return failure;
}

void ReportOpenFailure(int code)
{
    if (code == dos::kAccessDenied) {
        dos::ConsoleWriteLine(common::Text255(kAccessDeniedText));
    } else if (code == dos::kFileNotFound) {
        dos::ConsoleWriteLine(common::Text255(kNotFoundText));
    } else {
        dos::ConsoleWriteLine(common::Text255(kOpenFailedText));
    }
}

}  // namespace

bool AskToConvert()
{
    dos::ConsoleWriteLine(common::Text255(kPromptText));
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
    dos::ByteFile config;
    if (!dos::FileOpen(config, common::Text255(kConfigName), dos::OpenMode::ReadWrite)) {
        const int code = dos::IoResult();
        ReportOpenFailure(code);
        outcome.failed = true;
        outcome.note = dos::Cannot("cannot open", common::Text255(kConfigName), code) + "; nothing changed";
        return outcome;
    }

    static uint8_t image33[kImage33Size];
    static uint8_t image34[kImage34Size];
    size_t got = dos::FileRead(config, image33, kImage33Size);
    uint64_t size = dos::FileSize(config);
    dos::FileClose(config);
    const int readCode = dos::IoResult();
    if (got != kImage33Size || size != kImage33Size) {
        dos::ConsoleWriteLine(common::Text255(kBadSizeText));
        dos::ConsoleWrite(common::Text255(kBell));
        if (size == kImage34Size && readCode == dos::kOk) {
            // Converted before: what the operator asked for is there.
            outcome.note = dos::Named(common::Text255(kConfigName)) + " has the 7025-byte layout already; nothing to convert";
        } else if (readCode != dos::kOk) {
            outcome.failed = true;
            outcome.note = dos::Cannot("cannot read", common::Text255(kConfigName), readCode) + "; nothing changed";
        } else {
            outcome.failed = true;
            outcome.note = dos::Named(common::Text255(kConfigName)) + " has " + std::to_string(size) +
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
        dos::ConsoleWriteLine(common::Text255(kNotChangedText));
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
        dos::Say("cfgconv", "no answer: the input ended before a Y or an N; robot.cfg not changed");
        return 1;
    }
    const Outcome outcome = ConvertConfig();
    if (!outcome.note.empty()) dos::Say("cfgconv", outcome.note);
    return outcome.failed ? 1 : 0;
}

}  // namespace cfgconv
