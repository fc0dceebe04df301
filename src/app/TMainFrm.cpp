#include "app/TMainFrm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>
#include <cmath>

#include "app/FileLoadSink.h"
#include "app/Placement.h"
#include "app/ProgramWindow.h"
#include "app/TSettingsFrm.h"
#include "app/ThermostatPanel.h"
#include "chart/Chart.h"
#include "chart/ChartOutput.h"
#include "chart/ChartPage.h"
#include "chart/ChartSeries.h"
#include "chart/ValuesView.h"
#include "console/ConsoleEdit.h"
#include "core/Clock.h"
#include "core/Dialogs.h"
#include "core/IniFile.h"
#include "core/Strings.h"
#include "core/Timer.h"
#include "files/DataFileReader.h"
#include "files/DataFileWriter.h"
#include "files/RecoveryDisk.h"
#include "files/RecoveryLock.h"
#include "files/RecoveryLog.h"
#include "files/WorkbookWriter.h"
#include "hid/HidController.h"
#include "hid/HidDevice.h"
#include "link/Discovery.h"
#include "link/Exchange.h"
#include "link/Request.h"
#include "program/ProgramLink.h"
#include "program/ProgramState.h"
#include "record/RecordTime.h"
#include "record/ValuesModel.h"

namespace {

QString Tr(const char* text) {
  return QString::fromUtf8(text);
}

const QString kSectionChart = QStringLiteral("Chart");

// The tool bar's pictures, drawn for this program like the chart page's.
QIcon ToolBarImage(const char* name) {
  return QIcon(QStringLiteral(":/images/%1.svg").arg(QLatin1String(name)));
}

}  // namespace

TMainFrm::TMainFrm(HidController* hidController, Dialogs* dialogs, Clock* clock,
                   TimerFactory* timers, SettingsLocation settings, const FormatSettings* regional,
                   QWidget* parent)
    : QMainWindow(parent),
      hidController_(hidController),
      dialogs_(dialogs),
      clock_(clock),
      timers_(timers),
      settingsPath_(settings.path),
      settings_(std::make_unique<IniFile>(settings.path, settings.seed)) {
  // The recording core and its chart page are built with the format records, so they come first.
  regional_ = regional ? *regional : RegionalFormatSettings();
  DotFormat = MakeDotFormat(regional_);
  DateFormat = MakeDateFormat(regional_);
  record_ = std::make_unique<RecordingCore>(*clock_, DotFormat, DateFormat);
  stability_ = std::make_unique<StabilityMeter>(*record_);

  // The exchange first: the thermostat panel queues its requests there. What it hands on is
  // connected once every component exists.
  exchange_ = std::make_unique<Exchange>(exchangeHost_, *timers_);
  program_ = std::make_unique<ProgramRunner>(*clock_, programHost_, regional_.DecimalSeparator);
  programLink_ = std::make_unique<ProgramLink>(*exchange_, *program_);
  promptTimer_ = timers_->CreateTimer(QStringLiteral("PromptTimer"), kPromptTimerInterval);

  // The form as designed.
  setObjectName(QStringLiteral("MainFrm"));
  setWindowTitle(Tr(Strings::kMainCaption));
  setWindowIcon(QIcon(QStringLiteral(":/icons/vestaplot.svg")));
  QFont f(QStringLiteral("Tahoma"));
  f.setPointSize(8);
  setFont(f);
  BuildToolBar();
  LeftPanel = new ThermostatPanel(*exchange_, DotFormat, DateFormat, this);
  BuildTabs();
  BuildStatusBar();
  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(LeftPanel);
  row->addWidget(Tabs, 1);
  setCentralWidget(central);
  resize(kClientWidth, kClientHeight);
  move(kDesignLeft, kDesignTop);

  discovery_ = std::make_unique<Discovery>(*hidController_, *exchange_, discoveryHost_, this);
  WireComponents();

  // StartTime and TimeBase are set by the recording core as it is built.
  FormCreate();
  settingsFrm_ = new TSettingsFrm(this);
}

TMainFrm::~TMainFrm() {
  // The controls outlive this part of the window; none of their last signals may reach it.
  disconnect(Tabs, nullptr, this, nullptr);
  // The discovery listens to the controller and talks to the exchange: it goes first.
  discovery_.reset();
  programLink_.reset();
  exchange_.reset();
  // The chart page observes the recording core, which goes before the window's children do.
  delete GraphPage;
  GraphPage = nullptr;
}

void TMainFrm::WireComponents() {
  RecordingCore* const record = record_.get();
  StabilityMeter* const stability = stability_.get();
  ChartPage* const page = GraphPage;
  ThermostatPanel* const panel = LeftPanel;
  ConsoleEdit* const console = edConsole;
  Exchange* const exchange = exchange_.get();
  Timer* const prompt = promptTimer_.get();
  const auto status = [this](StatusPanel p, const QString& text) { SetStatusPanelText(p, text); };
  const auto errorBox = [this](const QString& text) { dialogs_->Error(text); };

  // The exchange: measured values to the recording core, the thermostat's state to the panel,
  // the replies to console commands to the console.
  exchangeHost_.AddValue = [record](const QString& value, int series) {
    record->AddValue(value, series);
  };
  exchangeHost_.ShowSetPoint = [panel, stability](const QString& value) {
    panel->ShowSetPoint(value);
    stability->SetPointRead(panel->SetPoint);
  };
  exchangeHost_.ShowReady = [panel](const QString& value) { panel->ShowReady(value); };
  exchangeHost_.ShowAlarm = [panel](const QString& value) { panel->ShowAlarm(value); };
  exchangeHost_.EchoReply = [console](const QString& line) { console->EchoReply(line); };
  exchangeHost_.SetStatusPanelText = status;
  exchangeHost_.ShowErrorBox = errorBox;
  ProgramLink* const programLink = programLink_.get();
  exchangeHost_.RequestAnswered = [programLink](qint32 kind, int status, const QString& value) {
    programLink->Answered(kind, status, value);
  };

  // The device selection: the thermostat menu to the window; whether there is a thermostat to
  // the record button, the console and the panel.
  discoveryHost_.ShowDeviceMenu = [this](const std::vector<DeviceMenuItem>& items) {
    ShowDeviceMenu(items);
  };
  discoveryHost_.SetStatusPanelText = status;
  // The record button follows every change of the selection, and so does the stability
  // meter's last setpoint.
  discoveryHost_.SetRecordBtnEnabled = [page, stability](bool enabled) {
    page->RecordBtn()->setEnabled(enabled);
    stability->ThermostatChanged();
  };
  // A thermostat selected or gone: the console, and the program, which pauses without its
  // thermostat, also when another one is selected in its place: a program's range is that of
  // its bath, and the user decides whether it goes on on another.
  ProgramRunner* const program = program_.get();
  discoveryHost_.SetConsoleActive = [this, console, program, programLink, exchange](bool active) {
    console->SetConsoleActive(active);
    programLink->Reset();
    HidDevice* const device = active ? exchange->CurDevice() : nullptr;
    if (programDevice_ != nullptr && device != programDevice_) program->Removed();
    programDevice_ = device;
  };
  discoveryHost_.Recording = [record] { return record->Recording(); };
  discoveryHost_.RecordBtnClick = [page] { page->RecordBtnClick(); };
  discoveryHost_.ClearPanelTexts = [panel] { panel->ClearPanelTexts(); };
  discoveryHost_.ShowErrorBox = errorBox;

  // The recording core (the chart page observes it as its view): the inner temperature to the
  // panel, recording to the file buttons. The chart page's point read-out to the status bar.
  recordHooks_.OnTemperatureRead = [panel](const QString& text) { panel->ShowTemperature(text); };
  recordHooks_.OnRecordingChanged = [this](bool recording) {
    SetFileButtonsEnabled(!recording);
    if (recording) recordFrom_ = ThermostatText();
  };
  record->AddObserver(recordHooks_);
  chartPageHost_.SetStatusPanelText = status;

  // The stability of the recorded inner temperature to the panel, the window picked there back.
  stability->OnChanged = [panel, stability] { panel->ShowStability(*stability); };
  panel->StabilityWindowPicked = [stability](int minutes) { stability->SetWindowMinutes(minutes); };
  panel->ShowStability(*stability);

  // The console: its commands and the giving up of a wait to the exchange, the wait itself to
  // PromptTimer, whose tick comes back to the console.
  consoleHost_.QueueConsoleRequest = [exchange](const QByteArray& command) {
    exchange->QueueRequest(ReqConsole, command);
  };
  consoleHost_.StartPromptTimer = [prompt] { prompt->SetEnabled(true); };
  consoleHost_.StopPromptTimer = [prompt] { prompt->SetEnabled(false); };
  consoleHost_.RemoveEveryRequest = [exchange] { exchange->RemoveEveryRequest(); };
  prompt->SetOnTimer([console] { console->PromptTimerTimer(); });

  // The temperature program: its writes to the exchange, its state to its window and the chart.
  // A setpoint set by hand takes over from it.
  // The stability meter hears what the program sets: a ramp has no settling to measure.
  programHost_.WriteSetPoint = [programLink, stability](double value, bool duringRamp) {
    stability->SetPointChanged(value, duringRamp);
    programLink->WriteSetPoint(value);
  };
  programHost_.Changed = [this] { ProgramChanged(); };
  connect(panel->ChangeSetBtn, &QPushButton::clicked, this,
          [program] { program->Pause(ProgramRunner::Cause::ManualSetPoint); });

  // A data file being opened: its lines to the Values text when reading ends, its points to the
  // recording core, its progress to the progress bar.
  fileSink_ = std::make_unique<FileLoadSink>(*record, *page, *ProgressBar);
}

ProgramWindow* TMainFrm::ProgramFrm() {
  if (!programWindow_) {
    ProgramLink* const link = programLink_.get();
    programWindow_ = new ProgramWindow(
        *program_, *dialogs_, [link] { return link->SetPoint(); }, this);
  }
  return programWindow_;
}

void TMainFrm::ProgramBtnClick() {
  ProgramWindow* w = ProgramFrm();
  w->show();
  w->raise();
  w->activateWindow();
}

void TMainFrm::ProgramChanged() {
  if (programWindow_) programWindow_->UpdateState();
  // A ramp that stops on its way (paused, ended, broken off) holds the setpoint it reached: the
  // settling counts from there.
  const bool active = program_->Active();
  if (programWasActive_ && !active && stability_->Ramping() &&
      std::isfinite(programLink_->SetPoint()))
    stability_->SetPointChanged(programLink_->SetPoint(), false);
  programWasActive_ = active;
  const bool live = program_->Live();
  // The file of this window's own program positions, taken when its first program runs.
  if (live && !programKeeper_ && !programFolder_.isEmpty()) TakeProgramFile();
  if (programKeeper_) {
    if (live && !programWasLive_ && programWindow_)
      programKeeper_->SetName(programWindow_->ProgramName());
    programKeeper_->Changed();
  }
  programWasLive_ = live;
  // The profile: the setpoint the program held so far, and its plan from the last point on (the
  // chart's now, to a poll cycle), for the next two days at most.
  const double now = Chart->MaxXValue();
  const double setPoint = program_->SetPoint();
  if (program_->Active() && std::isfinite(setPoint) &&
      (programPast_.empty() || now > programPast_.back().first))
    programPast_.emplace_back(now, setPoint);
  std::vector<std::pair<double, double>> profile = programPast_;
  if (program_->Live()) {
    constexpr double kMsPerDay = 86400000.0;
    for (const PlanPoint& p : program_->PlanAhead(std::int64_t(2 * kMsPerDay)))
      profile.emplace_back(now + double(p.ms) / kMsPerDay, p.setPoint);
  }
  Chart->SetProfile(profile);
}

Timer& TMainFrm::DataTimer() {
  return exchange_->DataTimer();
}
Timer& TMainFrm::Timeout() {
  return exchange_->Timeout();
}

void TMainFrm::BuildToolBar() {
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setMovable(false);
  ToolBar->setFloatable(false);
  ToolBar->setFixedHeight(60);
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ToolBar->toggleViewAction()->setEnabled(false);
  addToolBar(Qt::TopToolBarArea, ToolBar);

  auto makeAction = [this](const char* name, const char* caption, const char* hint,
                           QKeySequence shortcut, const char* image) {
    auto* a = new QAction(ToolBarImage(image), Tr(caption), this);
    a->setObjectName(QString::fromLatin1(name));
    a->setToolTip(Tr(hint));
    a->setShortcut(shortcut);
    addAction(a);
    return a;
  };
  OpenAction = makeAction("OpenAction", Strings::kOpen, Strings::kOpenHint,
                          QKeySequence(Qt::CTRL | Qt::Key_O), "open");
  SaveAction = makeAction("SaveAction", Strings::kSave, Strings::kSaveHint,
                          QKeySequence(Qt::CTRL | Qt::Key_S), "save");
  PrintAction = makeAction("PrintAction", Strings::kPrint, Strings::kPrintHint,
                           QKeySequence(Qt::CTRL | Qt::Key_P), "print");
  CopyAction = makeAction("CopyAction", Strings::kCopy, Strings::kCopyHint,
                          QKeySequence(Qt::CTRL | Qt::Key_C), "copy");
  connect(OpenAction, &QAction::triggered, this, [this] { OpenActionExecute(); });
  connect(SaveAction, &QAction::triggered, this, [this] { SaveActionExecute(); });
  connect(PrintAction, &QAction::triggered, this, [this] { PrintActionExecute(); });
  connect(CopyAction, &QAction::triggered, this, [this] { CopyActionExecute(); });

  auto makeButton = [this](const char* name) {
    auto* b = new QToolButton(ToolBar);
    b->setObjectName(QString::fromLatin1(name));
    // 68 x 52 as designed; wider where a caption needs it in the font at hand.
    b->setMinimumSize(68, 52);
    b->setMaximumHeight(52);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    ToolBar->addWidget(b);
    return b;
  };
  OpenGraphBtn = makeButton("OpenGraphBtn");
  OpenGraphBtn->setDefaultAction(OpenAction);
  SaveGraphBtn = makeButton("SaveGraphBtn");
  SaveGraphBtn->setDefaultAction(SaveAction);
  PrintBtn = makeButton("PrintBtn");
  PrintBtn->setDefaultAction(PrintAction);
  CopyBtn = makeButton("CopyBtn");
  CopyBtn->setDefaultAction(CopyAction);
  SettingsBtn = makeButton("SettingsBtn");
  SettingsBtn->setText(Tr(Strings::kSettings));
  SettingsBtn->setToolTip(Tr(Strings::kSettingsHint));
  SettingsBtn->setIcon(ToolBarImage("settings"));
  connect(SettingsBtn, &QToolButton::clicked, this, [this] { SettingsBtnClick(); });
  ToolBar->addSeparator();
  ProgramBtn = makeButton("ProgramBtn");
  ProgramBtn->setText(Tr(Strings::kProgramBtn));
  ProgramBtn->setToolTip(Tr(Strings::kProgramBtnHint));
  ProgramBtn->setIcon(ToolBarImage("program"));
  connect(ProgramBtn, &QToolButton::clicked, this, [this] { ProgramBtnClick(); });
  AdaptersBtn = makeButton("AdaptersBtn");
  AdaptersBtn->setText(Tr(Strings::kThermostats));
  AdaptersBtn->setToolTip(Tr(Strings::kThermostatsHint));
  AdaptersBtn->setIcon(ToolBarImage("thermostats"));
  DevPopup = new QMenu(AdaptersBtn);
  DevPopup->setObjectName(QStringLiteral("DevPopup"));
  AdaptersBtn->setMenu(DevPopup);
  AdaptersBtn->setPopupMode(QToolButton::MenuButtonPopup);
  connect(AdaptersBtn, &QToolButton::clicked, AdaptersBtn, &QToolButton::showMenu);
  ToolBar->addSeparator();

  // Shown by long file operations across the tool bar.
  ProgressBar = new QProgressBar(ToolBar);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setGeometry(470, 20, 480, 20);
  ProgressBar->hide();
}

void TMainFrm::BuildTabs() {
  Tabs = new QTabWidget(this);
  Tabs->setObjectName(QStringLiteral("Tabs"));
  auto page = [this](const char* name, const char* caption) {
    auto* w = new QWidget(Tabs);
    w->setObjectName(QString::fromLatin1(name));
    Tabs->addTab(w, Tr(caption));
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    return w;
  };
  GraphTab = page("GraphTab", Strings::kGraphTab);
  ValTab = page("ValTab", Strings::kValTab);
  ConsoleTab = page("ConsoleTab", Strings::kConsoleTab);

  GraphPage =
      new ChartPage(chartPageHost_, *dialogs_, *timers_, *record_, DateFormat, regional_, GraphTab);
  GraphTab->layout()->addWidget(GraphPage);
  Chart = GraphPage->GetChart();
  stYScale = GraphPage->YScaleLabel();
  cbYAuto = GraphPage->YAutoBox();
  TrackBar = GraphPage->TrackBar();
  RecordBtn = GraphPage->RecordBtn();
  ClearBtn = GraphPage->ClearBtn();
  FrameBtn = GraphPage->FrameBtn();
  CatchBtn = GraphPage->CatchBtn();
  CatchPnl = GraphPage->CatchPnl();
  cbXAuto = GraphPage->XAutoBox();
  ScrollBar = GraphPage->ScrollBar();
  FramePopup = GraphPage->FramePopup();
  CatchPopup = GraphPage->CatchPopup();

  Memo = new ValuesView(ValTab);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setModel(&record_->Values());
  ValTab->layout()->addWidget(Memo);

  edConsole = new ConsoleEdit(consoleHost_, ConsoleTab);
  ConsoleTab->layout()->addWidget(edConsole);

  connect(Tabs, &QTabWidget::currentChanged, this, [this] { TabsChange(); });
}

void TMainFrm::BuildStatusBar() {
  auto* bar = new QStatusBar(this);
  bar->setObjectName(QStringLiteral("StatusBar"));
  bar->setSizeGripEnabled(false);
  setStatusBar(bar);
  for (int width : {200, 350, 50}) {
    auto* panel = new QLabel(bar);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(StatusPanels.size()));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    // Serial numbers, replies and read-outs are shown as they are, never as markup.
    panel->setTextFormat(Qt::PlainText);
    if (StatusPanels.size() < 2)
      panel->setFixedWidth(width);
    else
      panel->setMinimumWidth(width);
    // The last panel takes what is left, so that its read-out is not cut off.
    bar->addWidget(panel, StatusPanels.size() < 2 ? 0 : 1);
    StatusPanels.push_back(panel);
  }
}

void TMainFrm::FormCreate() {
  discovery_->ShowNoDevice();
  LoadPlacement(this, *settings_);
  {
    const IniFile& ini = *settings_;
    PollTime = ini.ReadInteger(kSectionChart, QStringLiteral("PollTime"), 1000);
    ApplyPollTime();
    // The device selection lower-cases the pattern the way product names are (A to Z only) and
    // shows the text as written when it does not compile.
    discovery_->CreatePatterns(
        ini.ReadString(QStringLiteral("usb"), QStringLiteral("pname"),
                       QString::fromLatin1(Discovery::kDefaultDevicePattern)));
    GraphPage->CreateSeries();
    Chart->SetHint(Tr(Strings::kChartHint));
    ChartPage::ViewSettings view;
    view.MaxY = ini.ReadInteger(kSectionChart, QStringLiteral("MaxY"), view.MaxY);
    view.RAxis = ini.ReadInteger(kSectionChart, QStringLiteral("RAxis"), view.RAxis);
    view.Frame = ini.ReadInteger(kSectionChart, QStringLiteral("Frame"), view.Frame);
    GraphPage->SetupChartView(view);
    GraphPage->ResetCatch();
    GraphPage->BuildCatchMenu();
    edConsole->clear();
    QPalette p = edConsole->palette();
    p.setColor(QPalette::Base, QColor(40, 40, 40));
    edConsole->setPalette(p);
    edConsole->ShowPrompt();
  }
}

void TMainFrm::ApplyPollTime() {
  if (PollTime < Exchange::kMinPollTime) PollTime = Exchange::kMinPollTime;
  if (DataTimer().Interval() != PollTime) DataTimer().SetInterval(PollTime);
}

void TMainFrm::SettingsBtnClick() {
  if (settingsFrm_->exec() == QDialog::Accepted) ApplyPollTime();
}

bool TMainFrm::FormCloseQuery() {
  keepRecoveryFile_ = false;
  if (!record_->Modified()) return true;
  const Dialogs::Answer answer = dialogs_->Confirmation(Tr(Strings::kSaveChanges));
  // Put away by Escape or the close button the question counts as No, but the record is not
  // given up: its recovery file stays for the next start to offer.
  if (answer == Dialogs::Answer::Cancel) keepRecoveryFile_ = true;
  if (answer != Dialogs::Answer::Yes) return true;
  SaveActionExecute();
  // A save that was cancelled or failed would lose the data: the window stays open.
  return !record_->Modified();
}

void TMainFrm::FormClose() {
  SavePlacement(this, *settings_);
  IniFile& ini = *settings_;
  ini.WriteInteger(kSectionChart, QStringLiteral("RAxis"), GraphPage->TrackBarPosition());
  ini.WriteInteger(kSectionChart, QStringLiteral("Frame"), GraphPage->FrameIndex());
  const double maxY = GraphPage->MaxY();
  ini.WriteInteger(
      kSectionChart, QStringLiteral("MaxY"),
      std::isfinite(maxY) && std::fabs(maxY) <= INT_MAX ? static_cast<int>(maxY) : 2000);
  ini.WriteInteger(kSectionChart, QStringLiteral("PollTime"), PollTime);
  if (!ini.Save())
    dialogs_->Error(Tr(Strings::kSettingsWriteFailed).arg(settingsPath_, ini.ErrorString()));
}

void TMainFrm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (placementPending_) placementPending_ = !FinishPlacement(this);
}

void TMainFrm::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (placementPending_ && isVisible()) placementPending_ = !FinishPlacement(this);
}

void TMainFrm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (placementPending_ && isVisible()) placementPending_ = !FinishPlacement(this);
}

void TMainFrm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // A window shown maximized gets its stored normal size when it is first restored.
  if (event->type() == QEvent::WindowStateChange && placementPending_ && isVisible())
    placementPending_ = !FinishPlacement(this);
}

void TMainFrm::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  // A running program stops, the thermostat holding its last setpoint; its position stays for
  // the next start to offer.
  if (programKeeper_) programKeeper_->Release();
  program_->Stop();
  // Saved, or given up with No: nothing is left to recover.
  if (RecoveryLog* recovery = record_->Recovery(); recovery && !keepRecoveryFile_)
    recovery->Remove();
  FormClose();
  event->accept();
}

// --- what the window itself does for the components --------------------------------------------

void TMainFrm::SetStatusPanelText(StatusPanel panel, const QString& text) {
  StatusPanels[static_cast<std::size_t>(panel)]->setText(text);
}

QString TMainFrm::StatusPanelText(StatusPanel panel) const {
  return StatusPanels[static_cast<std::size_t>(panel)]->text();
}

void TMainFrm::ShowDeviceMenu(const std::vector<DeviceMenuItem>& items) {
  // Inside a click on one of its items the menu waits until the click has returned: its items
  // and their group must not be deleted while the clicked item is still emitting.
  if (deviceMenuClicks_ > 0) {
    pendingDeviceMenu_ = items;
    return;
  }
  // A menu that was waiting for a click is out of date now.
  pendingDeviceMenu_.reset();
  DevPopup->clear();
  // The group of the menu before goes with its items, or every device change would leave one.
  qDeleteAll(DevPopup->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly));
  auto* group = new QActionGroup(DevPopup);
  group->setExclusive(true);
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    // Captions come from the device: "&" is shown, not taken as an accelerator.
    QString caption = items[i].Caption;
    caption.replace(u'&', QStringLiteral("&&"));
    QAction* a = DevPopup->addAction(caption);
    a->setCheckable(items[i].RadioItem);
    a->setChecked(items[i].Checked);
    a->setData(items[i].Tag);
    a->setEnabled(items[i].Enabled);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, i] { DeviceMenuItemTriggered(i); });
  }
}

void TMainFrm::DeviceMenuItemTriggered(int index) {
  ++deviceMenuClicks_;
  discovery_->DevPopupItemClick(index);
  --deviceMenuClicks_;
  // Queued, so that it runs once the menu has finished with the click; a box opened by the
  // click (its own event loop) cannot run it early, since the count is still up then.
  if (deviceMenuClicks_ == 0 && pendingDeviceMenu_)
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!pendingDeviceMenu_) return;
          const std::vector<DeviceMenuItem> items = std::move(*pendingDeviceMenu_);
          ShowDeviceMenu(items);
        },
        Qt::QueuedConnection);
}

void TMainFrm::SetFileButtonsEnabled(bool enabled) {
  OpenGraphBtn->setEnabled(enabled);
  SaveGraphBtn->setEnabled(enabled);
}

void TMainFrm::TabsChange() {
  CopyAction->setShortcut(Tabs->currentIndex() == 0 ? QKeySequence(Qt::CTRL | Qt::Key_C)
                                                    : QKeySequence());
  if (Tabs->currentWidget() == ConsoleTab) edConsole->setFocus();
}

namespace {

// The save dialog's entry under which a file is exported as a workbook instead of saved.
constexpr int kWorkbookFilterIndex = 1;

Dialogs::FileDialog DataFileDialog(const char* title, bool save, const QString& folder) {
  Dialogs::FileDialog d;
  d.title = Tr(title);
  d.initialPath = folder;
  d.filter = Tr(Strings::kFileFilter) + QStringLiteral(";;");
  if (save) d.filter += Tr(Strings::kWorkbookFilter) + QStringLiteral(";;");
  d.filter += Tr(Strings::kAllFilesFilter);
  d.defaultExtension = QStringLiteral("csv");
  d.overwritePrompt = save;
  d.name = QString::fromLatin1(save ? "SaveDlg" : "OpenDlg");
  return d;
}

}  // namespace

void TMainFrm::SaveActionExecute() {
  const std::optional<Dialogs::SaveChoice> choice =
      dialogs_->SaveFile(DataFileDialog(Strings::kSaveDlgTitle, true, dataFolder_));
  if (!choice) return;
  dataFolder_ = QFileInfo(choice->path).absolutePath();
  // An export: the record and Modified stay as they are.
  if (choice->filter == kWorkbookFilterIndex) {
    // A long record takes seconds to pack: a bar shows how far it got, and Отмена ends it with
    // the file as it was. The box keeps the window from starting anything else meanwhile; the
    // poll cycles go on.
    QProgressDialog progress(Tr(Strings::kWorkbookExporting), Tr(Strings::kCancel), 0, 0, this);
    progress.setObjectName(QStringLiteral("ExportProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setMinimumDuration(0);
    progress.show();
    const std::optional<QString> error = WorkbookWriter::Export(
        choice->path, Values().Lines(), DateFormat, stability_->Holds(),
        record_->TimeBaseNotInText(), [&progress](qsizetype written, qsizetype total) {
          progress.setMaximum(int(total));
          progress.setValue(int(written));
          // Отмена is heard here, and the poll cycles go on (the record's lines have all been
          // read by now).
          QCoreApplication::processEvents();
          return !progress.wasCanceled();
        });
    progress.hide();
    if (error) dialogs_->Error(*error);
    return;
  }
  const QString& path = choice->path;
  if (const std::optional<QString> error = DataFileWriter::Save(path, Values().Lines())) {
    dialogs_->Error(*error);
    return;
  }
  record_->SetModified(false);
}

void TMainFrm::OpenActionExecute() {
  if (record_->Modified() && dialogs_->Confirmation(Tr(Strings::kOpenLosesData),
                                                    Dialogs::Answer::No) != Dialogs::Answer::Yes)
    return;
  const std::optional<QString> path =
      dialogs_->OpenFile(DataFileDialog(Strings::kOpenDlgTitle, false, dataFolder_));
  if (!path) return;
  dataFolder_ = QFileInfo(*path).absolutePath();
  if (!LoadDataFile(*path)) return;
  recordFrom_ = Tr(Strings::kPrintFile).arg(QFileInfo(*path).fileName());
  record_->SetModified(false);
}

bool TMainFrm::LoadDataFile(const QString& path) {
  record_->ClearData();
  fileSink_->TakeLines();  // nothing an earlier open left behind
  DataFileReader reader(*fileSink_, *dialogs_, *clock_, DateFormat);
  for (int n = 1; n <= ChartPage::kSeriesCount; ++n) GraphPage->Series(n)->BeginBatch();
  const DataFileReader::Result result = reader.Read(path);
  for (int n = 1; n <= ChartPage::kSeriesCount; ++n) GraphPage->Series(n)->EndBatch();
  // The lines read so far are shown even when reading stopped, like the points already added.
  Values().SetLines(fileSink_->TakeLines());
  fileSink_->HideProgress();
  if (result.startTime && result.timeBase)
    record_->SetTimeBase(*result.startTime, *result.timeBase);
  if (!result.ok) {
    // A file that cannot be read ends the open here: the record stays cleared and Modified
    // keeps its value. A recording goes on behind a start line written before the box opens,
    // since poll cycles go on while it is open.
    record_->ValuesReplaced();
    dialogs_->Error(result.error);
    return false;
  }
  const double maxX = GraphPage->MaxX();
  Chart->BottomAxis().SetMinMax(maxX - GraphPage->FrameLength(), maxX);
  if (cbXAuto->isChecked()) Chart->BottomAxis().SetAutomatic(true);
  GraphPage->ResetCatch();
  GraphPage->BuildCatchMenu();
  GraphPage->FollowData();
  GraphPage->UpdateTimeFormat();
  // Last, so that a fresh stretch of a recording places the window at its own time base.
  record_->ValuesReplaced();
  return true;
}

QString TMainFrm::ThermostatText() const {
  const HidDevice* device = exchange_->CurDevice();
  return device ? Tr(Strings::kPrintThermostat).arg(device->SerialNumber(), device->ProductName())
                : QString();
}

PrintHeading TMainFrm::PrintHeadingNow() const {
  QStringList parts;
  // While recording, the thermostat recorded; otherwise where the record came from.
  const QString from =
      record_->Recording() && exchange_->CurDevice() ? ThermostatText() : recordFrom_;
  if (!from.isEmpty()) parts << from;
  if (record_->Values().Count() > 0 && record_->Values().Lines().LineUtf8(0).startsWith('>'))
    parts << Tr(Strings::kPrintRecordStart).arg(record_->Values().Lines().Line(0).mid(1));
  parts << Tr(Strings::kPrintPrinted)
               .arg(FormatDateTime(kStartStampFormat, clock_->Now(), DateFormat));
  PrintHeading heading;
  heading.line = parts.join(Tr(Strings::kPrintSeparator));
  for (int n = 1; n <= ChartPage::kSeriesCount; ++n)
    heading.legend.push_back({GraphPage->Series(n)->Title(), GraphPage->Series(n)->Color()});
  return heading;
}

void TMainFrm::PrintActionExecute() {
  ::PrintActionExecute(*Chart, printer_, *dialogs_, PrintHeadingNow());
}

void TMainFrm::CopyActionExecute() {
  ::CopyActionExecute(*Chart);
}

// --- recovery of an unsaved record ------------------------------------------------------------

void TMainFrm::StartRecovery(const QString& folder, std::unique_ptr<RecoveryDisk> disk) {
  if (record_->Recovery()) return;
  auto recovery = std::make_unique<RecoveryLog>(folder, *timers_, std::move(disk));
  // A panel of its own at the right of the status bar, shown while there is something to say.
  RecoveryPanel = new QLabel(statusBar());
  RecoveryPanel->setObjectName(QStringLiteral("RecoveryPanel"));
  RecoveryPanel->setTextFormat(Qt::PlainText);
  RecoveryPanel->setFrameShape(QFrame::Panel);
  RecoveryPanel->setFrameShadow(QFrame::Sunken);
  RecoveryPanel->hide();
  statusBar()->addPermanentWidget(RecoveryPanel);
  recovery->SetOnNotice([this](bool failing, const QString& text) {
    RecoveryPanel->setText(text.isEmpty() ? QString()
                           : failing      ? Tr(Strings::kRecoveryPanelFailing)
                                          : Tr(Strings::kRecoveryPanelAgain));
    RecoveryPanel->setVisible(!text.isEmpty());
    if (text.isEmpty()) return;
    // Never from inside the handling of a report or a timer tick: the box waits for the event
    // loop, and the exchange goes on while it is open.
    QMetaObject::invokeMethod(
        this,
        [this, failing, text] {
          if (failing)
            dialogs_->Error(text);
          else
            dialogs_->Information(text);
        },
        Qt::QueuedConnection);
  });
  OfferLeftRecords(*recovery);
  record_->MirrorTo(std::move(recovery));
  programFolder_ = folder;
  OfferLeftProgram(folder);
}

namespace {

const QString kProgramStatePattern = QStringLiteral("program-*.json");
const QString kLockSuffix = QStringLiteral(".lock");

// A left program's file and then its lock, so that no other instance sees the file unlocked.
void DiscardLeftProgram(const QString& path, std::unique_ptr<RecoveryLock>& lock) {
  QFile::remove(path);
  lock.reset();
}

}  // namespace

void TMainFrm::TakeProgramFile() {
  const QDir dir(programFolder_);
  const qint64 pid = QCoreApplication::applicationPid();
  // Only in this user's private folder, made as the recovery file makes it.
  RecoveryDisk disk;
  const bool usable = disk.MakeFolder(programFolder_) == 0 &&
                      RecoveryLog::FolderProblemOf(programFolder_).isEmpty();
  for (int n = 1; usable && n <= 100 && !programLock_; ++n) {
    const QString path = dir.filePath(QStringLiteral("program-%1-%2.json").arg(pid).arg(n));
    RecoveryLock::Outcome outcome{};
    std::unique_ptr<RecoveryLock> lock = RecoveryLock::TryTake(path + kLockSuffix, &outcome);
    if (outcome == RecoveryLock::Outcome::Held) continue;
    if (!lock) break;
    // An older position of that name (of an earlier process with the same id) waits for a
    // later start.
    if (QFileInfo::exists(path)) continue;
    programLock_ = std::move(lock);
    programKeeper_ = std::make_unique<ProgramKeeper>(*clock_, *program_, path);
  }
  // Without a file of its own the program runs all the same; only its position is not kept.
  programFolder_.clear();
}

void TMainFrm::OfferLeftProgram(const QString& folder) {
  // The newest position a window that has ended left: offered to go on with. A file that holds
  // no whole position is deleted; older ones wait for a later start.
  // Only from this user's private folder: what anyone else could put there is never read.
  const QFileInfo folderInfo(folder);
  if (!folderInfo.isDir() || !RecoveryLog::FolderProblemOf(folder).isEmpty()) return;
  QDir dir(folder);
  const QFileInfoList files = dir.entryInfoList(
      {kProgramStatePattern}, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time);
  for (const QFileInfo& info : files) {
    RecoveryLock::Outcome outcome{};
    std::unique_ptr<RecoveryLock> lock =
        RecoveryLock::TryTake(info.filePath() + kLockSuffix, &outcome);
    if (!lock) continue;
    const std::optional<QByteArray> bytes =
        StateFile::Read(info.filePath(), SavedProgram::kMaxBytes);
    std::optional<SavedProgram> saved = bytes ? SavedProgram::Read(*bytes) : std::nullopt;
    ProgramRunnerHost quiet;
    ProgramRunner probe(*clock_, quiet, regional_.DecimalSeparator);
    if (!saved || !probe.Restore(saved->program, saved->position)) {
      DiscardLeftProgram(info.filePath(), lock);
      continue;
    }
    const QString name =
        saved->name.isEmpty() ? QString() : QStringLiteral(" «%1»").arg(saved->name);
    if (dialogs_->Confirmation(Tr(Strings::kProgResumeQuestion).arg(name, probe.PositionText())) !=
        Dialogs::Answer::Yes) {
      DiscardLeftProgram(info.filePath(), lock);
      break;
    }
    // The file and its lock are this window's from now on.
    programLock_ = std::move(lock);
    programKeeper_ = std::make_unique<ProgramKeeper>(*clock_, *program_, info.filePath());
    programKeeper_->SetName(saved->name);
    ProgramFrm()->SetProgram(saved->program, saved->name);
    program_->Restore(saved->program, saved->position);
    program_->Resume();
    return;
  }
}

void TMainFrm::OfferLeftRecords(RecoveryLog& recovery) {
  // Newest first; after a Yes the window holds unsaved data, so the older ones wait for a later
  // start (they are released, not deleted, when `left` goes).
  std::vector<RecoveryLog::LeftRecord> left = recovery.TakeLeftRecords();
  // A record being made on another machine that shares the folder is that machine's to offer.
  if (const QStringList& hosts = recovery.RecordsElsewhere(); !hosts.isEmpty())
    dialogs_->Information(Tr(Strings::kRecoveryElsewhere).arg(hosts.join(QStringLiteral(", "))));
  for (RecoveryLog::LeftRecord& record : left) {
    if (dialogs_->Confirmation(Tr(Strings::kRecoveryQuestion).arg(record.startStamp)) !=
        Dialogs::Answer::Yes) {
      RecoveryLog::Discard(record);
      continue;
    }
    const bool read = LoadDataFile(record.path);
    record_->SetModified(true);
    // A file that could not be read whole stays for a later start; one that was is deleted once
    // its text is safely in this window's own file.
    if (read)
      recovery.Rewrite(Values().Lines(),
                       std::make_unique<RecoveryLog::LeftRecord>(std::move(record)));
    return;
  }
}
