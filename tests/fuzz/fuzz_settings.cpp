// ReadSettings on a vorlane.cfg holding the input, on the real file system
// (the default platform) in a scratch plug-in directory.
//
// Checked: the origin and the password stay within 255 characters, the
// password holds no blank, the origin neither begins nor ends with one,
// neither holds a CR, LF or 0x1A, no file failure is left pending, and the
// three settings equal a reference reading of the lines (keys ORIGIN, PASW and
// LOG in any case, each leaving the rest of the line to the keys after it).
#include <cstdint>
#include <string>

#include "platform/io_status.h"
#include "plugin/run_state.h"
#include "plugin/settings.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char kDefaultOrigin[] = "Vorlane v1.10 By Quennel.";

struct RefSettings {
    std::string origin = kDefaultOrigin;
    std::string password;
    bool logEnabled = false;
};

RefSettings ReferenceRead(const std::string& bytes)
{
    RefSettings s;
    fuzz::RefText text(bytes);
    while (!text.eof()) {
        std::string line = text.readLine();
        if (fuzz::RefUpper(fuzz::RefFirstWord(line)) == "ORIGIN") {
            line = fuzz::RefRestAfterWord(line);
            s.origin = fuzz::RefTrim(line);
        }
        if (fuzz::RefUpper(fuzz::RefFirstWord(line)) == "PASW") {
            line = fuzz::RefRestAfterWord(line);
            s.password = fuzz::RefFirstWord(line);
        }
        if (fuzz::RefUpper(fuzz::RefFirstWord(line)) == "LOG") {
            line = fuzz::RefRestAfterWord(line);
            if (fuzz::RefUpper(fuzz::RefFirstWord(line)) == "YES") s.logEnabled = true;
        }
    }
    return s;
}

bool Holds(const common::Text255& t, char c) { return t.view().find(c) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzz::WriteHostFile(fuzz::ScratchHostDir() + "vorlane.cfg", bytes);

    plugin::PluginSettings settings;
    settings.origin = kDefaultOrigin;
    settings.password = common::Text255();
    settings.logEnabled = false;
    plugin::ReadSettings(fuzz::ScratchDosDir(), settings);

    FUZZ_CHECK(dos::PendingIoStatus() == 0, "file status left pending: " + std::to_string(dos::IoResult()));
    FUZZ_CHECK(settings.origin.size() <= 255 && settings.password.size() <= 255, "setting longer than 255");
    FUZZ_CHECK(!Holds(settings.password, ' '), "password holds a blank: " + fuzz::Escaped(settings.password));
    const common::Text255& o = settings.origin;
    FUZZ_CHECK(o.empty() || (o[0] != ' ' && o[o.size() - 1] != ' '),
               "origin not trimmed: " + fuzz::Escaped(o));
    for (const common::Text255* t : {&settings.origin, &settings.password}) {
        FUZZ_CHECK(!Holds(*t, '\r') && !Holds(*t, '\n') && !Holds(*t, '\x1A'),
                   "setting holds CR, LF or 0x1A: " + fuzz::Escaped(*t));
    }

    const RefSettings want = ReferenceRead(bytes);
    FUZZ_CHECK(settings.origin.str() == want.origin,
               "origin " + fuzz::Escaped(settings.origin) + ", expected " + fuzz::Escaped(want.origin));
    FUZZ_CHECK(settings.password.str() == want.password,
               "password " + fuzz::Escaped(settings.password) + ", expected " + fuzz::Escaped(want.password));
    FUZZ_CHECK(settings.logEnabled == want.logEnabled,
               std::string("logging ") + (settings.logEnabled ? "on" : "off") + ", expected the other");
    return 0;
}
