/*
 * Checks how many bytes SystemMemory::Available reports for a made-up system laid out in a
 * temporary folder. Each data row pairs a list of files with the expected figure; the test writes
 * the files and passes the folder as the root. The expected figures follow one rule: the smaller
 * of the system's MemAvailable and the room left in the memory control groups, or -1 when neither
 * can be read.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "files/SystemMemory.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// MemAvailable is in kB, so 16777216 / 1024 gives 16384 MiB. The other lines hold different
// amounts, so a reader that takes the wrong one fails.
const QString kMemInfo = QStringLiteral(
    "proc/meminfo=MemTotal:       32000000 kB\nMemFree:         1000000 kB\n"
    "MemAvailable:   16777216 kB\nBuffers:          100000 kB\n");  // 16 GiB

}  // namespace

// The memory a file may take, from a system laid out in a folder: "path=content" per file.
class TestSystemMemory : public QObject {
  Q_OBJECT

 private slots:
  void available_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<qint64>("expected");
    const QString v2Self = QStringLiteral("proc/self/cgroup=0::/user.slice/lab.scope\n");
    const QString v2 = QStringLiteral("sys/fs/cgroup/user.slice/lab.scope/");
    QTest::newRow("no cgroup") << QStringList{kMemInfo} << 16384 * kMiB;
    // Inactive file cache counts as room: 4096 MiB of limit less 1024 used, plus 104857600 bytes
    // (100 MiB) inactive, makes 3172 MiB.
    QTest::newRow("v2, a limit below the system's")
        << QStringList{kMemInfo, v2Self, v2 + "memory.max=4294967296\n",
                       v2 + "memory.current=1073741824\n",
                       v2 + "memory.stat=anon 900000000\ninactive_file 104857600\n"}
        << (4096 - 1024 + 100) * kMiB;
    QTest::newRow("v2, no limit") << QStringList{kMemInfo, v2Self, v2 + "memory.max=max\n",
                                                 v2 + "memory.current=5\n"}
                                  << 16384 * kMiB;
    // The group itself has 8192 - 1024 = 7168 MiB left and its parent 3072 - 2048 = 1024, so the
    // parent's room decides.
    QTest::newRow("v2, a parent's limit is tighter")
        << QStringList{kMemInfo,
                       v2Self,
                       v2 + "memory.max=8589934592\n",
                       v2 + "memory.current=1073741824\n",
                       "sys/fs/cgroup/user.slice/memory.max=3221225472\n",
                       "sys/fs/cgroup/user.slice/memory.current=2147483648\n"}
        << 1024 * kMiB;
    QTest::newRow("v2, a container's own group as the root")
        << QStringList{kMemInfo, "proc/self/cgroup=0::/\n", "sys/fs/cgroup/memory.max=4294967296\n",
                       "sys/fs/cgroup/memory.current=3221225472\n"}
        << 1024 * kMiB;
    QTest::newRow("v2 beside v1 controllers")
        << QStringList{kMemInfo, "proc/self/cgroup=4:cpu:/\n0::/lab\n",
                       "sys/fs/cgroup/unified/lab/memory.max=2147483648\n",
                       "sys/fs/cgroup/unified/lab/memory.current=0\n"}
        << 2048 * kMiB;
    // 1024 - 2048 MiB would be negative; the answer stops at 0, which stays distinct from the -1
    // for an unknown amount.
    QTest::newRow("v2, more used than the limit")
        << QStringList{kMemInfo, v2Self, v2 + "memory.max=1073741824\n",
                       v2 + "memory.current=2147483648\n"}
        << qint64(0);
    // In v1 the total_inactive_file line counts and not inactive_file: 4096 - 2048 + 1024 = 3072
    // MiB.
    QTest::newRow("v1, a limit")
        << QStringList{kMemInfo, "proc/self/cgroup=5:devices:/\n4:memory:/lab\n0::/\n",
                       "sys/fs/cgroup/memory/lab/memory.limit_in_bytes=4294967296\n",
                       "sys/fs/cgroup/memory/lab/memory.usage_in_bytes=2147483648\n",
                       "sys/fs/cgroup/memory/lab/memory.stat=cache 5\ninactive_file 7\n"
                       "total_inactive_file 1073741824\n"}
        << 3072 * kMiB;
    // The limit here is a huge number instead of a word. What it leaves is far above MemAvailable,
    // so the system's figure is the answer.
    QTest::newRow("v1, unlimited")
        << QStringList{kMemInfo, "proc/self/cgroup=4:memory:/\n",
                       "sys/fs/cgroup/memory/memory.limit_in_bytes=9223372036854771712\n",
                       "sys/fs/cgroup/memory/memory.usage_in_bytes=18846363648\n"}
        << 16384 * kMiB;
    QTest::newRow("garbage") << QStringList{"proc/meminfo=MemAvailable: lots\n",
                                            "proc/self/cgroup=\x01::::\n0::x\n",
                                            "sys/fs/cgroup/memory.max=-5\n"}
                             << qint64(-1);
    QTest::newRow("nothing readable") << QStringList{} << qint64(-1);
  }
  void available() {
    QFETCH(QStringList, files);
    QFETCH(qint64, expected);
    QTemporaryDir root;
    for (const QString& file : files) {
      // The first '=' ends the path, so the content may hold more of them.
      const qsizetype eq = file.indexOf(u'=');
      const QString path = root.filePath(file.left(eq));
      QVERIFY(QDir().mkpath(QFileInfo(path).path()));
      // The file closes at the end of each pass, which puts its content on disk before Available
      // reads the folder.
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(file.mid(eq + 1).toUtf8());
    }
    QCOMPARE(SystemMemory::Available(root.path()), expected);
  }
};

QTEST_GUILESS_MAIN(TestSystemMemory)
#include "tst_systemmemory.moc"
