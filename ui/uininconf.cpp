/*
 * Asks for consent to reset the meter and collects two erase choices along with it. Confirm clears
 * FConfirmed, runs the dialog modally and reads the flag afterwards; only the handler of the
 * continue button sets it to 1, so the other ways of closing count as refusal. ConfirmInit wraps
 * this for callers and passes the check boxes on only after consent.
 */
#include "ui/uininconf.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSvgRenderer>

#include "ui/schemepicture.h"

namespace orbis {

namespace {

constexpr int kClientWidth = 402;
constexpr int kClientHeight = 151;
constexpr int kTextLeft = 48;

// MS Sans Serif 8 pt, or the nearest sans font at hand at the same pixel size.
QFont dialogFont() {
  QFont f;
  f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                 QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                 QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
  f.setStyleHint(QFont::SansSerif);
  // A size in pixels keeps the text in step with the hand-placed geometry; a point size would grow
  // with the screen's resolution.
  f.setPixelSize(11);
  return f;
}

// Draws at device resolution but in logical units: 27 by 23 at ratio 2 makes a pixmap of 54 by 46,
// which the 27 by 23 rectangle still fills.
QPixmap warningPicture(const QSize& size, qreal ratio) {
  ensureUiResources();
  QPixmap pm(size * ratio);
  pm.setDevicePixelRatio(ratio);
  // A new pixmap's contents are undefined, so it is cleared before the picture is drawn over it.
  pm.fill(Qt::transparent);
  QSvgRenderer svg(QStringLiteral(":/warning.svg"));
  QPainter p(&pm);
  svg.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
  return pm;
}

}  // namespace

TConfirmInitForm::TConfirmInitForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("ConfirmInitForm"));
  setWindowTitle(QStringLiteral("Начальная инициализация"));
  setFixedSize(kClientWidth, kClientHeight);
  setFont(dialogFont());

  m_image = new QLabel(this);
  m_image->setObjectName(QStringLiteral("Image1"));
  m_image->setGeometry(12, 10, 27, 23);
  m_image->setPixmap(warningPicture(QSize(27, 23), devicePixelRatio()));

  auto* line1 = new QLabel(QStringLiteral("Вы действительно хотите выполнить начальную инициализацию?"), this);
  line1->setObjectName(QStringLiteral("Label1"));
  line1->setGeometry(kTextLeft, 10, kClientWidth - kTextLeft - 4, 14);
  auto* line2 = new QLabel(QStringLiteral("Все интеграторы и настройки будут сброшены."), this);
  line2->setObjectName(QStringLiteral("Label2"));
  line2->setGeometry(kTextLeft, 28, kClientWidth - kTextLeft - 4, 14);

  m_continue = new QPushButton(QStringLiteral("Продолжить"), this);
  m_continue->setObjectName(QStringLiteral("mxFlatButton1"));
  m_continue->setGeometry(108, 116, 89, 25);
  m_refuse = new QPushButton(QStringLiteral("Отказаться"), this);
  m_refuse->setObjectName(QStringLiteral("mxFlatButton2"));
  m_refuse->setGeometry(205, 116, 89, 25);
  connect(m_continue, &QPushButton::clicked, this, [this] { mxFlatButton1Click(); });
  connect(m_refuse, &QPushButton::clicked, this, [this] { mxFlatButton2Click(); });

  mxFCB_ClbG = new QCheckBox(QStringLiteral("Стереть калибровочные данные каналов расхода"), this);
  mxFCB_ClbG->setObjectName(QStringLiteral("mxFCB_ClbG"));
  mxFCB_ClbG->setGeometry(kTextLeft, 56, kClientWidth - kTextLeft - 4, 17);
  mxFCB_ClbT = new QCheckBox(QStringLiteral("Стереть калибровочные данные каналов T,P"), this);
  mxFCB_ClbT->setObjectName(QStringLiteral("mxFCB_ClbT"));
  mxFCB_ClbT->setGeometry(kTextLeft, 80, kClientWidth - kTextLeft - 4, 17);

  // Each call puts its second widget right after its first, so the calls must follow the chain.
  // The buttons come ahead of the check boxes although the boxes lie above them.
  setTabOrder(m_continue, m_refuse);
  setTabOrder(m_refuse, mxFCB_ClbG);
  setTabOrder(mxFCB_ClbG, mxFCB_ClbT);
}

bool TConfirmInitForm::Confirm() {
  // The form can be shown again, and the close box reaches neither button handler. A 1 left from
  // an earlier showing would then pass for consent.
  FConfirmed = 0;
  exec();
  return FConfirmed != 0;
}

void TConfirmInitForm::mxFlatButton1Click() {
  FConfirmed = 1;
  accept();
}

void TConfirmInitForm::mxFlatButton2Click() {
  FConfirmed = 0;
  reject();
}

bool TConfirmInitForm::eraseFlowCalibration() const { return mxFCB_ClbG->isChecked(); }
bool TConfirmInitForm::eraseTPCalibration() const { return mxFCB_ClbT->isChecked(); }

void TConfirmInitForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs only for showings the program asks for, so restoring a minimised window does not pull the
  // focus away from a check box.
  if (!event->spontaneous()) m_continue->setFocus(Qt::OtherFocusReason);
}

// Escape presses "Отказаться", the cancel button.
void TConfirmInitForm::keyPressEvent(QKeyEvent* event) {
  // Takes only a bare Escape and sends it through the button, so key and click share one handler.
  // Escape with a modifier goes to QDialog like other keys.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    m_refuse->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

// On refusal both references keep the values the caller gave them, so they mean something only
// after true.
bool ConfirmInit(TConfirmInitForm& form, bool& eraseFlow, bool& eraseTP) {
  if (!form.Confirm()) return false;
  eraseFlow = form.eraseFlowCalibration();
  eraseTP = form.eraseTPCalibration();
  return true;
}

}  // namespace orbis
