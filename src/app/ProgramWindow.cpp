/*
 * Edits a temperature program as plain text cells and leaves all judgement of them to ProgramFile:
 * the range and the table are written out as file text and parsed, and that result feeds the check
 * line, the Start button, saving and starting. An edit runs from a change signal through Check to
 * UpdateState; filling_ silences the signals while several cells change, after which Check has to
 * be called once by hand. The run buttons only pass orders to the runner and do not refresh the
 * window, so UpdateState must be called whenever the runner's state changes.
 */
#include "app/ProgramWindow.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "core/Dialogs.h"
#include "core/Strings.h"
#include "program/ProgramFile.h"
#include "program/ProgramRunner.h"

namespace {

// Only decodes UTF-8; no translation is looked up.
QString Tr(const char* text) {
  return QString::fromUtf8(text);
}

// The step's name and up to two values.
constexpr int kColumns = 3;

// QString::number ignores the locale and writes a point, so the replacement gives a decimal comma
// everywhere: 37.5 becomes "37,50".
QString Celsius(double value) {
  return QString::number(value, 'f', 2).replace(u'.', u',');
}

}  // namespace

ProgramWindow::ProgramWindow(ProgramRunner& runner, Dialogs& dialogs,
                             std::function<double()> setPoint, QWidget* parent)
    : QWidget(parent, Qt::Window),
      runner_(runner),
      dialogs_(dialogs),
      setPoint_(std::move(setPoint)) {
  setObjectName(QStringLiteral("ProgramWindow"));
  setWindowTitle(Tr(Strings::kProgWindowCaption));
  resize(560, 520);
  auto button = [this](const char* name, const char* caption) {
    auto* b = new QPushButton(Tr(caption), this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  auto edit = [this](const char* name) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    e->setMaximumWidth(90);
    // Fires for changes made by code as well as by typing, which is why SetProgram has to silence
    // it.
    connect(e, &QLineEdit::textChanged, this, [this] { Check(); });
    return e;
  };
  edTMin = edit("edTMin");
  edTMax = edit("edTMax");
  StepTable = new QTableWidget(0, kColumns, this);
  StepTable->setObjectName(QStringLiteral("StepTable"));
  StepTable->setHorizontalHeaderLabels({Tr(Strings::kProgColumnStep), Tr(Strings::kProgColumnFirst),
                                        Tr(Strings::kProgColumnSecond)});
  StepTable->horizontalHeader()->setStretchLastSection(true);
  StepTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  StepTable->setSelectionMode(QAbstractItemView::SingleSelection);
  StepTable->setToolTip(Tr(Strings::kProgTableHint));
  connect(StepTable, &QTableWidget::itemChanged, this, [this] { Check(); });

  AddStepBtn = button("AddStepBtn", Strings::kProgAdd);
  RemoveStepBtn = button("RemoveStepBtn", Strings::kProgRemove);
  StepUpBtn = button("StepUpBtn", Strings::kProgUp);
  StepDownBtn = button("StepDownBtn", Strings::kProgDown);
  OpenProgramBtn = button("OpenProgramBtn", Strings::kOpen);
  SaveProgramBtn = button("SaveProgramBtn", Strings::kSave);
  StartProgramBtn = button("StartProgramBtn", Strings::kProgStart);
  PauseProgramBtn = button("PauseProgramBtn", Strings::kProgPause);
  StopProgramBtn = button("StopProgramBtn", Strings::kProgStop);
  connect(AddStepBtn, &QPushButton::clicked, this, [this] { AddStepBtnClick(); });
  connect(RemoveStepBtn, &QPushButton::clicked, this, [this] { RemoveStepBtnClick(); });
  connect(StepUpBtn, &QPushButton::clicked, this, [this] { MoveStep(-1); });
  connect(StepDownBtn, &QPushButton::clicked, this, [this] { MoveStep(1); });
  connect(OpenProgramBtn, &QPushButton::clicked, this, [this] { OpenProgramBtnClick(); });
  connect(SaveProgramBtn, &QPushButton::clicked, this, [this] { SaveProgramBtnClick(); });
  connect(StartProgramBtn, &QPushButton::clicked, this, [this] { StartProgramBtnClick(); });
  connect(PauseProgramBtn, &QPushButton::clicked, this, [this] { PauseProgramBtnClick(); });
  connect(StopProgramBtn, &QPushButton::clicked, this, [this] { StopProgramBtnClick(); });

  ProgramCheck = new QLabel(this);
  ProgramCheck->setObjectName(QStringLiteral("ProgramCheck"));
  // Plain text keeps a "<" in a message from being taken for markup.
  ProgramCheck->setTextFormat(Qt::PlainText);
  ProgramCheck->setWordWrap(true);
  ProgramState = new QLabel(this);
  ProgramState->setObjectName(QStringLiteral("ProgramState"));
  ProgramState->setTextFormat(Qt::PlainText);
  QFont bold = ProgramState->font();
  bold.setBold(true);
  ProgramState->setFont(bold);

  auto* column = new QVBoxLayout(this);
  auto* limits = new QHBoxLayout;
  limits->addWidget(new QLabel(Tr(Strings::kProgLimits), this));
  limits->addWidget(edTMin);
  limits->addWidget(new QLabel(QStringLiteral("…"), this));
  limits->addWidget(edTMax);
  limits->addWidget(new QLabel(QStringLiteral("°C"), this));
  limits->addStretch(1);
  limits->addWidget(OpenProgramBtn);
  limits->addWidget(SaveProgramBtn);
  column->addLayout(limits);
  auto* table = new QHBoxLayout;
  table->addWidget(StepTable, 1);
  auto* edits = new QVBoxLayout;
  for (QPushButton* b : {AddStepBtn, RemoveStepBtn, StepUpBtn, StepDownBtn}) edits->addWidget(b);
  edits->addStretch(1);
  table->addLayout(edits);
  column->addLayout(table, 1);
  column->addWidget(ProgramCheck);
  auto* run = new QHBoxLayout;
  for (QPushButton* b : {StartProgramBtn, PauseProgramBtn, StopProgramBtn}) run->addWidget(b);
  run->addStretch(1);
  column->addLayout(run);
  column->addWidget(ProgramState);

  // These two calls already run Check through textChanged, and Check touches the table, both
  // labels and the run buttons, so they must come after all of those exist. Check may also call
  // setPoint_, which therefore has to work during construction.
  edTMin->setText(QStringLiteral("0"));
  edTMax->setText(QStringLiteral("100"));
  UpdateState();
}

// A list shorter than the table is wide gives empty cells, so each column gets an item. Every
// setItem emits itemChanged; callers set filling_ first, or Check would run on a half-filled row.
void ProgramWindow::AddRow(int row, const QStringList& fields) {
  StepTable->insertRow(row);
  for (int c = 0; c < kColumns; ++c)
    StepTable->setItem(row, c, new QTableWidgetItem(fields.value(c)));
}

QByteArray ProgramWindow::FileText() const {
  QStringList lines{QStringLiteral("limits; %1; %2").arg(edTMin->text(), edTMax->text())};
  for (int row = 0; row < StepTable->rowCount(); ++row) {
    QStringList fields;
    for (int c = 0; c < kColumns; ++c) {
      const QTableWidgetItem* item = StepTable->item(row, c);
      const QString text = item ? item->text().trimmed() : QString();
      // ";" would split a field in two; it is no part of any value.
      if (!text.isEmpty() || c == 0) fields.append(QString(text).remove(u';'));
    }
    lines.append(fields.join(QStringLiteral("; ")));
  }
  return (lines.join(u'\n') + u'\n').toUtf8();
}

// Parses afresh on each call, so the answer is for the cells as they stand and not for the last
// check.
std::optional<Program> ProgramWindow::TableProgram() const {
  return ProgramFile::Parse(FileText()).program;
}

void ProgramWindow::Check() {
  if (filling_) return;
  const ProgramFile::Result r = ProgramFile::Parse(FileText());
  QPalette p = ProgramCheck->palette();
  if (r.program) {
    ProgramCheck->setText(
        Tr(Strings::kProgPlanned).arg(FormatProgramTime(r.program->PlannedMs(setPoint_()))));
    // The label keeps its palette between checks, so the normal colour must be put back after an
    // error turned it red.
    p.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
  } else {
    // The file's line 1 is the range; each step is a line after it.
    ProgramCheck->setText(r.line > 1 ? Tr(Strings::kProgStepError).arg(r.line - 1).arg(r.reason)
                                     : r.reason);
    p.setColor(QPalette::WindowText, QColor(192, 0, 0));
  }
  ProgramCheck->setPalette(p);
  UpdateState();
}

// Goes through the file format in the other direction: the program is written as file text and
// split back into cells. Decimal points are shown as commas, and the closing Check hands them to
// Parse in that form, so Parse has to accept both.
void ProgramWindow::SetProgram(const Program& program, const QString& name) {
  name_ = name;
  filling_ = true;
  StepTable->setRowCount(0);
  const QStringList lines = QString::fromUtf8(ProgramFile::Write(program)).split(u'\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QStringList fields = lines[i].split(QStringLiteral("; "));
    // The text's closing line break leaves an empty last piece, which must not become a row.
    if (lines[i].isEmpty()) continue;
    if (i == 0) {
      edTMin->setText(fields.value(1).replace(u'.', u','));
      edTMax->setText(fields.value(2).replace(u'.', u','));
      continue;
    }
    for (QString& f : fields) f.replace(u'.', u',');
    AddRow(StepTable->rowCount(), fields);
  }
  filling_ = false;
  Check();
}

void ProgramWindow::OpenProgramBtnClick() {
  Dialogs::FileDialog d;
  d.title = Tr(Strings::kProgOpenTitle);
  d.filter = Tr(Strings::kProgFilter);
  d.defaultExtension = QStringLiteral("vtp");
  d.name = QStringLiteral("OpenProgramDialog");
  const std::optional<QString> path = dialogs_.OpenFile(d);
  if (!path) return;
  QFile file(*path);
  if (!file.open(QIODevice::ReadOnly)) {
    dialogs_.Error(Tr(Strings::kProgFileError).arg(*path, file.errorString()));
    return;
  }
  // One byte more than the limit is read, so an oversized file still arrives as too long without
  // being loaded whole.
  const ProgramFile::Result r = ProgramFile::Parse(file.read(ProgramFile::kMaxBytes + 1));
  // The table and the name change only after a successful parse; a bad file leaves the current
  // program in place.
  if (!r.program) {
    dialogs_.Error(Tr(Strings::kProgFileError).arg(*path, r.Message()));
    return;
  }
  SetProgram(*r.program, QFileInfo(*path).fileName());
}

void ProgramWindow::SaveProgramBtnClick() {
  const std::optional<Program> program = TableProgram();
  if (!program) {
    // Relies on Check having run after the last edit, so that the label holds the reason.
    dialogs_.Error(ProgramCheck->text());
    return;
  }
  Dialogs::FileDialog d;
  d.title = Tr(Strings::kProgSaveTitle);
  d.filter = Tr(Strings::kProgFilter);
  d.defaultExtension = QStringLiteral("vtp");
  d.overwritePrompt = true;
  d.name = QStringLiteral("SaveProgramDialog");
  const std::optional<Dialogs::SaveChoice> choice = dialogs_.SaveFile(d);
  if (!choice) return;
  // QSaveFile replaces the target only at commit, so a failed write leaves an existing file as it
  // was. The chain stops at the first step that fails, and name_ changes only on success.
  QSaveFile file(choice->path);
  if (!file.open(QIODevice::WriteOnly) || file.write(ProgramFile::Write(*program)) < 0 ||
      !file.commit())
    dialogs_.Error(Tr(Strings::kProgFileError).arg(choice->path, file.errorString()));
  else
    name_ = QFileInfo(choice->path).fileName();
}

void ProgramWindow::StartProgramBtnClick() {
  const std::optional<Program> program = TableProgram();
  // The button is disabled in both cases, but the method is public and can be called without it.
  if (!program || runner_.Live()) return;
  const double setPoint = setPoint_();
  // NaN stands for no thermostat selected.
  if (!std::isfinite(setPoint)) {
    dialogs_.Error(Tr(Strings::kProgNoThermostat));
    return;
  }
  // NaN here means the program names no first setpoint; the question then shows the thermostat's
  // present one.
  const double first = program->FirstSetPoint();
  const QString question = Tr(Strings::kProgStartQuestion)
                               .arg(Celsius(program->tMin), Celsius(program->tMax),
                                    std::isnan(first) ? Celsius(setPoint) : Celsius(first),
                                    FormatProgramTime(program->PlannedMs(setPoint)));
  if (dialogs_.Confirmation(question) != Dialogs::Answer::Yes) return;
  // Starts the program and setpoint read before the question, the same ones the user has just
  // confirmed.
  runner_.Start(*program, setPoint);
}

// One button serves both orders. UpdateState picks its caption by the same Active() test, so the
// two must change together.
void ProgramWindow::PauseProgramBtnClick() {
  if (runner_.Active())
    runner_.Pause();
  else
    runner_.Resume();
}

void ProgramWindow::StopProgramBtnClick() {
  runner_.Stop();
}

void ProgramWindow::AddStepBtnClick() {
  // Below the step selected, or at the end.
  const int row =
      StepTable->currentRow() >= 0 ? StepTable->currentRow() + 1 : StepTable->rowCount();
  filling_ = true;
  AddRow(row, {QStringLiteral("dwell"), QStringLiteral("0:10:00")});
  filling_ = false;
  // Selecting the new row makes repeated clicks add steps one below the other: with row 1 selected
  // the first goes to row 2, the next to row 3.
  StepTable->setCurrentCell(row, 0);
  Check();
}

void ProgramWindow::RemoveStepBtnClick() {
  const int row = StepTable->currentRow();
  if (row < 0) return;
  StepTable->removeRow(row);
  // Removing a row emits no itemChanged, so the check has to be asked for.
  Check();
}

void ProgramWindow::MoveStep(int by) {
  const int row = StepTable->currentRow();
  const int to = row + by;
  // Both lower bounds are needed: with nothing selected row is -1, and moving down would give a
  // valid-looking target of 0.
  if (row < 0 || to < 0 || to >= StepTable->rowCount()) return;
  filling_ = true;
  for (int c = 0; c < kColumns; ++c) {
    // Both items are taken out before either is put back, because setItem deletes the item it
    // replaces and refuses one a table still owns.
    QTableWidgetItem* a = StepTable->takeItem(row, c);
    QTableWidgetItem* b = StepTable->takeItem(to, c);
    StepTable->setItem(row, c, b);
    StepTable->setItem(to, c, a);
  }
  filling_ = false;
  StepTable->setCurrentCell(to, StepTable->currentColumn());
  Check();
}

void ProgramWindow::UpdateState() {
  ProgramState->setText(runner_.StateText());
  const bool live = runner_.Live();
  // Start needs a table that parses and no live run, so both an edit and a change of the runner
  // must lead here.
  StartProgramBtn->setEnabled(!live && TableProgram().has_value());
  PauseProgramBtn->setEnabled(live);
  // "Resume" appears only for a run that is live but not active; with no run the disabled button
  // reads "Pause".
  PauseProgramBtn->setText(
      Tr(runner_.Active() || !live ? Strings::kProgPause : Strings::kProgResume));
  StopProgramBtn->setEnabled(live);
}
