// The main window's right-click menu: every addition to the window, each with
// its shortcut, built from one table. The window supplies what each entry
// does; the shortcuts work with the menu closed.
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <map>

class QAction;
class QMenu;
class QPoint;
class QWidget;

namespace orbis {

class WindowMenu : public QObject {
  Q_OBJECT

 public:
  enum class Entry {
    Manual,
    Help,
    CompareWithFile,
    CompareWithMeter,
    CompareWrittenWithMeter,
    Report,
    TrafficMonitor,
    FindMeters,
    Undo,
    Redo,
    RecentFile,  // not in the table: the files come and go
  };

  // The menu of window; handler is called with the entry chosen or whose
  // shortcut was pressed.
  WindowMenu(QWidget* window, std::function<void(Entry)> handler);

  QMenu* menu() const { return m_menu; }
  QAction* action(Entry entry) const { return m_actions.at(entry); }
  void popup(const QPoint& globalPos);
  // The last files at the end of the menu, each opening its file.
  void setRecentFiles(const QStringList& files);
  void setRecentHandler(std::function<void(const QString&)> open) { m_openRecent = std::move(open); }

 private:
  QMenu* m_menu = nullptr;
  std::map<Entry, QAction*> m_actions;
  QList<QAction*> m_recent;
  std::function<void(const QString&)> m_openRecent;
};

}  // namespace orbis
