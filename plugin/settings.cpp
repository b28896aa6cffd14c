#include "plugin/settings.h"

#include "platform/io_status.h"
#include "platform/text_file.h"
#include "plugin/words.h"

namespace plugin {

SettingsLineEffect ApplySettingsLine(common::Text255 line, PluginSettings& settings)
{
    SettingsLineEffect effect;
    // Each key leaves only the rest of the line to the keys after it, so one
    // line may set more than one setting.
    if (UpperText(FirstWord(line)) == "ORIGIN") {
        line = RestAfterWord(line);
        settings.origin = TrimBoth(line);
        effect.origin = true;
    }
    if (UpperText(FirstWord(line)) == "PASW") {
        line = RestAfterWord(line);
        settings.password = FirstWord(line);
        effect.password = true;
        effect.afterPassword = RestAfterWord(line);
    }
    if (UpperText(FirstWord(line)) == "LOG") {
        line = RestAfterWord(line);
        effect.log = true;
        effect.logValue = FirstWord(line);
        if (UpperText(effect.logValue) == "YES") settings.logEnabled = true;
    }
    return effect;
}

void ReadSettings(const common::Text255& pluginDir, PluginSettings& settings)
{
    dos::TextFile file;
    bool opened = dos::TextReset(file, pluginDir + "vorlane.cfg");
    dos::IoResult();
    if (!opened) return;

    while (!dos::TextEof(file)) ApplySettingsLine(dos::TextReadLine(file), settings);
    dos::TextClose(file);
    // A read error inside the file ended the reading; it is not reported.
    dos::IoResult();
}

}  // namespace plugin
