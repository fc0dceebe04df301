/*
 * Loads the Russian Qt catalogue and hands it to the application, or warns with the full path it
 * looked for.
 */
#include "core/QtTranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

#include "core/Strings.h"

bool InstallQtTranslation(QCoreApplication* app) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral("qtbase_ru"), folder)) {
    std::fprintf(stderr, "%s\n",
                 QString::fromUtf8(Strings::kQtTranslationMissing)
                     .arg(QDir(folder).filePath(QStringLiteral("qtbase_ru.qm")))
                     .toLocal8Bit()
                     .constData());
    // The translator is parented to the application, so without this it would stay allocated until
    // the application ends.
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}
