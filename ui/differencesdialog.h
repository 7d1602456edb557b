// The differences between two configurations: a table of field, one side
// and the other, with a filter box; "Конфигурации совпадают" when there are
// none. Opened by the compare commands of the main window, and before a write
// (ShowChanges) with "Записать" and "Отмена".
#pragma once

#include <QDialog>
#include <vector>

#include "model/configcompare.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace orbis {

class DifferencesDialog : public QDialog {
  Q_OBJECT

 public:
  enum class Purpose { Compare, ConfirmWrite };

  // hereTitle and thereTitle head the value columns.
  DifferencesDialog(const std::vector<FieldDifference>& differences, const QString& hereTitle, const QString& thereTitle,
               Purpose purpose, QWidget* parent = nullptr);

  static const char* const kSameText;  // "Конфигурации совпадают"

  // Shows the rows whose field or values contain text (case ignored).
  void setFilter(const QString& text);

 private:
  QLineEdit* m_filter = nullptr;
  QTableWidget* m_table = nullptr;
  QLabel* m_count = nullptr;
};

}  // namespace orbis
