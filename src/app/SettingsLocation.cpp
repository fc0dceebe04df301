/*
 * Picks the settings file's path by probing the disk, without creating the file itself.
 */
#include "app/SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString ChooseSettingsPath(const QString& exeDir, const QString& configDir) {
  const QString beside = QDir(exeDir).filePath(kSettingsFileName);
  const QFileInfo exeFolder(exeDir);
  // An existing file wins even in a read-only folder; writability counts only when it is missing.
  if (QFileInfo::exists(beside) || (exeFolder.isDir() && exeFolder.isWritable())) return beside;
  QDir().mkpath(configDir);
  return QDir(configDir).filePath(kSettingsFileName);
}

QString DefaultSettingsPath() {
  // Call this once the application object exists: applicationDirPath needs it.
  return ChooseSettingsPath(QCoreApplication::applicationDirPath(),
                            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}
