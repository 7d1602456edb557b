/*
 * Shows the built-in manual at the chapter that belongs to the user's window. manualChapterFor()
 * turns a window into a chapter name, and openManual() finds or creates the manual window and has
 * showChapter() load the page. The chapter name ties the parts together: kWindowChapters,
 * manualChapters() and the page's base name must agree on it. The browser's source is the one
 * record of what is shown; chapter() and the title are derived from it, so they stay right after a
 * followed link or a step back.
 */
#include "ui/manual.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <vector>

// The pages are resources of the window library; a static library's are
// linked in only when something names them.
static void initManualResources() { Q_INIT_RESOURCE(manual); }

namespace orbis {

namespace {

// Ties a window's objectName to a chapter name. Several windows may share a chapter, as
// DifferencesForm and DifferencesPreview do.
struct WindowChapter {
  const char* objectName;
  const char* chapter;
};

// The windows by their object names.
const WindowChapter kWindowChapters[] = {
    {"MainForm", "main"},
    {"SetupForm", "setup"},
    {"GlobalOptionsForm", "options"},
    {"SettingsForm", "settings"},
    {"ConfirmInitForm", "init"},
    {"DifferencesForm", "compare"},
    {"DifferencesPreview", "compare"},
    {"ReportPreview", "report"},
    {"TrafficMonitor", "monitor"},
};

// "setup" becomes qrc:/manual/setup.md; ManualWindow::chapter() takes the name out again.
QUrl pageUrl(const QString& chapter) { return QUrl(QStringLiteral("qrc:/manual/%1.md").arg(chapter)); }

}  // namespace

const std::vector<ManualChapter>& manualChapters() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<ManualChapter> chapters = {
      {"index", "Содержание"},
      {"main", "Главное окно"},
      {"setup", "Настройка измерительных каналов"},
      {"options", "Общие настройки прибора"},
      {"settings", "Настройка связи"},
      {"init", "Инициализация и типовая конфигурация"},
      {"compare", "Сравнение конфигураций"},
      {"report", "Отчёт о конфигурации"},
      {"monitor", "Монитор обмена"},
      {"files", "Файлы и папки"},
      {"messages", "Сообщения и что делать"},
      {"workflows", "Порядок работы"},
      {"cli", "Командная строка и эмулятор"},
  };
  return chapters;
}

QString manualChapterTitle(const QString& chapter) {
  for (const ManualChapter& c : manualChapters())
    if (chapter == QLatin1String(c.name)) return QString::fromUtf8(c.title);
  // The empty title also serves showChapter() as the sign of an unknown chapter.
  return QString();
}

QString manualChapterFor(const QWidget* window) {
  if (!window) return QStringLiteral("index");
  // Names are tried before kinds, so a listed window gets its own chapter even if it is also a
  // message box, file chooser or print preview.
  for (const WindowChapter& w : kWindowChapters)
    if (window->objectName() == QLatin1String(w.objectName)) return QString::fromLatin1(w.chapter);
  if (qobject_cast<const QMessageBox*>(window)) return QStringLiteral("messages");
  if (qobject_cast<const QFileDialog*>(window)) return QStringLiteral("files");
  if (qobject_cast<const QPrintPreviewDialog*>(window)) return QStringLiteral("report");
  return QStringLiteral("index");
}

const char* const ManualWindow::kCaption = "Руководство пользователя";

ManualWindow::ManualWindow(QWidget* parent) : QDialog(parent, Qt::Window) {
  // The static makes the resource registration run once, before the first page is loaded.
  // Q_INIT_RESOURCE does not work inside a namespace, hence the helper outside orbis.
  static const bool resources = (initManualResources(), true);
  (void)resources;
  setObjectName(QStringLiteral("ManualWindow"));
  setWindowTitle(QString::fromUtf8(kCaption));
  // Closing deletes the window, also through reject(), so a pointer from openManual() must not be
  // used after that.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);

  m_text = new QTextBrowser(this);
  m_text->setObjectName(QStringLiteral("ManualText"));
  // Links open inside this browser; web addresses are not passed on to the desktop.
  m_text->setOpenExternalLinks(false);
  m_text->setOpenLinks(true);
  layout->addWidget(m_text);

  auto* buttons = new QHBoxLayout;
  m_back = new QPushButton(QStringLiteral("Назад"), this);
  m_back->setObjectName(QStringLiteral("B_Back"));
  m_back->setEnabled(false);
  auto* contents = new QPushButton(QStringLiteral("Содержание"), this);
  contents->setObjectName(QStringLiteral("B_Contents"));
  auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
  close->setObjectName(QStringLiteral("B_Close"));
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter pressed while reading
  // could then trigger one.
  for (QPushButton* b : {m_back, contents, close}) b->setAutoDefault(false);
  buttons->addWidget(m_back);
  buttons->addWidget(contents);
  buttons->addStretch();
  buttons->addWidget(close);
  layout->addLayout(buttons);

  connect(m_back, &QPushButton::clicked, m_text, &QTextBrowser::backward);
  connect(m_text, &QTextBrowser::backwardAvailable, m_back, &QPushButton::setEnabled);
  connect(contents, &QPushButton::clicked, this, [this] { showChapter(QStringLiteral("index")); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_text, &QTextBrowser::sourceChanged, this, &ManualWindow::followSource);
  resize(760, 600);
}

void ManualWindow::showChapter(const QString& chapter) {
  // An unknown name such as "abc" has no title and falls back to "index".
  const QString shown = manualChapterTitle(chapter).isEmpty() ? QStringLiteral("index") : chapter;
  m_text->setSource(pageUrl(shown), QTextDocument::MarkdownResource);
  followSource();
}

// For qrc:/manual/setup.md#ports the path is /manual/setup.md and the result "setup"; the fragment
// is not part of the path.
QString ManualWindow::chapter() const { return QFileInfo(m_text->source().path()).completeBaseName(); }

void ManualWindow::followSource() {
  const QString title = manualChapterTitle(chapter());
  setWindowTitle(title.isEmpty() ? QString::fromUtf8(kCaption)
                                 : QStringLiteral("%1 — %2").arg(QString::fromUtf8(kCaption), title));
}

ManualWindow* openManual(QWidget* from, const QString& chapter) {
  QWidget* owner = from ? from->window() : nullptr;
  // Direct children only: a manual belonging to a dialog that is itself a child of owner must not
  // be taken for this window's own. Without an owner there is nothing to search, and a new window
  // is made.
  ManualWindow* manual = owner ? owner->findChild<ManualWindow*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (!manual) manual = new ManualWindow(owner);
  manual->showChapter(chapter);
  manual->show();
  // A reused manual may lie behind other windows, where show() alone would not bring it forward.
  manual->raise();
  manual->activateWindow();
  return manual;
}

}  // namespace orbis
