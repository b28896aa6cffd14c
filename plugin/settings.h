// The operator's settings file vorlane.cfg in the plug-in directory: ORIGIN,
// PASW and LOG, keys in any letter case.
#pragma once

#include "common/text255.h"
#include "plugin/run_state.h"

namespace plugin {

// The origin line's text when vorlane.cfg sets none.
inline constexpr const char* kPluginDefaultOrigin = "Vorlane v1.10 By Quennel.";

// Updates the settings in place from pluginDir + "vorlane.cfg"; leaves them
// as they are when the file cannot be opened.
void ReadSettings(const common::Text255& pluginDir, PluginSettings& settings);

// What one line of the file did: the keys whose tests took it (a key that
// matched sets its setting, but for LOG, which only YES switches on), with
// the words that went into them and what the line left unread.
struct SettingsLineEffect {
    bool origin = false;      // ORIGIN matched: origin := the rest, trimmed
    bool password = false;    // PASW matched: password := its first word
    common::Text255 afterPassword;    // the line behind the password word, unread
    bool log = false;         // LOG matched
    common::Text255 logValue;         // the word behind LOG, as written
};

// Applies one line to the settings as ReadSettings does with every line of
// the file, and tells what it did.
SettingsLineEffect ApplySettingsLine(common::Text255 line, PluginSettings& settings);

}  // namespace plugin
