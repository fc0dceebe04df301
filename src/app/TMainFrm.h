#pragma once

#include <QMainWindow>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include <QPrinter>

#include "chart/ChartOutput.h"
#include "chart/ChartPageHost.h"
#include "console/ConsoleHost.h"
#include "core/Helper.h"
#include "core/SettingsLocation.h"
#include "core/StatusPanel.h"
#include "files/RecoveryDisk.h"
#include "link/DiscoveryHost.h"
#include "link/ExchangeHost.h"
#include "program/ProgramRunner.h"
#include "record/RecordHooks.h"
#include "record/RecordingCore.h"
#include "record/StabilityMeter.h"

class Chart;
class ChartPage;
class Clock;
class ConsoleEdit;
class Dialogs;
class Discovery;
class Exchange;
class FileLoadSink;
class HidController;
class HidDevice;
class IniFile;
class ProgramKeeper;
class ProgramLink;
class ProgramWindow;
class RecoveryLock;
class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QSlider;
class QTabWidget;
class QToolBar;
class QToolButton;
class QWidget;
class RecoveryLog;
class ThermostatPanel;
class TSettingsFrm;
class Timer;
class TimerFactory;
class ValuesModel;
class ValuesView;

// The main window: owns the controls, the program's run-time state and the components (exchange,
// device discovery, thermostat panel, chart page, console) that do the work, and connects what
// each of them hands on straight to the one that acts on it, in one place (WireComponents).
//
// Construction fills the fields and then runs FormCreate; the settings dialog is created right
// after it. No timer runs and no device is examined until the HID controller is started.
class TMainFrm : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 970;
  static constexpr int kClientHeight = 629;
  static constexpr int kDesignLeft = 240;
  static constexpr int kDesignTop = 328;
  static constexpr int kPromptTimerInterval = 250;

  // `regional` stands for the user's regional settings; the system's when null.
  TMainFrm(HidController* hidController, Dialogs* dialogs, Clock* clock, TimerFactory* timers,
           SettingsLocation settings, const FormatSettings* regional = nullptr,
           QWidget* parent = nullptr);
  ~TMainFrm() override;

  // --- lifecycle ----------------------------------------------------------------------------
  void FormCreate();
  // Offers to save unsaved data; false keeps the window open (a save chosen but not completed).
  bool FormCloseQuery();
  // Stores the placement and the chart settings; a failed write is reported, not fatal.
  void FormClose();
  void SettingsBtnClick();
  // Raises PollTime to at least 2000 and gives it to DataTimer when it differs.
  void ApplyPollTime();
  // From now on keeps the Values text of an unsaved record in a recovery file in `folder`, after
  // offering to restore the records that instances which ended without closing left there. The
  // program calls it once, when the window is first shown.
  // `disk` makes the recovery file's disk calls (the real ones when null).
  void StartRecovery(const QString& folder, std::unique_ptr<RecoveryDisk> disk = nullptr);
  RecoveryLog* Recovery() const { return record_->Recovery(); }

  // --- what the window itself does for the components -----------------------------------------
  void SetStatusPanelText(StatusPanel panel, const QString& text);
  QString StatusPanelText(StatusPanel panel) const;
  void ShowDeviceMenu(const std::vector<DeviceMenuItem>& items);
  // The open and save tool buttons, which are disabled while recording.
  void SetFileButtonsEnabled(bool enabled);

  // --- data files and output -----------------------------------------------------------------
  // Saves the record; leaves Modified set when the save was cancelled or failed.
  void SaveActionExecute();
  void OpenActionExecute();
  void PrintActionExecute();
  // What the printed page says above the chart, at this moment.
  PrintHeading PrintHeadingNow() const;
  void CopyActionExecute();

  // The copy shortcut belongs to the chart page only; the console takes the focus on its page.
  void TabsChange();

  Exchange& Link() { return *exchange_; }
  RecordingCore& Record() { return *record_; }
  // A temperature program tells it its setpoints (SetPointChanged).
  StabilityMeter& Stability() { return *stability_; }
  ValuesModel& Values() { return record_->Values(); }
  Discovery& DeviceSelection() { return *discovery_; }
  ProgramRunner& Program() { return *program_; }
  // The temperature program's window, made when first opened.
  ProgramWindow* ProgramFrm();
  void ProgramBtnClick();
  TSettingsFrm* SettingsFrm() const { return settingsFrm_; }
  Timer& DataTimer();
  Timer& Timeout();
  Timer& PromptTimer() { return *promptTimer_; }

  // --- fields ---------------------------------------------------------------------------------
  // Recording, TimeBase, StartTime and Modified live in the recording core; the catch and the
  // time window in the chart page; Requests, RxText, OutReport and StatusTexts in the exchange;
  // Devices and the patterns in the discovery; SetPoint and AlarmTexts in the thermostat panel.
  int PollTime = 0;
  FormatSettings DotFormat;
  FormatSettings DateFormat;

  // --- controls -------------------------------------------------------------------------------
  QToolBar* ToolBar;
  QAction* OpenAction;
  QAction* SaveAction;
  QAction* PrintAction;
  QAction* CopyAction;
  QToolButton* OpenGraphBtn;
  QToolButton* SaveGraphBtn;
  QToolButton* PrintBtn;
  QToolButton* CopyBtn;
  QToolButton* SettingsBtn;
  QToolButton* AdaptersBtn;
  QToolButton* ProgramBtn;
  QMenu* DevPopup;
  QProgressBar* ProgressBar;
  ThermostatPanel* LeftPanel;
  QTabWidget* Tabs;
  QWidget* GraphTab;
  QWidget* ValTab;
  QWidget* ConsoleTab;
  ChartPage* GraphPage;
  ::Chart* Chart;
  QLabel* stYScale;
  QCheckBox* cbYAuto;
  QSlider* TrackBar;
  QPushButton* RecordBtn;
  QPushButton* ClearBtn;
  QPushButton* FrameBtn;
  QPushButton* CatchBtn;
  QLabel* CatchPnl;
  QCheckBox* cbXAuto;
  QScrollBar* ScrollBar;
  QMenu* FramePopup;
  QMenu* CatchPopup;
  ValuesView* Memo;
  ConsoleEdit* edConsole;
  std::vector<QLabel*> StatusPanels;
  // Whether the recovery file is written; made by StartRecovery.
  QLabel* RecoveryPanel = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The selected thermostat as the printed page names it; empty when there is none.
  QString ThermostatText() const;
  void BuildToolBar();
  void BuildTabs();
  void BuildStatusBar();
  // An open of `path` after its question and dialog; false when reading it failed, which shows
  // the error box and ends there.
  bool LoadDataFile(const QString& path);
  // Before the log mirrors the text: a restored record becomes its file by one rewrite.
  void OfferLeftRecords(RecoveryLog& recovery);
  void DeviceMenuItemTriggered(int index);
  // Connects every call the components hand on to the one that acts on it.
  void WireComponents();
  // The program moved on: its window, its profile on the chart, the stability meter and the
  // position kept for a restart.
  void ProgramChanged();
  // The position of a program a window that has ended left in `folder`, offered to go on with.
  void OfferLeftProgram(const QString& folder);
  // A file for the program's position in the recovery folder, and its lock.
  void TakeProgramFile();

  HidController* hidController_;
  Dialogs* dialogs_;
  Clock* clock_;
  TimerFactory* timers_;
  QString settingsPath_;
  FormatSettings regional_;
  // Read once at creation; the close writes it back with every line it does not own unchanged.
  std::unique_ptr<IniFile> settings_;
  // What the components hand on, connected by WireComponents; they outlive the components.
  ExchangeHost exchangeHost_;
  DiscoveryHost discoveryHost_;
  ChartPageHost chartPageHost_;
  ConsoleHost consoleHost_;
  RecordHooks recordHooks_;
  ProgramRunnerHost programHost_;
  // The record: its time base, its Values text, Modified and its recovery file.
  std::unique_ptr<RecordingCore> record_;
  // How steady the bath is, from the record's inner temperatures.
  std::unique_ptr<StabilityMeter> stability_;
  std::unique_ptr<Exchange> exchange_;
  std::unique_ptr<Discovery> discovery_;
  // The temperature program, on the selected thermostat's exchange.
  std::unique_ptr<ProgramRunner> program_;
  std::unique_ptr<ProgramLink> programLink_;
  ProgramWindow* programWindow_ = nullptr;
  // The thermostat selected, which a running program drives.
  HidDevice* programDevice_ = nullptr;
  bool programWasActive_ = false;
  bool programWasLive_ = false;
  // The program's position beside the recovery files, and the lock that makes the file this
  // window's (released after the keeper has written its last).
  std::unique_ptr<RecoveryLock> programLock_;
  std::unique_ptr<ProgramKeeper> programKeeper_;
  // Where the program's position goes until its file is taken; empty without recovery files.
  QString programFolder_;
  // The program's setpoint so far, at the chart's X.
  std::vector<std::pair<double, double>> programPast_;
  std::unique_ptr<Timer> promptTimer_;
  // Where an open puts the file it reads; made by WireComponents.
  std::unique_ptr<FileLoadSink> fileSink_;
  QPrinter printer_;
  TSettingsFrm* settingsFrm_ = nullptr;
  bool placementPending_ = true;
  // Where the record came from: the thermostat it was recorded from, or the file it was opened
  // from; told above a printed chart.
  QString recordFrom_;
  // The folder of the data file last opened or saved in this run; the file dialogs start there.
  QString dataFolder_;
  // The close question was put away (Escape, its close button): the record stays recoverable.
  bool keepRecoveryFile_ = false;
  int deviceMenuClicks_ = 0;  // clicks on a device menu item in progress
  std::optional<std::vector<DeviceMenuItem>> pendingDeviceMenu_;
};
