#pragma once

#include <QIcon>

// The pictures of the chart page's buttons, one image list in one style, by the indices the
// record button's list gives them.
class RecordImage {
 public:
  enum Index { kRecord = 0, kStop = 1, kClear = 2, kCatch = 3, kFrame = 4, kCount = 5 };

  // An empty icon for an index outside the list.
  static QIcon Icon(int index);
};
