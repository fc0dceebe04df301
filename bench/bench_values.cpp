// The Values view at 10k, 100k, 1M and 10M lines: one appended line and one extended last line,
// each with a repaint, and the memory the line store takes per line.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "chart/ValuesView.h"
#include "files/LineStore.h"
#include "record/ValuesModel.h"

namespace {

QString DataLine(qint64 i) {
  return QStringLiteral("%1;%2:%3:%4; 25,%5")
      .arg(i * 2 / 86400 + 1)
      .arg(i * 2 / 3600 % 24, 2, 10, QChar(u'0'))
      .arg(i * 2 / 60 % 60, 2, 10, QChar(u'0'))
      .arg(i * 2 % 60, 2, 10, QChar(u'0'))
      .arg(i % 100, 2, 10, QChar(u'0'));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ValuesModel model;
  ValuesView view;
  view.setModel(&model);
  view.resize(600, 500);
  view.show();
  app.processEvents();

  std::printf("%10s %12s %16s %16s %10s %14s\n", "lines", "append ms", "append+paint ms",
              "extend+paint ms", "worst ms", "store B/line");
  LineStore lines;
  qint64 next = 0;
  for (const qint64 target : {10'000LL, 100'000LL, 1'000'000LL, 10'000'000LL}) {
    for (; next < target; ++next) lines.Append(DataLine(next));
    LineStore copy = lines;
    model.SetLines(std::move(copy));
    view.scrollToBottom();
    view.repaint();
    // The first append detaches the store from the bench's own copy; not what a user meets.
    model.AppendLine(DataLine(next++));
    view.repaint();

    std::vector<double> append, extend, insertOnly;
    QElapsedTimer timer;
    for (int i = 0; i < 200; ++i) {
      const QString line = DataLine(next + i) + "; 24,10";
      timer.start();
      model.AppendLine(line);
      insertOnly.push_back(timer.nsecsElapsed() / 1e6);
      view.repaint();
      append.push_back(timer.nsecsElapsed() / 1e6);
      timer.start();
      model.AppendToLastLine(QStringLiteral("; 12,00"));
      view.repaint();
      extend.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double worst = std::max(*std::max_element(append.begin(), append.end()),
                                  *std::max_element(extend.begin(), extend.end()));
    std::printf("%10lld %12.3f %16.3f %16.3f %10.3f %14.1f\n", target, Median(insertOnly),
                Median(append), Median(extend), worst,
                double(model.Lines().AllocatedBytes()) / model.Count());
  }
  return 0;
}
