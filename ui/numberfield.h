// A flat number field: a value between 0 and an upper limit, shown in
// fixed-point notation with a fixed number of decimals and "." as the decimal
// separator whatever the locale; "," and "." are both taken as the separator
// when typed or pasted.
//
// - setValue() clamps into 0 .. maxValue(), except while both limits are 0,
//   which means no clamping (a stored value is then shown as it is).
// - A number the user leaves the field with (Tab, a click elsewhere) is taken
//   into the range, a value outside it becoming the nearer limit, and then
//   shown as the image will hold it (setHeld: steps, whole numbers, single
//   precision) with the field's decimals. An empty text counts as 0. A text
//   that is no number puts back the text the field had when it was entered
//   and keeps the focus.
// - commit() does the same for a pending edit; buttons that take no focus
//   call it before they read the field, so "Применить" takes a value exactly
//   as leaving the field would. A text that is no number is not committed:
//   the dialogs refuse to apply while a field holds one (holdsNumber), naming
//   it by its label.
// - The tooltip names the range ("от 0 до 88.36"), and the step where the
//   image holds steps; a read-only field's tooltip says why it is read-only.
// - value() reads the text as a number, 0 when it is none.
// - valueEdited() is emitted for edits by the user only.
//
// The entry range check allows what the field would itself show for its
// upper limit: with 2 decimals and a limit of 88.3573, "88.36" is accepted.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <functional>

namespace orbis {

class NumberField : public QLineEdit {
  Q_OBJECT

 public:
  explicit NumberField(QWidget* parent = nullptr);
  NumberField(int decimals, double maxValue, QWidget* parent = nullptr);

  int decimals() const { return m_decimals; }
  void setDecimals(int decimals);

  double minValue() const { return 0.0; }
  double maxValue() const { return m_max; }
  // A new limit clamps the value shown, unless the limit is 0.
  void setMaxValue(double maxValue);

  double value() const;
  void setValue(double value);

  // Takes a pending user edit into the limits (a text that is no number
  // counts as 0). Returns true when the text had to be changed.
  bool commit();
  // What storing a value leaves in the image; a value the user gives is shown
  // as that. None: the value as typed.
  void setHeld(std::function<double(double)> held);
  // Added to the range in the tooltip: "шаг 0.05".
  void setRangeNote(const QString& note);
  // Read-only with the reason as its tooltip; an empty reason makes the field
  // editable again.
  void setReadOnlyReason(const QString& reason);
  // "Допустимые значения: от 0 до 88.36", with the note.
  QString rangeText() const;
  // False while the text is neither a number nor empty (empty counts as 0).
  bool holdsNumber() const;

  // What the user knows the field by, for messages: its label and column.
  void setLabel(const QString& label) { m_label = label; }
  const QString& label() const { return m_label; }
  // The warning for a text that is no number: the label and the range.
  QString noNumberText() const;
  // True while the text holds a user edit not yet accepted or committed.
  bool isEditPending() const { return m_pending; }

  // Background of the field: the window colour, or the grey of a value that
  // is not in use.
  void setBackground(const QColor& colour);
  QColor background() const;

  // Text as a number with "." or "," as separator; false when it is none.
  // Blanks around the number are allowed.
  static bool parse(const QString& text, double* value);
  QString format(double value) const;

 signals:
  void valueEdited(double value);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool acceptable(double value) const;
  void showValue(double value);
  // A value the user gave, as the field takes it: into the range, then held.
  double taken(double value) const;
  void updateToolTip();

  int m_decimals = 2;
  double m_max = 0.0;
  QString m_entryText;
  bool m_pending = false;
  QString m_label;
  std::function<double(double)> m_held;
  QString m_rangeNote;
  QString m_readOnlyReason;
  QColor m_editableBackground;
};

// "В поле «field» должно быть число от lowest до highest."
QString noNumberText(const QString& field, const QString& lowest, const QString& highest);

// The first of fields (in the order given) whose text is no number, or null.
NumberField* firstWithoutNumber(const QList<NumberField*>& fields);

}  // namespace orbis
