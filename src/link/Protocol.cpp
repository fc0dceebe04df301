/*
 * Turns a reply's status field into a number and supplies the text for each status code, found by
 * using the code as index.
 */
#include "link/Protocol.h"

#include "core/RuntimeRules.h"
#include "core/Strings.h"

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
