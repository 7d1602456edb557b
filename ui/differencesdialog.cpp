/*
 * Builds a dialog that lists configuration differences row by row and, on request, asks the user
 * to confirm a write. The constructor picks one of two bodies: a single label when the list is
 * empty, or a filter box, a table and a counter. Typing in the box runs setFilter, which hides
 * rows and rewrites the counter, leaving the table's data untouched. The buttons end the dialog
 * through accept or reject, so the caller learns the choice from its result.
 */
#include "ui/differencesdialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>


namespace orbis {

const char* const DifferencesDialog::kSameText = "Конфигурации совпадают";

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// A value without a unit gets no trailing space: "5" with "kg" gives "5 kg", with an empty unit
// "5".
QString withUnit(const std::string& value, const std::string& unit) { return q(unit.empty() ? value : value + " " + unit); }

}  // namespace

DifferencesDialog::DifferencesDialog(const std::vector<FieldDifference>& differences, const QString& hereTitle,
                           const QString& thereTitle, Purpose purpose, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("DifferencesForm"));
  setWindowTitle(purpose == Purpose::ConfirmWrite ? QStringLiteral("Изменения перед записью")
                                                  : QStringLiteral("Сравнение конфигураций"));
  auto* layout = new QVBoxLayout(this);

  // In this branch m_filter, m_table and m_count stay null; setFilter relies on that to do
  // nothing.
  if (differences.empty()) {
    auto* same = new QLabel(QString::fromUtf8(kSameText), this);
    same->setObjectName(QStringLiteral("L_Same"));
    layout->addWidget(same);
  } else {
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("E_Filter"));
    m_filter->setPlaceholderText(QStringLiteral("Фильтр"));
    m_filter->setClearButtonEnabled(true);
    layout->addWidget(m_filter);

    m_table = new QTableWidget(static_cast<int>(differences.size()), 3, this);
    m_table->setObjectName(QStringLiteral("T_Differences"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Поле"), hereTitle, thereTitle});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int r = 0; r < m_table->rowCount(); ++r) {
      const FieldDifference& d = differences[static_cast<size_t>(r)];
      m_table->setItem(r, 0, new QTableWidgetItem(q(d.label())));
      m_table->setItem(r, 1, new QTableWidgetItem(withUnit(d.here, d.unit)));
      m_table->setItem(r, 2, new QTableWidgetItem(withUnit(d.there, d.unit)));
    }
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("L_Count"));
    layout->addWidget(m_count);
    connect(m_filter, &QLineEdit::textChanged, this, &DifferencesDialog::setFilter);
    // The box starts empty and so emits no textChanged; this call fills the counter for the first
    // time. It needs m_table and m_count to exist already.
    setFilter(QString());
    resize(720, 420);
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto button = [&](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QLatin1String(name));
    buttons->addWidget(b);
    return b;
  };
  // With no differences there is nothing to confirm, so even ConfirmWrite gets the lone close
  // button, and the dialog can then end only as rejected.
  if (purpose == Purpose::ConfirmWrite && !differences.empty()) {
    connect(button("B_Write", QStringLiteral("Записать")), &QPushButton::clicked, this, &QDialog::accept);
    QPushButton* cancel = button("B_Cancel", QStringLiteral("Отмена"));
    // Enter in the filter box presses the default button, so it cancels and does not start a
    // write.
    cancel->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  } else {
    connect(button("B_Close", QStringLiteral("Закрыть")), &QPushButton::clicked, this, &QDialog::reject);
  }
  layout->addLayout(buttons);
}

void DifferencesDialog::setFilter(const QString& text) {
  if (!m_table) return;
  int shown = 0;
  for (int r = 0; r < m_table->rowCount(); ++r) {
    bool match = text.isEmpty();
    // The search stops at the first column that matches. Units are part of the cell text, so they
    // are searched too.
    for (int c = 0; c < 3 && !match; ++c) match = m_table->item(r, c)->text().contains(text, Qt::CaseInsensitive);
    m_table->setRowHidden(r, !match);
    shown += match;
  }
  m_count->setText(QStringLiteral("Различий: %1 из %2").arg(shown).arg(m_table->rowCount()));
}

}  // namespace orbis
