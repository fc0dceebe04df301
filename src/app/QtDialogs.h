#pragma once

#include "core/Dialogs.h"

class QWidget;

// The suffix a save dialog adds to a name typed without one: the extension of the first pattern
// of the chosen filter entry ("Книга Excel (*.xlsx)" gives "xlsx"), or `fallback` when that
// pattern names no single extension ("*.*").
QString DefaultSuffixOf(const QString& nameFilter, const QString& fallback);

// The real message boxes and file and print dialogs, centred on `parent`.
class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }

  void Error(const QString& text) override;
  void Information(const QString& text) override;
  Answer Warning(const QString& text, Answer defaultButton = Answer::Yes) override;
  Answer Confirmation(const QString& text, Answer defaultButton = Answer::Yes) override;
  std::optional<QString> OpenFile(const FileDialog& d) override;
  std::optional<SaveChoice> SaveFile(const FileDialog& d) override;
  bool Print(QPrinter& printer) override;

 private:
  QWidget* parent_;
};
