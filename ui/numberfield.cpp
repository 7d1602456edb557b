#include "ui/numberfield.h"

#include <QFocusEvent>
#include <QLocale>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace orbis {

NumberField::NumberField(QWidget* parent) : NumberField(2, 0.0, parent) {}

NumberField::NumberField(int decimals, double maxValue, QWidget* parent)
    : QLineEdit(parent), m_decimals(decimals < 0 ? 0 : decimals), m_max(maxValue) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  showValue(0.0);
  updateToolTip();
  connect(this, &QLineEdit::textEdited, this, [this](const QString&) {
    m_pending = true;
    emit valueEdited(value());
  });
}

bool NumberField::parse(const QString& text, double* value) {
  static const QLocale c = [] {
    QLocale l = QLocale::c();
    l.setNumberOptions(QLocale::RejectGroupSeparator);
    return l;
  }();
  QString t = text.trimmed();
  t.replace(u',', u'.');
  bool ok = false;
  const double v = c.toDouble(t, &ok);
  if (!ok || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

QString NumberField::format(double value) const {
  QString s = QString::number(value, 'f', m_decimals);
  // Avoid "-0.00" for values that round to zero from below.
  double back = 0.0;
  if (s.startsWith(u'-') && parse(s, &back) && back == 0.0) s.remove(0, 1);
  return s;
}

double NumberField::value() const {
  double v = 0.0;
  return parse(text(), &v) ? v : 0.0;
}

void NumberField::showValue(double value) { setText(format(value)); }

void NumberField::setValue(double value) {
  if (!std::isfinite(value)) value = 0.0;
  if (!(m_max == 0.0)) value = std::clamp(value, 0.0, m_max);
  showValue(value);
  m_pending = false;
  if (hasFocus()) m_entryText = text();
}

void NumberField::setDecimals(int decimals) {
  m_decimals = decimals < 0 ? 0 : decimals;
  showValue(value());
  updateToolTip();
}

void NumberField::setMaxValue(double maxValue) {
  m_max = maxValue;
  if (!m_pending && m_max != 0.0 && !acceptable(value())) setValue(value());
  updateToolTip();
}

void NumberField::setHeld(std::function<double(double)> held) { m_held = std::move(held); }

void NumberField::setRangeNote(const QString& note) {
  m_rangeNote = note;
  updateToolTip();
}

void NumberField::setReadOnlyReason(const QString& reason) {
  const bool locked = !reason.isEmpty();
  // Read-only on the form's own face, so that it does not look like a field to type in.
  if (locked && !isReadOnly()) {
    m_editableBackground = background();
    setBackground(palette().color(QPalette::Window));
  } else if (!locked && isReadOnly()) {
    setBackground(m_editableBackground);
  }
  m_readOnlyReason = reason;
  setReadOnly(locked);
  updateToolTip();
}

namespace {
// A number as short as it reads: "88.36", "2.5", "0".
QString shortText(QString s) {
  if (s.contains(u'.')) {
    while (s.endsWith(u'0')) s.chop(1);
    if (s.endsWith(u'.')) s.chop(1);
  }
  return s;
}
}  // namespace

QString NumberField::rangeText() const {
  QString text = m_max == 0.0 ? QStringLiteral("Допустимое значение: 0")
                              : QStringLiteral("Допустимые значения: от 0 до %1").arg(shortText(format(m_max)));
  if (!m_rangeNote.isEmpty()) text += QStringLiteral(", ") + m_rangeNote;
  return text;
}

void NumberField::updateToolTip() { setToolTip(m_readOnlyReason.isEmpty() ? rangeText() : m_readOnlyReason); }

double NumberField::taken(double value) const {
  if (value < 0.0) value = 0.0;
  if (!acceptable(value)) value = m_max;
  return m_held ? m_held(value) : value;
}

// Compared as shown: a value is in range when its text with the field's
// decimals does not exceed the text of the limit.
bool NumberField::acceptable(double value) const {
  if (value < 0.0) return false;
  double shown = 0.0, limit = 0.0;
  parse(format(value), &shown);
  parse(format(m_max), &limit);
  return shown <= limit;
}

bool NumberField::commit() {
  if (!m_pending) return false;
  m_pending = false;
  const QString before = text();
  double v = 0.0;
  if (!parse(before, &v)) v = 0.0;
  showValue(taken(v));
  if (hasFocus()) m_entryText = text();
  return text() != before;
}

bool NumberField::holdsNumber() const {
  double v = 0.0;
  return text().trimmed().isEmpty() || parse(text(), &v);
}

QString NumberField::noNumberText() const {
  // The limit as the field would show it, without trailing zeros.
  return orbis::noNumberText(m_label, QStringLiteral("0"), shortText(format(m_max)));
}

QString noNumberText(const QString& field, const QString& lowest, const QString& highest) {
  return QStringLiteral("В поле «%1» должно быть число от %2 до %3.").arg(field, lowest, highest);
}

NumberField* firstWithoutNumber(const QList<NumberField*>& fields) {
  for (NumberField* f : fields)
    if (!f->holdsNumber()) return f;
  return nullptr;
}

void NumberField::setBackground(const QColor& colour) {
  QPalette p = palette();
  p.setColor(QPalette::Base, colour);
  setPalette(p);
}

QColor NumberField::background() const { return palette().color(QPalette::Base); }

namespace {

// Only a move of the focus inside the window enters or leaves the field;
// switching to another window (a message box) or a popup does not.
bool movesBetweenWindows(Qt::FocusReason reason) {
  return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || reason == Qt::MenuBarFocusReason;
}

}  // namespace

void NumberField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // Back from a box with an edit under way: the edit is still to be checked.
  if (m_pending && movesBetweenWindows(event->reason())) return;
  m_entryText = text();
  m_pending = false;
}

void NumberField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (movesBetweenWindows(event->reason())) return;
  if (!isVisible()) return;
  const bool edited = text() != m_entryText;
  m_pending = false;
  if (!edited) return;
  double v = 0.0;
  const bool number = text().trimmed().isEmpty() || parse(text(), &v);
  if (number) {
    showValue(taken(v));
    return;
  }
  setText(m_entryText);
  setFocus(Qt::OtherFocusReason);
}

}  // namespace orbis
