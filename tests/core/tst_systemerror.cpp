/*
 * Checks the Russian texts given for system error numbers and for files that fail to open. The
 * table pairs errno values with the reason that must lead the text, and the last test checks how
 * FileErrorText chooses between a general text and the one from SystemErrorText.
 */
#include <QtTest>
#include <cerrno>

#include "core/SystemError.h"

class TestSystemError : public QObject {
  Q_OBJECT

 private slots:
  void reasonsAreRussian_data();
  void reasonsAreRussian();
  void fileErrorWithoutErrno();
};

void TestSystemError::reasonsAreRussian_data() {
  QTest::addColumn<int>("error");
  QTest::addColumn<QString>("reason");
  QTest::newRow("disk full") << ENOSPC << QStringLiteral("недостаточно места на диске");
  QTest::newRow("access") << EACCES << QStringLiteral("нет доступа");
  // EPERM and EACCES share one reason.
  QTest::newRow("not permitted") << EPERM << QStringLiteral("нет доступа");
  QTest::newRow("read-only") << EROFS << QStringLiteral("диск доступен только для чтения");
  QTest::newRow("missing") << ENOENT << QStringLiteral("файл или папка не найдены");
  // A number without a wording of its own is shown in the text, so it is not lost.
  QTest::newRow("unlisted") << 1234 << QStringLiteral("системная ошибка 1234");
}

void TestSystemError::reasonsAreRussian() {
  QFETCH(int, error);
  QFETCH(QString, reason);
  const QString text = SystemErrorText(error);
  // The Russian reason leads; the system's own words follow in brackets.
  QVERIFY2(text.startsWith(reason + QStringLiteral(" (")), qPrintable(text));
  QVERIFY(text.endsWith(QLatin1Char(')')));
}

void TestSystemError::fileErrorWithoutErrno() {
  QFile file(QStringLiteral("/nonexistent-folder/file"));
  QVERIFY(!file.open(QIODevice::ReadOnly));
  // With 0 for the error number there is no system reason to give, so the general wording is used;
  // a real number such as ENOENT gives the same text as SystemErrorText.
  QCOMPARE(FileErrorText(file, 0), QStringLiteral("не удалось открыть"));
  QCOMPARE(FileErrorText(file, ENOENT), SystemErrorText(ENOENT));
}

QTEST_GUILESS_MAIN(TestSystemError)
#include "tst_systemerror.moc"
