#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "core/IniFile.h"
#include "core/SettingsLocation.h"
#include "core/Strings.h"
#include "testing/OtherUser.h"

namespace {

// What `run` writes on standard error.
QByteArray StderrOf(const std::function<void()>& run) {
  std::fflush(stderr);
  QTemporaryFile out;
  if (!out.open()) return "<no capture>";
  const int saved = ::dup(2);
  ::dup2(out.handle(), 2);
  run();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  out.seek(0);
  return out.readAll();
}

// The other user's side of the swap: its own settings file and a link to the victim's key,
// exchanged as fast as the kernel allows.
struct SwapPaths {
  QByteArray file;
  QByteArray link;
  QByteArray target;
};

void SwapLinkAndFile(const void* arg) {
  const auto& paths = *static_cast<const SwapPaths*>(arg);
  const int fd = ::open(paths.file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return;
  const char planted[] = "[usb]\npname=planted\n";
  if (::write(fd, planted, sizeof planted - 1) < 0) return;
  ::close(fd);
  if (::symlink(paths.target.constData(), paths.link.constData()) != 0) return;
  for (;;)
    ::renameat2(AT_FDCWD, paths.link.constData(), AT_FDCWD, paths.file.constData(),
                RENAME_EXCHANGE);
}

}  // namespace

class TestIniFile : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString Path() const { return dir_.filePath(QStringLiteral("t.ini")); }
  void Write(const QByteArray& text) {
    QFile f(Path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QByteArray Read() {
    QFile f(Path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

 private slots:
  void init() {
    QFile::remove(Path());
    QDir().rmdir(Path());
  }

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
    ini.WriteBool("MainFrm", "maximized", false);
    ini.WriteInteger("MainFrm", "width", 986);
    ini.WriteInteger("Chart", "RAxis", 0);
    QVERIFY(!QFile::exists(Path()));
    QVERIFY(ini.Save());
    QCOMPARE(Read(), QByteArray("[MainFrm]\nmaximized=0\nwidth=986\n[Chart]\nRAxis=0\n"));

    // Hand-written keys and blank lines stay; a key is replaced where it stands.
    Write("[mainfrm]\nWIDTH=1\nfoo=bar\n\n[usb]\npname=x\n");
    IniFile again(Path());
    again.WriteInteger("MainFrm", "width", 5);
    again.WriteInteger("MainFrm", "top", 9);
    again.WriteInteger("USB", "other", 2);
    QVERIFY(again.Save());
    QCOMPARE(Read(), QByteArray("[mainfrm]\nwidth=5\nfoo=bar\ntop=9\n\n[usb]\npname=x\nother=2\n"));

    // The file keeps its permissions.
    QVERIFY(QFile::setPermissions(Path(), QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(IniFile(Path()).Save());
    QCOMPARE(QFile::permissions(Path()),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  }

  // Every line the program does not write keeps its bytes and its line end: 8-bit lines of a
  // file from a Windows system, comments, CR LF, a last line without an end, a byte order mark.
  void linesKeepTheirBytes_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("saved");
    const QByteArray cp1251("pname=\xD2\xC5\xD0\xCC\xCE\xD1\xD2\xC0\xD2|lab");  // ТЕРМОСТАТ
    QTest::newRow("Windows-1251 value and comment")
        << "; \xEA\xEE\xEC\xEC\xE5\xED\xF2\xE0\xF0\xE8\xE9\n[usb]\n" + cp1251 +
               "\n[Chart]\nFrame=3\n"
        << "; \xEA\xEE\xEC\xEC\xE5\xED\xF2\xE0\xF0\xE8\xE9\n[usb]\n" + cp1251 +
               "\n[Chart]\nFrame=2\nPollTime=2000\n";
    QTest::newRow("CR LF kept, new lines too")
        << QByteArray("[Chart]\r\nFrame=3\r\nx=\xFF\r\n")
        << QByteArray("[Chart]\r\nFrame=2\r\nx=\xFF\r\nPollTime=2000\r\n");
    QTest::newRow("last line without an end")
        << QByteArray("[Chart]\nFrame=3") << QByteArray("[Chart]\nFrame=2\nPollTime=2000\n");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[Chart]\nFrame=3\n")
                                     << QByteArray("\xEF\xBB\xBF[Chart]\nFrame=2\nPollTime=2000\n");
    QTest::newRow("NUL and lone CR")
        << QByteArray("a\0b\rc\n[Chart]\nFrame=1\n", 22)
        << QByteArray("a\0b\rc\n[Chart]\nFrame=2\nPollTime=2000\n", 36);
  }
  void linesKeepTheirBytes() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, saved);
    Write(file);
    IniFile ini(Path());
    ini.WriteInteger("Chart", "Frame", 2);
    ini.WriteInteger("Chart", "PollTime", 2000);
    QVERIFY(ini.Save());
    QCOMPARE(Read(), saved);
  }

  void valueEncodings_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("UTF-8") << QByteArray("ТЕРМОСТАТ|lab") << QString::fromUtf8("ТЕРМОСТАТ|lab");
    QTest::newRow("Windows-1251") << QByteArray("\xD2\xC5\xD0\xCC\xCE\xD1\xD2\xC0\xD2|lab")
                                  << QString::fromUtf8("ТЕРМОСТАТ|lab");
    QTest::newRow("ASCII") << QByteArray("usb.*adapter") << QString("usb.*adapter");
  }
  void valueEncodings() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    Write("[usb]\npname=" + bytes + "\n");
    QCOMPARE(IniFile(Path()).ReadString("usb", "pname", "def"), expected);
  }

  // Only a regular file is read: a named pipe would hold the start for ever, a device could
  // be read until memory runs out. Such a path reads as no file and is not replaced.
  void onlyARegularFileIsRead_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << "fifo";
    QTest::newRow("folder") << "folder";
  }
  void onlyARegularFileIsRead() {
    QFETCH(QString, kind);
    const QByteArray path = QFile::encodeName(Path());
    if (kind == "fifo") QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    if (kind == "folder") QVERIFY(QDir().mkdir(Path()));
    IniFile ini(Path());
    QCOMPARE(ini.ReadInteger("Chart", "Frame", 7), 7);
    ini.WriteInteger("Chart", "Frame", 2);
    QVERIFY(!ini.Save());
    QCOMPARE(ini.ErrorString(), QString::fromUtf8(Strings::kNotARegularFile));
    struct stat st;
    QCOMPARE(::lstat(path.constData(), &st), 0);
    QVERIFY(!S_ISREG(st.st_mode));
    QFile::remove(Path());
    QDir().rmdir(Path());
  }

  // A link, another user's file and a file others may write could hold anything of this user's
  // or a setting planted for this user: read as no file, said once on standard error, and
  // replaced by this user's own file at the save.
  void untrustedFileReadsAsNoFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("symlink to this user's file") << "link" << Strings::kSettingsIsSymlink;
    QTest::newRow("symlink to a device") << "device" << Strings::kSettingsIsSymlink;
    QTest::newRow("writable by others") << "shared" << Strings::kSettingsWritableByOthers;
    QTest::newRow("another user's") << "other" << Strings::kSettingsOtherOwner;
  }
  void untrustedFileReadsAsNoFile() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    if (kind == "other" && !OtherUser::SkipReason().isEmpty())
      QSKIP(qPrintable(OtherUser::SkipReason()));
    const QByteArray content("[Chart]\nFrame=3\n");
    const QString secret = dir_.filePath("secret.ini");
    {
      QFile f(secret);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(content);
    }
    const QByteArray path = QFile::encodeName(Path());
    if (kind == "link") QVERIFY(QFile::link(secret, Path()));
    if (kind == "device") QVERIFY(QFile::link("/dev/zero", Path()));
    if (kind == "shared" || kind == "other") {
      Write(content);
      if (kind == "shared") QCOMPARE(::chmod(path.constData(), 0666), 0);
      if (kind == "other") QCOMPARE(::chown(path.constData(), OtherUser::kUid, OtherUser::kGid), 0);
    }
    std::unique_ptr<IniFile> ini;
    const QByteArray said = StderrOf([&] { ini = std::make_unique<IniFile>(Path()); });
    QCOMPARE(ini->ReadInteger("Chart", "Frame", 7), 7);
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(QString::fromLocal8Bit(said).contains(reason), said.constData());
    // Nor does it stand in as the seed of another file.
    const QByteArray seedSaid = StderrOf([&] {
      QCOMPARE(IniFile(dir_.filePath("new.ini"), Path()).ReadInteger("Chart", "Frame", 7), 7);
    });
    QCOMPARE(seedSaid.count('\n'), 1);

    ini->WriteInteger("Chart", "Frame", 2);
    QVERIFY2(ini->Save(), qPrintable(ini->ErrorString()));
    struct stat st;
    QCOMPARE(::lstat(path.constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_uid, ::geteuid());
    QCOMPARE(st.st_mode & S_IWOTH, mode_t(0));
    QCOMPARE(IniFile(Path()).ReadInteger("Chart", "Frame", 7), 2);
    QFile f(secret);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), content);
    QFile::remove(secret);
  }

  // Another local user who may write the folder beside the executable swaps their own settings
  // file there for a link to this user's private key, again and again: the key never reaches
  // this user's settings, and that folder is never the settings file's.
  void anotherUserSwapsInALink() {
    if (!OtherUser::SkipReason().isEmpty()) QSKIP(qPrintable(OtherUser::SkipReason()));
    QTemporaryDir base;
    const QByteArray baseName = QFile::encodeName(base.path());
    QCOMPARE(::chmod(baseName.constData(), 0755), 0);
    const QString exeDir = base.filePath("bin");
    const QString home = base.filePath("home");
    const QString configDir = base.filePath("home/config");
    QVERIFY(QDir().mkpath(exeDir));
    QVERIFY(QDir().mkpath(configDir));
    QCOMPARE(::chmod(QFile::encodeName(exeDir).constData(), 0777), 0);
    QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0700), 0);
    const QString key = base.filePath("home/id_rsa");
    {
      QFile f(key);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("-----BEGIN OPENSSH PRIVATE KEY-----\nkey=stolen\n");
      QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    const QString beside = QDir(exeDir).filePath("Vestaplot.ini");
    const SwapPaths paths{QFile::encodeName(beside), QFile::encodeName(exeDir + "/swap"),
                          QFile::encodeName(key)};
    OtherUser attacker(SwapLinkAndFile, &paths);
    // Until the other user's file and link are both there (bounded: a failed child ends).
    // The two names trade places all the time, so a look at both can miss the link: look again.
    bool swapping = false;
    for (int i = 0; i < 20000 && !swapping; ++i) {
      swapping = QFileInfo(exeDir + "/swap").isSymLink() || QFileInfo(beside).isSymLink();
      if (!swapping) ::usleep(1000);
    }
    QVERIFY(swapping);

    int links = 0;
    QByteArray leaked;
    StderrOf([&] {
      for (int i = 0; i < 2000 && leaked.isEmpty(); ++i) {
        const SettingsLocation location = ChooseSettingsLocation(exeDir, configDir);
        if (!location.path.startsWith(configDir)) leaked = "chose " + location.path.toUtf8();
        for (const IniFile& ini : {IniFile(location.path, location.seed), IniFile(beside)})
          if (ini.Bytes().contains("stolen")) leaked = ini.Bytes();
        links += QFileInfo(beside).isSymLink();
      }
    });
    attacker.Stop();
    QVERIFY2(leaked.isEmpty(), leaked.constData());
    QVERIFY2(links > 0, "the other user's link was never seen");
  }

  void aFileAboveTheLimitIsNotASettingsFile() {
    Write("[Chart]\nFrame=3\n;" + QByteArray(IniFile::kMaxFileSize, 'x') + "\n");
    IniFile ini(Path());
    QCOMPARE(ini.ReadInteger("Chart", "Frame", 1), 1);
    QVERIFY(!ini.Save());
    QCOMPARE(ini.ErrorString(), QString::fromUtf8(Strings::kFileTooLarge));
    QVERIFY(QFileInfo(Path()).size() > IniFile::kMaxFileSize);

    Write("[Chart]\nFrame=3\n;" + QByteArray(IniFile::kMaxFileSize - 20, 'x') + "\n");
    QCOMPARE(IniFile(Path()).ReadInteger("Chart", "Frame", 1), 3);
  }

  // The file is read once: what changes on disk afterwards is not seen, and the save writes
  // what was read.
  void readOnceAtCreation() {
    Write("[Chart]\nFrame=3\n");
    IniFile ini(Path());
    Write("[Chart]\nFrame=4\n");
    QCOMPARE(ini.ReadInteger("Chart", "Frame", 1), 3);
  }

  // The save replaces a symlink with a file of its own and leaves the file it pointed to alone.
  void neverWritesThroughASymlink() {
    const QString target = dir_.filePath("target.ini");
    {
      QFile f(target);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("[Chart]\nFrame=3\n");
    }
    QVERIFY(QFile::link(target, Path()));
    IniFile ini(Path());
    ini.WriteInteger("Chart", "Frame", 2);
    QVERIFY(ini.Save());
    QVERIFY(!QFileInfo(Path()).isSymLink());
    QCOMPARE(Read(), QByteArray("[Chart]\nFrame=2\n"));
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("[Chart]\nFrame=3\n"));
    QFile::remove(target);
  }

  void seedStandsInForAMissingFile() {
    const QString seed = dir_.filePath("seed.ini");
    {
      QFile f(seed);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("[usb]\npname=lab\n");
    }
    IniFile ini(Path(), seed);
    QCOMPARE(ini.ReadString("usb", "pname", "def"), QString("lab"));
    ini.WriteInteger("Chart", "Frame", 2);
    QVERIFY(ini.Save());
    QCOMPARE(Read(), QByteArray("[usb]\npname=lab\n[Chart]\nFrame=2\n"));
    // Once the file exists the seed plays no part.
    Write("[Chart]\nFrame=4\n");
    QCOMPARE(IniFile(Path(), seed).ReadString("usb", "pname", "def"), QString("def"));
    QFile::remove(seed);
  }

  void failedWriteSaysWhyInRussian() {
    Write("not a folder");
    IniFile ini(Path() + "/Vestaplot.ini");
    ini.WriteInteger("S", "k", 1);
    QVERIFY(!ini.Save());
    QVERIFY2(ini.ErrorString().startsWith(QString::fromUtf8(Strings::kErrNotFolder)),
             qPrintable(ini.ErrorString()));
  }

  // Beside the executable when this user may write there, otherwise the user's own folder,
  // seeded from a file beside the executable that this user can read.
  void settingsLocation() {
    const QString exeDir = dir_.filePath("bin");
    const QString configDir = dir_.filePath("config");
    QVERIFY(QDir().mkpath(exeDir));
    const QString beside = QDir(exeDir).filePath("Vestaplot.ini");
    const QString own = QDir(configDir).filePath("Vestaplot.ini");
    auto check = [&](const QString& path, const QString& seed) {
      const SettingsLocation l = ChooseSettingsLocation(exeDir, configDir);
      QCOMPARE(l.path, path);
      QCOMPARE(l.seed, seed);
    };
    // A writable folder with no file.
    check(beside, QString());
    // A file of this user there.
    {
      QFile f(beside);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("[usb]\npname=lab\n");
    }
    check(beside, QString());
    // A symlink is ignored, whatever it points to.
    QVERIFY(QFile::remove(beside));
    QVERIFY(QFile::link("/dev/zero", beside));
    check(own, QString());
    QVERIFY(QDir(configDir).exists());
    QVERIFY(QFile::remove(beside));
    // A file this user may not write: another user's (as root), or a read-only one.
    {
      QFile f(beside);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("[usb]\npname=lab\n");
    }
    const QByteArray name = QFile::encodeName(beside);
    if (::geteuid() == 0)
      QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
    else
      QCOMPARE(::chmod(name.constData(), 0444), 0);
    check(own, beside);
    QVERIFY(QFile::remove(beside));
    // A folder others may write, with a file of this user there or none.
    QCOMPARE(::chmod(QFile::encodeName(exeDir).constData(), 01777), 0);
    check(own, QString());
    {
      QFile f(beside);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("[usb]\npname=lab\n");
    }
    check(own, beside);
    QVERIFY(QFile::remove(beside));
  }

  // The program-wide settings file location is chosen once, by the rules above, and stays.
  void settingsPathIsChosenOnce() {
    QStandardPaths::setTestModeEnabled(true);
    const SettingsLocation& chosen = SettingsPath();
    QCOMPARE(chosen.path, DefaultSettingsLocation().path);
    QCOMPARE(chosen.seed, DefaultSettingsLocation().seed);
    QCOMPARE(&SettingsPath(), &chosen);
  }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
