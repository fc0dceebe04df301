#include "app/QtDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>
#include <algorithm>

#include "core/Strings.h"

namespace {

Dialogs::Answer AskYesNo(QWidget* parent, QMessageBox::Icon icon, const char* title,
                         const QString& text, Dialogs::Answer defaultButton) {
  QMessageBox box(icon, QString::fromUtf8(title), text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(defaultButton == Dialogs::Answer::No ? QMessageBox::No : QMessageBox::Yes);
  // Escape and the close button press a button of their own that is never shown, so that a box
  // put away is told apart from a No by its button.
  QPushButton* putAway = box.addButton(QMessageBox::Cancel);
  putAway->hide();
  box.setEscapeButton(putAway);
  box.exec();
  if (box.clickedButton() == box.button(QMessageBox::Yes)) return Dialogs::Answer::Yes;
  if (box.clickedButton() == box.button(QMessageBox::No)) return Dialogs::Answer::No;
  return Dialogs::Answer::Cancel;
}

void Tell(QWidget* parent, QMessageBox::Icon icon, const char* title, const QString& text) {
  QMessageBox box(icon, QString::fromUtf8(title), text, QMessageBox::Ok, parent);
  // File names, replies and patterns are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// The chosen file and the index of the filter entry it was chosen under; none when cancelled.
std::optional<Dialogs::SaveChoice> RunFileDialog(QWidget* parent, const Dialogs::FileDialog& d,
                                                 QFileDialog::AcceptMode mode) {
  QFileDialog dialog(parent, d.title, d.initialPath, d.filter);
  dialog.setObjectName(d.name);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                     : QFileDialog::AnyFile);
  const QStringList filters = dialog.nameFilters();
  if (!d.defaultExtension.isEmpty()) {
    dialog.setDefaultSuffix(
        DefaultSuffixOf(filters.isEmpty() ? QString() : filters.first(), d.defaultExtension));
    // A name typed without an extension gets the one of the filter it was typed under.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& f) {
      dialog.setDefaultSuffix(DefaultSuffixOf(f, d.defaultExtension));
    });
  }
  if (mode == QFileDialog::AcceptSave && !d.overwritePrompt)
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return Dialogs::SaveChoice{dialog.selectedFiles().first(),
                             std::max<int>(0, filters.indexOf(dialog.selectedNameFilter()))};
}

}  // namespace

QString DefaultSuffixOf(const QString& nameFilter, const QString& fallback) {
  // The patterns stand in brackets after the entry's text, or make up the whole entry.
  QString patterns = nameFilter;
  const qsizetype open = nameFilter.lastIndexOf(u'(');
  const qsizetype close = nameFilter.lastIndexOf(u')');
  if (open >= 0 && close > open) patterns = nameFilter.mid(open + 1, close - open - 1);
  const QString first = patterns.simplified().section(u' ', 0, 0);
  const QString extension = first.mid(2);
  if (!first.startsWith(QStringLiteral("*.")) || extension.isEmpty() || extension.contains(u'*') ||
      extension.contains(u'?') || extension.contains(u'['))
    return fallback;
  return extension;
}

void QtDialogs::Error(const QString& text) {
  Tell(parent_, QMessageBox::Critical, Strings::kErrorTitle, text);
}

void QtDialogs::Information(const QString& text) {
  Tell(parent_, QMessageBox::Information, Strings::kInformationTitle, text);
}

Dialogs::Answer QtDialogs::Warning(const QString& text, Answer defaultButton) {
  return AskYesNo(parent_, QMessageBox::Warning, Strings::kWarningTitle, text, defaultButton);
}

Dialogs::Answer QtDialogs::Confirmation(const QString& text, Answer defaultButton) {
  return AskYesNo(parent_, QMessageBox::Question, Strings::kConfirmationTitle, text, defaultButton);
}

std::optional<QString> QtDialogs::OpenFile(const FileDialog& d) {
  const std::optional<SaveChoice> choice = RunFileDialog(parent_, d, QFileDialog::AcceptOpen);
  if (!choice) return std::nullopt;
  return choice->path;
}

std::optional<Dialogs::SaveChoice> QtDialogs::SaveFile(const FileDialog& d) {
  return RunFileDialog(parent_, d, QFileDialog::AcceptSave);
}

bool QtDialogs::Print(QPrinter& printer) {
  QPrintDialog dialog(&printer, parent_);
  dialog.setObjectName(QStringLiteral("PrintDialog"));
  return dialog.exec() == QDialog::Accepted;
}
