/*
 * Turns one static table into a context menu with window-wide shortcuts, and keeps a replaceable
 * tail of recent files behind it. The constructor makes the table's actions once; choosing one or
 * pressing its key ends in the same handler call. setRecentFiles can be called again and again,
 * and rebuilds only the tail. Its actions look up m_openRecent when triggered, so the handler may
 * be set before or after the list.
 */
#include "ui/windowmenu.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

#include "ui/trafficmonitor.h"

namespace orbis {

namespace {

struct EntryDef {
  WindowMenu::Entry entry;
  const char* objectName;  // empty: none
  const char* text;
  // A default-constructed second combination means there is no second shortcut.
  QKeyCombination keys[2];
  bool separatorBefore;
};

// Undo and redo start disabled; the window follows its edit history with them.
const EntryDef kEntries[] = {
    {WindowMenu::Entry::Manual, "ManualAction", "Руководство пользователя", {Qt::Key_F1, {}}, false},
    {WindowMenu::Entry::Help, "HelpAction", "Справка", {Qt::SHIFT | Qt::Key_F1, {}}, false},
    {WindowMenu::Entry::CompareWithFile, "", "Сравнить с файлом…", {Qt::CTRL | Qt::Key_D, {}}, false},
    {WindowMenu::Entry::CompareWithMeter, "", "Сравнить с прибором", {Qt::CTRL | Qt::SHIFT | Qt::Key_D, {}}, false},
    {WindowMenu::Entry::CompareWrittenWithMeter, "", "Сравнить с прибором только записываемые поля",
     {Qt::CTRL | Qt::ALT | Qt::Key_D, {}}, false},
    {WindowMenu::Entry::Report, "", "Отчёт о конфигурации…", {Qt::CTRL | Qt::Key_P, {}}, false},
    {WindowMenu::Entry::TrafficMonitor, "", TrafficMonitor::kCaption, {Qt::CTRL | Qt::Key_M, {}}, false},
    {WindowMenu::Entry::FindMeters, "FindMetersAction", "Найти приборы на линии…", {Qt::CTRL | Qt::Key_L, {}}, false},
    {WindowMenu::Entry::Undo, "UndoAction", "Отменить", {Qt::CTRL | Qt::Key_Z, {}}, true},
    {WindowMenu::Entry::Redo, "RedoAction", "Повторить", {Qt::CTRL | Qt::Key_Y, Qt::CTRL | Qt::SHIFT | Qt::Key_Z}, false},
};

}  // namespace

WindowMenu::WindowMenu(QWidget* window, std::function<void(Entry)> handler) : QObject(window) {
  m_menu = new QMenu(window);
  m_menu->setObjectName(QStringLiteral("HelpMenu"));
  m_menu->setToolTipsVisible(true);
  for (const EntryDef& d : kEntries) {
    if (d.separatorBefore) m_menu->addSeparator();
    auto* a = new QAction(QString::fromUtf8(d.text), window);
    if (*d.objectName) a->setObjectName(QString::fromLatin1(d.objectName));
    QList<QKeySequence> keys{QKeySequence(d.keys[0])};
    // Redo gets both Ctrl+Y and Ctrl+Shift+Z this way, while Undo, whose second slot is {}, gets
    // Ctrl+Z alone.
    if (d.keys[1] != QKeyCombination()) keys.append(QKeySequence(d.keys[1]));
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    if (d.entry == Entry::Undo || d.entry == Entry::Redo) a->setEnabled(false);
    // The lambda holds its own copy of handler, because the constructor's parameter is gone by the
    // time an action fires.
    connect(a, &QAction::triggered, this, [handler, entry = d.entry] { handler(entry); });
    m_menu->addAction(a);
    // On the window as well, so that the shortcut works with the menu closed.
    window->addAction(a);
    // RecentFile has no row in the table and so no key here; action() with it throws
    // std::out_of_range.
    m_actions[d.entry] = a;
  }
}

void WindowMenu::popup(const QPoint& globalPos) { m_menu->popup(globalPos); }

void WindowMenu::setRecentFiles(const QStringList& files) {
  // Deleting a QAction also takes it out of the menu. The separator is in the list too, so an
  // empty files leaves no stray line at the end.
  qDeleteAll(m_recent);
  m_recent.clear();
  if (files.isEmpty()) return;
  m_recent << m_menu->addSeparator();
  for (int i = 0; i < files.size(); ++i) {
    // "&1 300.rtc" with the whole path as its tip: the name is what is recognised.
    QAction* a = m_menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(files[i]).fileName()));
    a->setObjectName(QStringLiteral("RecentFile%1").arg(i + 1));
    a->setToolTip(QDir::toNativeSeparators(files[i]));
    a->setStatusTip(a->toolTip());
    // The path is copied, since files belongs to the caller and may be gone at the click.
    connect(a, &QAction::triggered, this, [this, path = files[i]] {
      if (m_openRecent) m_openRecent(path);
    });
    m_recent << a;
  }
}

}  // namespace orbis
