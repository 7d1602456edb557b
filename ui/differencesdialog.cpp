#include "ui/differencesdialog.h"

#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/safefile.h"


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
    : QDialog(parent), m_differences(differences), m_dialogs(&qtDialogs()) {
  setObjectName(QStringLiteral("DifferencesForm"));
  setWindowTitle(purpose == Purpose::ConfirmWrite ? QStringLiteral("Изменения перед записью")
                                                  : QStringLiteral("Сравнение конфигураций"));
  auto* layout = new QVBoxLayout(this);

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
    // A long mask wraps inside its cell instead of widening the table.
    m_table->setWordWrap(true);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int r = 0; r < m_table->rowCount(); ++r) {
      const FieldDifference& d = differences[static_cast<size_t>(r)];
      m_table->setItem(r, 0, new QTableWidgetItem(q(d.label())));
      m_table->setItem(r, 1, new QTableWidgetItem(withUnit(d.here, d.unit)));
      m_table->setItem(r, 2, new QTableWidgetItem(withUnit(d.there, d.unit)));
    }
    m_table->resizeColumnToContents(0);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, m_table, [this] { m_table->resizeRowsToContents(); });
    layout->addWidget(m_table);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("L_Count"));
    layout->addWidget(m_count);
    connect(m_filter, &QLineEdit::textChanged, this, &DifferencesDialog::setFilter);
    setFilter(QString());
    // About twenty rows at once.
    const int rowHeight = m_table->verticalHeader()->defaultSectionSize();
    resize(820, rowHeight * 20 + m_table->horizontalHeader()->sizeHint().height() + 140);
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto button = [&](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QLatin1String(name));
    buttons->addWidget(b);
    return b;
  };
  if (!differences.empty()) {
    connect(button("B_Copy", QStringLiteral("Копировать")), &QPushButton::clicked, this, &DifferencesDialog::copyShown);
    connect(button("B_Save", QStringLiteral("Сохранить…")), &QPushButton::clicked, this, &DifferencesDialog::saveShown);
    connect(button("B_Print", QStringLiteral("Печать")), &QPushButton::clicked, this, &DifferencesDialog::printShown);
  }
  if (purpose == Purpose::ConfirmWrite && !differences.empty()) {
    connect(button("B_Write", QStringLiteral("Записать")), &QPushButton::clicked, this, &QDialog::accept);
    QPushButton* cancel = button("B_Cancel", QStringLiteral("Отмена"));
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

namespace orbis {

QString DifferencesDialog::shownText(DiffFormat format) const {
  std::vector<FieldDifference> shown;
  for (size_t r = 0; r < m_differences.size(); ++r)
    if (!m_table || !m_table->isRowHidden(static_cast<int>(r))) shown.push_back(m_differences[r]);
  return QString::fromStdString(formatDifferences(shown, format, false));
}

void DifferencesDialog::copyShown() { QApplication::clipboard()->setText(shownText(DiffFormat::Text)); }

void DifferencesDialog::saveShown() {
  const QString path = m_dialogs->saveTableFileName(this, QStringLiteral("Сохранить различия"), m_saveFolder);
  if (path.isEmpty()) return;
  const bool csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
  const FileOutcome r = writeFileSafely(path, shownText(csv ? DiffFormat::Csv : DiffFormat::Text).toUtf8());
  if (!r.ok())
    m_dialogs->message(this, WindowDialogs::Icon::Error, QStringLiteral("Ошибка"),
                       QStringLiteral("Ошибка записи в файл %1.").arg(QDir::toNativeSeparators(path)) +
                           (r.status == FileOutcome::Status::Refused
                                ? QStringLiteral("\rЗапись отклонена: %1.").arg(QString::fromStdString(r.why))
                                : QString()));
}

void DifferencesDialog::printShown() {
  // The printer lives as long as the preview's connection that holds it.
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  printer->setPageSize(QPageSize(QPageSize::A4));
  auto* preview = new QPrintPreviewDialog(printer.get(), this);
  preview->setObjectName(QStringLiteral("DifferencesPreview"));
  preview->setWindowTitle(windowTitle());
  preview->setAttribute(Qt::WA_DeleteOnClose);
  QString html = QStringLiteral("<h3>") + windowTitle().toHtmlEscaped() +
                 QStringLiteral("</h3><table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><thead><tr>");
  for (int c = 0; m_table && c < 3; ++c)
    html += QStringLiteral("<th>") + m_table->horizontalHeaderItem(c)->text().toHtmlEscaped() + QStringLiteral("</th>");
  html += QStringLiteral("</tr></thead>");
  for (int r = 0; m_table && r < m_table->rowCount(); ++r) {
    if (m_table->isRowHidden(r)) continue;
    html += QStringLiteral("<tr>");
    for (int c = 0; c < 3; ++c) html += QStringLiteral("<td>") + m_table->item(r, c)->text().toHtmlEscaped() + QStringLiteral("</td>");
    html += QStringLiteral("</tr>");
  }
  html += QStringLiteral("</table>");
  connect(preview, &QPrintPreviewDialog::paintRequested, preview, [html, printer](QPrinter* p) {
    QTextDocument doc;
    doc.setHtml(html);
    doc.print(p);
  });
  preview->open();
}

}  // namespace orbis
