#pragma once

#include <QString>

inline constexpr const char* kSettingsFileName = "Vestaplot.ini";

// The settings file the program reads and writes, and the file whose values stand in while that
// one does not exist yet.
struct SettingsLocation {
  QString path;
  QString seed;

  SettingsLocation() = default;
  // A location given as a plain path (tests, a file chosen by hand) has no seed.
  SettingsLocation(QString p, QString s = QString()) : path(std::move(p)), seed(std::move(s)) {}
};

// Where the settings file lives. Beside the executable when this user may write there: an existing
// regular file there that this user owns and may write, or, with no file there, a folder this user
// may write. Otherwise in the user's configuration folder (created when missing), seeded from the
// file beside the executable when that is a regular file this user can read (IniFile reads it only
// when it is this user's or root's and others may not write it). A folder others may write is
// never chosen, and a symlink beside the executable is ignored: the program never reads or writes
// through a link.
SettingsLocation ChooseSettingsLocation(const QString& exeDir, const QString& configDir);

// ChooseSettingsLocation for the running program.
SettingsLocation DefaultSettingsLocation();

// The program-wide settings file location of this run: DefaultSettingsLocation() as it was the
// first time it was asked for (at start-up, before the main window is made), the same for the rest
// of the run, so that the window reads and writes one file whatever changes on the disk meanwhile.
const SettingsLocation& SettingsPath();
