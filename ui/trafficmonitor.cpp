/*
 * Collects link frames as table rows and lets the user filter, copy and save them. TraceCollector
 * turns each frame into a row with a time relative to the latest Open frame, and TraceModel::add()
 * queues it under a mutex. A timer in the window calls flushRows(), which moves the queue into the
 * table's own rows, so the view's model changes on the window's thread alone. The table, the
 * clipboard and the saved file all read through the same filter, so the text matches what is
 * shown. Both the queue and the table are held to MaxRows by dropping the oldest rows.
 */
#include "ui/trafficmonitor.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/appframe.h"
#include "app/safefile.h"
#include "ui/windowdialogs.h"

namespace orbis {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Batches reach the table at most this often: about 20 repaints a second.
constexpr int kFlushMs = 50;

}  // namespace

// --- the rows -------------------------------------------------------------------------------

TraceModel::TraceModel(QObject* parent) : QAbstractTableModel(parent) {}

// Cells have no children: a table model must report 0 for a valid parent, or views would take it
// for a tree.
int TraceModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int TraceModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TraceModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(m_rows.size())) return {};
  const TraceRow& r = m_rows[size_t(index.row())];
  if (role == ErrorRole) return r.error;
  // Open rows pass the errors filter too, so each error left in the list still has the start of
  // its operation above it.
  if (role == ErrorsOnlyRole) return r.error || r.kind == LinkFrame::Kind::Open;
  // The frame column gives way to the others when the window is narrow; its
  // whole bytes stay one hover away.
  if (role == Qt::ToolTipRole && index.column() == FrameColumn && !r.hex.empty()) return q(r.hex);
  if (role == Qt::ForegroundRole) return r.error ? QVariant(QColor(0xC0, 0x00, 0x00)) : QVariant();
  if (role == Qt::TextAlignmentRole && index.column() == TimeColumn)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case TimeColumn: return QString::number(r.ms, 'f', 1);
    case DirectionColumn: return QString::fromUtf8(directionMark(r.kind));
    case FrameColumn: return q(r.hex);
    case WhatColumn: return q(r.what);
    case OutcomeColumn: return q(r.outcome);
    default: return {};
  }
}

QVariant TraceModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case TimeColumn: return QStringLiteral("Время, мс");
    case DirectionColumn: return QStringLiteral("Напр.");
    case FrameColumn: return QStringLiteral("Кадр");
    case WhatColumn: return QStringLiteral("Что");
    case OutcomeColumn: return QStringLiteral("Итог");
    default: return {};
  }
}

// Needs no window thread: it touches m_pending alone, under the mutex, and leaves m_rows and the
// model's signals to flush().
void TraceModel::add(TraceRow row) {
  std::lock_guard lock(m_mutex);
  m_pending.push_back(std::move(row));
  // A window that is not flushing (a hidden one) still holds no more than the table would.
  if (m_pending.size() > size_t(MaxRows))
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(m_pending.size() - MaxRows));
}

int TraceModel::flush() {
  std::vector<TraceRow> batch;
  {
    std::lock_guard lock(m_mutex);
    // The swap keeps the lock short: a thread adding frames does not wait while the view handles
    // the inserted rows.
    batch.swap(m_pending);
  }
  if (batch.empty()) return 0;
  const size_t total = m_rows.size() + batch.size();
  if (total > size_t(MaxRows)) {
    // Were MaxRows 100, 95 rows and a batch of 10 would make 105, so the 5 oldest rows go. The
    // minimum keeps the count within the rows there are when the batch alone exceeds the limit;
    // the batch is then cut as well.
    const size_t drop = std::min(m_rows.size(), total - MaxRows);
    if (drop > 0) {
      // The model's calls take the last row inclusively, hence the - 1, and must enclose the
      // change so that the filter and the view keep their row mapping. Removing before inserting
      // keeps the table from passing MaxRows even for a moment.
      beginRemoveRows({}, 0, int(drop) - 1);
      m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(drop));
      endRemoveRows();
    }
    if (batch.size() > size_t(MaxRows))
      batch.erase(batch.begin(), batch.begin() + std::ptrdiff_t(batch.size() - MaxRows));
  }
  const int first = int(m_rows.size());
  beginInsertRows({}, first, first + int(batch.size()) - 1);
  for (TraceRow& r : batch) m_rows.push_back(std::move(r));
  endInsertRows();
  return int(batch.size());
}

// The queue is emptied too, otherwise frames seen before the clearing would reappear at the next
// flush. A frame that arrives after the lock is released counts as new and is kept.
void TraceModel::clear() {
  {
    std::lock_guard lock(m_mutex);
    m_pending.clear();
  }
  beginResetModel();
  m_rows.clear();
  endResetModel();
}

void TraceCollector::frameSeen(const LinkFrame& frame) {
  if (frame.kind == LinkFrame::Kind::Open) {
    // The origin is stored before the row is built below, so the Open frame is itself measured
    // from its own time, and so are the frames after it until the next Open.
    m_origin.store(frame.time.time_since_epoch().count());
    std::lock_guard lock(m_mutex);
    m_portSettings = portSettingsText(frame);
  }
  const std::chrono::steady_clock::time_point origin{std::chrono::steady_clock::duration(m_origin.load())};
  m_model.add(traceRow(frame, origin));
}

std::string TraceCollector::lastPortSettings() const {
  // The copy is made under the lock, since frameSeen() may be replacing the string from another
  // thread.
  std::lock_guard lock(m_mutex);
  return m_portSettings;
}

// --- the window ------------------------------------------------------------------------------

const char* const TrafficMonitor::kCaption = "Монитор обмена";

TrafficMonitor::TrafficMonitor(QWidget* parent)
    : QWidget(parent, Qt::Window), m_collector(m_model), m_dialogs(&qtDialogs()) {
  setObjectName(QStringLiteral("TrafficMonitor"));
  setWindowTitle(QString::fromUtf8(kCaption));
  resize(860, 420);

  m_filter.setSourceModel(&m_model);
  m_filter.setFilterRole(TraceModel::ErrorsOnlyRole);
  // One column is enough: data() answers ErrorsOnlyRole before it looks at the column, so every
  // cell of a row gives the same value.
  m_filter.setFilterKeyColumn(0);

  m_filterBox = new QComboBox(this);
  m_filterBox->setObjectName(QStringLiteral("filter"));
  m_filterBox->addItems({QStringLiteral("Все кадры"), QStringLiteral("Только ошибки")});
  // The filter compares text, and a bool from the model reads as "true" or "false" there. An empty
  // pattern lets every row through.
  connect(m_filterBox, &QComboBox::currentIndexChanged, this,
          [this](int i) { m_filter.setFilterFixedString(i == 1 ? QStringLiteral("true") : QString()); });

  auto* copy = new QPushButton(QStringLiteral("Копировать"), this);
  copy->setObjectName(QStringLiteral("copy"));
  connect(copy, &QPushButton::clicked, this, &TrafficMonitor::copyRows);
  auto* save = new QPushButton(QStringLiteral("Сохранить…"), this);
  save->setObjectName(QStringLiteral("save"));
  connect(save, &QPushButton::clicked, this, &TrafficMonitor::saveRows);
  auto* clear = new QPushButton(QStringLiteral("Очистить"), this);
  clear->setObjectName(QStringLiteral("clear"));
  connect(clear, &QPushButton::clicked, this, [this] { m_model.clear(); });

  m_table = new QTableView(this);
  m_table->setObjectName(QStringLiteral("frames"));
  m_table->setModel(&m_filter);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setWordWrap(false);
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
  // The outcome is never cut: it takes the width its texts need, and the
  // frame's bytes, elided in the middle, take what is left.
  m_table->setTextElideMode(Qt::ElideMiddle);
  QHeaderView* header = m_table->horizontalHeader();
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(30);
  m_table->setColumnWidth(TraceModel::TimeColumn, 72);
  m_table->setColumnWidth(TraceModel::DirectionColumn, 40);
  m_table->setColumnWidth(TraceModel::WhatColumn, 280);
  // The stretched column absorbs every change of the window's width, while the fixed widths of the
  // others stay as they are.
  header->setSectionResizeMode(TraceModel::FrameColumn, QHeaderView::Stretch);
  header->setSectionResizeMode(TraceModel::OutcomeColumn, QHeaderView::ResizeToContents);

  auto* bar = new QHBoxLayout;
  auto* filterLabel = new QLabel(QStringLiteral("Показывать:"), this);
  filterLabel->setBuddy(m_filterBox);
  bar->addWidget(filterLabel);
  bar->addWidget(m_filterBox);
  bar->addStretch();
  bar->addWidget(copy);
  bar->addWidget(save);
  bar->addWidget(clear);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(m_table);

  m_flushTimer = new QTimer(this);
  m_flushTimer->setInterval(kFlushMs);
  connect(m_flushTimer, &QTimer::timeout, this, &TrafficMonitor::flushRows);
  m_flushTimer->start();
}

TrafficMonitor::~TrafficMonitor() = default;

// Null brings back the standard dialogs, so m_dialogs can be used without a check.
void TrafficMonitor::setDialogs(WindowDialogs* dialogs) { m_dialogs = dialogs ? dialogs : &qtDialogs(); }

void TrafficMonitor::flushRows() {
  QScrollBar* scroll = m_table->verticalScrollBar();
  // Read before the flush, because new rows raise the maximum. The table follows the newest frame
  // only if the user was already at the end; someone who has scrolled up keeps their place.
  const bool atEnd = scroll->value() == scroll->maximum();
  const int added = m_model.flush();
  if (added == 0) return;
  // The header sized the outcome to the rows it had seen; the new ones may
  // say more. Only they are measured: the whole column would cost some
  // milliseconds at every flush once the table is long.
  const int shown = m_table->columnWidth(TraceModel::OutcomeColumn);
  int width = shown;
  // flush() appends, so the new rows are the last ones of the model. Those the filter hides map to
  // an invalid index and are not measured.
  for (int row = m_model.rowCount() - added; row < m_model.rowCount(); ++row) {
    const QModelIndex index = m_filter.mapFromSource(m_model.index(row, TraceModel::OutcomeColumn));
    // The extra pixel is for the grid line: a shown width of 120 and a text needing 150 give 151.
    // The width never shrinks here.
    if (index.isValid()) width = std::max(width, m_table->sizeHintForIndex(index).width() + (m_table->showGrid() ? 1 : 0));
  }
  if (width > shown) m_table->horizontalHeader()->resizeSection(TraceModel::OutcomeColumn, width);
  if (atEnd) m_table->scrollToBottom();
}

QString TrafficMonitor::shownText(bool selectedOnly) const {
  QList<int> rows;
  if (selectedOnly && m_table->selectionModel())
    for (const QModelIndex& i : m_table->selectionModel()->selectedRows()) rows.append(i.row());
  // The selection does not promise its rows in table order, so they are sorted to keep the text
  // chronological.
  std::sort(rows.begin(), rows.end());
  // With nothing selected, or when the caller wants everything, all rows that pass the filter are
  // taken.
  if (rows.isEmpty())
    for (int r = 0; r < m_filter.rowCount(); ++r) rows.append(r);
  QString text;
  for (int r : rows) {
    // Row numbers in the view are the filter's own; with errors only, row 0 may be row 40 of the
    // model.
    const int source = m_filter.mapToSource(m_filter.index(r, 0)).row();
    text += q(traceLine(m_model.row(source))) + QLatin1Char('\n');
  }
  return text;
}

QString TrafficMonitor::logHeader() const {
  QString header = QStringLiteral("# Монитор обмена, orbis-config %1, сохранён %2\n")
                       .arg(QString::fromLatin1(kVersion),
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  const std::string port = m_collector.lastPortSettings();
  // Until an Open frame has been seen there are no settings, and the header says so instead of
  // leaving the line blank.
  header += QStringLiteral("# ") + (port.empty() ? QStringLiteral("Порт не открывался") : q(port)) + QLatin1Char('\n');
  header += QStringLiteral("# Время от начала операции, мс\tНапр.\tКадр\tЧто\tИтог\n");
  return header;
}

bool TrafficMonitor::saveTo(const QString& path, QString* error) const {
  // Selection is ignored here, but the filter is not: with errors only chosen, the file holds just
  // those rows.
  QByteArray bytes = (logHeader() + shownText(false)).toUtf8();
#ifdef Q_OS_WIN
  // Replacing bytes after the encoding is sound, because in UTF-8 the newline byte never occurs
  // inside a longer character.
  bytes.replace("\n", "\r\n");  // a text file as Notepad expects it
#endif
  const FileOutcome r = writeFileSafely(path, bytes);
  // The reason is written on failure only, and a caller that does not want it may pass null.
  if (!r.ok() && error) *error = QString::fromStdString(r.why);
  return r.ok();
}

void TrafficMonitor::copyRows() { QApplication::clipboard()->setText(shownText(true)); }

void TrafficMonitor::saveRows() {
  const QString path = m_dialogs->saveTextFileName(this, QStringLiteral("Сохранить обмен"), m_saveFolder);
  if (path.isEmpty()) return;
  // Frames may still be queued since the last timer tick; flushing after the name is chosen puts
  // them in the file, along with those that came while the dialog was open.
  flushRows();
  QString reason;
  if (!saveTo(path, &reason))
    m_dialogs->message(this, WindowDialogs::Icon::Error, QStringLiteral("Ошибка"),
                       QStringLiteral("Ошибка записи в файл %1.\nПричина: %2. Выберите другую папку или имя файла.")
                           .arg(QDir::toNativeSeparators(path), reason));
}

}  // namespace orbis
