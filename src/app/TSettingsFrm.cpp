#include "app/TSettingsFrm.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/KeyPressFilter.h"
#include "app/TMainFrm.h"
#include "core/RuntimeRules.h"
#include "core/Strings.h"
#include "link/Exchange.h"

namespace {
constexpr int kClientWidth = 356;
constexpr int kClientHeight = 110;
}  // namespace

TSettingsFrm::TSettingsFrm(TMainFrm* mainFrm) : QDialog(mainFrm), mainFrm_(mainFrm) {
  setObjectName(QStringLiteral("SettingsFrm"));
  setWindowTitle(QString::fromUtf8(Strings::kSettingsCaption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  setSizeGripEnabled(true);
  QFont f(QStringLiteral("Tahoma"));
  f.setPointSize(10);
  setFont(f);

  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  edPollingTime = new QLineEdit(QStringLiteral("1"), GroupBox1);
  edPollingTime->setObjectName(QStringLiteral("edPollingTime"));
  edPollingTime->setGeometry(6, 16, 64, 24);
  new KeyPressFilter(edPollingTime, &TSettingsFrm::edPollingTimeKeyPress);
  // Installed last, so it sees a key before the field and its filter do.
  edPollingTime->installEventFilter(this);
  Label1 = new QLabel(QString::fromUtf8(Strings::kPollPeriodLabel), GroupBox1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->move(76, 19);
  Label1->adjustSize();

  OkBtn = new QPushButton(QString::fromUtf8(Strings::kOk), this);
  OkBtn->setObjectName(QStringLiteral("OkBtn"));
  CancelBtn = new QPushButton(QString::fromUtf8(Strings::kCancel), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  // Neither button is the default: Enter in the field confirms nothing.
  for (QPushButton* b : {OkBtn, CancelBtn}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  connect(OkBtn, &QPushButton::clicked, this, &TSettingsFrm::OkBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  resize(kClientWidth, kClientHeight);
}

void TSettingsFrm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The group box stretches with the width; the buttons keep to the bottom right corner.
  GroupBox1->setGeometry(8, 8, width() - (kClientWidth - 339), 59);
  OkBtn->setGeometry(width() - (kClientWidth - 192), height() - (kClientHeight - 77), 75, 25);
  CancelBtn->setGeometry(width() - (kClientWidth - 273), height() - (kClientHeight - 77), 75, 25);
}

void TSettingsFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (parentWidget()) {
    // Centred on the main window.
    const QRect p = parentWidget()->frameGeometry();
    move(p.center() - rect().center());
  }
  FormActivate();
}

void TSettingsFrm::FormActivate() {
  edPollingTime->setText(QString::number(mainFrm_->PollTime));
  // Typing replaces the shown period instead of going to a button or after the old digits.
  edPollingTime->setFocus(Qt::OtherFocusReason);
  edPollingTime->selectAll();
}

void TSettingsFrm::edPollingTimeKeyPress(QChar& key) {
  if (key == QChar(8) || (key >= u'0' && key <= u'9')) return;
  key = QChar();
}

bool TSettingsFrm::FormShortCut(int key) {
  if (key != Qt::Key_Escape) return false;
  reject();
  return true;
}

bool TSettingsFrm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && FormShortCut(static_cast<QKeyEvent*>(event)->key()))
    return true;
  return QDialog::eventFilter(watched, event);
}

void TSettingsFrm::keyPressEvent(QKeyEvent* event) {
  if (FormShortCut(event->key())) return;
  // Enter must not end the dialog: no button is its default.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  QDialog::keyPressEvent(event);
}

void TSettingsFrm::OkBtnClick() {
  int value = 0;
  if (!TryStrToInt(edPollingTime->text(), value)) value = 1;
  if (value < Exchange::kMinPollTime)
    value = Exchange::kMinPollTime;
  else if (value > kMaxPollTime)
    value = kMaxPollTime;
  mainFrm_->PollTime = value;
  accept();
}
