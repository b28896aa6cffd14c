// The operator's settings file vorlane.cfg in the plug-in directory: ORIGIN,
// PASW and LOG, keys in any letter case.
#pragma once

#include "common/text255.h"
#include "plugin/run_state.h"

// Updates the settings in place from pluginDir + "vorlane.cfg"; leaves them
// as they are when the file cannot be opened.
void ReadSettings(const Text255& pluginDir, PluginSettings& settings);
