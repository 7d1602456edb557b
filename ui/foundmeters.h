// "Найти приборы на линии…": the meters that answered the scan of the line,
// listed as they are found (address, device type, model, serial number), from
// which the engineer picks the one to work with. The scan itself runs as the
// window's operation; the dialog shows its rows and says how it ended.
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

#include "ops/operations.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace orbis {

class FoundMetersDialog : public QDialog {
  Q_OBJECT

 public:
  static const char* const kCaption;  // "Приборы на линии"

  FoundMetersDialog(int from, int to, QWidget* parent = nullptr);

  // A meter found: a row; several meters at address 0: a row that says so
  // and cannot be picked.
  void addMeter(const FoundMeter& meter);
  // The scan has ended.
  void scanEnded(OpResult result);
  bool scanning() const { return m_scanning; }
  // The addresses of the rows, top to bottom.
  std::vector<int> addresses() const;

  // "Выбрать", Enter or a double click on a meter's row.
  void choose();

 signals:
  // The engineer picked the meter at this address.
  void chosen(int address);
  // "Остановить", or the dialog closed while the scan runs.
  void stopRequested();

 protected:
  void done(int result) override;

 private:
  void updateButtons();

  QTableWidget* m_table = nullptr;
  QLabel* m_status = nullptr;
  QPushButton* m_choose = nullptr;
  QPushButton* m_stop = nullptr;
  QPushButton* m_close = nullptr;
  std::vector<FoundMeter> m_meters;
  bool m_scanning = true;
  int m_from, m_to;
};

}  // namespace orbis
