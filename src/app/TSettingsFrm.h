#pragma once

#include <QDialog>

#include "link/Exchange.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TMainFrm;

// The settings dialog: the thermostat poll period. Created once, hidden between uses; OK stores
// the entry, bounded to 2000..60000 ms, in the main window's PollTime.
class TSettingsFrm : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMaxPollTime = Exchange::kMaxPollTime;

  explicit TSettingsFrm(TMainFrm* mainFrm);

  void FormActivate();
  // Lets digits and Backspace through; discards every other character.
  static void edPollingTimeKeyPress(QChar& key);
  // Escape closes the dialog; returns whether the key was handled.
  bool FormShortCut(int key);
  void OkBtnClick();

  QGroupBox* GroupBox1;
  QLineEdit* edPollingTime;
  QLabel* Label1;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TMainFrm* mainFrm_;
};
