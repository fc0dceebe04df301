#include "link/Protocol.h"

#include "app/RuntimeRules.h"
#include "app/Strings.h"

int ReadStatus(const QString& text) {
  return StrToIntDef(text, -1);
}

QStringList BuildStatusTexts() {
  return {QString(),
          QString(Strings::kStatus1),
          QString(Strings::kStatus2),
          QString(Strings::kStatus3),
          QString(Strings::kStatus4),
          QString(Strings::kStatus5),
          QString(Strings::kStatus6)};
}
