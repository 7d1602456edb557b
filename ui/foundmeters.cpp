/*
 * Lists the meters a line scan reports and hands the address of the picked one to the caller.
 * addMeter() appends to m_meters and to the table together, so a row number is also the index into
 * m_meters; choose() and updateButtons() depend on that, and sorting the table would break it. The
 * dialog starts in the scanning state and leaves it in scanEnded(). It does not drive the scan
 * itself: it asks for a stop through stopRequested().
 */
#include "ui/foundmeters.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace orbis {

const char* const FoundMetersDialog::kCaption = "Приборы на линии";

namespace {

// An id without a model label gives a dash, so the cell does not look forgotten.
QString modelText(const FoundMeter& m) {
  const QString label = QString::fromStdString(modifLabelOf(m.id));
  return label.isEmpty() ? QStringLiteral("—") : label;
}

}  // namespace

FoundMetersDialog::FoundMetersDialog(int from, int to, QWidget* parent) : QDialog(parent), m_from(from), m_to(to) {
  setObjectName(QStringLiteral("FoundMeters"));
  setWindowTitle(QString::fromUtf8(kCaption));
  m_table = new QTableWidget(0, 4, this);
  m_table->setObjectName(QStringLiteral("MeterList"));
  m_table->setHorizontalHeaderLabels(
      {QStringLiteral("Адрес"), QStringLiteral("Тип прибора"), QStringLiteral("Исполнение"), QStringLiteral("Серийный номер")});
  m_table->verticalHeader()->hide();
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::SingleSelection);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_table->setMinimumSize(420, 200);
  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("L_ScanStatus"));
  m_status->setWordWrap(true);
  m_status->setText(QStringLiteral("Ждите, идёт поиск приборов на линии (адреса %1–%2)…").arg(from).arg(to));
  m_choose = new QPushButton(QStringLiteral("Выбрать"), this);
  m_choose->setObjectName(QStringLiteral("B_Choose"));
  m_choose->setDefault(true);
  m_choose->setToolTip(QStringLiteral("Работать с выбранным прибором: его адрес становится адресом прибора в настройках связи."));
  m_stop = new QPushButton(QStringLiteral("Остановить"), this);
  m_stop->setObjectName(QStringLiteral("B_Stop"));
  m_close = new QPushButton(QStringLiteral("Закрыть"), this);
  m_close->setObjectName(QStringLiteral("B_Close"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_choose);
  buttons->addWidget(m_stop);
  buttons->addWidget(m_close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_table);
  layout->addWidget(m_status);
  layout->addLayout(buttons);
  connect(m_choose, &QPushButton::clicked, this, &FoundMetersDialog::choose);
  // The button asks for a stop and no more: m_scanning stays true until scanEnded() brings the
  // result.
  connect(m_stop, &QPushButton::clicked, this, [this] {
    m_stop->setEnabled(false);
    emit stopRequested();
  });
  connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_table, &QTableWidget::cellDoubleClicked, this, [this] { choose(); });
  connect(m_table, &QTableWidget::itemSelectionChanged, this, &FoundMetersDialog::updateButtons);
  // Sets the opening state: no row is selected, so choosing is off, and m_scanning starts as true,
  // so stopping is on.
  updateButtons();
  m_table->setFocus();
}

void FoundMetersDialog::addMeter(const FoundMeter& meter) {
  // Stored before the row is selected below: selectRow() triggers updateButtons(), which looks the
  // row up in m_meters.
  m_meters.push_back(meter);
  const int row = m_table->rowCount();
  m_table->insertRow(row);
  const auto put = [&](int column, const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Leaving out ItemIsSelectable keeps the row from being picked, while ItemIsEnabled keeps its
    // text from being greyed.
    if (meter.several) item->setFlags(Qt::ItemIsEnabled);
    m_table->setItem(row, column, item);
  };
  put(0, QString::number(meter.address));
  if (meter.several) {
    put(1, QStringLiteral("на линии несколько приборов: укажите адрес"));
    // The message takes columns 1 to 3, so columns 2 and 3 get no items of their own.
    m_table->setSpan(row, 1, 1, 3);
  } else {
    put(1, QString::fromStdString(meter.id.rawTypeText));
    put(2, modelText(meter));
    // A serial number that was not read shows as a dash, which keeps it apart from a number that
    // was read as 0.
    put(3, meter.serialRead ? QString::number(meter.serial) : QStringLiteral("—"));
  }
  // The first meter found is the one Enter picks, unless another was chosen.
  if (!meter.several && m_table->selectedItems().isEmpty()) m_table->selectRow(row);
  m_table->resizeColumnsToContents();
  updateButtons();
}

void FoundMetersDialog::scanEnded(OpResult result) {
  // Cleared first, so that updateButtons() turns the stop button off and a later done() asks for
  // no stop.
  m_scanning = false;
  int count = 0;
  // A row for several meters is not counted: rows at addresses 0 (several), 5 and 9 give 2.
  for (const FoundMeter& m : m_meters) count += m.several ? 0 : 1;
  QString text;
  // The result is tested before the count, so a scan stopped early with no meters reads as stopped
  // with 0 found, not as an empty line.
  if (result == OpResult::Failed)
    text = QStringLiteral("Поиск не выполнен: линия недоступна (см. сообщение).");
  else if (result == OpResult::Cancelled)
    text = QStringLiteral("Поиск остановлен. Найдено приборов: %1.").arg(count);
  else if (count == 0)
    text = QStringLiteral("Приборов на линии не найдено (адреса %1–%2). Проверьте линию и скорость обмена.").arg(m_from).arg(m_to);
  else
    text = QStringLiteral("Найдено приборов: %1. Выберите прибор и нажмите «Выбрать».").arg(count);
  m_status->setText(text);
  updateButtons();
}

std::vector<int> FoundMetersDialog::addresses() const {
  std::vector<int> out;
  for (const FoundMeter& m : m_meters) out.push_back(m.address);
  return out;
}

void FoundMetersDialog::choose() {
  const int row = m_table->currentRow();
  // Repeated here because a double click does not pass through the button's enabled state. The
  // selection is tested too, since a table can have a current row with nothing selected.
  if (row < 0 || row >= int(m_meters.size()) || m_meters[size_t(row)].several || m_table->selectedItems().isEmpty())
    return;
  // Emitted before accept(), so during a scan the receiver gets the address first and
  // stopRequested() from done() after it.
  emit chosen(m_meters[size_t(row)].address);
  accept();
}

// accept() and reject() both end here, so one check covers choosing a meter, the close button and
// Escape.
void FoundMetersDialog::done(int result) {
  if (m_scanning) emit stopRequested();
  QDialog::done(result);
}

void FoundMetersDialog::updateButtons() {
  const int row = m_table->currentRow();
  // The same condition as in choose(); change both together, or the button will offer a row that
  // choose() ignores. currentRow() is -1 when there is none.
  const bool pickable = row >= 0 && row < int(m_meters.size()) && !m_meters[size_t(row)].several &&
                        !m_table->selectedItems().isEmpty();
  m_choose->setEnabled(pickable);
  m_stop->setEnabled(m_scanning);
}

}  // namespace orbis
