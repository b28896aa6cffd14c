#include "cfgconv/converter.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "cfgconv/cfg_layout.h"
#include "cfgconv/cfg_messages.h"
#include "cfgconv/cfg_scramble.h"
#include "common/byte_file.h"
#include "common/io_status.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace cfgconv {

namespace {

const char kConfigName[] = "robot.cfg";

// The temporary file is made next to robot.cfg under the first free name of
// robot.$$$, robot.$01 ... robot.$99, never over an existing entry.
bool CreateTempFile(io::ByteFile& file, Text255& name)
{
    for (int i = 0; i < 100; i++) {
        name = "robot.$";
        if (i == 0) {
            name += "$$";
        } else {
            name += static_cast<char>('0' + i / 10);
            name += static_cast<char>('0' + i % 10);
        }
        if (io::FileCreateNew(file, name)) return true;
        if (io::IoResult() != dos::kFileExists) return false;
    }
    return false;
}

// Puts the stored bytes in the place of robot.cfg: they go to a new file in
// the same directory, which is forced to the disk and closed, and only then
// takes robot.cfg's name in one step. On any failure the temporary file is
// erased and robot.cfg is left as it was.
bool ReplaceConfig(const uint8_t* bytes, size_t count)
{
    io::ByteFile temp;
    Text255 tempName;
    if (!CreateTempFile(temp, tempName)) {
        io::IoResult();
        return false;
    }
    bool ok = io::FileWrite(temp, bytes, count);
    ok = ok && io::FileSync(temp);
    ok = io::FileClose(temp) && ok;
    if (ok) ok = dos::sys().renameOver(tempName, Text255(kConfigName)) == dos::kOk;
    if (!ok) io::FileErase(tempName);
    io::IoResult();
    return ok;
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

void ConvertConfig()
{
    // Opening for reading and writing is the test of access: a read-only
    // robot.cfg is refused here, before anything else is done.
    io::ByteFile config;
    if (!io::FileOpen(config, Text255(kConfigName), dos::OpenMode::ReadWrite)) {
        ReportOpenFailure(io::IoResult());
        return;
    }

    static uint8_t image33[kImage33Size];
    static uint8_t image34[kImage34Size];
    size_t got = io::FileRead(config, image33, kImage33Size);
    uint64_t size = io::FileSize(config);
    io::FileClose(config);
    io::IoResult();
    if (got != kImage33Size || size != kImage33Size) {
        dos::ConsoleWriteLine(Text255(kBadSizeText));
        dos::ConsoleWrite(Text255(kBell));
        return;
    }

    ScrambleImage(image33, kImage33Size);
    ConvertImage(image33, image34);
    ScrambleImage(image34, kImage34Size);
    if (!ReplaceConfig(image34, kImage34Size)) dos::ConsoleWriteLine(Text255(kNotChangedText));
}

int RunConverter()
{
    if (AskToConvert()) ConvertConfig();
    return 0;
}

}  // namespace cfgconv
