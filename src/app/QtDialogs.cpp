#include "app/QtDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>

#include "app/Strings.h"

namespace {

Dialogs::Answer AskYesNo(QWidget* parent, QMessageBox::Icon icon, const char* title,
                         const QString& text) {
  QMessageBox box(icon, QString::fromUtf8(title), text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes ? Dialogs::Answer::Yes : Dialogs::Answer::No;
}

void Tell(QWidget* parent, QMessageBox::Icon icon, const char* title, const QString& text) {
  QMessageBox box(icon, QString::fromUtf8(title), text, QMessageBox::Ok, parent);
  // File names, replies and patterns are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

std::optional<QString> RunFileDialog(QWidget* parent, const Dialogs::FileDialog& d,
                                     QFileDialog::AcceptMode mode) {
  QFileDialog dialog(parent, d.title, d.initialPath, d.filter);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                     : QFileDialog::AnyFile);
  if (!d.defaultExtension.isEmpty()) dialog.setDefaultSuffix(d.defaultExtension);
  if (mode == QFileDialog::AcceptSave && !d.overwritePrompt)
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

}  // namespace

void QtDialogs::Error(const QString& text) {
  Tell(parent_, QMessageBox::Critical, Strings::kErrorTitle, text);
}

void QtDialogs::Information(const QString& text) {
  Tell(parent_, QMessageBox::Information, Strings::kInformationTitle, text);
}

Dialogs::Answer QtDialogs::Warning(const QString& text) {
  return AskYesNo(parent_, QMessageBox::Warning, Strings::kWarningTitle, text);
}

Dialogs::Answer QtDialogs::Confirmation(const QString& text) {
  return AskYesNo(parent_, QMessageBox::Question, Strings::kConfirmationTitle, text);
}

std::optional<QString> QtDialogs::OpenFile(const FileDialog& d) {
  return RunFileDialog(parent_, d, QFileDialog::AcceptOpen);
}

std::optional<QString> QtDialogs::SaveFile(const FileDialog& d) {
  return RunFileDialog(parent_, d, QFileDialog::AcceptSave);
}

bool QtDialogs::Print(QPrinter& printer) {
  QPrintDialog dialog(&printer, parent_);
  return dialog.exec() == QDialog::Accepted;
}
