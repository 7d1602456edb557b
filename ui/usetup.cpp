/*
 * Runs the dialog in which the measuring channels of one system are chosen and their limits
 * edited. SetupSystem calls EditSystem; loadSystem fills the controls from the workspace's system
 * and channel records and its configuration image, and a modal loop follows. While it runs,
 * per-column rules react to a new diameter, channel or "programmed" flag by loading defaults and
 * enabling or greying fields. Apply commits the number fields, has checkChannels refuse an
 * incomplete or badly ordered choice, and lets storeAll write records and image. The image is also
 * consulted during editing, because it decides to which steps a number is rounded.
 */
#include "ui/usetup.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <limits>
#include <tuple>

#include "model/fieldcatalogue.h"
#include "ui/flatstyle.h"
#include "ui/numberfield.h"
#include "ui/keypreview.h"
#include "ui/windowdialogs.h"

namespace orbis {

namespace {

// Layout, in pixels of the 704 x 470 client area.
constexpr int kClientWidth = 704;
constexpr int kClientHeight = 470;
constexpr int kSplitX = 352;       // flow and temperature left, pressure and errors right
constexpr int kSplitY = 262;       // upper and lower blocks
constexpr int kButtonRowY = 432;   // above the system row and the buttons
constexpr int kRowH = 24;
constexpr int kColW = 80;
constexpr int kFlowLabelX = 6, kFlowColX = 96;
constexpr int kPresLabelX = 360, kPresColX = 446;
constexpr int kColStep = 84;

// Columns count from 1, so colX(96, 3) is 96 + 2 * 84 = 264. The step of 84 leaves 4 pixels
// between controls that are 80 wide.
int colX(int firstX, int c) { return firstX + (c - 1) * kColStep; }

// Column headers are navy on the forms' header green.
QLabel* headerLabel(QWidget* parent, const QString& text, int x, int y, int w) {
  QLabel* l = flat::header(parent, QString(), text, QRect(x, y, w, 18));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, flat::navy());
  l->setPalette(p);
  return l;
}

QLabel* rowLabel(QWidget* parent, const QString& text, int x, int y, int w,
                 Qt::Alignment align = Qt::AlignRight | Qt::AlignVCenter) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(x, y, w, 21);
  l->setAlignment(align);
  return l;
}

QComboBox* listBox(QWidget* parent, const QString& name, const QStringList& items, int x, int y, int w) {
  auto* b = new QComboBox(parent);
  b->setObjectName(name);
  b->addItems(items);
  // A combo box selects its first item when items are added to an empty list. Taking that back
  // lets checkChannels tell an unset box, index -1, from a chosen one.
  b->setCurrentIndex(-1);
  b->setGeometry(x, y, w, 21);
  return b;
}

// The limit given here is a starting value for some fields: mxFCB_DUChange later replaces that of
// Gв, and loadSystem that of Gу н.
NumberField* numberField(QWidget* parent, const QString& name, int decimals, double maxValue, int x, int y, int w) {
  auto* f = new NumberField(decimals, maxValue, parent);
  f->setObjectName(name);
  f->setGeometry(x, y, w, 19);
  return f;
}

QCheckBox* checkBox(QWidget* parent, const QString& name, const QString& text, int x, int y, int w) {
  auto* b = new QCheckBox(text, parent);
  b->setObjectName(name);
  b->setGeometry(x, y, w, 17);
  return b;
}

// Channel i sits at index i - 1, so the rules and storeAll use currentIndex() + 1 as the channel
// number. No choice, index -1, becomes channel 0, which the range checks in the rules reject.
QStringList channelItems(int count) {
  QStringList items;
  for (int i = 1; i <= count; ++i) items << QStringLiteral("канал %1").arg(i);
  return items;
}

// The DU text as a whole number: leading blanks skipped, digits read up to the
// first other character ("12.5" gives 12, "" gives 0). Saturates rather than
// wrapping on absurdly long digit strings.
int32_t wholeNumber(const QString& text) {
  int i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  // 64 bits leave room for the next step: v is at most 2147483647 before a digit is added, and ten
  // times that plus 9 still fits before the check returns the cap.
  int64_t v = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + (text[i].unicode() - u'0');
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(v);
}

// Runs one rule on its own: a failure in it must not stop the rules after it.
template <class F>
void runIsolated(F&& rule) {
  // Whatever is thrown is dropped without a message, so controls the rule had not reached yet keep
  // their former state.
  try {
    rule();
  } catch (...) {
  }
}

const QString kCaption = QStringLiteral("Внимание");

// The field shows a value as the image will hold the catalogue's field key.
void holdAs(NumberField* f, const char* key, const TConfigImage& image) {
  // The key has to be in the catalogue, because the definition found is dereferenced as it is.
  const FieldDef* d = findField(key);
  // The image is captured by reference, so each call rounds by the image as it is at that moment,
  // not as it was when the dialog was built. The workspace must therefore outlive the field.
  f->setHeld([d, &image](double v) { return heldNumber(*d, image, 1, v); });
}

// "шаг 0.05" for a field held in steps other than whole numbers.
QString stepNote(const char* key, const TConfigImage& image) {
  // The step is turned into a double and printed with six significant digits, which keeps
  // conversion noise such as 0.0500000007 out of the note.
  const long double step = numberStep(*findField(key), image);
  return QStringLiteral("шаг %1").arg(QString::number(static_cast<double>(step), 'g', 6));
}

}  // namespace

// Builds the controls with nothing chosen; values arrive with loadSystem. The workspace is kept by
// reference and has to outlive the dialog.
TSetupForm::TSetupForm(Workspace& workspace, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ws(workspace),
      m_dialogs(&qtDialogs()) {
  setObjectName(QStringLiteral("SetupForm"));
  setWindowTitle(QStringLiteral("Настройка измерительных каналов"));
  setFixedSize(kClientWidth, kClientHeight);

  buildFlowBlock();
  buildPressureBlock();
  buildTemperatureBlock();
  buildErrorBlock();
  buildSystemRow();

  // Kept so that the flag rules can give a value field its normal background back after it was
  // greyed with unusedColor().
  m_windowColour = flat::windowColor();

  // The form sees Escape, and Enter in a DU box, before the control that has the focus.
  auto* preview = new KeyPreview(this, [this] { mxFlatSpeedButton1Click(); });
  preview->onKey = [this](QObject* watched, QKeyEvent* key) {
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    for (int c = 1; c <= 3; ++c) {
      // An editable combo box and the line edit inside it are separate objects, and either may be
      // the one the key was sent to, so both are compared.
      QComboBox* du = flow(c).du;
      if (watched == du || watched == du->lineEdit()) {
        mxFCB_DU1KeyPress(c, QChar(13));
        return true;
      }
    }
    return false;
  };
}

// Tearing the dialog down hides it, and an editable DU box then commits its
// text and signals; no rule may run on a form that is half destroyed.
TSetupForm::~TSetupForm() {
  // findChildren searches the whole tree, so the line edits inside the DU boxes are muted as well.
  // This has to happen in the destructor body, while the members the rules use still exist; the
  // child widgets are deleted later, by the base class.
  for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
}

void TSetupForm::buildFlowBlock() {
  const QStringList rows = {QStringLiteral("ДУ"),        QStringLiteral("Gв, м3/ч"), QStringLiteral("Fmax, Гц"),
                            QStringLiteral("Kv, л/имп"), QStringLiteral("Gу в, %"),  QStringLiteral("Gу н, %"),
                            QStringLiteral("Тип входов")};
  // chanY is the row of the channel boxes, which gets no label. Label r stands one row further
  // down, so "ДУ" is at 28 + 24 = 52, level with its boxes at chanY + kRowH.
  const int y0 = 6, chanY = y0 + 22;
  for (int r = 0; r < rows.size(); ++r)
    rowLabel(this, rows[r], kFlowLabelX, chanY + (r + 1) * kRowH, kFlowColX - kFlowLabelX - 6);

  QStringList du1;
  for (const DuRow& row : DuTable) du1 << QString::number(row.du);
  QStringList du23 = du1;
  // Columns 2 and 3 do not offer 40. If it is typed there, mxFCB_DUChange finds no list item and
  // sets Gв and Kv to zero, as for any other unlisted diameter.
  du23.removeAll(QStringLiteral("40"));

  for (int c = 1; c <= 3; ++c) {
    const int x = colX(kFlowColX, c);
    const QString d = QString::number(c);
    headerLabel(this, QStringLiteral("G") + d, x, y0, kColW);
    FlowColumn& col = flow(c);
    col.chan = listBox(this, QStringLiteral("mxFCB_Gchan") + d, channelItems(kFlowChannels), x, chanY, kColW);
    col.du = listBox(this, QStringLiteral("mxFCB_DU") + d, c == 1 ? du1 : du23, x, chanY + kRowH, kColW);
    col.du->setEditable(true);
    // Enter in an editable box would otherwise add the typed text to the list, and mxFCB_DUChange
    // searches that list to tell table diameters from others.
    col.du->setInsertPolicy(QComboBox::NoInsert);
    // Qt's own completer would extend a half-typed diameter to a listed one, and the diameter rule
    // runs on every edit.
    col.du->setCompleter(nullptr);
    col.du->setEditText(QString());
    col.gmax = numberField(this, QStringLiteral("mxFFE_Gmax") + d, 2, 10000, x, chanY + 2 * kRowH, kColW);
    col.fmax = numberField(this, QStringLiteral("mxFFE_Fmax") + d, 0, 10000, x, chanY + 3 * kRowH, kColW);
    col.kv = numberField(this, QStringLiteral("mxFFE_Kv") + d, 3, 10000, x, chanY + 4 * kRowH, kColW);
    // The image holds at most 120 %.
    col.gmaxPcnt = numberField(this, QStringLiteral("mxFFE_GmaxPcnt") + d, 0, 120, x, chanY + 5 * kRowH, kColW);
    // A byte of steps of 0.05 % (0.25 % for modification code 20, see loadSystem).
    col.gminPcnt = numberField(this, QStringLiteral("mxFFE_GminPcnt") + d, 2, 12.75, x, chanY + 6 * kRowH, kColW);
    const TConfigImage& img = m_ws.ConfigImage;
    holdAs(col.gmax, "Gmax", img);
    holdAs(col.fmax, "Fmax", img);
    holdAs(col.kv, "Kv", img);
    holdAs(col.gmaxPcnt, "GmaxPcnt", img);
    holdAs(col.gminPcnt, "GminPcnt", img);
    const QString column = QStringLiteral(" (G%1)").arg(c);
    col.gmax->setLabel(rows[1] + column);
    col.fmax->setLabel(rows[2] + column);
    col.kv->setLabel(rows[3] + column);
    col.gmaxPcnt->setLabel(rows[4] + column);
    col.gminPcnt->setLabel(rows[5] + column);

    // activated is sent for a choice made by the user, not for setCurrentIndex, so loadSystem can
    // fill the boxes without starting this rule. textEdited below likewise stays silent when
    // setDuText writes the text.
    connect(col.chan, &QComboBox::activated, this, [this, c](int) { mxFCB_GchanChange(c); });
    connect(col.du, &QComboBox::activated, this, [this, c](int) { mxFCB_DUChange(c); });
    connect(col.du->lineEdit(), &QLineEdit::textEdited, this, [this, c](const QString&) { mxFCB_DUChange(c); });
    // Left with a diameter the image cannot hold as typed ("12.5"), the box
    // shows the one it will hold, and the rule runs for that one.
    connect(col.du->lineEdit(), &QLineEdit::editingFinished, this, [this, c] {
      QComboBox* du = flow(c).du;
      if (du->currentText().trimmed().isEmpty()) return;
      const QString held = QString::number(heldNumber(*findField("DU"), m_ws.ConfigImage, 1, wholeNumber(du->currentText())));
      // A text that is already in its held form must stop here. The rule would put the defaults of
      // the diameter over any Gв, Fmax and Kv typed since, merely because the box lost the focus.
      if (held == du->currentText()) return;
      setDuText(c, held);
      mxFCB_DUChange(c);
    });
  }
  // One box serves all flow columns of the system. loadSystem leaves it empty when the channels
  // disagree.
  m_gChansType = listBox(this, QStringLiteral("mxFCB_GChansType"),
                         {QStringLiteral("частотные"), QStringLiteral("импульсные")}, kFlowColX,
                         chanY + 7 * kRowH, kColW + kColStep);
}

void TSetupForm::buildPressureBlock() {
  const int y0 = 6, chanY = y0 + 22;
  rowLabel(this, QStringLiteral("Диапазон"), kPresLabelX, chanY + kRowH, kPresColX - kPresLabelX - 6);
  rowLabel(this, QStringLiteral("Pmin, МПа"), kPresLabelX, chanY + 2 * kRowH, kPresColX - kPresLabelX - 6);
  rowLabel(this, QStringLiteral("Pmax, МПа"), kPresLabelX, chanY + 3 * kRowH, kPresColX - kPresLabelX - 6);
  // Each caption has its fields 20 pixels below it: 128 and 148 for the programmed pressures, 176
  // and 196 for the contract ones. The last fields are 19 high and end at 215, above the split at
  // 262.
  const int progLabelY = chanY + 4 * kRowH + 4, progY = progLabelY + 20;
  const int dogLabelY = progY + kRowH + 4, dogY = dogLabelY + 20;
  rowLabel(this, QStringLiteral("Программируемые давления (МПа):"), kPresLabelX, progLabelY, 330,
           Qt::AlignLeft | Qt::AlignVCenter);
  rowLabel(this, QStringLiteral("Договорные значения давления (МПа):"), kPresLabelX, dogLabelY, 330,
           Qt::AlignLeft | Qt::AlignVCenter);

  QStringList chans = channelItems(kPresMeasured);
  // These two follow the measured channels, so their numbers lie above kPresMeasured.
  // mxFCB_PchanChange takes such a channel as programmed only, with no range and no limits.
  chans << QStringLiteral("канал 7п") << QStringLiteral("канал 8п");
  QStringList ranges;
  // The list index is the Irange value itself: mxFCB_PchanChange selects by it and storeAll writes
  // it back, so the order of the items must not change.
  for (int r = 0; r < 3; ++r) ranges << QString::fromStdString(irangeText(r));

  for (int c = 1; c <= 3; ++c) {
    const int x = colX(kPresColX, c);
    const QString d = QString::number(c);
    headerLabel(this, QStringLiteral("P") + d, x, y0, kColW);
    PresColumn& col = pres(c);
    col.chan = listBox(this, QStringLiteral("mxFCB_Pchan") + d, chans, x, chanY, kColW);
    col.range = listBox(this, QStringLiteral("mxFCB_Irange") + d, ranges, x, chanY + kRowH, kColW);
    col.pmin = numberField(this, QStringLiteral("mxFFE_Pmin") + d, 3, 2.5, x, chanY + 2 * kRowH, kColW);
    col.pmax = numberField(this, QStringLiteral("mxFFE_Pmax") + d, 3, 2.5, x, chanY + 3 * kRowH, kColW);
    col.flag = checkBox(this, QStringLiteral("mxFCB_PprogFl") + d, QString(), x, progY + 1, 17);
    col.value = numberField(this, QStringLiteral("mxFFE_Pprog") + d, 2, 2.5, x + 20, progY, kColW - 20);
    col.dog = numberField(this, QStringLiteral("mxFFE_Pdog") + d, 2, 2.5, x + 20, dogY, kColW - 20);
    const TConfigImage& img = m_ws.ConfigImage;
    holdAs(col.pmin, "Pmin", img);
    holdAs(col.pmax, "Pmax", img);
    holdAs(col.value, "Pprog", img);
    holdAs(col.dog, "Pdog", img);
    col.dog->setRangeNote(stepNote("Pdog", img));
    col.pmin->setLabel(QStringLiteral("Pmin, МПа (P%1)").arg(c));
    col.pmax->setLabel(QStringLiteral("Pmax, МПа (P%1)").arg(c));
    col.value->setLabel(QStringLiteral("Программируемое давление P%1, МПа").arg(c));
    col.dog->setLabel(QStringLiteral("Договорное значение давления P%1, МПа").arg(c));

    connect(col.chan, &QComboBox::activated, this, [this, c](int) { mxFCB_PchanChange(c); });
    // Unlike activated, toggled is also sent when code changes the state, so setChecked in
    // mxFCB_PchanChange runs this rule. It is not sent when the state stays the same, which is why
    // loadSystem calls the rule explicitly.
    connect(col.flag, &QCheckBox::toggled, this, [this, c](bool) { mxFCB_PprogFlClick(c); });
  }
}

void TSetupForm::buildTemperatureBlock() {
  const int y0 = kSplitY + 6, chanY = y0 + 22;
  const int progLabelY = chanY + kRowH + 4, progY = progLabelY + 20, dTminY = progY + kRowH + 8;
  rowLabel(this, QStringLiteral("Программируемые температуры (°C):"), kFlowLabelX, progLabelY, 330,
           Qt::AlignLeft | Qt::AlignVCenter);
  // The label is 264 - 12 = 252 wide and starts at 6, so its text ends at 258, just before the
  // field at 264.
  rowLabel(this, QStringLiteral("Мин. разность температур, °C"), kFlowLabelX, dTminY, colX(kFlowColX, 3) - 12);

  for (int c = 1; c <= 3; ++c) {
    const int x = colX(kFlowColX, c);
    const QString d = QString::number(c);
    headerLabel(this, QStringLiteral("T") + d, x, y0, kColW);
    TempColumn& col = temp(c);
    col.chan = listBox(this, QStringLiteral("mxFCB_Tchan") + d, channelItems(kTempChannels), x, chanY, kColW);
    col.flag = checkBox(this, QStringLiteral("mxFCB_TprogFl") + d, QString(), x, progY + 1, 17);
    col.value = numberField(this, QStringLiteral("mxFFE_Tprog") + d, 2, 150, x + 20, progY, kColW - 20);
    holdAs(col.value, "Tprog", m_ws.ConfigImage);
    col.value->setLabel(QStringLiteral("Программируемая температура T%1, °C").arg(c));

    connect(col.chan, &QComboBox::activated, this, [this, c](int) { mxFCB_TchanChange(c); });
    connect(col.flag, &QCheckBox::toggled, this, [this, c](bool) { mxFCB_TprogFlClick(c); });
  }
  m_dTmin = numberField(this, QStringLiteral("mxFFE_dTmin"), 2, 100, colX(kFlowColX, 3), dTminY + 1, kColW);
  m_dTmin->setLabel(QStringLiteral("Мин. разность температур, °C"));
  holdAs(m_dTmin, "dTmin", m_ws.ConfigImage);
}

void TSetupForm::buildErrorBlock() {
  const int x = kPresLabelX, y0 = kSplitY + 6, w = kClientWidth - kPresLabelX - 10;
  headerLabel(this, QStringLiteral("Маска регистрации ошибок"), x, y0, w);
  // The position in this array is the bit number in the system's ErrMask and in the scheme's
  // errBits, so the order is fixed. The boxes fill two columns row by row: number 4 lands in the
  // left column of the third row.
  const char* captions[5] = {"G1 < Gmin", "G2 < Gmin", "G1 > Gmax", "G2 > Gmax", "dT < dTmin"};
  for (int i = 0; i < 5; ++i) {
    const int col = i % 2, row = i / 2;
    m_err[static_cast<size_t>(i)] = checkBox(this, QStringLiteral("mxFCB_Err%1").arg(i),
                                             QString::fromUtf8(captions[i]), x + col * 170, y0 + 26 + row * 22, 160);
  }
  // These two are shown ticked and locked. They are not kept in m_err, so loadSystem does not
  // change them and storeAll does not put them into the mask.
  for (auto [name, text, row] : {std::tuple{"mxFlatCheckBox6", "Техн. Неиспр. канала температуры", 3},
                                 std::tuple{"mxFlatCheckBox7", "Техн. Неиспр. канала давления", 4}}) {
    QCheckBox* b = checkBox(this, QString::fromUtf8(name), QString::fromUtf8(text), x, y0 + 26 + row * 22, w);
    b->setChecked(true);
    b->setEnabled(false);
  }
}

void TSetupForm::buildSystemRow() {
  const int y = kButtonRowY + 9;
  const QStringList noYes = {QStringLiteral("нет"), QStringLiteral("да")};
  rowLabel(this, QStringLiteral("Останов "), 4, y, 58);
  m_sysStop = listBox(this, QStringLiteral("mxFCB_SysStop"), noYes, 62, y, 48);
  rowLabel(this, QStringLiteral("Система откл. "), 112, y, 96);
  m_sysOff = listBox(this, QStringLiteral("mxFCB_SysOff"), noYes, 208, y, 48);
  m_lAddToSys = rowLabel(this, QStringLiteral("Добавить к системе: "), 258, y, 136);
  m_lAddToSys->setObjectName(QStringLiteral("L_AddToSys"));
  // This list is a placeholder: for a flow meter scheme loadSystem clears it, offers the systems
  // that can be joined and shows the box. For other schemes it stays hidden.
  m_addToSys = listBox(this, QStringLiteral("mxFCB_AddToSys"),
                       {QStringLiteral("нет"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                        QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6")},
                       394, y, 52);
  m_lAddToSys->hide();
  m_addToSys->hide();

  // Under the flow block, left free by its rows.
  m_systemName = flat::header(this, QStringLiteral("L_SystemName"), QString(), QRect(6, 232, kSplitX - 12, 18));

  // Speed buttons: they take no focus, so a click reads the field being
  // edited as it stands (the apply commits it first), and Enter never
  // presses them.
  auto button = [this](const QString& name, const QString& text, int x) {
    return flat::speedButton(this, name, text, QRect(x, kButtonRowY + 8, 121, 23));
  };
  m_apply = button(QStringLiteral("mxFSB_SetupSys1"), QStringLiteral("Применить"), 452);
  m_close = button(QStringLiteral("mxFlatSpeedButton1"), QStringLiteral("Закрыть"), 578);
  connect(m_apply, &QPushButton::clicked, this, [this] { mxFSB_SetupSys1Click(); });
  connect(m_close, &QPushButton::clicked, this, [this] { mxFlatSpeedButton1Click(); });
}

void TSetupForm::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter p(this);
  p.setPen(QPen(palette().color(QPalette::Dark), 1, Qt::DotLine));
  p.drawLine(kSplitX, 2, kSplitX, kButtonRowY - 2);
  p.drawLine(2, kSplitY, kClientWidth - 3, kSplitY);
  p.drawLine(2, kButtonRowY, kClientWidth - 3, kButtonRowY);
}

// A null pointer falls back to Qt's dialogs, so m_dialogs is never null and warn can use it
// unchecked. The object is not owned and has to live as long as the form uses it.
void TSetupForm::setDialogs(WindowDialogs* dialogs) { m_dialogs = dialogs ? dialogs : &qtDialogs(); }

void TSetupForm::warn(const QString& text) { m_dialogs->message(this, WindowDialogs::Icon::Warning, kCaption, text); }

void TSetupForm::setDuText(int c, const QString& text) {
  QComboBox* du = flow(c).du;
  // The index goes first because setCurrentIndex on an editable box replaces its text, and -1, for
  // a diameter outside the list, clears it. The text is then written in either case.
  du->setCurrentIndex(du->findText(text, Qt::MatchExactly));
  du->setEditText(text);
}

// --- EditSystem ----------------------------------------------------------

bool TSetupForm::EditSystem(int n) {
  // False comes back both when the slot has nothing to edit, in which case no window appears, and
  // when the dialog was closed without applying. loadSystem resets FApplyResult to -1, and only an
  // apply sets it to 1.
  if (!loadSystem(n)) return false;
  exec();
  return FApplyResult != -1;
}

// Shows system n in the controls and makes it the one that storeAll will write. The values go in
// first and the column rules run last, because the rules decide from those values what is enabled.
// On a bad number or an empty slot it returns false and leaves the controls as they were.
bool TSetupForm::loadSystem(int n) {
  FApplyResult = -1;
  if (n < 1 || n > kSystems) return false;
  const SchemeKind k = m_ws.SlotScheme[n];
  if (!IsScheme(k)) return false;
  const SchemeRow& row = SchemeTable[static_cast<size_t>(k)];
  TConfigImage& img = m_ws.ConfigImage;
  TSystemRec& sys = m_ws.Systems[n];
  m_systemName->setText(QStringLiteral("Система %1 — %2").arg(n).arg(QString::fromUtf8(row.caption)));

  // "Gу н" is held as a byte of steps whose size the modification code sets.
  const double gminMax = static_cast<double>(255 * GminPcntStep(img));
  for (int c = 1; c <= 3; ++c) {
    flow(c).gminPcnt->setMaxValue(gminMax);
    flow(c).gminPcnt->setRangeNote(stepNote("GminPcnt", img));
  }

  const SystemBits bits = systemBitsOf(img, n);
  // This box asks whether the system is off, so a system that is on shows "нет", index 0. The stop
  // box follows its bit directly. storeAll turns both back the same way.
  m_sysOff->setCurrentIndex(bits.on ? 0 : 1);
  m_sysStop->setCurrentIndex(bits.stop ? 1 : 0);

  if (k == kFlowMeterScheme) {
    m_lAddToSys->show();
    m_addToSys->show();
    m_addToSys->clear();
    m_addToSys->addItem(QStringLiteral("Нет"));
    m_addToSys->setCurrentIndex(0);
    for (int m = 1; m <= kSystems; ++m) {
      if (m == n || !m_ws.occupied(m)) continue;
      // A flow meter is not attached to another flow meter or to a mainline, so those systems are
      // not offered.
      if (m_ws.SlotScheme[m] == kFlowMeterScheme || m_ws.SlotScheme[m] == kMainlineScheme) continue;
      // Zero means system m is free, n means it is already joined to this one; any other number
      // means it belongs to another flow meter. Editing system 2, a link of 0 or 2 is offered and
      // a link of 5 is skipped.
      const uint8_t link = img.u8(TConfigImage::at(off::SysLink, m, 1));
      if (link != 0 && link != n) continue;
      m_addToSys->addItem(QString::number(m));
      // A link found in the image outranks the one in the record, which is corrected here already,
      // before any apply.
      if (link == n) sys.AddToSys = static_cast<uint8_t>(m);
      // The item just added is the last one, hence count() - 1. If the recorded partner is not
      // offered, "Нет" stays selected and an apply stores no link.
      if (m == sys.AddToSys) m_addToSys->setCurrentIndex(m_addToSys->count() - 1);
    }
  } else {
    m_lAddToSys->hide();
    m_addToSys->hide();
  }

  FSystemNo = n;

  for (int i = 0; i < 5; ++i) {
    QCheckBox* box = m_err[static_cast<size_t>(i)];
    // A box the scheme does not offer is also unticked, because storeAll looks at the ticks alone
    // and would otherwise keep a bit that has no meaning for the scheme.
    const bool offered = (row.errBits >> i) & 1;
    box->setEnabled(offered);
    box->setChecked(offered && ((sys.ErrMask >> i) & 1));
  }
  // The minimum temperature difference matters to error 4, "dT < dTmin", so the field is open just
  // when that box is offered.
  m_dTmin->setEnabled(m_err[4]->isEnabled());

  for (int c = 1; c <= 3; ++c) {
    FlowColumn& col = flow(c);
    const bool active = c <= row.GCount;
    const int32_t ch = sys.GChan[c];
    // A column beyond the scheme's count, or one whose recorded channel is out of range, is shown
    // empty. The channel records are not indexed in that case.
    const bool shows = active && ch >= 1 && ch <= kFlowChannels;
    for (QWidget* w : {static_cast<QWidget*>(col.chan), static_cast<QWidget*>(col.du), static_cast<QWidget*>(col.gmax),
                       static_cast<QWidget*>(col.fmax), static_cast<QWidget*>(col.kv),
                       static_cast<QWidget*>(col.gmaxPcnt), static_cast<QWidget*>(col.gminPcnt)})
      w->setEnabled(active);
    col.chan->setCurrentIndex(shows ? ch - 1 : -1);
    setDuText(c, shows ? QString::number(m_ws.FlowChans[ch].DU) : QString());
    // Called for its limit on Gв. It also loads defaults, so the recorded values have to be set
    // after it.
    mxFCB_DUChange(c);
    const TFlowChanRec none{};
    const TFlowChanRec& rec = shows ? m_ws.FlowChans[ch] : none;
    col.gmax->setValue(rec.Gmax);
    col.fmax->setValue(rec.Fmax);
    col.kv->setValue(rec.Kv);
    col.gminPcnt->setValue(rec.GminPcnt);
    col.gmaxPcnt->setValue(rec.GmaxPcnt);
  }

  // A slot whose system was never applied starts from 0 instead of whatever its record holds;
  // SetupSystem sets Active after the first apply.
  m_dTmin->setValue(sys.Active != kFalse ? sys.dTmin : 0.0f);

  for (int c = 1; c <= 3; ++c) {
    TempColumn& col = temp(c);
    const bool active = c <= row.TCount;
    const int32_t ch = sys.TChan[c];
    const bool shows = active && ch >= 1 && ch <= kTempChannels;
    col.chan->setEnabled(active);
    col.flag->setEnabled(active);
    col.value->setEnabled(active);
    col.chan->setCurrentIndex(shows ? ch - 1 : -1);
    col.flag->setChecked(shows && m_ws.TempChans[ch].TprogFl != kFalse);
    col.value->setValue(shows ? m_ws.TempChans[ch].Tprog : 0.0f);
  }
  for (int c = 1; c <= 3; ++c) {
    PresColumn& col = pres(c);
    // Pressures come in pairs with temperatures, so TCount also counts the pressure columns,
    // except that the temperature scheme has none. checkChannels and storeAll derive the same
    // number.
    const bool active = c <= row.TCount && k != kTemperatureScheme;
    const int32_t ch = sys.PChan[c];
    const bool shows = active && ch >= 1 && ch <= kPresChannels;
    for (QWidget* w : {static_cast<QWidget*>(col.chan), static_cast<QWidget*>(col.flag),
                       static_cast<QWidget*>(col.value), static_cast<QWidget*>(col.dog),
                       static_cast<QWidget*>(col.range), static_cast<QWidget*>(col.pmin),
                       static_cast<QWidget*>(col.pmax)})
      w->setEnabled(active);
    col.chan->setCurrentIndex(shows ? ch - 1 : -1);
    col.flag->setChecked(shows && m_ws.PresChans[ch].PprogFl != kFalse);
    col.value->setValue(shows ? m_ws.PresChans[ch].Pprog : 0.0f);
    col.dog->setValue(shows ? m_ws.PresChans[ch].Pdog : 0.0f);
  }

  int frequency = 0, pulse = 0;
  for (int c = 1; c <= row.GCount; ++c) {
    const int32_t ch = sys.GChan[c];
    if (ch < 1 || ch > kFlowChannels) continue;
    (m_ws.FlowChans[ch].PulseInputs != 0 ? pulse : frequency)++;
  }
  // A type is shown just when all valid channels agree. With one frequency and one pulse channel
  // both counters are 1, the index is -1, and checkChannels asks for a choice before anything is
  // stored.
  m_gChansType->setCurrentIndex(frequency > 0 && pulse == 0 ? 0 : pulse > 0 && frequency == 0 ? 1 : -1);

  // The channel rules come before the flag rules: mxFCB_PchanChange opens range and limits for a
  // measured channel, and mxFCB_PprogFlClick must then be able to close them when the pressure is
  // programmed.
  for (int c = 1; c <= 3; ++c) runIsolated([&] { mxFCB_TchanChange(c); });
  for (int c = 1; c <= 3; ++c) runIsolated([&] { mxFCB_TprogFlClick(c); });
  for (int c = 1; c <= 3; ++c) runIsolated([&] { mxFCB_PchanChange(c); });
  for (int c = 1; c <= 3; ++c) runIsolated([&] { mxFCB_PprogFlClick(c); });
  return true;
}

// --- rules -----------------------------------------------------------------

void TSetupForm::mxFCB_DUChange(int c) {
  // Replaces Gв, Kv and Fmax of the column by defaults whatever they held, so a caller that has
  // recorded values must set them afterwards, as mxFCB_GchanChange does.
  if (!validColumn(c)) return;
  FlowColumn& col = flow(c);
  const QString text = col.du->currentText();
  double d = 0.0;
  // An empty or unreadable text counts as diameter 0. The limit on Gв follows any readable number,
  // including one that is not in the list.
  if (!NumberField::parse(text, &d)) d = 0.0;
  col.gmax->setMaxValue(GmaxLimit(static_cast<float>(d)));
  // The defaults are those of the diameter the text names in the list, so
  // the shorter lists of columns 2 and 3 find the same rows.
  const int item = col.du->findText(text, Qt::MatchExactly);
  const int tableRow = item >= 0 ? DuRowOf(col.du->itemText(item).toInt()) : -1;
  if (tableRow >= 0) {
    col.gmax->setValue(DuTable[static_cast<size_t>(tableRow)].gmax);
    col.kv->setValue(DuTable[static_cast<size_t>(tableRow)].kv);
  } else {
    // An unlisted diameter has no defaults; the zeros leave both numbers to the user.
    col.gmax->setValue(0.0);
    col.kv->setValue(0.0);
  }
  col.fmax->setValue(kDefaultFmax);
}

void TSetupForm::mxFCB_DU1KeyPress(int c, QChar key) {
  // Enter brings the defaults back even when the text has not changed, unlike leaving the box.
  if (key == QChar(13)) mxFCB_DUChange(c);
}

void TSetupForm::mxFCB_GchanChange(int c) {
  if (!validColumn(c)) return;
  FlowColumn& col = flow(c);
  const int ch = col.chan->currentIndex() + 1;
  if (ch >= 1 && ch <= kFlowChannels) {
    const TFlowChanRec& rec = m_ws.FlowChans[ch];
    setDuText(c, QString::number(rec.DU));
    mxFCB_DUChange(c);
    col.gmax->setValue(rec.Gmax);
    col.fmax->setValue(rec.Fmax);
    col.kv->setValue(rec.Kv);
  } else {
    setDuText(c, QString());
    col.gmax->setValue(0.0);
    col.fmax->setValue(0.0);
    col.kv->setValue(0.0);
  }
}

void TSetupForm::mxFCB_TchanChange(int c) {
  if (!validColumn(c)) return;
  TempColumn& col = temp(c);
  const int ch = col.chan->currentIndex() + 1;
  if (ch >= 1 && ch <= kTempChannels) {
    // If this changes the state, the toggled signal runs mxFCB_TprogFlClick, which opens or greys
    // the value field without a call from here.
    col.flag->setChecked(m_ws.TempChans[ch].TprogFl != kFalse);
    col.value->setValue(m_ws.TempChans[ch].Tprog);
  } else {
    col.value->setValue(0.0);
  }
}

void TSetupForm::mxFCB_TprogFlClick(int c) {
  if (!validColumn(c)) return;
  TempColumn& col = temp(c);
  const bool on = col.flag->isChecked();
  // Closing the field does not clear it: storeAll saves the number along with the flag, so it is
  // there again when the flag is set later.
  col.value->setEnabled(on);
  col.value->setBackground(on ? m_windowColour : unusedColor());
}

void TSetupForm::mxFCB_PchanChange(int c) {
  if (!validColumn(c)) return;
  PresColumn& col = pres(c);
  const int ch = col.chan->currentIndex() + 1;
  const bool chosen = ch >= 1 && ch <= kPresChannels;
  // There are three cases: no channel, a measured one, and a programmed-only one such as "канал
  // 7п". The last has its flag fixed on and its range and limits cleared.
  const bool measured = chosen && ch <= kPresMeasured;
  // The flag's toggled signal runs the flag rule at the moment its state
  // changes, before it is enabled or disabled here.
  if (chosen && !measured) {
    // If this ticks the box, the flag rule still finds it enabled and opens the value field.
    // Disabled first, the rule would take its branch for a locked flag and grey the field.
    col.flag->setChecked(true);
    col.flag->setEnabled(false);
  } else if (measured) {
    col.flag->setChecked(m_ws.PresChans[ch].PprogFl != kFalse);
    col.flag->setEnabled(true);
  }
  col.value->setValue(chosen ? m_ws.PresChans[ch].Pprog : 0.0f);
  if (measured) {
    const TPresChanRec& rec = m_ws.PresChans[ch];
    // A recorded range outside the list is shown as no choice.
    col.range->setCurrentIndex(rec.Irange >= 0 && rec.Irange < col.range->count() ? rec.Irange : -1);
    col.pmin->setValue(rec.Pmin);
    col.pmax->setValue(rec.Pmax);
  } else {
    // storeAll reads these controls even while they are disabled, so a channel without measurement
    // goes into its record with Irange -1 and zero limits.
    col.range->setCurrentIndex(-1);
    col.pmin->setValue(0.0);
    col.pmax->setValue(0.0);
  }
  col.range->setEnabled(measured);
  col.pmin->setEnabled(measured);
  col.pmax->setEnabled(measured);
}

void TSetupForm::mxFCB_PprogFlClick(int c) {
  if (!validColumn(c)) return;
  // The programmed value and the measuring range exclude each other: a ticked flag opens the value
  // and closes range and limits, an unticked one does the reverse.
  PresColumn& col = pres(c);
  if (!col.flag->isEnabled()) {
    col.value->setBackground(unusedColor());
    col.pmin->setEnabled(false);
    col.pmax->setEnabled(false);
  } else if (col.flag->isChecked()) {
    col.value->setEnabled(true);
    col.value->setBackground(m_windowColour);
    col.range->setEnabled(false);
    col.pmin->setEnabled(false);
    col.pmax->setEnabled(false);
  } else {
    col.value->setEnabled(false);
    col.value->setBackground(unusedColor());
    col.range->setEnabled(true);
    col.pmin->setEnabled(true);
    col.pmax->setEnabled(true);
  }
}

// --- apply -----------------------------------------------------------------

bool TSetupForm::checkChannels() {
  // Warns about the first problem found and returns false. FSystemNo must name a slot with a
  // scheme, which the apply has tested. After true, every column in use has a channel, and
  // storeAll relies on that when it indexes the records.
  const SchemeRow& row = SchemeTable[static_cast<size_t>(m_ws.SlotScheme[FSystemNo])];
  const int g = row.GCount, t = row.TCount;
  const int p = m_ws.SlotScheme[FSystemNo] == kTemperatureScheme ? 0 : t;
  const QString blanks = QStringLiteral("      ");

  for (int c = 1; c <= g; ++c)
    if (flow(c).chan->currentIndex() < 0) {
      warn(QStringLiteral("Не указан канал расхода для G") + QString::number(c) + blanks);
      return false;
    }
  for (int c = 1; c <= t; ++c)
    if (temp(c).chan->currentIndex() < 0) {
      warn(QStringLiteral("Не указан канал температуры для T") + QString::number(c) + blanks);
      return false;
    }
  for (int c = 1; c <= p; ++c)
    if (pres(c).chan->currentIndex() < 0) {
      warn(QStringLiteral("Не указан канал давления для P") + QString::number(c) + blanks);
      return false;
    }
  if (g > 0 && m_gChansType->currentIndex() < 0) {
    warn(QStringLiteral("Не указан тип входов для датчиков расхода.      "));
    m_gChansType->setFocus(Qt::OtherFocusReason);
    return false;
  }

  struct Order {
    // The number of columns in use; with 0 or 1 there is no pair to compare and the group passes.
    int count;
    std::function<QComboBox*(int)> box;
    QString equal, descending;
  };
  const Order orders[] = {
      {g, [this](int c) { return flow(c).chan; },
       QStringLiteral("Недопустимый выбор каналов для расходов G%1 и G%2.\rНеобходимо выбрать разные каналы для "
                      "измерения расхода.      "),
       QStringLiteral("Недопустимый выбор каналов для расходов G%1 и G%2.\rДля расхода G%3 необходимо выбрать "
                      "канал с меньшим индексом.      ")},
      {t, [this](int c) { return temp(c).chan; },
       QStringLiteral("Недопустимый выбор каналов для температур T%1 и T%2.\rНеобходимо выбрать разные каналы для "
                      "измерения температуры.      "),
       QStringLiteral("Недопустимый выбор каналов для температур T%1 и T%2.\rДля температуры T%3 необходимо "
                      "выбрать канал с меньшим индексом.      ")},
      {p, [this](int c) { return pres(c).chan; },
       QStringLiteral("Недопустимый выбор каналов для давлений P%1 и P%2.\rНеобходимо выбрать разные каналы для "
                      "измерения давления.      "),
       QStringLiteral("Недопустимый выбор каналов для давлений P%1 и P%2.\rДля давления P%3 необходимо выбрать "
                      "канал с меньшим индексом.      ")},
  };
  for (const Order& o : orders) {
    // Comparing neighbours is enough: if each channel is higher than the one before, no two can be
    // equal. Channels 1, 3, 2 pass the first pair and fail the second, and the message asks for a
    // lower channel in column 2.
    for (int c = 1; c < o.count; ++c) {
      const int a = o.box(c)->currentIndex(), b = o.box(c + 1)->currentIndex();
      if (b == a) {
        warn(o.equal.arg(c).arg(c + 1));
        return false;
      }
      if (b < a) {
        warn(o.descending.arg(c).arg(c + 1).arg(c));
        return false;
      }
    }
  }
  return true;
}

// Writes the controls into the system record, its channel records and the image. The records are
// filled first and rounded at the end, since heldRecords works from what they contain. It does no
// checking of its own, so checkChannels must have returned true.
void TSetupForm::storeAll() {
  const int n = FSystemNo;
  const SchemeKind k = m_ws.SlotScheme[n];
  const SchemeRow& row = SchemeTable[static_cast<size_t>(k)];
  const int g = row.GCount, t = row.TCount, p = k == kTemperatureScheme ? 0 : t;
  TSystemRec& sys = m_ws.Systems[n];
  TConfigImage& img = m_ws.ConfigImage;

  for (int c = 1; c <= g; ++c) {
    FlowColumn& col = flow(c);
    const int ch = col.chan->currentIndex() + 1;
    sys.GChan[c] = ch;
    TFlowChanRec& rec = m_ws.FlowChans[ch];
    rec.Used = kTrue;
    // The apply button takes no focus, so the DU box may not have corrected its text yet. The
    // diameter is converted here in the same way as on leaving the box.
    rec.DU = static_cast<int32_t>(heldNumber(*findField("DU"), img, 1, wholeNumber(col.du->currentText())));
    rec.Gmax = static_cast<float>(col.gmax->value());
    rec.Fmax = static_cast<float>(col.fmax->value());
    rec.Kv = static_cast<float>(col.kv->value());
    rec.GminPcnt = static_cast<float>(col.gminPcnt->value());
    rec.GmaxPcnt = static_cast<float>(col.gmaxPcnt->value());
    // checkChannels has refused an empty type box for a scheme with flow columns, so this is 0 for
    // frequency or 1 for pulse inputs.
    rec.PulseInputs = static_cast<uint8_t>(m_gChansType->currentIndex());
  }
  for (int c = 1; c <= t; ++c) {
    TempColumn& col = temp(c);
    const int ch = col.chan->currentIndex() + 1;
    sys.TChan[c] = ch;
    TTempChanRec& rec = m_ws.TempChans[ch];
    rec.Used = kTrue;
    rec.TprogFl = ToBool32(col.flag->isChecked());
    rec.Tprog = static_cast<float>(col.value->value());
  }
  for (int c = 1; c <= p; ++c) {
    PresColumn& col = pres(c);
    const int ch = col.chan->currentIndex() + 1;
    sys.PChan[c] = ch;
    TPresChanRec& rec = m_ws.PresChans[ch];
    rec.Used = kTrue;
    rec.PprogFl = ToBool32(col.flag->isChecked());
    rec.Pprog = static_cast<float>(col.value->value());
    rec.Pdog = static_cast<float>(col.dog->value());
    rec.Irange = col.range->currentIndex();
    rec.Pmin = static_cast<float>(col.pmin->value());
    rec.Pmax = static_cast<float>(col.pmax->value());
  }
  sys.dTmin = static_cast<float>(m_dTmin->value());
  // Box i becomes bit i: with boxes 0 and 4 ticked the mask is 1 + 16 = 17.
  uint8_t mask = 0;
  for (int i = 0; i < 5; ++i)
    if (m_err[static_cast<size_t>(i)]->isChecked()) mask |= static_cast<uint8_t>(1u << i);
  sys.ErrMask = mask;

  if (k == kFlowMeterScheme) {
    // Links are stored on both sides, so old ones pointing to this system are removed before the
    // new pair is written. If system 2 moves from 3 to 4, the link of 3 becomes 0, that of 2
    // becomes 4 and that of 4 becomes 2.
    for (int m = 1; m <= kSystems; ++m) {
      const int at = TConfigImage::at(off::SysLink, m, 1);
      if (img.u8(at) == n) img.setU8(at, 0);
    }
    // Index 0 is "Нет"; the text of any later item is the system number, which differs from its
    // index because unsuitable systems were left out.
    const int m = m_addToSys->currentIndex() > 0 ? m_addToSys->currentText().toInt() : 0;
    if (m >= 1 && m <= kSystems) {
      sys.AddToSys = static_cast<uint8_t>(m);
      img.setU8(TConfigImage::at(off::SysLink, n, 1), static_cast<uint8_t>(m));
      img.setU8(TConfigImage::at(off::SysLink, m, 1), static_cast<uint8_t>(n));
    } else {
      sys.AddToSys = 0;
      img.setU8(TConfigImage::at(off::SysLink, n, 1), 0);
    }
  }

  setSystemBits(img, n, {m_sysOff->currentIndex() == 0, m_sysStop->currentIndex() != 0});

  // The channels just applied hold what the image will hold, not what was
  // typed: steps rounded, caps applied (a contract pressure of 0.55 MPa is 0.6).
  const ConfigRecords held = heldRecords(m_ws.records(), img);
  // Only the channels of this system are taken back from the rounded set; the records of other
  // channels stay untouched.
  for (int c = 1; c <= g; ++c) m_ws.FlowChans[sys.GChan[c]] = held.FlowChans[sys.GChan[c]];
  for (int c = 1; c <= t; ++c)
    if (sys.TChan[c] >= 1 && sys.TChan[c] <= kTempChannels) m_ws.TempChans[sys.TChan[c]] = held.TempChans[sys.TChan[c]];
  for (int c = 1; c <= p; ++c) m_ws.PresChans[sys.PChan[c]] = held.PresChans[sys.PChan[c]];
}

void TSetupForm::mxFSB_SetupSys1Click() {
  // Nothing is committed or stored while a field holds a text that is no number.
  if (NumberField* f = firstWithoutNumber(findChildren<NumberField*>())) {
    // The dialog stays open with the focus on the first such field, and the other entries are
    // kept.
    warn(f->noNumberText());
    f->setFocus(Qt::OtherFocusReason);
    return;
  }
  // The field being edited still has the focus at this point, so its text has to be committed
  // before value() is read.
  for (NumberField* f : findChildren<NumberField*>()) f->commit();
  // Without a loaded system there is nothing to write to, and the dialog stays open.
  if (FSystemNo < 1 || FSystemNo > kSystems || !IsScheme(m_ws.SlotScheme[FSystemNo])) return;
  if (!checkChannels()) return;
  // EditSystem looks at this once accept() has ended the modal loop. It is set after the last
  // check that can refuse the apply.
  FApplyResult = 1;
  storeAll();
  accept();
}

// Also the way out for Escape. FApplyResult stays -1, so EditSystem reports that nothing was
// applied.
void TSetupForm::mxFlatSpeedButton1Click() { reject(); }

bool SetupSystem(TSetupForm& form, Workspace& workspace, int n) {
  // The form has to be built on this same workspace: it checks n against its own, and the lines
  // below use n as an index without another test.
  if (!form.EditSystem(n)) return false;
  // Active is set before the recount and the display, so both work with the system as applied.
  workspace.Systems[n].Active = kTrue;
  workspace.RecountChannels();
  workspace.ShowSystemInfo(n, false);
  return true;
}

}  // namespace orbis
