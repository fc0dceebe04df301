/*
 * Builds the side panel that shows the thermostat's temperature, setpoint, protection state and
 * stability figures, and turns its two buttons into requests. Values come in through the Show
 * methods, which parse or format them and write them to the labels and fields. User input goes the
 * other way: key presses are filtered first, and a click checks the entry and queues requests on
 * the exchange without waiting for a reply. Received numbers are parsed with one format and shown
 * with another, so the two must not be swapped.
 */
#include "app/ThermostatPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/KeyPressFilter.h"
#include "core/RuntimeRules.h"
#include "core/Strings.h"
#include "link/Exchange.h"
#include "link/Request.h"
#include "record/RecordTime.h"
#include "record/StabilityMeter.h"

namespace {

QString Tr(const char* text) {
  return QString::fromUtf8(text);
}

// Sizes are in pixels because the panel and its labels have fixed pixel widths that the text has
// to fit.
QFont PixelFont(int pixels, bool bold = false) {
  QFont f;
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

}  // namespace

// The order of AlarmTexts is part of the protocol reading: ShowAlarm uses the position of a flag,
// counted from the right, as the index into it. Reordering the texts would name the wrong
// protection.
ThermostatPanel::ThermostatPanel(Exchange& exchange, const FormatSettings& dotFormat,
                                 const FormatSettings& dateFormat, QWidget* parent)
    : QWidget(parent),
      AlarmTexts{Tr(Strings::kAlarmOverheat), Tr(Strings::kAlarmLevel), Tr(Strings::kAlarmPump),
                 Tr(Strings::kAlarmHeaters),  Tr(Strings::kAlarmAdc),   Tr(Strings::kAlarmSensor)},
      exchange_(exchange),
      dotFormat_(dotFormat),
      dateFormat_(dateFormat) {
  setObjectName(QStringLiteral("LeftPanel"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  auto label = [this](const char* text) {
    auto* l = new QLabel(Tr(text), this);
    l->setFont(PixelFont(16));
    return l;
  };
  auto edit = [this](const char* name) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    e->setFont(PixelFont(19, true));
    return e;
  };
  auto button = [this](const char* name, const char* caption, const char* hint) {
    auto* b = new QPushButton(Tr(caption), this);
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
  // Filters typed characters only; whether the whole entry is a number is decided in
  // ChangeSetBtnClick.
  new KeyPressFilter(edSet, &ThermostatPanel::edSetKeyPress);
  ChangeSetBtn = button("ChangeSetBtn", Strings::kChangeSet, Strings::kChangeSetHint);
  ReadSetBtn = button("ReadSetBtn", Strings::kReadSet, Strings::kReadSetHint);
  connect(ChangeSetBtn, &QPushButton::clicked, this, [this] { ChangeSetBtnClick(); });
  connect(ReadSetBtn, &QPushButton::clicked, this, [this] { ReadSetBtnClick(); });
  StaticText1 = label(Strings::kProtection);
  StaticText1->setObjectName(QStringLiteral("StaticText1"));
  stAlarm = label(Strings::kAlarmNone);
  stAlarm->setObjectName(QStringLiteral("stAlarm"));
  stAlarm->setTextFormat(Qt::PlainText);
  // A fixed size keeps the rows below in place when the alarm text changes length or is cleared.
  stAlarm->setFixedSize(184, 24);
  // Smaller than the protection texts, so that a line of figures fits the panel's width.
  auto figures = [this](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(PixelFont(13));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFixedWidth(184);
    return l;
  };
  stStability = figures("stStability");
  // Without this policy the label would not emit customContextMenuRequested, and the window menu
  // would never open.
  stStability->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(stStability, &QLabel::customContextMenuRequested, this,
          [this](const QPoint& at) { ShowStabilityMenu(at); });
  stSettling = figures("stSettling");
  // Stays hidden until ShowStability finds a ramp or an active settling to tell about.
  stSettling->hide();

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
  column->addSpacing(4);
  column->addWidget(stStability);
  column->addWidget(stSettling);
  column->addStretch(1);
}

// SetPoint keeps the value as parsed, while the field shows it with two decimals: "25.125" stays
// 25.125 in SetPoint. Text the user is still editing in the field is overwritten.
void ThermostatPanel::ShowSetPoint(const QString& value) {
  SetPoint = ReadNumber(value, dotFormat_);
  edSet->setText(FloatToStrF(SetPoint, FloatFormat::Fixed, 8, 2, dateFormat_));
}

void ThermostatPanel::ShowReady(const QString& value) {
  QColor colour;
  // Text that is not an integer counts as 0 and so shows red, the same as a reported 0.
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
  // Each poll cycle reads the state again, mostly the same: setting a palette costs its
  // resolution against the parents' even when nothing changes.
  QPalette p = stTemp->palette();
  // A colour counts as present only if it is set explicitly in all three groups, so one that
  // merely matches the default is still written the first time.
  bool same = true;
  for (const QPalette::ColorGroup group :
       {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    same = same && p.isBrushSet(group, QPalette::Text) && p.color(group, QPalette::Text) == colour;
  if (same) return;
  p.setColor(QPalette::Text, colour);
  stTemp->setPalette(p);
}

// Flags are read from the right end, and the first '1' found wins. "000100" gives index 2, the
// pump text; "000101" gives index 0, overheat, and the pump is not mentioned. Characters beyond
// the number of texts are ignored, and an empty value shows the no-alarm text.
void ThermostatPanel::ShowAlarm(const QString& value) {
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

void ThermostatPanel::ShowTemperature(const QString& text) {
  stTemp->setText(text);
}

// Clears only what is displayed: SetPoint, the temperature colour and the stability labels keep
// their last state.
void ThermostatPanel::ClearPanelTexts() {
  stTemp->clear();
  edSet->clear();
  stAlarm->clear();
}

void ThermostatPanel::edSetKeyPress(QChar& key) {
  const char16_t c = key.unicode();
  // Besides digits, sign and both decimal separators, the control codes pass: 8 is Backspace, and
  // 3, 22 and 24 are Ctrl+C, Ctrl+V and Ctrl+X.
  if ((c >= u'0' && c <= u'9') || c == u'-' || c == u',' || c == u'.' || c == 8 || c == 3 ||
      c == 22 || c == 24)
    return;
  key = QChar();
}

void ThermostatPanel::ChangeSetBtnClick() {
  // Either separator is accepted: "25,5" becomes "25.5", which is both checked and sent as text,
  // not reformatted from the parsed number.
  const QString text = CommaToDot(edSet->text());
  if (IsFiniteNumber(ReadNumber(text, dotFormat_)))
    exchange_.QueueRequest(ReqSetWrite, SetWriteCommand(text));
  else
    exchange_.ReportError(Tr(Strings::kSetPointNotNumber));
  // Queued after a rejected entry too, so the setpoint is asked for again whether or not a write
  // went out.
  exchange_.QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
}

void ThermostatPanel::ReadSetBtnClick() {
  exchange_.QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
}

QString ThermostatPanel::Number(double value, int decimals) const {
  return FloatToStrF(value, FloatFormat::Fixed, 8, decimals, dateFormat_);
}

namespace {

// A span of record time as minutes and seconds, with hours in front from the first hour on.
QString Duration(double days) {
  // Rounding the whole span before splitting it avoids results such as "0:60": 59.6 seconds
  // becomes 60 and gives "1:00". Negative spans count as zero. For 0.0625 days, 5400 seconds give
  // "1:30:00".
  const qint64 seconds = std::llround(std::max(0.0, days) * 86400);
  const qint64 h = seconds / 3600;
  const QString ms = QStringLiteral("%1:%2")
                         .arg(seconds / 60 % 60, h > 0 ? 2 : 1, 10, QChar(u'0'))
                         .arg(seconds % 60, 2, 10, QChar(u'0'));
  return h > 0 ? QStringLiteral("%1:%2").arg(h).arg(ms) : ms;
}

}  // namespace

void ThermostatPanel::ShowStability(const StabilityMeter& meter) {
  // Kept so that the menu can tick the window length currently in use.
  windowMinutes_ = meter.WindowMinutes();
  const StabilityWindow& w = meter.Window();
  const QString minutes = QString::number(windowMinutes_);
  const QString pick = Tr(Strings::kStabilityWindowHint);
  // The count is checked as well, so that minimum, maximum and mean are never taken from a window
  // without readings.
  if (w.Full() && w.Count() > 0) {
    stStability->setText(Tr(Strings::kStability).arg(Number(w.Stability(), 3), minutes));
    stStability->setToolTip(Tr(Strings::kStabilityHint)
                                .arg(minutes)
                                .arg(w.Count())
                                .arg(Number(w.Min(), 2), Number(w.Max(), 2), Number(w.Mean(), 3),
                                     Number(w.StandardDeviation(), 4)) +
                            u'\n' + pick);
  } else {
    stStability->setText(Tr(Strings::kStabilityFilling).arg(minutes));
    // Covered time is in days and is rounded down, so 9.9 minutes of a 10-minute window reads as
    // 9, not as complete.
    stStability->setToolTip(Tr(Strings::kStabilityFillingHint)
                                .arg(minutes)
                                .arg(std::floor(w.Covered() * 24 * 60))
                                .arg(w.Count()) +
                            u'\n' + pick);
  }

  const SettlingTracker& s = meter.Settling();
  // A ramp takes precedence over the settling tracker, even if the tracker is active.
  if (meter.Ramping()) {
    stSettling->setText(Tr(Strings::kSettlingRamp));
    stSettling->setToolTip(Tr(Strings::kSettlingRampHint));
  } else if (s.Active()) {
    stSettling->setText(
        s.Settled()
            ? Tr(Strings::kSettled).arg(Duration(s.SettlingTime()), Number(s.Overshoot(), 2))
            : Tr(Strings::kNotSettled));
    const auto recordTime = [&](double x) {
      return FormatRecordTime(kRecordTimeFormat, x, meter.RecordOrigin(), dateFormat_);
    };
    // A NaN change time means there is no moment to show, so a dash stands in for it.
    const QString changed = std::isnan(s.ChangeX()) ? QStringLiteral("—") : recordTime(s.ChangeX());
    QString hint = Tr(Strings::kSettlingHint)
                       .arg(Number(s.From(), 2), Number(s.SetPoint(), 2), changed)
                       .arg(std::round(s.Hold() * 24 * 60))
                       .arg(Number(s.Band(), 2));
    // Only while unsettled does the hint say whether the temperature is outside the band or since
    // when it has been inside.
    if (!s.Settled())
      hint += u'\n' + (std::isnan(s.InsideSince())
                           ? Tr(Strings::kSettlingOutside)
                           : Tr(Strings::kSettlingInside).arg(recordTime(s.InsideSince())));
    hint += u'\n' + Tr(Strings::kSettlingOvershoot).arg(Number(s.Overshoot(), 2));
    stSettling->setToolTip(hint);
  }
  // When neither case applies the label keeps its old text but is hidden.
  stSettling->setVisible(meter.Ramping() || s.Active());
}

void ThermostatPanel::ShowStabilityMenu(const QPoint& at) {
  // Not modal: the poll cycle goes on while it is open, and it goes when it closes.
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("StabilityPopup"));
  // A new menu is made for each request, so each must delete itself on closing or they would pile
  // up as children of the panel.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const int minutes : StabilityMeter::kWindowMinutes) {
    QAction* a = menu->addAction(Tr(Strings::kStabilityWindowItem).arg(minutes));
    a->setCheckable(true);
    a->setChecked(minutes == windowMinutes_);
    connect(a, &QAction::triggered, this, [this, minutes] { StabilityWindowPicked(minutes); });
  }
  // Returns at once, unlike exec; the choice arrives later through the triggered connections.
  menu->popup(stStability->mapToGlobal(at));
}
