#include "ui/windowaids.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <algorithm>

#include "ui/manual.h"

namespace orbis {

namespace {

// What the window system adds around a window at least (title bar and
// borders): a window not yet shown has no frame yet on some systems, and
// one smaller than this is not believed.
const QMargins kAssumedFrame(4, 30, 4, 4);
// The title bar's buttons and icon beside the caption.
constexpr int kTitleBarExtra = 120;

QMargins frameOf(const QWidget* w) {
  const QRect frame = w->frameGeometry(), inner = w->geometry();
  const QMargins m(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                   frame.bottom() - inner.bottom());
  return QMargins(std::max(m.left(), kAssumedFrame.left()), std::max(m.top(), kAssumedFrame.top()),
                  std::max(m.right(), kAssumedFrame.right()), std::max(m.bottom(), kAssumedFrame.bottom()));
}

// The window whose chapter F1 opens: a drop-down list or a menu stands for
// the window it belongs to.
QWidget* windowOf(QWidget* w) {
  QWidget* top = w->window();
  while (top && (top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip) && top->parentWidget())
    top = top->parentWidget()->window();
  return top;
}

// A window of fixed size laid out by hand that is larger than the room: its
// controls move onto a page of the same size inside a scroll area, and the
// page scrolls to the control that takes the focus.
void scrollInside(QWidget* w, QSize room) {
  auto* area = w->findChild<QScrollArea*>(QStringLiteral("FitScroll"), Qt::FindDirectChildrenOnly);
  if (!area) {
    const QSize full = w->size();
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("FitPage"));
    page->setFixedSize(full);
    const QList<QWidget*> controls = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* c : controls) {
      if (c->isWindow()) continue;
      const bool shown = !(c->testAttribute(Qt::WA_WState_ExplicitShowHide) && c->isHidden());
      const QRect g = c->geometry();
      c->setParent(page);
      c->setGeometry(g);
      if (shown) c->show();
    }
    area = new QScrollArea(w);
    area->setObjectName(QStringLiteral("FitScroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(page);
    area->show();
    QPointer<QScrollArea> guard(area);
    QObject::connect(qApp, &QApplication::focusChanged, area, [guard](QWidget*, QWidget* now) {
      if (guard && now && guard->widget() && guard->widget()->isAncestorOf(now)) guard->ensureWidgetVisible(now);
    });
  }
  const QSize page = area->widget()->size();
  const QSize shown = page.boundedTo(room);
  w->setFixedSize(shown);
  area->setGeometry(0, 0, shown.width(), shown.height());
}

// Texts of Qt's file chooser that its Russian translation leaves in English
// (the kind of an entry: "Folder", "Unknown" and the like).
class MissingQtTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* /*disambiguation*/, int /*n*/) const override {
    struct Text {
      const char* source;
      const char* russian;
    };
    static const Text kTexts[] = {
        {"Folder", "Папка"}, {"File Folder", "Папка"}, {"Drive", "Диск"},   {"File", "Файл"},
        {"%1 File", "Файл %1"}, {"Alias", "Ярлык"},   {"Shortcut", "Ярлык"}, {"Unknown", "Неизвестно"},
    };
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0 && qstrcmp(context, "QFileIconProvider") != 0) return {};
    for (const Text& t : kTexts)
      if (qstrcmp(source, t.source) == 0) return QString::fromUtf8(t.russian);
    return {};
  }
};

class WindowAids : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ShortcutOverride:
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier || !watched->isWidgetType()) break;
        QWidget* window = windowOf(static_cast<QWidget*>(watched));
        if (!window || qobject_cast<ManualWindow*>(window)) break;
        // F1 is the manual's in every window, before any shortcut.
        event->accept();
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) openManual(window, manualChapterFor(window));
        return true;
      }
      case QEvent::Show:
        if (watched->isWidgetType()) {
          auto* w = static_cast<QWidget*>(watched);
          if (w->isWindow() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip &&
              w->windowType() != Qt::SplashScreen && !w->inherits("QMenu"))
            fitToScreen(w);
        }
        break;
      default: break;
    }
    return false;
  }
};

}  // namespace

void installWindowAids(QApplication& app) {
  if (app.findChild<WindowAids*>(QStringLiteral("WindowAids"), Qt::FindDirectChildrenOnly)) return;
  auto* aids = new WindowAids(&app);
  aids->setObjectName(QStringLiteral("WindowAids"));
  app.installEventFilter(aids);

  // Qt's own texts (file choosers, the print preview, the standard buttons)
  // in Russian: from translations/ beside the executable (a Windows folder
  // or zip), else where this system's Qt keeps them; the few they lack after.
  auto* qtTexts = new QTranslator(&app);
  for (const QString& dir : {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)})
    if (qtTexts->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
      app.installTranslator(qtTexts);
      break;
    }
  app.installTranslator(new MissingQtTexts(&app));
}

void fitToScreen(QWidget* w) {
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect free = screen->availableGeometry();
  const QMargins frame = frameOf(w);
  const QRect room = free.marginsRemoved(frame);
  const bool fixed = w->minimumSize() == w->maximumSize();
  const bool main = w->objectName() == QLatin1String("MainForm");

  // The main window keeps its described layout; it is only kept on the screen.
  if (fixed && !main && (w->width() > room.width() || w->height() > room.height()) && !w->layout()) {
    scrollInside(w, room.size());
  } else if (!fixed) {
    // Wide enough for the caption where the room allows.
    const int captionWidth = w->fontMetrics().horizontalAdvance(w->windowTitle()) + kTitleBarExtra;
    QSize size = w->size().expandedTo(QSize(std::min(captionWidth, room.width()), 0));
    size = size.boundedTo(room.size()).expandedTo(w->minimumSize());
    if (size != w->size()) w->resize(size);
  }

  // Fully on the screen, title bar included.
  QRect g = w->geometry();
  const int x = std::clamp(g.left(), room.left(), std::max(room.left(), room.right() - g.width() + 1));
  const int y = std::clamp(g.top(), room.top(), std::max(room.top(), room.bottom() - g.height() + 1));
  if (QPoint(x, y) != g.topLeft()) {
    g.moveTopLeft(QPoint(x, y));
    w->setGeometry(g);
  }
}

}  // namespace orbis
