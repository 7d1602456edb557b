#include "ui/usettings.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <utility>

#include "app/settings.h"
#include "link/controltext.h"
#include "link/portproblem.h"
#include "link/umod07.h"
#include "ui/flatstyle.h"
#include "ui/keypreview.h"
#include "ui/numberfield.h"
#include "ui/windowdialogs.h"

namespace orbis {

namespace {

// 217 x 204 with two more rows for the verification and the changes check
// boxes, wide enough for the caption of the latter, and a section for meters
// reached over a network or a modem and the bus address; wider again for a
// converter's address in the port box.
constexpr int kClientWidth = 300;
constexpr int kClientHeight = 418;
constexpr int kVerifyTop = 172;
constexpr int kShowChangesTop = 194;
constexpr int kRemoteTop = 218;
constexpr int kBusTop = 344;
constexpr int kButtonTop = 392;

// The port box from the right of its label to the right edge of the fields.
constexpr int kPortLeft = 104;
constexpr int kPortListWidth = 320;

constexpr int kComItems = 6;  // "COM1" .. "COM6", item index = port number - 1

// The width comes from the size hint, so the caption fits whatever font is in use; only the height
// is fixed. The parent owns the label.
QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  l->setGeometry(x, y, l->sizeHint().width(), 13);
  return l;
}


// A spin edit that takes a number as the user types it: with "," or "."
// and decimals (cut off: the values are whole milliseconds and attempts),
// with blanks around it, or outside the range, which is brought into the
// range when the field is left or applied, and shown so.
class ProtocolSpinBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

  // The number in text, truncated and brought into the range; false when
  // text holds none.
  bool typedValue(const QString& text, int* value) const {
    double d = 0.0;
    // The upper bound is checked before the cast because converting a double that int cannot hold
    // is undefined. A negative number is refused, not raised to the minimum. In the Tb box "75.9"
    // gives 75 and "5" gives 50.
    if (!NumberField::parse(text, &d) || d < 0.0 || d >= 1e9) return false;
    *value = std::clamp(static_cast<int>(d), minimum(), maximum());
    return true;
  }

 protected:
  // Only a plain whole number in the range is final; anything else that
  // may still become a number waits for fixup().
  QValidator::State validate(QString& text, int&) const override {
    // At most nine whole digits pass, so the number stays below the 1e9 limit of typedValue().
    // Empty text passes too, otherwise the user could not clear the field before typing a new
    // number.
    static const QRegularExpression partial(QStringLiteral("^\\s*\\d{0,9}([.,]\\d*)?\\s*$"));
    if (!partial.match(text).hasMatch()) return QValidator::Invalid;
    bool whole = false;
    // The text must also equal the number's own spelling: "120" is final in the Tb box, while
    // "0120" or " 120" stays intermediate and is rewritten by fixup().
    const int n = text.toInt(&whole);
    return whole && n >= minimum() && n <= maximum() && text == QString::number(n) ? QValidator::Acceptable
                                                                                   : QValidator::Intermediate;
  }
  // Text without a number is left unchanged here; valueFromText() then answers with the current
  // value.
  void fixup(QString& text) const override {
    int v = 0;
    if (typedValue(text, &v)) text = QString::number(v);
  }
  // Falling back to value() means that unreadable text does not change the number the box holds.
  int valueFromText(const QString& text) const override {
    int v = 0;
    return typedValue(text, &v) ? v : value();
  }
};

// The dialog's part of the setting's range.
QSpinBox* spinEdit(QWidget* parent, const char* name, const SettingRange& range, int step, const QRect& r) {
  auto* s = new ProtocolSpinBox(parent);
  s->setObjectName(QLatin1String(name));
  s->setRange(static_cast<int>(range.dialogMin), static_cast<int>(range.max));
  s->setSingleStep(step);
  s->setGeometry(r);
  // A value outside the range becomes its nearer end when the field is left, as in the other dialogs.
  s->setToolTip(QStringLiteral("Допустимые значения: от %1 до %2").arg(range.dialogMin).arg(range.max));
  return s;
}


QString comName(int n) { return QStringLiteral("COM%1").arg(n); }

}  // namespace

QStringList SerialDevicesIn(const QString& devDir, const QString& sysTtyDir) {
  QStringList found;
  const QDir dev(devDir);
  const QStringList names = dev.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*"),
                                           QStringLiteral("rfcomm*"), QStringLiteral("ttyS*")},
                                          QDir::System | QDir::Files | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    if (name.startsWith(QStringLiteral("ttyS"))) {
      // A built-in port the kernel reserves without a UART has type 0.
      const std::optional<int> type = serialPortType(dev.filePath(name).toStdString(), sysTtyDir.toStdString());
      if (!type || *type == 0) continue;
    }
    found << dev.filePath(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Entries from QSerialPortInfo come first and keep their descriptions; on Linux a path found only
// in the folder scan follows with its name alone.
QList<ReportedPort> SystemSerialPorts() {
  QList<ReportedPort> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
    // On Windows the short name, such as "COM3", is what matches the item data of the fixed COM
    // items.
    const QString name = info.portName();
#else
    const QString name = info.systemLocation();
#endif
    ports.append({name, info.description(), info.manufacturer(), info.serialNumber()});
  }
#ifdef Q_OS_LINUX
  for (const QString& path : SerialDevicesIn(QStringLiteral("/dev"), QStringLiteral("/sys/class/tty")))
    if (std::none_of(ports.begin(), ports.end(), [&](const ReportedPort& p) { return p.name == path; }))
      ports.append({path, {}, {}, {}});
#endif
  return ports;
}

QString reportedPortText(const ReportedPort& port) {
  QString about = port.description;
  // The manufacturer is left out when the description already names it. "USB bridge" by "Maker"
  // with serial "A5" becomes "USB bridge (Maker), A5"; with no description it is "Maker, A5". The
  // two-argument arg() fills both places in one pass, so a percent sign inside a description is
  // not taken for a placeholder.
  if (!port.manufacturer.isEmpty() && !about.contains(port.manufacturer, Qt::CaseInsensitive))
    about = about.isEmpty() ? port.manufacturer : QStringLiteral("%1 (%2)").arg(about, port.manufacturer);
  if (!port.serialNumber.isEmpty()) about += (about.isEmpty() ? QString() : QStringLiteral(", ")) + port.serialNumber;
  return about.isEmpty() ? port.name : port.name + QStringLiteral(" — ") + about;
}

TSettingsForm::TSettingsForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_listPorts(&SystemSerialPorts),
      m_dialogs(&qtDialogs()) {
  setObjectName(QStringLiteral("SettingsForm"));
  setWindowTitle(QStringLiteral("Настройка"));
  setFixedSize(kClientWidth, kClientHeight);

  flat::header(this, QStringLiteral("Label3"), QStringLiteral("Соединение"), QRect(8, 10, 201, 13));
  // The box takes a COM port, a device path or a converter's address: named
  // for all three and as wide as the fields below, its list wider still.
  label(this, "Label1", QStringLiteral("Порт или адрес:"), 8, 34);
  // Editable: besides the listed ports a typed device name is accepted.
  m_comPort = new QComboBox(this);
  m_comPort->setObjectName(QStringLiteral("mxFCB_ComPort"));
  m_comPort->setEditable(true);
  m_comPort->setInsertPolicy(QComboBox::NoInsert);
  m_comPort->setGeometry(kPortLeft, 30, kClientWidth - 8 - kPortLeft, 21);
  m_comPort->view()->setMinimumWidth(kPortListWidth);
#ifdef Q_OS_WIN
  m_comPort->setToolTip(QStringLiteral(
      "COM1–COM6 и порты, которые видит система, с описанием адаптера. "
      "Порта нет в списке (адаптер, который не опознан)? Введите его имя, например COM12. "
      "Преобразователь в сети: tcp://адрес:порт или rfc2217://адрес:порт."));
#else
  m_comPort->setToolTip(QStringLiteral(
      "COM1–COM6 (в Linux /dev/ttyS0–/dev/ttyS5) и порты, которые видит система. "
      "Порта нет в списке (эмулятор, адаптер, который не опознан)? Введите его имя или путь, например /dev/ttyUSB0. "
      "Преобразователь в сети: tcp://адрес:порт или rfc2217://адрес:порт."));
#endif

  label(this, "Label2", QStringLiteral("Скорость обмена:"), 12, 60);
  m_baudRate = new QComboBox(this);
  m_baudRate->setObjectName(QStringLiteral("mxFCB_BaudRate"));
  for (uint32_t rate : BaudRates) m_baudRate->addItem(QString::number(rate));
  m_baudRate->setGeometry(124, 56, 79, 21);

  flat::header(this, QStringLiteral("Label4"), QStringLiteral("Параметры протокола"), QRect(7, 90, 201, 13));
  label(this, "Label5", QStringLiteral("Tb"), 8, 116);
  m_tb = spinEdit(this, "SETb", kTbRange, 10, QRect(32, 112, 57, 22));
  label(this, "Label6", QStringLiteral("Tp"), 120, 116);
  m_tp = spinEdit(this, "SETp", kTpRange, 10, QRect(144, 112, 57, 22));
  label(this, "Label7", QStringLiteral("N"), 124, 148);
  m_nr = spinEdit(this, "SENrepeat", kNrRange, 1, QRect(144, 144, 57, 22));

  m_verify = new QCheckBox(QStringLiteral("Проверять запись в прибор"), this);
  m_verify->setObjectName(QStringLiteral("mxFCB_Verify"));
  m_verify->setGeometry(8, kVerifyTop, 201, 17);
  m_showChanges = new QCheckBox(QStringLiteral("Показывать изменения перед записью"), this);
  m_showChanges->setObjectName(QStringLiteral("mxFCB_ShowChanges"));
  m_showChanges->setGeometry(8, kShowChangesTop, 256, 17);

  flat::header(this, QStringLiteral("Label8"), QStringLiteral("Удалённый прибор"), QRect(8, kRemoteTop, 252, 13));
  label(this, "Label9", QStringLiteral("Номер телефона:"), 8, kRemoteTop + 26);
  m_phone = new QLineEdit(this);
  m_phone->setObjectName(QStringLiteral("mxFE_Phone"));
  m_phone->setGeometry(160, kRemoteTop + 22, 100, 21);
  m_phone->setToolTip(QStringLiteral("Пусто: прибор на кабеле. Иначе модем на выбранном порту звонит на этот номер."));
  label(this, "Label10", QStringLiteral("Строка инициализации:"), 8, kRemoteTop + 50);
  m_modemInit = new QLineEdit(this);
  m_modemInit->setObjectName(QStringLiteral("mxFE_ModemInit"));
  m_modemInit->setGeometry(160, kRemoteTop + 46, 100, 21);
  label(this, "Label11", QStringLiteral("Ожидание ответа, мс:"), 8, kRemoteTop + 76);
  m_netReply = spinEdit(this, "SENetReply", kNetReplyRange, 100, QRect(190, kRemoteTop + 72, 70, 22));
  label(this, "Label12", QStringLiteral("Пауза в ответе, мс:"), 8, kRemoteTop + 102);
  m_netGap = spinEdit(this, "SENetGap", kNetGapRange, 50, QRect(190, kRemoteTop + 98, 70, 22));
  for (QSpinBox* s : {m_netReply, m_netGap})
    s->setToolTip(s->toolTip() + QStringLiteral(".\nДля tcp://, rfc2217:// и модема; Tb, Tp и N действуют на кабеле."));

  // tcp:// carries the meter's bytes as they are; the converter's own setting decides the speed.
  m_speedHint = new QLabel(QStringLiteral("скорость задаёт преобразователь"), this);
  m_speedHint->setObjectName(QStringLiteral("L_SpeedHint"));
  m_speedHint->setGeometry(8, 77, 252, 13);
  m_speedHint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The forms' font is set in pixels (its point size reads -1): the smaller
  // one is scaled in the unit the font was given in.
  QFont small = m_speedHint->font();
  if (small.pixelSize() > 0)
    small.setPixelSize(std::max(1, qRound(small.pixelSize() * 0.85)));
  else
    small.setPointSizeF(small.pointSizeF() * 0.85);
  m_speedHint->setFont(small);
  m_speedHint->hide();
  connect(m_comPort, &QComboBox::currentTextChanged, this, [this] { showSpeedHint(); });

  flat::header(this, QStringLiteral("Label13"), QStringLiteral("Несколько приборов на линии"), QRect(8, kBusTop, 252, 13));
  label(this, "Label14", QStringLiteral("Адрес прибора:"), 8, kBusTop + 26);
  m_address = spinEdit(this, "SEAddress", kAddressRange, 1, QRect(190, kBusTop + 22, 70, 22));
  m_address->setToolTip(QStringLiteral(
      "0: один прибор на кабеле. 1–99: сетевой адрес прибора на общей линии RS-485; ответ принимается только "
      "от прибора с этим адресом. Приборы на линии находит «Найти приборы на линии…» в меню правой кнопки."));

  m_apply = flat::speedButton(this, QStringLiteral("mxFSB_Aply"), QStringLiteral("Применить"), QRect(8, kButtonTop, 98, 21));
  m_close = flat::speedButton(this, QStringLiteral("mxFSB_Close"), QStringLiteral("Закрыть"), QRect(111, kButtonTop, 98, 21));
  connect(m_apply, &QPushButton::clicked, this, [this] { mxFSB_AplyClick(); });
  connect(m_close, &QPushButton::clicked, this, [this] { mxFSB_CloseClick(); });

  new KeyPreview(this, [this] { mxFSB_CloseClick(); });

  m_portPoll = new QTimer(this);
  m_portPoll->setInterval(1000);
  connect(m_portPoll, &QTimer::timeout, this, &TSettingsForm::refreshPortList);
}

void TSettingsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  m_portPoll->start();
}

void TSettingsForm::hideEvent(QHideEvent* event) {
  m_portPoll->stop();
  QDialog::hideEvent(event);
}

// Rebuilding clears the box, so the choice is saved first and restored afterwards.
void TSettingsForm::refreshPortList() {
  // Not under the user's hand: an open list would close.
  if (m_comPort->view()->isVisible()) return;
  // With nothing changed the box is left untouched, which keeps the cursor and a text being typed.
  // The lister is called again inside fillPortList, and that second answer is what gets shown and
  // remembered.
  if (m_listPorts() == m_shownPorts) return;
  const int item = m_comPort->currentIndex();
  const QString chosen = item >= 0 ? m_comPort->itemData(item).toString() : QString();
  const QString typed = m_comPort->currentText();
  fillPortList();
  // Looked up by port name, because positions shift: when the port at index 6 is pulled out, the
  // one at index 7 moves to 6.
  const int again = chosen.isEmpty() ? -1 : m_comPort->findData(chosen);
  m_comPort->setCurrentIndex(again);
  // A chosen port that went away stays chosen, by its name; a typed name stays.
  if (again < 0) m_comPort->setEditText(chosen.isEmpty() ? typed : chosen);
}

void TSettingsForm::SetComPort(int32_t n) { FComPort = n; }
void TSettingsForm::SetPort(const std::string& name) { FPort = name; }
void TSettingsForm::SetBaudIndex(int32_t i) { FBaudIndex = i; }
void TSettingsForm::SetTb(uint32_t v) { FTb = kTbRange.forDialog(v); }
void TSettingsForm::SetTp(uint32_t v) { FTp = kTpRange.forDialog(v); }
void TSettingsForm::SetNr(uint32_t v) { FNr = kNrRange.forDialog(v); }
void TSettingsForm::SetVerify(bool on) { FVerify = on; }
void TSettingsForm::SetPhone(const std::string& number) { FPhone = number; }
void TSettingsForm::SetModemInit(const std::string& text) { FModemInit = text; }
void TSettingsForm::SetNetReply(uint32_t ms) { FNetReply = kNetReplyRange.forDialog(ms); }
void TSettingsForm::SetNetGap(uint32_t ms) { FNetGap = kNetGapRange.forDialog(ms); }
void TSettingsForm::SetAddress(uint32_t address) { FAddress = kAddressRange.forDialog(address); }

void TSettingsForm::showSpeedHint() {
  const bool converterSpeed = m_comPort->currentText().trimmed().startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive);
  m_baudRate->setEnabled(!converterSpeed);
  m_baudRate->setToolTip(converterSpeed ? QStringLiteral("Для tcp:// скорость обмена задаёт преобразователь; "
                                                         "для rfc2217:// программа устанавливает её сама.")
                                        : QString());
  m_speedHint->setVisible(converterSpeed);
}
void TSettingsForm::SetShowChanges(bool on) { FShowChanges = on; }

void TSettingsForm::setPortLister(PortLister lister) {
  // Calling an empty std::function throws, so an empty lister is replaced by the system's. The new
  // lister is first asked at the next fill or poll.
  m_listPorts = lister ? std::move(lister) : PortLister(&SystemSerialPorts);
}

// The form keeps the bare pointer and does not delete it, so the object must live as long as the
// form may show a box.
void TSettingsForm::setDialogs(WindowDialogs* dialogs) { m_dialogs = dialogs ? dialogs : &qtDialogs(); }

void TSettingsForm::reportError(const Message& message) {
  // The parent is used instead of the form because EditCommunicationSettings reports before the
  // dialog opens or after it has closed.
  m_dialogs->message(parentWidget(), WindowDialogs::Icon::Error, QString::fromStdString(message.caption),
                     QString::fromStdString(message.text));
}

// The outcome is read from FResult, not from exec(). It is reset first, since a form applied once
// would otherwise report a later close as applied. The controls keep their contents after the
// dialog is hidden, so takeControls can still read them.
bool TSettingsForm::Execute() {
  FResult = -1;
  fillControls();
  exec();
  if (FResult == -1) return false;
  takeControls();
  return true;
}

void TSettingsForm::mxFSB_AplyClick() {
  // The buttons take no focus: a text being typed is taken (or refused) here.
  const std::pair<QSpinBox*, const char*> fields[] = {
      {m_tb, "Tb"},           {m_tp, "Tp"}, {m_nr, "N"}, {m_netReply, "Ожидание ответа"}, {m_netGap, "Пауза в ответе"},
      {m_address, "Адрес прибора"}};
  for (auto [box, label] : fields) {
    int v = 0;
    if (!static_cast<ProtocolSpinBox*>(box)->typedValue(box->cleanText(), &v)) {
      m_dialogs->message(this, WindowDialogs::Icon::Warning, QStringLiteral("Внимание"),
                         noNumberText(QString::fromUtf8(label), QString::number(box->minimum()),
                                      QString::number(box->maximum())));
      box->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  // Each text goes to the modem as one command: a control character in it
  // (pasted, or from settings.ini) would end it there and make the rest
  // another. What is stored is the text without blanks around it; the
  // character is selected in its field.
  for (auto [edit, label] : {std::pair{m_phone, "Номер телефона"}, std::pair{m_modemInit, "Строка инициализации"}}) {
    const QString text = edit->text();
    const QString kept = text.trimmed();
    const int end = kept.isEmpty() ? 0 : int(text.indexOf(kept) + kept.size());
    std::string c;
    int at = kept.isEmpty() ? 0 : int(text.indexOf(kept));
    while (at < end && (c = controlCharacterIn(QString(text[at]).toStdString())).empty()) ++at;
    if (c.empty()) continue;
    edit->setFocus(Qt::OtherFocusReason);
    edit->setSelection(at, 1);
    m_dialogs->message(this, WindowDialogs::Icon::Warning, QStringLiteral("Внимание"),
                       QStringLiteral("Поле «%1» содержит управляющий символ %2, с которым модем получил бы лишние "
                                      "команды. Удалите его.")
                           .arg(QString::fromUtf8(label), QString::fromStdString(c)));
    return;
  }
  for (auto [box, label] : fields) {
    int v = 0;
    static_cast<ProtocolSpinBox*>(box)->typedValue(box->cleanText(), &v);
    box->setValue(v);
  }
  FResult = 1;
  accept();
}

void TSettingsForm::mxFSB_CloseClick() { reject(); }

// COM1 .. COM6 first (their item index is the port number - 1), each with what
// the system tells of it, or marked as missing when the system reports no such
// port; then the other ports the system reports, with their description. Item
// data is the name the link opens.
void TSettingsForm::fillPortList() {
  m_comPort->clear();
  m_shownPorts = m_listPorts();
  auto isPort = [](const ReportedPort& port, const QString& com, const QString& device) {
    return port.name.compare(com, Qt::CaseInsensitive) == 0 || port.name.compare(device, Qt::CaseInsensitive) == 0 ||
           QStringLiteral("/dev/") + port.name == device;
  };
  for (int n = 1; n <= kComItems; ++n) {
    const QString com = comName(n);
    const QString device = QString::fromStdString(systemPortName(com.toStdString()));
    const auto reported = std::find_if(m_shownPorts.cbegin(), m_shownPorts.cend(),
                                       [&](const ReportedPort& p) { return isPort(p, com, device); });
    QString text = com + QStringLiteral(" — нет в системе");
    if (reported != m_shownPorts.cend()) {
      ReportedPort shown = *reported;
      shown.name = com;
      text = reportedPortText(shown);
    }
    m_comPort->addItem(text, com);
    m_comPort->setItemData(n - 1, device, Qt::ToolTipRole);
  }
  for (const ReportedPort& port : m_shownPorts) {
    if (port.name.isEmpty()) continue;
    // The COM items already stand for these (on Linux, /dev/ttyS0 .. 5).
    bool isComItem = m_comPort->findData(port.name, Qt::UserRole, Qt::MatchFixedString) >= 0;
    for (int n = 1; n <= kComItems && !isComItem; ++n)
      isComItem = isPort(port, comName(n), m_comPort->itemData(n - 1, Qt::ToolTipRole).toString());
    if (isComItem) continue;
    m_comPort->addItem(reportedPortText(port), port.name);
  }
  // Descriptions are wider than the box.
  m_comPort->view()->setMinimumWidth(m_comPort->view()->sizeHintForColumn(0) + 8);
}

void TSettingsForm::fillControls() {
  fillPortList();
  // A named port, "COMn" for any n >= 1, or nothing for a number that names
  // no port (applying then keeps the port as it was).
  QString name;
  if (!FPort.empty())
    name = QString::fromStdString(FPort);
  else if (FComPort >= 1)
    name = comName(FComPort);
  const int item = name.isEmpty() ? -1 : m_comPort->findData(name);
  m_comPort->setCurrentIndex(item);
  if (item < 0) m_comPort->setEditText(name);

  // An index outside the table counts as the default speed, and shows so.
  const bool known = FBaudIndex >= 0 && FBaudIndex < static_cast<int32_t>(BaudRates.size());
  m_baudRate->setCurrentIndex(known ? FBaudIndex : kDefaultBaudIndex);

  m_tb->setValue(static_cast<int>(FTb));
  m_tp->setValue(static_cast<int>(FTp));
  m_nr->setValue(static_cast<int>(FNr));
  m_verify->setChecked(FVerify);
  m_showChanges->setChecked(FShowChanges);
  m_phone->setText(QString::fromStdString(FPhone));
  m_modemInit->setText(QString::fromStdString(FModemInit));
  m_netReply->setValue(static_cast<int>(FNetReply));
  m_netGap->setValue(static_cast<int>(FNetGap));
  m_address->setValue(static_cast<int>(FAddress));
  showSpeedHint();
}

void TSettingsForm::takeControls() {
  // A typed text matching an item's text (case aside) or its port name means
  // that item's port.
  const QString text = m_comPort->currentText().trimmed();
  int item = m_comPort->findText(text, Qt::MatchFixedString);
  if (item < 0) item = m_comPort->findData(text);
  const std::string name = (item >= 0 ? m_comPort->itemData(item).toString() : text).toStdString();
  if (!name.empty()) {
    if (const int32_t n = comPortNumberOf(name)) {
      FComPort = n;
      FPort.clear();
    } else {
      FPort = name;
    }
  }

  FBaudIndex = m_baudRate->currentIndex();
  // A text being typed into a spin edit counts when it is within the limits.
  for (QSpinBox* s : {m_tb, m_tp, m_nr, m_netReply, m_netGap, m_address}) s->interpretText();
  FTb = static_cast<uint32_t>(m_tb->value());
  FTp = static_cast<uint32_t>(m_tp->value());
  SetNr(static_cast<uint32_t>(m_nr->value()));
  FVerify = m_verify->isChecked();
  FShowChanges = m_showChanges->isChecked();
  FPhone = m_phone->text().trimmed().toStdString();
  FModemInit = m_modemInit->text().trimmed().toStdString();
  FNetReply = static_cast<uint32_t>(m_netReply->value());
  FNetGap = static_cast<uint32_t>(m_netGap->value());
  FAddress = static_cast<uint32_t>(m_address->value());
}

bool EditCommunicationSettings(TSettingsForm& form, Settings& settings, SettingsFile& file, Tmod07& link,
                               bool ctrlHeld) {
  // The marker in memory stays as read at start-up: service mode follows at
  // the next start.
  if (ctrlHeld && !file.writeServiceMarker()) form.reportError(file.writeError());

  form.SetComPort(settings.ComPortNumber);
  form.SetPort(settings.Port);
  form.SetBaudIndex(settings.BaudIndex);
  form.SetTb(link.Tb);
  form.SetTp(link.Tp);
  form.SetNr(link.Nr);
  form.SetVerify(settings.Verify);
  form.SetShowChanges(settings.ShowChanges);
  form.SetPhone(settings.Phone);
  form.SetModemInit(settings.ModemInit);
  form.SetNetReply(settings.NetReply);
  form.SetNetGap(settings.NetGap);
  form.SetAddress(settings.Address);
  if (!form.Execute()) return false;

  settings.ComPortNumber = form.FComPort;
  settings.Port = form.FPort;
  settings.BaudIndex = form.FBaudIndex;
  link.SetTb(form.FTb);
  link.SetTp(form.FTp);
  link.SetNr(form.FNr);
  settings.Tb = link.Tb;
  settings.Tp = link.Tp;
  settings.Nr = link.Nr;
  const bool verifyChanged = settings.Verify != form.FVerify;
  settings.Verify = form.FVerify;
  const bool showChangesChanged = settings.ShowChanges != form.FShowChanges;
  settings.ShowChanges = form.FShowChanges;
  settings.Phone = form.FPhone;
  settings.ModemInit = form.FModemInit;
  settings.NetReply = form.FNetReply;
  settings.NetGap = form.FNetGap;
  settings.Address = static_cast<uint8_t>(form.FAddress);

  bool written = file.writeCommunication(settings);
  if (written && verifyChanged) written = file.writeVerify(settings.Verify);
  if (written && showChangesChanged) written = file.writeShowChanges(settings.ShowChanges);
  if (!written) form.reportError(file.writeError());
  return true;
}

}  // namespace orbis
