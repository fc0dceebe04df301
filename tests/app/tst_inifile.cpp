/*
 * Exercises IniFile through real files in a temporary folder: a test writes raw bytes to one path,
 * lets IniFile read or edit them, and compares the value returned or the bytes left on disk. The
 * file is removed before each test function and each data row, so no case sees another's text. The
 * reading tests take their file text and expected result from tables.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/IniFile.h"

class TestIniFile : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString Path() const { return dir_.filePath(QStringLiteral("t.ini")); }
  void Write(const QByteArray& text) {
    QFile f(Path());
    // QVERIFY returns from this helper only: a failure is recorded, but the calling test runs on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QByteArray Read() {
    QFile f(Path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

 private slots:
  void init() { QFile::remove(Path()); }

  void readString_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QByteArray("[S]\nk=v\n") << "v";
    QTest::newRow("case-insensitive names") << QByteArray("[s]\nK=v\n") << "v";
    QTest::newRow("after the first equals") << QByteArray("[S]\nk=a=b\n") << "a=b";
    QTest::newRow("blanks trimmed") << QByteArray("[S]\n  k  =  v w \t\n") << "v w";
    QTest::newRow("double quotes") << QByteArray("[S]\nk=\" v \"\n") << " v ";
    QTest::newRow("single quotes") << QByteArray("[S]\nk='v'\n") << "v";
    QTest::newRow("unmatched quotes kept") << QByteArray("[S]\nk=\"v'\n") << "\"v'";
    QTest::newRow("CRLF lines") << QByteArray("[S]\r\nk=v\r\n") << "v";
    QTest::newRow("other section") << QByteArray("[T]\nk=v\n") << "def";
    QTest::newRow("key in a later section") << QByteArray("[S]\n[T]\nk=v\n") << "def";
    QTest::newRow("empty value") << QByteArray("[S]\nk=\n") << "";
    // The length is given because the text holds a zero byte, at which the plain constructor would
    // stop. Three bytes stand before the k, so the key is not "k" and the default comes back.
    QTest::newRow("binary garbage") << QByteArray("[S]\n\xff\xfe\x00k=\x01\n", 11) << "def";
  }
  void readString() {
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    Write(file);
    QCOMPARE(IniFile(Path()).ReadString("S", "k", "def"), expected);
  }

  void longValueIsCut() {
    Write("[S]\nk=" + QByteArray(5000, 'x') + "\n");
    QCOMPARE(IniFile(Path()).ReadString("S", "k", "").size(), IniFile::kMaxValueLength);
  }

  void missingFileGivesDefaults() {
    const IniFile ini(dir_.filePath("none.ini"));
    QCOMPARE(ini.ReadString("S", "k", "d"), QString("d"));
    QCOMPARE(ini.ReadInteger("S", "k", 7), 7);
    QCOMPARE(ini.ReadBool("S", "k", true), true);
  }

  void readInteger_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("decimal") << "2000" << 2000;
    QTest::newRow("negative") << "-15" << -15;
    QTest::newRow("0x hex") << "0x1388" << 5000;
    QTest::newRow("0X hex") << "0X1f40" << 8000;
    QTest::newRow("$ hex") << "$1F40" << 8000;
    // Text that is not wholly a 32-bit number gives the default: "12ab" yields 1000, not the
    // leading 12.
    QTest::newRow("not a number") << "abc" << 1000;
    QTest::newRow("trailing text") << "12ab" << 1000;
    QTest::newRow("beyond 32 bits") << "99999999999" << 1000;
    QTest::newRow("empty") << "" << 1000;
  }
  void readInteger() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    Write("[Chart]\nPollTime=" + text.toUtf8() + "\n");
    QCOMPARE(IniFile(Path()).ReadInteger("Chart", "PollTime", 1000), expected);
  }

  void readBool_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("1") << "1" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("any non-zero") << "-3" << true;
    QTest::newRow("not an integer: default") << "yes" << false;
  }
  void readBool() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    Write("[S]\nb=" + text.toUtf8() + "\n");
    QCOMPARE(IniFile(Path()).ReadBool("S", "b", false), expected);
  }

  void writesCreateReplaceAndKeep() {
    IniFile ini(Path());
    QVERIFY(ini.WriteBool("MainFrm", "maximized", false));
    QVERIFY(ini.WriteInteger("MainFrm", "width", 986));
    QVERIFY(ini.WriteInteger("Chart", "RAxis", 0));
    QCOMPARE(Read(), QByteArray("[MainFrm]\nmaximized=0\nwidth=986\n[Chart]\nRAxis=0\n"));

    // Hand-written keys and blank lines stay; a key is replaced where it stands.
    Write("[mainfrm]\nWIDTH=1\nfoo=bar\n\n[usb]\npname=x\n");
    // Names match in any case. The section header keeps its spelling, while the key line takes the
    // caller's: WIDTH=1 becomes width=5.
    QVERIFY(ini.WriteInteger("MainFrm", "width", 5));
    // A new key goes after the section's last key and before the blank line, so top=9 follows
    // foo=bar.
    QVERIFY(ini.WriteInteger("MainFrm", "top", 9));
    QVERIFY(ini.WriteInteger("USB", "other", 2));
    QCOMPARE(Read(), QByteArray("[mainfrm]\nwidth=5\nfoo=bar\ntop=9\n\n[usb]\npname=x\nother=2\n"));
  }

  void failedWriteSaysWhy() {
    Write("not a folder");
    // The path uses a regular file as a folder, so the write cannot succeed whatever permissions
    // the user has.
    IniFile ini(Path() + "/Vestaplot.ini");
    QVERIFY(!ini.WriteInteger("S", "k", 1));
    QVERIFY(!ini.ErrorString().isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
