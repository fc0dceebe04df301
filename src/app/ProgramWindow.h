#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "program/Program.h"

class Dialogs;
class ProgramRunner;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The temperature program's own window, beside the main window and not modal: the program's
// range and its step table, edited in place and checked as it is typed, its file, Start, Pause
// and Stop, and what the program is doing.
class ProgramWindow : public QWidget {
  Q_OBJECT
 public:
  // `setPoint` gives the thermostat's setpoint as last read (NaN when none is selected).
  ProgramWindow(ProgramRunner& runner, Dialogs& dialogs, std::function<double()> setPoint,
                QWidget* parent = nullptr);

  // The program the table holds, or none when it breaks a rule (the reason is shown).
  std::optional<Program> TableProgram() const;
  // `name`: the file it came from, saved with a running program's position.
  void SetProgram(const Program& program, const QString& name = QString());
  const QString& ProgramName() const { return name_; }
  // The table's text as a program file.
  QByteArray FileText() const;

  void OpenProgramBtnClick();
  void SaveProgramBtnClick();
  // Asks first, showing the range, the first setpoint and the planned time.
  void StartProgramBtnClick();
  void PauseProgramBtnClick();
  void StopProgramBtnClick();
  void AddStepBtnClick();
  void RemoveStepBtnClick();
  void MoveStep(int by);
  // The runner's state changed.
  void UpdateState();

  QLineEdit* edTMin;
  QLineEdit* edTMax;
  QTableWidget* StepTable;
  QPushButton* AddStepBtn;
  QPushButton* RemoveStepBtn;
  QPushButton* StepUpBtn;
  QPushButton* StepDownBtn;
  QPushButton* OpenProgramBtn;
  QPushButton* SaveProgramBtn;
  QPushButton* StartProgramBtn;
  QPushButton* PauseProgramBtn;
  QPushButton* StopProgramBtn;
  QLabel* ProgramCheck;
  QLabel* ProgramState;

 private:
  void Check();
  void AddRow(int row, const QStringList& fields);

  ProgramRunner& runner_;
  Dialogs& dialogs_;
  std::function<double()> setPoint_;
  bool filling_ = false;
  QString name_;
};
