#pragma once

#include <QMainWindow>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include <QPrinter>

#include "app/Helper.h"
#include "app/SettingsLocation.h"
#include "chart/ChartPageHost.h"
#include "chart/LineStore.h"
#include "console/ConsoleHost.h"
#include "files/DataFileSink.h"
#include "files/RecoveryDisk.h"
#include "link/DiscoveryHost.h"
#include "link/ExchangeHost.h"

class Chart;
class ChartPage;
class Clock;
class ConsoleEdit;
class Dialogs;
class Discovery;
class Exchange;
class HidController;
class IniFile;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QSlider;
class QTabWidget;
class QToolBar;
class QToolButton;
class QWidget;
class RecoveryLog;
class TSettingsFrm;
class Timer;
class TimerFactory;
class ValuesModel;
class ValuesView;

// The main window: owns the controls, the program's run-time state and the components (exchange,
// device discovery) that do the work, and is the window side of their host interfaces.
//
// Construction fills the fields and then runs FormCreate; the settings dialog is created right
// after it. No timer runs and no device is examined until the HID controller is started.
class TMainFrm : public QMainWindow,
                 public ExchangeHost,
                 public DiscoveryHost,
                 public ChartPageHost,
                 public ConsoleHost,
                 public DataFileSink {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 970;
  static constexpr int kClientHeight = 629;
  static constexpr int kDesignLeft = 240;
  static constexpr int kDesignTop = 328;
  static constexpr int kMinPollTime = 2000;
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
  RecoveryLog* Recovery() const { return recovery_.get(); }

  // --- thermostat panel ----------------------------------------------------------------------
  void ShowSetPoint(const QString& value) override;
  void ShowReady(const QString& value) override;
  void ShowAlarm(const QString& value) override;
  void ChangeSetBtnClick();
  void ReadSetBtnClick();
  // Lets digits, "-", ",", ".", Backspace, Ctrl+C, Ctrl+V and Ctrl+X through.
  static void edSetKeyPress(QChar& key);

  // --- the rest of the window, as the components see it ---------------------------------------
  void QueueRequest(qint32 kind, const QByteArray& command);
  void ReportError(const QString& text);
  void AddValue(const QString& value, int series) override;
  void EchoReply(const QString& line) override;
  void SetStatusPanelText(int panel, const QString& text) override;
  QString StatusPanelText(int panel) const;
  void ShowErrorBox(const QString& text) override;
  void ShowDeviceMenu(const std::vector<DeviceMenuItem>& items) override;
  void SetRecordBtnEnabled(bool enabled) override;
  void SetConsoleActive(bool active) override;
  bool Recording() const override;
  void RecordBtnClick() override;
  void ClearPanelTexts() override;
  void ShowTemperature(const QString& text) override;
  void SetModified(bool modified) override;
  void SetFileButtonsEnabled(bool enabled) override;
  void QueueConsoleRequest(const QByteArray& command) override;
  void StartPromptTimer() override;
  void StopPromptTimer() override;
  void RemoveEveryRequest() override;

  // --- data files and output -----------------------------------------------------------------
  // Saves the record; leaves Modified set when the save was cancelled or failed.
  void SaveActionExecute();
  void OpenActionExecute();
  void PrintActionExecute();
  void CopyActionExecute();
  void ExpectLines(qsizetype lines, qsizetype bytes) override;
  void AddLine(QByteArrayView utf8) override;
  void AddLines(QByteArrayView text, std::span<const qsizetype> ends) override;
  void AddPoint(int seriesNumber, double x, double y) override;
  bool TakesPointsFromAnyThread() const override { return true; }
  void AddPoints(int seriesNumber, std::span<const DataPoint> points) override;
  void PointsComplete(int seriesNumber) override;
  void ShowProgress(qsizetype maximum) override;
  void SetProgress(qsizetype position) override;
  void HideProgress() override;

  // The copy shortcut belongs to the chart page only; the console takes the focus on its page.
  void TabsChange();

  Exchange& Link() { return *exchange_; }
  ChartPage& ChartView() { return *chartPage_; }
  ValuesModel& Values() { return *values_; }
  Discovery& DeviceSelection() { return *discovery_; }
  TSettingsFrm* SettingsFrm() const { return settingsFrm_; }
  Timer& DataTimer();
  Timer& Timeout();
  Timer& PromptTimer() { return *promptTimer_; }
  const QString& SettingsPath() const { return settingsPath_; }

  // --- fields ---------------------------------------------------------------------------------
  // Recording, TimeBase, StartTime, the catch and the time window live in the chart page;
  // Requests, RxText and OutReport in the exchange; Devices and the patterns in the discovery.
  QStringList StatusTexts;
  QStringList AlarmTexts;
  double SetPoint = 0;
  bool Modified = false;
  QString AdapterPatternText;
  QString DevicePatternText;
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
  QMenu* DevPopup;
  QProgressBar* ProgressBar;
  QWidget* LeftPanel;
  QLineEdit* stTemp;
  QLineEdit* edSet;
  QPushButton* ChangeSetBtn;
  QPushButton* ReadSetBtn;
  QLabel* StaticText1;
  QLabel* stAlarm;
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
  void BuildToolBar();
  void BuildLeftPanel();
  void BuildTabs();
  void BuildStatusBar();
  // An open of `path` after its question and dialog; false when reading it failed, which shows
  // the error box and ends there.
  bool LoadDataFile(const QString& path);
  void OfferLeftRecords();
  void DeviceMenuItemTriggered(int index);

  HidController* hidController_;
  Dialogs* dialogs_;
  Clock* clock_;
  TimerFactory* timers_;
  QString settingsPath_;
  FormatSettings regional_;
  // Read once at creation; the close writes it back with every line it does not own unchanged.
  std::unique_ptr<IniFile> settings_;
  std::unique_ptr<Exchange> exchange_;
  std::unique_ptr<Discovery> discovery_;
  std::unique_ptr<Timer> promptTimer_;
  ValuesModel* values_ = nullptr;
  ChartPage* chartPage_ = nullptr;
  LineStore fileLines_;  // a data file's lines while it is read
  QPrinter printer_;
  TSettingsFrm* settingsFrm_ = nullptr;
  bool placementPending_ = true;
  std::unique_ptr<RecoveryLog> recovery_;
  int deviceMenuClicks_ = 0;  // clicks on a device menu item in progress
  std::optional<std::vector<DeviceMenuItem>> pendingDeviceMenu_;
};
