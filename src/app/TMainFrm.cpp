#include "app/TMainFrm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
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

#include "app/Clock.h"
#include "app/Dialogs.h"
#include "app/IniFile.h"
#include "app/KeyPressFilter.h"
#include "app/Placement.h"
#include "app/RuntimeRules.h"
#include "app/Strings.h"
#include "app/TSettingsFrm.h"
#include "app/Timer.h"
#include "chart/Chart.h"
#include "chart/ChartPage.h"
#include "chart/ChartSeries.h"
#include "chart/ValuesModel.h"
#include "chart/ValuesView.h"
#include "console/ConsoleEdit.h"
#include "files/ChartOutput.h"
#include "files/DataFileReader.h"
#include "files/DataFileWriter.h"
#include "files/RecoveryDisk.h"
#include "files/RecoveryLog.h"
#include "files/WorkbookWriter.h"
#include "hid/HidController.h"
#include "link/Discovery.h"
#include "link/Exchange.h"
#include "link/Protocol.h"
#include "link/Request.h"

namespace {

QString Tr(const char* text) {
  return QString::fromUtf8(text);
}

const QString kSectionChart = QStringLiteral("Chart");

// The tool bar's pictures, drawn for this program like the chart page's.
QIcon ToolBarImage(const char* name) {
  return QIcon(QStringLiteral(":/images/%1.svg").arg(QLatin1String(name)));
}

QFont PixelFont(int pixels, bool bold = false) {
  QFont f;
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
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
  // The chart page is built with the format records, so they come first.
  regional_ = regional ? *regional : RegionalFormatSettings();
  DotFormat = MakeDotFormat(regional_);
  DateFormat = MakeDateFormat(regional_);

  // The form as designed.
  setObjectName(QStringLiteral("MainFrm"));
  setWindowTitle(Tr(Strings::kMainCaption));
  setWindowIcon(QIcon(QStringLiteral(":/icons/vestaplot.svg")));
  QFont f(QStringLiteral("Tahoma"));
  f.setPointSize(8);
  setFont(f);
  BuildToolBar();
  BuildLeftPanel();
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

  exchange_ = std::make_unique<Exchange>(*this, *timers_);
  discovery_ = std::make_unique<Discovery>(*hidController_, *exchange_, *this, this);
  promptTimer_ = timers_->CreateTimer(QStringLiteral("PromptTimer"), kPromptTimerInterval);
  promptTimer_->SetOnTimer([this] { edConsole->PromptTimerTimer(); });

  // The fields; StartTime and TimeBase are set by the chart page as it is built.
  StatusTexts = BuildStatusTexts();
  AlarmTexts =
      QStringList{Tr(Strings::kAlarmOverheat), Tr(Strings::kAlarmLevel), Tr(Strings::kAlarmPump),
                  Tr(Strings::kAlarmHeaters),  Tr(Strings::kAlarmAdc),   Tr(Strings::kAlarmSensor)};

  FormCreate();
  settingsFrm_ = new TSettingsFrm(this);
}

TMainFrm::~TMainFrm() {
  // The controls outlive this part of the window; none of their last signals may reach it.
  disconnect(Tabs, nullptr, this, nullptr);
  disconnect(values_, nullptr, this, nullptr);
  // The discovery listens to the controller and talks to the exchange: it goes first.
  discovery_.reset();
  exchange_.reset();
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

void TMainFrm::BuildLeftPanel() {
  LeftPanel = new QWidget(this);
  LeftPanel->setObjectName(QStringLiteral("LeftPanel"));
  LeftPanel->setFixedWidth(200);
  auto* column = new QVBoxLayout(LeftPanel);
  column->setContentsMargins(8, 8, 8, 8);
  auto label = [this](const char* text) {
    auto* l = new QLabel(Tr(text), LeftPanel);
    l->setFont(PixelFont(16));
    return l;
  };
  auto edit = [this](const char* name) {
    auto* e = new QLineEdit(LeftPanel);
    e->setObjectName(QString::fromLatin1(name));
    e->setFont(PixelFont(19, true));
    return e;
  };
  auto button = [this](const char* name, const char* caption, const char* hint) {
    auto* b = new QPushButton(Tr(caption), LeftPanel);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(Tr(hint));
    b->setFont(PixelFont(13));
    return b;
  };
  QLabel* tempLabel = label(Strings::kTemperatureLabel);
  stTemp = edit("stTemp");
  stTemp->setReadOnly(true);
  tempLabel->setBuddy(stTemp);
  QLabel* setLabel = label(Strings::kSetPointLabel);
  edSet = edit("edSet");
  setLabel->setBuddy(edSet);
  new KeyPressFilter(edSet, &TMainFrm::edSetKeyPress);
  ChangeSetBtn = button("ChangeSetBtn", Strings::kChangeSet, Strings::kChangeSetHint);
  ReadSetBtn = button("ReadSetBtn", Strings::kReadSet, Strings::kReadSetHint);
  connect(ChangeSetBtn, &QPushButton::clicked, this, [this] { ChangeSetBtnClick(); });
  connect(ReadSetBtn, &QPushButton::clicked, this, [this] { ReadSetBtnClick(); });
  StaticText1 = label(Strings::kProtection);
  StaticText1->setObjectName(QStringLiteral("StaticText1"));
  stAlarm = label(Strings::kAlarmNone);
  stAlarm->setObjectName(QStringLiteral("stAlarm"));
  stAlarm->setTextFormat(Qt::PlainText);
  stAlarm->setFixedSize(184, 24);

  column->addWidget(tempLabel);
  column->addWidget(stTemp);
  column->addSpacing(8);
  column->addWidget(setLabel);
  column->addWidget(edSet);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ChangeSetBtn);
  buttons->addWidget(ReadSetBtn);
  column->addLayout(buttons);
  column->addSpacing(8);
  column->addWidget(StaticText1);
  column->addWidget(stAlarm);
  column->addStretch(1);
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

  values_ = new ValuesModel(this);
  values_->setObjectName(QStringLiteral("ValuesModel"));
  chartPage_ = new ChartPage(*this, *dialogs_, *clock_, *timers_, *values_, DotFormat, DateFormat,
                             regional_, GraphTab);
  GraphTab->layout()->addWidget(chartPage_);
  GraphPage = chartPage_;
  Chart = chartPage_->GetChart();
  stYScale = chartPage_->YScaleLabel();
  cbYAuto = chartPage_->YAutoBox();
  TrackBar = chartPage_->TrackBar();
  RecordBtn = chartPage_->RecordBtn();
  ClearBtn = chartPage_->ClearBtn();
  FrameBtn = chartPage_->FrameBtn();
  CatchBtn = chartPage_->CatchBtn();
  CatchPnl = chartPage_->CatchPnl();
  cbXAuto = chartPage_->XAutoBox();
  ScrollBar = chartPage_->ScrollBar();
  FramePopup = chartPage_->FramePopup();
  CatchPopup = chartPage_->CatchPopup();

  Memo = new ValuesView(ValTab);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setModel(values_);
  ValTab->layout()->addWidget(Memo);

  edConsole = new ConsoleEdit(*this, ConsoleTab);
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
    AdapterPatternText = QString::fromLatin1(Discovery::kAdapterPatternText);
    // Lower-cased the way product names are (A to Z only), so that a pattern with capital
    // Cyrillic letters still matches the names it was written for; the device selection
    // lower-cases it itself and shows the text as written when it does not compile.
    const QString pname = ini.ReadString(QStringLiteral("usb"), QStringLiteral("pname"),
                                         QString::fromLatin1(Discovery::kDefaultDevicePattern));
    DevicePatternText = LowerCaseAZ(pname);
    discovery_->CreatePatterns(pname);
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
  if (PollTime < kMinPollTime) PollTime = kMinPollTime;
  if (DataTimer().Interval() != PollTime) DataTimer().SetInterval(PollTime);
}

void TMainFrm::SettingsBtnClick() {
  if (settingsFrm_->exec() == QDialog::Accepted) ApplyPollTime();
}

bool TMainFrm::FormCloseQuery() {
  if (!Modified) return true;
  if (dialogs_->Confirmation(Tr(Strings::kSaveChanges)) != Dialogs::Answer::Yes) return true;
  SaveActionExecute();
  // A save that was cancelled or failed would lose the data: the window stays open.
  return !Modified;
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
  // Saved, or given up with No: nothing is left to recover.
  if (recovery_) recovery_->Remove();
  FormClose();
  event->accept();
}

// --- thermostat panel -------------------------------------------------------------------------

void TMainFrm::ShowSetPoint(const QString& value) {
  SetPoint = ReadNumber(value, DotFormat);
  edSet->setText(FloatToStrF(SetPoint, FloatFormat::Fixed, 8, 2, DateFormat));
}

void TMainFrm::ShowReady(const QString& value) {
  QColor colour;
  switch (StrToIntDef(value, 0)) {
    case 0:
      colour = QColor(255, 0, 0);
      break;
    case 1:
      colour = QColor(0, 128, 0);
      break;
    default:
      colour = QColor(0, 0, 0);
      break;
  }
  QPalette p = stTemp->palette();
  p.setColor(QPalette::Text, colour);
  stTemp->setPalette(p);
}

void TMainFrm::ShowAlarm(const QString& value) {
  QString text = Tr(Strings::kAlarmNone);
  const qsizetype count = std::min<qsizetype>(value.size(), AlarmTexts.size());
  for (qsizetype index = 0; index < count; ++index) {
    if (value[value.size() - 1 - index] == u'1') {
      text = AlarmTexts[index];
      break;
    }
  }
  stAlarm->setText(text);
}

void TMainFrm::edSetKeyPress(QChar& key) {
  const char16_t c = key.unicode();
  if ((c >= u'0' && c <= u'9') || c == u'-' || c == u',' || c == u'.' || c == 8 || c == 3 ||
      c == 22 || c == 24)
    return;
  key = QChar();
}

void TMainFrm::ChangeSetBtnClick() {
  const QString text = CommaToDot(edSet->text());
  if (IsFiniteNumber(ReadNumber(text, DotFormat)))
    QueueRequest(ReqSetWrite, SetWriteCommand(text));
  else
    ReportError(Tr(Strings::kSetPointNotNumber));
  QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
}

void TMainFrm::ReadSetBtnClick() {
  QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
}

// --- the window side of the components ----------------------------------------------------------

void TMainFrm::QueueRequest(qint32 kind, const QByteArray& command) {
  exchange_->QueueRequest(kind, command);
}

void TMainFrm::ReportError(const QString& text) {
  dialogs_->Error(text);
}

void TMainFrm::ShowErrorBox(const QString& text) {
  dialogs_->Error(text);
}

void TMainFrm::AddValue(const QString& value, int series) {
  GraphPage->AddValue(value, series);
}

void TMainFrm::ShowTemperature(const QString& text) {
  stTemp->setText(text);
}

void TMainFrm::EchoReply(const QString& line) {
  edConsole->EchoReply(line);
}

void TMainFrm::SetStatusPanelText(int panel, const QString& text) {
  if (panel >= 0 && panel < static_cast<int>(StatusPanels.size()))
    StatusPanels[panel]->setText(text);
}

QString TMainFrm::StatusPanelText(int panel) const {
  if (panel < 0 || panel >= static_cast<int>(StatusPanels.size())) return {};
  return StatusPanels[panel]->text();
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

void TMainFrm::SetRecordBtnEnabled(bool enabled) {
  RecordBtn->setEnabled(enabled);
}

void TMainFrm::SetConsoleActive(bool active) {
  edConsole->SetConsoleActive(active);
}

bool TMainFrm::Recording() const {
  return chartPage_->Recording();
}

void TMainFrm::RecordBtnClick() {
  GraphPage->RecordBtnClick();
}

void TMainFrm::SetFileButtonsEnabled(bool enabled) {
  OpenGraphBtn->setEnabled(enabled);
  SaveGraphBtn->setEnabled(enabled);
}

void TMainFrm::QueueConsoleRequest(const QByteArray& command) {
  exchange_->QueueRequest(ReqConsole, command);
}

void TMainFrm::StartPromptTimer() {
  promptTimer_->SetEnabled(true);
}

void TMainFrm::StopPromptTimer() {
  promptTimer_->SetEnabled(false);
}

void TMainFrm::RemoveEveryRequest() {
  exchange_->RemoveEveryRequest();
}

void TMainFrm::TabsChange() {
  CopyAction->setShortcut(Tabs->currentIndex() == 0 ? QKeySequence(Qt::CTRL | Qt::Key_C)
                                                    : QKeySequence());
  if (Tabs->currentWidget() == ConsoleTab) edConsole->setFocus();
}

void TMainFrm::ClearPanelTexts() {
  stTemp->clear();
  edSet->clear();
  stAlarm->clear();
}

namespace {

// The save dialog's entry under which a file is exported as a workbook instead of saved.
constexpr int kWorkbookFilterIndex = 1;

Dialogs::FileDialog DataFileDialog(const char* title, bool save) {
  Dialogs::FileDialog d;
  d.title = Tr(title);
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
      dialogs_->SaveFile(DataFileDialog(Strings::kSaveDlgTitle, true));
  if (!choice) return;
  // An export: the record and Modified stay as they are.
  if (choice->filter == kWorkbookFilterIndex) {
    // A week's record takes seconds to pack.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::optional<QString> error =
        WorkbookWriter::Export(choice->path, values_->Lines(), DateFormat);
    QApplication::restoreOverrideCursor();
    if (error) dialogs_->Error(*error);
    return;
  }
  const QString& path = choice->path;
  if (const std::optional<QString> error = DataFileWriter::Save(path, values_->Lines())) {
    dialogs_->Error(*error);
    return;
  }
  Modified = false;
  if (recovery_) recovery_->Remove();
}

void TMainFrm::OpenActionExecute() {
  if (Modified && dialogs_->Confirmation(Tr(Strings::kOpenLosesData)) != Dialogs::Answer::Yes)
    return;
  const std::optional<QString> path =
      dialogs_->OpenFile(DataFileDialog(Strings::kOpenDlgTitle, false));
  if (!path) return;
  if (!LoadDataFile(*path)) return;
  Modified = false;
  if (recovery_) recovery_->Remove();
}

bool TMainFrm::LoadDataFile(const QString& path) {
  GraphPage->ClearData();
  fileLines_.Clear();
  DataFileReader reader(*this, *dialogs_, *clock_, DateFormat);
  for (int n = 1; n <= ChartPage::kSeriesCount; ++n) GraphPage->Series(n)->BeginBatch();
  const DataFileReader::Result result = reader.Read(path);
  for (int n = 1; n <= ChartPage::kSeriesCount; ++n) GraphPage->Series(n)->EndBatch();
  // The lines read so far are shown even when reading stopped, like the points already added.
  values_->SetLines(std::move(fileLines_));
  fileLines_ = LineStore();
  HideProgress();
  if (result.startTime && result.timeBase)
    GraphPage->SetTimeBase(*result.startTime, *result.timeBase);
  if (!result.ok) {
    // A file that cannot be read ends the open here: the record stays cleared and Modified
    // keeps its value. A recording goes on behind a start line written before the box opens,
    // since poll cycles go on while it is open.
    GraphPage->ValuesReplaced();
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
  GraphPage->ValuesReplaced();
  return true;
}

void TMainFrm::PrintActionExecute() {
  ::PrintActionExecute(*Chart, printer_, *dialogs_);
}

void TMainFrm::CopyActionExecute() {
  ::CopyActionExecute(*Chart);
}

void TMainFrm::ExpectLines(qsizetype lines, qsizetype bytes) {
  // Taken at once, the store is filled in place rather than moved as it grows.
  fileLines_.Reserve(lines, bytes);
}

void TMainFrm::AddLine(QByteArrayView utf8) {
  fileLines_.AppendUtf8(utf8);
}

void TMainFrm::AddLines(QByteArrayView text, std::span<const qsizetype> ends) {
  fileLines_.AppendLinesUtf8(text, ends);
}

void TMainFrm::AddPoint(int seriesNumber, double x, double y) {
  if (seriesNumber >= 1 && seriesNumber <= ChartPage::kSeriesCount)
    GraphPage->Series(seriesNumber)->AddXY(x, y);
}

void TMainFrm::AddPoints(int seriesNumber, std::span<const DataPoint> points) {
  // On a reading thread, one per series, while the GUI thread waits for the read: only the
  // series' own points are touched; the chart hears of them when the batch ends.
  if (seriesNumber < 1 || seriesNumber > ChartPage::kSeriesCount) return;
  GraphPage->Series(seriesNumber)->AppendXYs(points);
}

void TMainFrm::PointsComplete(int seriesNumber) {
  // A file whose times are not in order is sorted here, each series on its own reading thread.
  if (seriesNumber >= 1 && seriesNumber <= ChartPage::kSeriesCount)
    GraphPage->Series(seriesNumber)->OrderBatch();
}

void TMainFrm::ShowProgress(qsizetype maximum) {
  ProgressBar->setRange(0, static_cast<int>(std::min<qsizetype>(maximum, INT_MAX)));
  ProgressBar->setValue(0);
  ProgressBar->show();
}

void TMainFrm::SetProgress(qsizetype position) {
  ProgressBar->setValue(static_cast<int>(std::min<qsizetype>(position, INT_MAX)));
}

void TMainFrm::HideProgress() {
  ProgressBar->hide();
}

// --- recovery of an unsaved record ------------------------------------------------------------

void TMainFrm::SetModified(bool modified) {
  Modified = modified;
  // The chart page clears Modified only for a confirmed clear: nothing is left to recover.
  if (!modified && recovery_) recovery_->Remove();
}

void TMainFrm::StartRecovery(const QString& folder, std::unique_ptr<RecoveryDisk> disk) {
  if (recovery_) return;
  recovery_ = std::make_unique<RecoveryLog>(folder, *timers_, std::move(disk));
  // A panel of its own at the right of the status bar, shown while there is something to say.
  RecoveryPanel = new QLabel(statusBar());
  RecoveryPanel->setObjectName(QStringLiteral("RecoveryPanel"));
  RecoveryPanel->setTextFormat(Qt::PlainText);
  RecoveryPanel->setFrameShape(QFrame::Panel);
  RecoveryPanel->setFrameShadow(QFrame::Sunken);
  RecoveryPanel->hide();
  statusBar()->addPermanentWidget(RecoveryPanel);
  recovery_->SetOnNotice([this](bool failing, const QString& text) {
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
  OfferLeftRecords();
  // The chart page changes the Values text only while recording (a line per poll cycle, the
  // other values of the cycle appended to it) and clears it; an open replaces it.
  connect(values_, &QAbstractItemModel::rowsInserted, this, [this] {
    if (recovery_) recovery_->LineAppended(values_->Lines());
  });
  connect(values_, &QAbstractItemModel::dataChanged, this, [this] {
    if (recovery_) recovery_->LastLineReplaced(values_->Lines());
  });
  connect(values_, &QAbstractItemModel::modelReset, this, [this] {
    if (recovery_) recovery_->Cleared();
  });
}

void TMainFrm::OfferLeftRecords() {
  // Newest first; after a Yes the window holds unsaved data, so the older ones wait for a later
  // start (they are released, not deleted, when `left` goes).
  std::vector<RecoveryLog::LeftRecord> left = recovery_->TakeLeftRecords();
  for (RecoveryLog::LeftRecord& record : left) {
    if (dialogs_->Confirmation(Tr(Strings::kRecoveryQuestion).arg(record.startStamp)) !=
        Dialogs::Answer::Yes) {
      RecoveryLog::Discard(record);
      continue;
    }
    const bool read = LoadDataFile(record.path);
    Modified = true;
    // A file that could not be read whole stays for a later start; one that was is deleted once
    // its text is safely in this window's own file.
    if (read)
      recovery_->Rewrite(values_->Lines(),
                         std::make_unique<RecoveryLog::LeftRecord>(std::move(record)));
    return;
  }
}
