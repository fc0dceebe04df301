#pragma once

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Debian's python3-openpyxl belongs to the system's Python, which another python3 earlier on
// PATH (a user's own installation) may not see. Empty when neither has openpyxl.
inline QString FindPython() {
  for (const QString& python : {QStringLiteral("/usr/bin/python3"),
                                QStandardPaths::findExecutable(QStringLiteral("python3"))}) {
    if (python.isEmpty() || !QFileInfo(python).isExecutable()) continue;
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
    if (probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit &&
        probe.exitCode() == 0)
      return python;
  }
  return {};
}

inline QString Python() {
  static const QString python = FindPython();
  return python;
}

// The date-time cells of a workbook sheet's first column below its header,
// "yyyy-mm-dd hh:mm:ss" each; empty when they cannot be read.
inline QStringList MomentColumn(const QString& workbook) {
  QProcess python;
  python.start(Python(), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
for (cell,) in sheet.iter_rows(min_row=2, max_col=1):
    print(cell.value.strftime("%Y-%m-%d %H:%M:%S") if cell.value else "")
)"),
                          workbook});
  if (!python.waitForFinished(60000) || python.exitCode() != 0) return {};
  return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}
