#include "core/SettingsLocation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>

SettingsLocation ChooseSettingsLocation(const QString& exeDir, const QString& configDir) {
  const QString beside = QDir(exeDir).filePath(QString::fromLatin1(kSettingsFileName));
  const QByteArray besideName = QFile::encodeName(beside);
  QString seed;
  struct stat st;
  // A folder others may write is never the settings file's: anyone could put a file or a link
  // there in its place.
  struct stat folder;
  const bool sharedFolder = ::stat(QFile::encodeName(exeDir).constData(), &folder) != 0 ||
                            (folder.st_mode & S_IWOTH) != 0;
  if (::lstat(besideName.constData(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      if (!sharedFolder && st.st_uid == ::geteuid() && ::access(besideName.constData(), W_OK) == 0)
        return {beside};
      // Another user's file, or one this user may not change: its values are where this user
      // starts from.
      if (::access(besideName.constData(), R_OK) == 0) seed = beside;
    }
  } else if (errno == ENOENT && !sharedFolder &&
             ::access(QFile::encodeName(exeDir).constData(), W_OK | X_OK) == 0) {
    return {beside};
  }
  QDir().mkpath(configDir);
  return {QDir(configDir).filePath(QString::fromLatin1(kSettingsFileName)), seed};
}

SettingsLocation DefaultSettingsLocation() {
  return ChooseSettingsLocation(
      QCoreApplication::applicationDirPath(),
      QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

const SettingsLocation& SettingsPath() {
  static const SettingsLocation chosen = DefaultSettingsLocation();
  return chosen;
}
