/*
 * Lays out a fixed-size form by pixel coordinates and carries values between its controls and the
 * bytes of one configuration image held by reference. FormShow fills the controls at each showing
 * the program makes, so edits left in a dismissed dialog are gone at the next one. The apply
 * handler goes the other way: it refuses while a number field holds no number, commits pending
 * edits, then encodes the controls into the image. List boxes correspond to stored bytes by item
 * index, number fields to catalogue entries by key. The image has to outlive the form, because the
 * number fields' callbacks refer to it too.
 */
#include "ui/uglobaloptions.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "model/fieldcatalogue.h"
#include "ui/numberfield.h"
#include "ui/flatstyle.h"
#include "ui/keypreview.h"
#include "ui/windowdialogs.h"

namespace orbis {

namespace {

constexpr int kClientWidth = 377;
constexpr int kClientHeight = 340;
// Labels end a few pixels left of the controls' column at x = 220.
constexpr int kLabelRight = 216;
constexpr int kLabelHeight = 13;

// A right-aligned label ending at kLabelRight, starting at left or further
// left when its text needs more room in the font at hand.
QLabel* rightLabel(QWidget* parent, const QString& text, int left, int top) {
  auto* l = new QLabel(text, parent);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The right edge stays at 216 and only the left one gives way. With left 56 and a text 170
  // pixels wide, x becomes min(56, 46) = 46 and the label is 170 wide.
  const int x = std::min(left, kLabelRight - l->sizeHint().width());
  l->setGeometry(x, top, kLabelRight - x, kLabelHeight);
  return l;
}

// A number field for the catalogue's field key, showing values as the image holds them.
NumberField* numberField(QWidget* parent, const char* name, const char* key, const QString& label, int decimals,
                         double maxValue, const QRect& r, const TConfigImage& image) {
  auto* f = new NumberField(decimals, maxValue, parent);
  f->setObjectName(QLatin1String(name));
  f->setLabel(label);
  f->setGeometry(r);
  // The key has to exist in the catalogue, since the callback dereferences d without a check. The
  // image is captured by reference, so the callback works on its bytes as they are at the time of
  // the call.
  const FieldDef* d = findField(key);
  f->setHeld([d, &image](double v) { return heldNumber(*d, image, 1, v); });
  return f;
}

QComboBox* listBox(QWidget* parent, const char* name, const QStringList& items, int visible, const QRect& r) {
  auto* b = new QComboBox(parent);
  b->setObjectName(QLatin1String(name));
  b->addItems(items);
  b->setMaxVisibleItems(visible);
  b->setGeometry(r);
  return b;
}


// Item index and day number agree because the first item takes index 0: day 15 is item 15, and the
// 29 items cover 0 to 28. FormShow and the apply handler pass the index through unconverted.
QStringList repDayItems() {
  QStringList items{QStringLiteral("нет")};
  for (int d = 1; d <= 28; ++d) items << QString::number(d);
  return items;
}

// Item index = value stored; the texts are the field catalogue's.
QStringList enumItems(std::string (*text)(int), int count) {
  QStringList items;
  for (int v = 0; v < count; ++v) items << QString::fromStdString(text(v));
  return items;
}

// The count fixes the largest byte the list can show, here kFlowChannels + kTempChannels. A larger
// stored byte leaves the box without a selection.
QStringList ioutItems() { return enumItems(ioutParamText, 1 + kFlowChannels + kTempChannels); }
QStringList pulseItems() { return enumItems(impsOutText, 3 * kSystems + 2); }

// A stored number selects its item; one that is no item index selects none.
void selectItem(QComboBox* box, int index) { box->setCurrentIndex(index < box->count() ? index : -1); }

// The item index as a byte: no selection (-1) stores 255.
uint8_t itemByte(const QComboBox* box) { return static_cast<uint8_t>(box->currentIndex() & 0xFF); }


}  // namespace

TGlobalOptionsForm::TGlobalOptionsForm(TConfigImage& image, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_image(image),
      m_dialogs(&qtDialogs()) {
  setObjectName(QStringLiteral("GlobalOptionsForm"));
  setWindowTitle(QStringLiteral("Общие настройки"));
  setFixedSize(kClientWidth, kClientHeight);

  rightLabel(this, QStringLiteral("Серийный номер прибора:"), 56, 12);
  m_devNum = numberField(this, "mxFFE_DevNum", "DevNum", QStringLiteral("Серийный номер прибора"), 0, 1000000000.0,
                         QRect(220, 9, 79, 19), m_image);

  rightLabel(this, QStringLiteral("Сетевой адрес:"), 120, 40);
  m_busAddr = numberField(this, "mxFFE_BusAddr", "BusAddr", QStringLiteral("Сетевой адрес"), 0, 99.0, QRect(220, 37, 79, 19),
                          m_image);

  rightLabel(this, QStringLiteral("Адрес установки прибора:"), 55, 68)->setEnabled(false);
  m_address = new QLineEdit(this);
  m_address->setObjectName(QStringLiteral("FE_BusAddr"));
  m_address->setMaxLength(20);
  m_address->setEnabled(false);
  m_address->setGeometry(220, 65, 149, 19);

  rightLabel(this, QStringLiteral("Тип датчиков ТСП:"), 100, 97);
  m_tspType = listBox(this, "mxFCB_TspType", enumItems(tspTypeText, 2), 9,
                      QRect(220, 93, 79, 21));

  rightLabel(this, QStringLiteral("Отсечка G"), 152, 126);
  m_gclear = numberField(this, "mxFFE_Gclear", "Gclear", QStringLiteral("Отсечка G"), 4, 99.0, QRect(220, 123, 79, 19),
                         m_image);

  rightLabel(this, QStringLiteral("Отчетный день"), 124, 155);
  m_repDay = listBox(this, "mxFCB_RepDay", repDayItems(), 9, QRect(220, 151, 79, 21));

  rightLabel(this, QStringLiteral("Токовый выход:"), 115, 185);
  m_ioutParam = listBox(this, "mxFCB_IoutParametr", ioutItems(), 13, QRect(220, 181, 79, 21));
  m_ioutProg = numberField(this, "FEIProg", "IoutProg", QStringLiteral("Токовый выход, mA"), 0, 20.0,
                           QRect(305, 182, 41, 19), m_image);
  auto* mA = new QLabel(QStringLiteral("mA"), this);
  mA->setGeometry(351, 184, kClientWidth - 351, kLabelHeight);

  const QStringList pulses = pulseItems();
  for (int n = 1; n <= kPulseOutputs; ++n) {
    // Rows are 28 pixels apart: the outputs stand at 209, 237 and 265. The last one ends at 286,
    // clear of the buttons at 305.
    const int top = 209 + (n - 1) * 28;
    rightLabel(this, QStringLiteral("Импульсный выход №%1:").arg(n), 70, top + 4);
    const QByteArray name = QByteArrayLiteral("mxFCB_Imps") + QByteArray::number(n);
    m_imps[static_cast<size_t>(n - 1)] = listBox(this, name.constData(), pulses, 13, QRect(220, top, 149, 21));
  }

  m_apply = flat::speedButton(this, QStringLiteral("mxFSB_SetupSys1"), QStringLiteral("Применить"), QRect(58, 305, 121, 23));
  m_close = flat::speedButton(this, QStringLiteral("mxFlatSpeedButton1"), QStringLiteral("Закрыть"), QRect(194, 305, 121, 23));
  connect(m_apply, &QPushButton::clicked, this, [this] { mxFSB_SetupSys1Click(); });
  connect(m_close, &QPushButton::clicked, this, [this] { mxFlatSpeedButton1Click(); });

  // The key route runs the same handler as the close button, so both end in reject() and leave the
  // image alone.
  new KeyPreview(this, [this] { mxFlatSpeedButton1Click(); });
}

const char* const TGlobalOptionsForm::kSerialLockedText =
    "Серийный номер меняется только в сервисном режиме: запись в прибор сохраняет его заводской номер.";

void TGlobalOptionsForm::setServiceMode(bool on) {
  // An empty reason lifts the lock. Only the field's editing is switched here: applying still
  // encodes the serial number from whatever the field holds.
  m_devNum->setReadOnlyReason(on ? QString() : QString::fromUtf8(kSerialLockedText));
}

void TGlobalOptionsForm::showEvent(QShowEvent* event) {
  // A spontaneous show comes from the window system, for example when a minimised window is
  // restored. Refilling then would throw away what the user has typed so far.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

void TGlobalOptionsForm::FormShow() {
  m_devNum->setValue(m_image.u32be(off::DevNum));
  m_busAddr->setValue(m_image.u8(off::BusAddr));
  selectItem(m_tspType, m_image.u8(off::TspType));
  selectItem(m_ioutParam, m_image.u8(off::IoutParam));
  for (int n = 1; n <= kPulseOutputs; ++n)
    selectItem(m_imps[static_cast<size_t>(n - 1)], m_image.u8(TConfigImage::at(off::ImpsOut, n, 1)));
  m_ioutProg->setValue(m_image.u8(off::IoutProg));
  m_repDay->setCurrentIndex(m_image.repDay());
  // Kept at full float precision before the field formats it, because the apply handler later
  // formats this same value to find out whether the text was changed.
  m_shownGclear = m_image.f32be(off::Gclear);
  m_gclear->setValue(m_shownGclear);
  m_address->clear();
}

void TGlobalOptionsForm::mxFSB_SetupSys1Click() {
  // Nothing is committed or stored while a field holds a text that is no number.
  if (NumberField* f = firstWithoutNumber(findChildren<NumberField*>())) {
    m_dialogs->message(this, WindowDialogs::Icon::Warning, QStringLiteral("Внимание"), f->noNumberText());
    f->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Each field takes a pending edit as leaving it would, and shows what it stores.
  for (NumberField* f : findChildren<NumberField*>()) f->commit();

  encodeNumber(*findField("DevNum"), m_image, 1, m_devNum->value());
  encodeNumber(*findField("BusAddr"), m_image, 1, m_busAddr->value());
  // An empty selection has index -1, and -1 & 0xFF is 255, so that is the byte stored for a list
  // in which nothing is chosen.
  m_image.setU8(off::TspType, itemByte(m_tspType));
  m_image.setU8(off::IoutParam, itemByte(m_ioutParam));
  encodeNumber(*findField("IoutProg"), m_image, 1, m_ioutProg->value());
  for (int n = 1; n <= kPulseOutputs; ++n)
    m_image.setU8(TConfigImage::at(off::ImpsOut, n, 1), itemByte(m_imps[static_cast<size_t>(n - 1)]));
  m_image.setRepDay(m_repDay->currentIndex());

  // The field shows four decimals; a cut-off it showed unchanged and within
  // its limits keeps its exact bytes.
  const bool untouched = std::isfinite(m_shownGclear) && m_shownGclear >= 0.0f && m_shownGclear <= 99.0f &&
                         m_gclear->text() == m_gclear->format(m_shownGclear);
  // A stored 0.12346 shows as 0.1235. If the text still reads 0.1235 the write is skipped, as
  // storing value() could replace the exact bytes by the rounded number. A value that was not
  // finite or lay outside 0 to 99 is written in any case.
  if (!untouched) m_image.setF32be(off::Gclear, static_cast<float>(m_gclear->value()));

  accept();
}

void TGlobalOptionsForm::mxFlatSpeedButton1Click() { reject(); }

void TGlobalOptionsForm::setDialogs(WindowDialogs* dialogs) { m_dialogs = dialogs ? dialogs : &qtDialogs(); }

// exec() returns once the dialog is closed, so a caller can look at the image for changes right
// after this call.
void ShowDeviceOptions(TGlobalOptionsForm& form) { form.exec(); }

}  // namespace orbis
