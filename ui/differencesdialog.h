// The differences between two configurations: a table of field, one side
// and the other, with a filter box; "Конфигурации совпадают" when there are
// none. Opened by the compare commands of the main window, and before a write
// (ShowChanges) with "Записать" and "Отмена". The rows shown can be copied,
// saved as text or CSV, and printed. Long values (masks) wrap in their cell.
#pragma once

#include <QDialog>
#include <vector>

#include "model/configcompare.h"
#include "ui/windowdialogs.h"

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

  // The boxes and choosers to ask through; Qt's until set.
  void setDialogs(WindowDialogs* dialogs) { m_dialogs = dialogs; }
  // Where "Сохранить…" opens: the data folder.
  void setSaveFolder(const QString& dir) { m_saveFolder = dir; }

  // The rows shown, as text lines or CSV, for "Копировать" and "Сохранить…".
  QString shownText(DiffFormat format) const;
  void copyShown();
  void saveShown();
  void printShown();

 private:
  std::vector<FieldDifference> m_differences;
  WindowDialogs* m_dialogs;
  QString m_saveFolder;
  QLineEdit* m_filter = nullptr;
  QTableWidget* m_table = nullptr;
  QLabel* m_count = nullptr;
};

}  // namespace orbis
