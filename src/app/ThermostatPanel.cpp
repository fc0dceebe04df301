#include "app/ThermostatPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/KeyPressFilter.h"
#include "core/RuntimeRules.h"
#include "core/Strings.h"
#include "link/Exchange.h"
#include "link/Request.h"

namespace {

QString Tr(const char* text) {
  return QString::fromUtf8(text);
}

QFont PixelFont(int pixels, bool bold = false) {
  QFont f;
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

}  // namespace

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

void ThermostatPanel::ShowSetPoint(const QString& value) {
  SetPoint = ReadNumber(value, dotFormat_);
  edSet->setText(FloatToStrF(SetPoint, FloatFormat::Fixed, 8, 2, dateFormat_));
}

void ThermostatPanel::ShowReady(const QString& value) {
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

void ThermostatPanel::ClearPanelTexts() {
  stTemp->clear();
  edSet->clear();
  stAlarm->clear();
}

void ThermostatPanel::edSetKeyPress(QChar& key) {
  const char16_t c = key.unicode();
  if ((c >= u'0' && c <= u'9') || c == u'-' || c == u',' || c == u'.' || c == 8 || c == 3 ||
      c == 22 || c == 24)
    return;
  key = QChar();
}

void ThermostatPanel::ChangeSetBtnClick() {
  const QString text = CommaToDot(edSet->text());
  if (IsFiniteNumber(ReadNumber(text, dotFormat_)))
    exchange_.QueueRequest(ReqSetWrite, SetWriteCommand(text));
  else
    exchange_.ReportError(Tr(Strings::kSetPointNotNumber));
  exchange_.QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
}

void ThermostatPanel::ReadSetBtnClick() {
  exchange_.QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
}
