#pragma once

#include <QString>

inline constexpr const char* kSettingsFileName = "Vestaplot.ini";

// Where the settings file lives: beside the executable when that folder already holds the file or
// can be written, otherwise in the user's configuration folder (which is created when missing).
QString ChooseSettingsPath(const QString& exeDir, const QString& configDir);

// ChooseSettingsPath for the running program.
QString DefaultSettingsPath();
