#include "app/Placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <climits>

#include "core/IniFile.h"

namespace {

// The outer rectangle read from the file, kept until the frame's size is known.
constexpr const char* kPendingOuter = "vestaplotPendingOuterGeometry";
// Which of it the file gave (a PendingFlag set); what it did not give keeps the design size.
constexpr const char* kPendingFlags = "vestaplotPendingFlags";
enum PendingFlag { kWidthStored = 1, kHeightStored = 2, kDesignPlacement = 4 };
// Farther than any desktop reaches, yet far from the integer limits.
constexpr int kFar = 1 << 20;
constexpr int kNotStored = INT_MIN;

// The size of the box around every screen.
QSize DesktopSize() {
  QRect all;
  for (const QScreen* screen : QGuiApplication::screens()) all |= screen->geometry();
  return all.size();
}

// The frame adds this much to the client size; nothing before the window is first shown.
QSize FrameExtra(const QWidget* window) {
  return window->frameGeometry().size() - window->size();
}

// The design-time placement is made for a large screen: on a smaller one the window is moved
// and, where it still does not fit, shrunk to the screen's available area.
void FitOnScreen(QWidget* window) {
  const QRect frame = window->frameGeometry();
  const QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize extra = FrameExtra(window);
  const QSize outer(std::min(frame.width(), area.width()), std::min(frame.height(), area.height()));
  if (outer != frame.size())
    window->resize(std::max(outer.width() - extra.width(), 0),
                   std::max(outer.height() - extra.height(), 0));
  window->move(std::clamp(frame.left(), area.left(), area.left() + area.width() - outer.width()),
               std::clamp(frame.top(), area.top(), area.top() + area.height() - outer.height()));
}

}  // namespace

void LoadPlacement(QWidget* window, const IniFile& ini) {
  const QString section = window->objectName();
  const QSize extra = FrameExtra(window);
  const QRect frame = window->frameGeometry();
  auto read = [&](const char* key) {
    return ini.ReadInteger(section, QString::fromLatin1(key), kNotStored);
  };
  const int storedWidth = read("width");
  const int storedHeight = read("height");
  const int storedLeft = read("left");
  const int storedTop = read("top");
  int flags = (storedWidth != kNotStored ? kWidthStored : 0) |
              (storedHeight != kNotStored ? kHeightStored : 0);
  if (flags == 0 && storedLeft == kNotStored && storedTop == kNotStored) flags = kDesignPlacement;
  // The values come from a file: a size beyond the whole desktop would ask for an absurd window
  // buffer, and positions near the integer limits would overflow the geometry arithmetic.
  const QSize desktop = DesktopSize();
  // A dimension the file does not give keeps the design-time client size, and so the design-time
  // outer size once the frame is added.
  const int width =
      storedWidth != kNotStored
          ? std::clamp(storedWidth, 0, std::max(desktop.width(), frame.width())) - extra.width()
          : window->width();
  const int height =
      storedHeight != kNotStored
          ? std::clamp(storedHeight, 0, std::max(desktop.height(), frame.height())) - extra.height()
          : window->height();
  const int left = storedLeft != kNotStored ? std::clamp(storedLeft, -kFar, kFar) : frame.left();
  const int top = storedTop != kNotStored ? std::clamp(storedTop, -kFar, kFar) : frame.top();
  window->resize(std::max(width, 0), std::max(height, 0));
  window->move(left, top);
  if (flags & kDesignPlacement)
    FitOnScreen(window);
  else
    KeepOnScreen(window);
  const bool pending = extra.isNull() && flags != 0;
  window->setProperty(kPendingOuter, pending ? QVariant(window->frameGeometry()) : QVariant());
  window->setProperty(kPendingFlags, pending ? QVariant(flags) : QVariant());
  if (ini.ReadBool(section, QStringLiteral("maximized"), false))
    window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

bool FinishPlacement(QWidget* window) {
  const QVariant pending = window->property(kPendingOuter);
  if (!pending.isValid()) return true;
  // A window shown maximized gets its normal size when it is first restored: only then is the
  // frame of the normal window known, and the stored outer size must not grow by it.
  if (window->isMaximized() || window->isFullScreen()) return false;
  const QSize extra = FrameExtra(window);
  if (extra.isNull()) return false;
  const int flags = window->property(kPendingFlags).toInt();
  window->setProperty(kPendingOuter, QVariant());
  window->setProperty(kPendingFlags, QVariant());
  const QRect outer = pending.toRect();
  window->resize(
      flags & kWidthStored ? std::max(outer.width() - extra.width(), 0) : window->width(),
      flags & kHeightStored ? std::max(outer.height() - extra.height(), 0) : window->height());
  window->move(outer.topLeft());
  if (flags & kDesignPlacement) FitOnScreen(window);
  return true;
}

void SavePlacement(QWidget* window, IniFile& ini) {
  const QString section = window->objectName();
  const bool maximized = window->isMaximized();
  ini.WriteBool(section, QStringLiteral("maximized"), maximized);
  if (!maximized) {
    const QRect frame = window->frameGeometry();
    ini.WriteInteger(section, QStringLiteral("width"), frame.width());
    ini.WriteInteger(section, QStringLiteral("height"), frame.height());
    ini.WriteInteger(section, QStringLiteral("left"), frame.left());
    ini.WriteInteger(section, QStringLiteral("top"), frame.top());
  }
}

void KeepOnScreen(QWidget* window) {
  const QRect frame = window->frameGeometry();
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen->availableGeometry().intersects(frame)) return;
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return;
  const QRect area = primary->availableGeometry();
  window->move(area.left() + std::max(0, (area.width() - frame.width()) / 2),
               area.top() + std::max(0, (area.height() - frame.height()) / 2));
}
