#include "testing/ScriptedDialogs.h"

#include <QtGlobal>

namespace {

const char* KindName(ScriptedDialogs::Kind kind) {
  switch (kind) {
    case ScriptedDialogs::Kind::Error:
      return "error box";
    case ScriptedDialogs::Kind::Information:
      return "information box";
    case ScriptedDialogs::Kind::Warning:
      return "warning box";
    case ScriptedDialogs::Kind::Confirmation:
      return "confirmation box";
    case ScriptedDialogs::Kind::OpenFile:
      return "open-file dialog";
    case ScriptedDialogs::Kind::SaveFile:
      return "save-file dialog";
    case ScriptedDialogs::Kind::Print:
      return "print dialog";
  }
  return "dialog";
}

}  // namespace

ScriptedDialogs::~ScriptedDialogs() {
  if (!script_.empty())
    qWarning("ScriptedDialogs: %d scripted dialog(s) were never shown", Pending());
}

ScriptedDialogs& ScriptedDialogs::Add(Step step) {
  script_.push_back(std::move(step));
  return *this;
}

ScriptedDialogs& ScriptedDialogs::ExpectError(std::function<void()> during) {
  return Add({Kind::Error, Answer::Ok, {}, false, std::move(during)});
}
ScriptedDialogs& ScriptedDialogs::ExpectInformation(std::function<void()> during) {
  return Add({Kind::Information, Answer::Ok, {}, false, std::move(during)});
}
ScriptedDialogs& ScriptedDialogs::ExpectWarning(Answer answer, std::function<void()> during) {
  return Add({Kind::Warning, answer, {}, false, std::move(during)});
}
ScriptedDialogs& ScriptedDialogs::ExpectConfirmation(Answer answer, std::function<void()> during) {
  return Add({Kind::Confirmation, answer, {}, false, std::move(during)});
}
ScriptedDialogs& ScriptedDialogs::ExpectOpenFile(std::optional<QString> path,
                                                 std::function<void()> during) {
  return Add({Kind::OpenFile, Answer::Ok, std::move(path), false, std::move(during)});
}
ScriptedDialogs& ScriptedDialogs::ExpectSaveFile(std::optional<QString> path,
                                                 std::function<void()> during) {
  return ExpectSaveFile(std::move(path), 0, std::move(during));
}
ScriptedDialogs& ScriptedDialogs::ExpectSaveFile(std::optional<QString> path, int filter,
                                                 std::function<void()> during) {
  return Add({Kind::SaveFile, Answer::Ok, std::move(path), false, std::move(during), filter});
}
ScriptedDialogs& ScriptedDialogs::ExpectPrint(bool accepted, std::function<void()> during) {
  return Add({Kind::Print, Answer::Ok, {}, accepted, std::move(during)});
}

QStringList ScriptedDialogs::Texts() const {
  QStringList texts;
  for (const Shown& s : shown_) texts << s.text;
  return texts;
}

void ScriptedDialogs::Clear() {
  script_.clear();
  shown_.clear();
}

ScriptedDialogs::Step ScriptedDialogs::Take(Kind kind, const QString& text,
                                            const FileDialog& fileDialog, Answer defaultButton) {
  shown_.push_back({kind, text, fileDialog, defaultButton});
  if (kind == Kind::Error && allowErrors_ && (script_.empty() || script_.front().kind != kind))
    return Step{Kind::Error, Answer::Ok, std::nullopt, false, {}};
  if (script_.empty())
    qFatal("ScriptedDialogs: unexpected %s: %s", KindName(kind), qPrintable(text));
  if (script_.front().kind != kind)
    qFatal("ScriptedDialogs: a %s was shown where the script expects a %s: %s", KindName(kind),
           KindName(script_.front().kind), qPrintable(text));
  Step step = std::move(script_.front());
  script_.pop_front();
  if (step.during) step.during();
  return step;
}

void ScriptedDialogs::Error(const QString& text) {
  Take(Kind::Error, text);
}

void ScriptedDialogs::Information(const QString& text) {
  Take(Kind::Information, text);
}

Dialogs::Answer ScriptedDialogs::Warning(const QString& text, Answer defaultButton) {
  return Take(Kind::Warning, text, {}, defaultButton).answer;
}

Dialogs::Answer ScriptedDialogs::Confirmation(const QString& text, Answer defaultButton) {
  return Take(Kind::Confirmation, text, {}, defaultButton).answer;
}

std::optional<QString> ScriptedDialogs::OpenFile(const FileDialog& d) {
  return Take(Kind::OpenFile, d.title, d).path;
}

std::optional<Dialogs::SaveChoice> ScriptedDialogs::SaveFile(const FileDialog& d) {
  const Step step = Take(Kind::SaveFile, d.title, d);
  if (!step.path) return std::nullopt;
  return SaveChoice{*step.path, step.filter};
}

bool ScriptedDialogs::Print(QPrinter&) {
  return Take(Kind::Print, QString()).accepted;
}
