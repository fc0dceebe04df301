/*
 * Maps a button index to an SVG icon in the Qt resources.
 */
#include "chart/RecordImage.h"

#include <QString>
#include <array>

QIcon RecordImage::Icon(int index) {
  // Must keep the order of Index: kCatch (3) picks catch.svg.
  static const std::array<const char*, kCount> files = {"record", "stop", "clear", "catch",
                                                        "frame"};
  if (index < 0 || index >= kCount) return {};
  return QIcon(QStringLiteral(":/images/%1.svg").arg(QLatin1String(files[size_t(index)])));
}
