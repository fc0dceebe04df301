#include "app/Placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "app/IniFile.h"

namespace {

constexpr const char* kPendingOuter = "vestaplotPendingOuterGeometry";
// Farther than any desktop reaches, yet far from the integer limits.
constexpr int kFar = 1 << 20;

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

}  // namespace

void LoadPlacement(QWidget* window, const QString& path) {
  const IniFile ini(path);
  const QString section = window->objectName();
  const QSize extra = FrameExtra(window);
  const QRect frame = window->frameGeometry();
  const bool sizeStored = !ini.ReadString(section, QStringLiteral("width"), QString()).isEmpty() ||
                          !ini.ReadString(section, QStringLiteral("height"), QString()).isEmpty();
  // The values come from a file: a size beyond the whole desktop would ask for an absurd window
  // buffer, and positions near the integer limits would overflow the geometry arithmetic.
  const QSize desktop = DesktopSize();
  const int width = std::clamp(ini.ReadInteger(section, QStringLiteral("width"), frame.width()), 0,
                               std::max(desktop.width(), frame.width()));
  const int height = std::clamp(ini.ReadInteger(section, QStringLiteral("height"), frame.height()),
                                0, std::max(desktop.height(), frame.height()));
  const int left =
      std::clamp(ini.ReadInteger(section, QStringLiteral("left"), frame.left()), -kFar, kFar);
  const int top =
      std::clamp(ini.ReadInteger(section, QStringLiteral("top"), frame.top()), -kFar, kFar);
  window->resize(std::max(width - extra.width(), 0), std::max(height - extra.height(), 0));
  window->move(left, top);
  KeepOnScreen(window);
  window->setProperty(
      kPendingOuter, sizeStored && extra.isNull() ? QVariant(window->frameGeometry()) : QVariant());
  if (ini.ReadBool(section, QStringLiteral("maximized"), false))
    window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

bool FinishPlacement(QWidget* window) {
  const QVariant pending = window->property(kPendingOuter);
  if (!pending.isValid()) return true;
  if (window->isMaximized() || window->isFullScreen()) {
    window->setProperty(kPendingOuter, QVariant());
    return true;
  }
  const QSize extra = FrameExtra(window);
  if (extra.isNull()) return false;
  window->setProperty(kPendingOuter, QVariant());
  const QRect outer = pending.toRect();
  window->resize(std::max(outer.width() - extra.width(), 0),
                 std::max(outer.height() - extra.height(), 0));
  window->move(outer.topLeft());
  return true;
}

bool SavePlacement(QWidget* window, const QString& path, QString* error) {
  IniFile ini(path);
  const QString section = window->objectName();
  const bool maximized = window->isMaximized();
  bool ok = ini.WriteBool(section, QStringLiteral("maximized"), maximized);
  if (!maximized) {
    const QRect frame = window->frameGeometry();
    ok = ok && ini.WriteInteger(section, QStringLiteral("width"), frame.width());
    ok = ok && ini.WriteInteger(section, QStringLiteral("height"), frame.height());
    ok = ok && ini.WriteInteger(section, QStringLiteral("left"), frame.left());
    ok = ok && ini.WriteInteger(section, QStringLiteral("top"), frame.top());
  }
  if (!ok && error) *error = ini.ErrorString();
  return ok;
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
