// The traffic monitor ("Монитор обмена"): a non-modal window that lists the
// frames on the line live, one row each, during every device operation.
//
// The link's thread hands rows to TraceModel::add(); the window's thread
// moves them into the table in batches from a timer (at most about 20 times
// a second), so an operation never waits for the window and the window
// repaints no more often than that. The table keeps the last MaxRows rows.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "link/linktrace.h"

class QComboBox;
class QPushButton;
class QTableView;
class QTimer;

namespace orbis {

class WindowDialogs;

class TraceModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int MaxRows = 20000;
  enum Column { TimeColumn, DirectionColumn, FrameColumn, WhatColumn, OutcomeColumn, ColumnCount };
  static constexpr int ErrorRole = Qt::UserRole;
  // "true" for the rows "Только ошибки" keeps: errors, and where each operation begins.
  static constexpr int ErrorsOnlyRole = Qt::UserRole + 1;

  explicit TraceModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Any thread: the row waits for the next flush().
  void add(TraceRow row);
  // Window thread: moves the rows added since the last call into the table,
  // dropping the oldest beyond MaxRows. The number of rows moved in, the
  // last ones of the table (0 when there were none).
  int flush();
  void clear();
  const TraceRow& row(int i) const { return m_rows[size_t(i)]; }

 private:
  std::mutex m_mutex;
  std::vector<TraceRow> m_pending;
  std::deque<TraceRow> m_rows;
};

// The link's observer for the monitor: times rows from the opening of the
// port, which starts every operation (also the read-back after a typical
// configuration).
class TraceCollector : public LinkObserver {
 public:
  explicit TraceCollector(TraceModel& model) : m_model(model) {}
  // Window thread, before an operation starts.
  void beginOperation() { m_origin.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
  void frameSeen(const LinkFrame& frame) override;
  // "Порт ..., 57600 бит/с, Tb 120 мс, Tp 250 мс, N 5" of the last opening; empty before one.
  std::string lastPortSettings() const;

 private:
  TraceModel& m_model;
  std::atomic<std::chrono::steady_clock::rep> m_origin{std::chrono::steady_clock::now().time_since_epoch().count()};
  mutable std::mutex m_mutex;
  std::string m_portSettings;
};

class TrafficMonitor : public QWidget {
  Q_OBJECT

 public:
  static const char* const kCaption;

  explicit TrafficMonitor(QWidget* parent = nullptr);
  ~TrafficMonitor() override;

  TraceModel& model() { return m_model; }
  TraceCollector& collector() { return m_collector; }
  // The chooser of "Сохранить…" and the box of a failed save go through
  // these; nullptr restores Qt's.
  void setDialogs(WindowDialogs* dialogs);
  // Where "Сохранить…" opens: the data folder.
  void setSaveFolder(const QString& dir) { m_saveFolder = dir; }

  // The rows shown (after the filter), one line each; the selected ones only
  // when some are selected and selectedOnly is true.
  QString shownText(bool selectedOnly) const;
  // The first lines of a saved log: program and version, date, the port and
  // its timing as last opened.
  QString logHeader() const;
  // Writes the header and the rows shown to path, all or nothing; on failure
  // false, with the system's reason in *error.
  bool saveTo(const QString& path, QString* error = nullptr) const;

 private:
  void copyRows();
  void saveRows();
  void flushRows();

  TraceModel m_model;
  TraceCollector m_collector;
  QSortFilterProxyModel m_filter;
  QComboBox* m_filterBox = nullptr;
  QTableView* m_table = nullptr;
  QTimer* m_flushTimer = nullptr;
  WindowDialogs* m_dialogs;
  QString m_saveFolder;
};

}  // namespace orbis
