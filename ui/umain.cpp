/*
 * Runs the main window: a command column, a strip of scheme pictures and six system slots, placed
 * in fixed pixels. Mouse and keyboard gestures go through SchemePlacement into the Workspace, and
 * both work with the window as their view, which makes, moves and marks the widgets. A snapshot of
 * the editor's state taken before an edit lets m_history record the edit as one undo step. Meter
 * access goes through runOperation, which locks the main panel and hands a closure to
 * OperationRunner; operationEnded unlocks it and runs the follow-up. Handlers for files, undo and
 * setup dialogs first check that no operation is running.
 */
#include "ui/umain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QHBoxLayout>
#include <QDir>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <clocale>
#include <utility>

#include "app/configfile.h"
#include "model/configcompare.h"
#include "ops/operations.h"
#include "ui/differencesdialog.h"
#include "ui/flatstyle.h"
#include "ui/manual.h"
#include "ui/progresspanel.h"
#include "ui/schemepicture.h"
#include "link/frame.h"
#include "ui/foundmeters.h"
#include "ui/trafficmonitor.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace orbis {

const char* const TMainForm::kHelpCaption = "Справка";
const char* const TMainForm::kHelpText =
    "Файлы для записи типовой конфигурации размещаются в подкаталоге CONFIGS:\r"
    "Для исполнения ОРБИС-24 - orb24.rtc\r"
    "Для исполнения ОРБИС-26-1 - orb26-1.rtc\r"
    "Для исполнения ОРБИС-26-2 - orb26-2.rtc\r"
    "Для исполнения ЗИР-26-200 - zir26200.rtc\r"
    "Для исполнения ЗИР-26-300 - zir26300.rtc\r";
const char* const TMainForm::kUnsavedCaption = "Внимание!";
const char* const TMainForm::kUnsavedText = "Сохранить изменения конфигурации в файл?";

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

const char* const kCloseWhileWritingText =
    "Идёт запись в прибор. Если прервать её сейчас, в приборе останется частично записанная "
    "конфигурация.     \rПрервать запись и закрыть окно?";

// The header of a slot whose system is switched off or stopped.
const QColor kMarkedHeader(255, 196, 112);

constexpr int kClientWidth = 841;
constexpr int kClientHeight = 434;

struct ButtonDef {
  const char* name;
  int top, height;
  const char* caption;
};
// The order is shared with the slotsFor and handlers arrays in buildCommandColumn, which are read
// with the same index. A row added or moved here alone would give a button another one's member
// and handler.
constexpr ButtonDef kButtons[] = {
    {"mxFSB_Settings", 4, 21, "Настройка"},
    {"mxFSB_ReadRTC", 39, 32, "Прочитать\rиз прибора"},
    {"mxFSB_Write", 75, 32, "Записать\rв прибор"},
    {"mxFSB_DeviceOptions", 111, 32, "Общие настройки\rприбора"},
    {"mxFSB_SetDateTime", 147, 32, "Установить\rдату и время"},
    {"mxFSB_ReadFromFile", 189, 32, "Прочитать\rиз файла"},
    {"mxFSB_SaveToFile", 225, 32, "Записать\rв файл"},
    {"mxFSB_Init", 267, 21, "Инициализация"},
    {"mxFSB_TypCfg", 291, 21, "Тип. конфиг."},
};

struct PaletteDef {
  const char* name;
  int left, top;
  const char* hint;
};
// Indexed by SchemeKind, which is also the picture's Tag; the captions under
// the pictures are the scheme table's.
constexpr PaletteDef kPalette[kSchemeCount] = {
    {"Image7", 130, 35, "Подача,  Q = M*(h1-h2)"},
    {"Image8", 183, 21, "Обратка,  Q = M*(h1-h2)"},
    {"Image9", 236, 35, "Р-Подача,  Q = M1*(h1-h2)"},
    {"Image10", 293, 21, "Р-Обратка,  Q = M2*(h1-h2)"},
    {"Image12", 351, 35, "Открытая,  Q = M1*(h1-h2) + (M1 - M2)*(h2-hхв)"},
    {"Image11", 414, 21, "Расходомер,  Q - отсутствует"},
    {"Image1", 475, 35, "Магистраль, Q = M*h1"},
    {"Image2", 536, 21, "ГВС циркуляция,  Q = M1*(h1-hхв) - M2*(h2-hхв)"},
    {"Image3", 597, 35, "Тупиковая ГВС, Q = M*(h1-hхв)"},
    {"Image4", 658, 21, "Температура,  Q - отсутствует"},
    {"Image5", 718, 35, "Источник,  Q = M1*(h1-hп) - M2*(h2-hп)"},
    {"Image6", 779, 21, "НСО,  Q = M1*(h1-hп) + M2*(h2-hх)"},
};

QLabel* makeLabel(QWidget* parent, const QString& text, const QRect& geometry,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, const char* name = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(geometry);
  l->setAlignment(align);
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

// Setting the palette colour is not enough: a plain child widget does not paint its Window colour
// until autoFillBackground is on.
void setBackground(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, c);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

// The colour of an enabled label; a disabled one keeps the disabled grey.
void setTextColour(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Active, QPalette::WindowText, c);
  pal.setColor(QPalette::Inactive, QPalette::WindowText, c);
  w->setPalette(pal);
}

QLabel* makeHeader(QWidget* parent, const QString& text, const QRect& geometry, const char* name = nullptr) {
  return flat::header(parent, name ? QString::fromLatin1(name) : QString(), text, geometry);
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry) {
  return flat::speedButton(parent, QString::fromLatin1(name), shownText(caption), geometry);
}

}  // namespace

// --- small widgets -------------------------------------------------------------

DropArea::DropArea(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::TabFocus); }

QColor DropArea::fillColor() const { return m_occupied ? flat::buttonFace() : flat::windowColor(); }

// Repaints only when the state really changes, so the view may report the same occupancy
// repeatedly at no cost.
void DropArea::setOccupied(bool occupied) {
  if (m_occupied == occupied) return;
  m_occupied = occupied;
  update();
}

void DropArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), fillColor());
  QPen pen(Qt::black);
  pen.setStyle(Qt::DotLine);
  p.setPen(pen);
  // With a one-pixel pen drawRect covers one pixel more than the given width and height. Shrinking
  // the rectangle by one keeps the right and bottom edges inside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  paintMark(p, rect(), hasFocus(), false);
}

ClickLabel::ClickLabel(QWidget* parent) : QLabel(parent) {}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Counts as a click only if the left button is let go over the label, so a press can be
  // abandoned by moving off it first.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(event);
}

// --- the window --------------------------------------------------------------------

TMainForm::TMainForm(Workspace& workspace, Tmod07& link, const ProgramPaths& paths, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_ws(workspace),
      m_link(link),
      m_paths(paths),
      m_placement(workspace, *this),
      m_history(workspace) {
  // Comes before the first use of a resource path, the window icon below.
  ensureUiResources();
  setObjectName(QStringLiteral("MainForm"));
  setFixedSize(kClientWidth, kClientHeight);
  setWindowIcon(QIcon(QStringLiteral(":/icon.svg")));

  P_Main = new QWidget(this);
  P_Main->setObjectName(QStringLiteral("P_Main"));
  P_Main->setGeometry(0, 0, kClientWidth, kClientHeight);
  setBackground(P_Main, flat::buttonFace());

  buildCommandColumn();
  buildPalette();
  buildSlots();
  // A child of the window and not of P_Main, so it stays enabled while runOperation has P_Main
  // disabled. It also has to exist before the runner, which receives it by reference.
  P_Progress = new ProgressPanel(this);
  m_menu = new WindowMenu(this, [this](WindowMenu::Entry e) { menuEntry(e); });
  m_menu->setRecentHandler([this](const QString& path) { openFile(path); });
  // Needs m_menu, whose undo and redo actions it connects to the history.
  buildEditActions();

  m_runner = new OperationRunner(m_link, m_paths, *this, *P_Progress, this);
  connect(m_runner, &OperationRunner::finished, this, &TMainForm::operationEnded);

  // The default place is the centre of the primary screen; restorePosition overrides it further
  // down if a usable position was saved.
  if (const QScreen* s = QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));

  // The workspace gets its view only now, when the labels and slots it reports to exist.
  // FormCreate has to run before restorePosition because it creates m_settingsIni, which the
  // latter reads.
  m_ws.setView(this);
  FormCreate();
  restorePosition();
  setAcceptDrops(true);
  // The connection is kept so that the destructor can cut it before anything else. Focus changes
  // matter here because an occupied slot shows its keyboard focus on the picture, not on the area
  // beneath it.
  m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this] { updateKeyboardMarks(); });
}

TMainForm::~TMainForm() {
  // Closing moves the focus while the pictures are already gone.
  disconnect(m_focusWatch);
  // The operation's end reaches a window that is going: nothing more to do then.
  disconnect(m_runner, nullptr, this, nullptr);
  // Deleted here and not left to Qt's deletion of children, which runs only after this class's own
  // members are destroyed, while the runner still refers to the window.
  delete m_runner;
  // The collector goes away with the monitor, a child of this window, so the link must not keep a
  // pointer to it. An observer that somebody else has installed since is left in place.
  if (m_monitor && m_link.observer() == &m_monitor->collector()) m_link.setObserver(nullptr);
  m_ws.setView(nullptr);
}

void TMainForm::restorePosition() {
  // No saved position leaves the window centred, as the constructor placed it.
  const std::optional<QPoint> at = m_settingsIni->readWindowPos();
  if (!at) return;
  // Only onto a screen that is still there, with enough of the title bar on
  // it to take the window by.
  const QRect titleBar(*at, QSize(160, 30));
  // The whole 160 by 30 strip has to lie on one screen. With a single screen 1920 wide, a saved
  // corner at x = 1900 would end at 2060, so the loop finds no match and the centred place stays.
  for (const QScreen* s : QGuiApplication::screens())
    if (s->availableGeometry().contains(titleBar)) {
      move(*at);
      return;
    }
}

void TMainForm::FormCreate() {
  m_ws.ConfigImage.clear();
  // The system menu's help item needs the native window: added at the first show.
  // The caption is the window's own: an application display name would be
  // appended to every box's caption by the window system integration.
  setWindowTitle(QString::fromUtf8(kAppTitle));

  m_settingsIni = std::make_unique<SettingsFile>(m_paths.settingsFile());
  // A problem with the file is only noted here, since the window is not visible yet; the first
  // showEvent reports it.
  m_settings = m_settingsIni->read(&m_settingsProblem);
  m_link.SetTb(m_settings.Tb);
  m_link.SetTp(m_settings.Tp);
  m_link.SetNr(m_settings.Nr);

  // "." separates decimals in every real number shown or read, whatever the
  // user's locale says.
  QLocale c(QLocale::C);
  // The first option affects output, so 1234 is shown without a separator. The second affects
  // input, so a text such as 1,234 is refused instead of being read as 1234.
  c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  QLocale::setDefault(c);
  // QLocale does not reach the C library. This makes functions such as printf and strtod use the
  // point as well.
  std::setlocale(LC_NUMERIC, "C");

  L_Modif->clear();
  m_ws.FlowChansUsed = 0;
  m_ws.TempChansUsed = 0;
  m_ws.ShowChannelTotals();
  // Comes last, so that the emptied workspace is what counts as saved and closing an untouched
  // window asks nothing.
  m_history.markSaved();
}

void TMainForm::buildCommandColumn() {
  auto* column = new QWidget(P_Main);
  column->setGeometry(0, 0, 125, kClientHeight);
  setBackground(column, flat::buttonFace());

  QPushButton** slotsFor[] = {&mxFSB_Settings,     &mxFSB_ReadRTC,      &mxFSB_Write,
                              &mxFSB_DeviceOptions, &mxFSB_SetDateTime, &mxFSB_ReadFromFile,
                              &mxFSB_SaveToFile,   &mxFSB_Init,         &mxFSB_TypCfg};
  void (TMainForm::*handlers[])() = {&TMainForm::mxFSB_SettingsClick,     &TMainForm::mxFSB_ReadRTCClick,
                                     &TMainForm::mxFSB_WriteClick,        &TMainForm::mxFSB_DeviceOptionsClick,
                                     &TMainForm::mxFSB_SetDateTimeClick,  &TMainForm::mxFSB_ReadFromFileClick,
                                     &TMainForm::mxFSB_SaveToFileClick,   &TMainForm::mxFSB_InitClick,
                                     &TMainForm::mxFSB_TypCfgClick};
  for (size_t i = 0; i < std::size(kButtons); ++i) {
    const ButtonDef& d = kButtons[i];
    QPushButton* b = makeButton(column, d.name, QString::fromUtf8(d.caption), QRect(5, d.top, 115, d.height));
    *slotsFor[i] = b;
    connect(b, &QPushButton::clicked, this, handlers[i]);
  }
  // The file buttons' keys; a disabled button takes none.
  mxFSB_ReadFromFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  mxFSB_SaveToFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));

  // Channel totals.
  makeHeader(column, QStringLiteral("Измерит. каналы"), QRect(2, 318, 121, 15), "Label18");
  makeLabel(column, QStringLiteral("G"), QRect(66, 334, 25, 14), Qt::AlignCenter);
  makeLabel(column, QStringLiteral("T"), QRect(95, 334, 25, 14), Qt::AlignCenter);
  const char* rows[] = {"Всего", "Занято", "Свободно"};
  const int tops[] = {350, 366, 382};
  // Addresses of the label members in table order, so that one pair of loops can create each label
  // and store it in its member. The labels show a dash until showTotals fills them.
  QLabel** values[3][2] = {{&L_G_Total, &L_T_Total}, {&L_G_Used, &L_T_Used}, {&L_G_Ost, &L_T_Ost}};
  const char* names[3][2] = {{"L_G_Total", "L_T_Total"}, {"L_G_Used", "L_T_Used"}, {"L_G_Ost", "L_T_Ost"}};
  for (int r = 0; r < 3; ++r) {
    makeLabel(column, QString::fromUtf8(rows[r]), QRect(4, tops[r], 62, 13));
    for (int c = 0; c < 2; ++c) {
      QLabel* v = makeLabel(column, QStringLiteral("-"), QRect(c == 0 ? 66 : 95, tops[r], 25, 13), Qt::AlignCenter,
                            names[r][c]);
      setBackground(v, flat::silver());
      *values[r][c] = v;
    }
  }

  L_Modif = makeLabel(column, QString(), QRect(2, 399, 121, 15), Qt::AlignCenter, "L_Modif");
  L_Packets = new ClickLabel(column);
  L_Packets->setObjectName(QStringLiteral("L_Packets"));
  L_Packets->setGeometry(2, 418, 121, 14);
  L_Packets->setAlignment(Qt::AlignCenter);
  L_Packets->setText(QStringLiteral("S:0 R:0 E:0"));
  connect(L_Packets, &ClickLabel::clicked, this, &TMainForm::L_PacketsClick);
}

void TMainForm::buildPalette() {
  // Sibling widgets stack in the order of their creation, so the strip has to be made first to lie
  // behind the header, the captions and the pictures.
  auto* strip = new QWidget(P_Main);
  strip->setObjectName(QStringLiteral("Shape_Schemes"));
  strip->setGeometry(124, 0, 717, 76);
  setBackground(strip, flat::buttonFace());
  QLabel* paletteHeader = makeHeader(P_Main, QStringLiteral("Схемы (для добавления перетяните мышкой на нужную систему)"),
                                     QRect(126, 4, 713, 15), "Label19");
  paletteHeader->setToolTip(QStringLiteral("Правая кнопка мыши — меню"));

  const QFont narrow = flat::narrowFont();
  // Captions get a loop of their own ahead of the pictures because the two overlap. The caption of
  // Image7 runs from x = 115 to 195, while the picture of Image8 starts at 183 at nearly the same
  // height; the picture created later stays on top.
  for (int k = 0; k < kSchemeCount; ++k) {
    const PaletteDef& d = kPalette[k];
    // Pictures at top 35 have their caption above, those at top 21 below.
    const int captionTop = d.top == 35 ? d.top - 15 : d.top + 37;
    // d.left + 25 is the middle of the 50-pixel picture and 40 is half the caption's width, so
    // both share one centre line.
    QLabel* caption = makeLabel(P_Main, QString::fromUtf8(SchemeTable[static_cast<size_t>(k)].caption), QRect(d.left + 25 - 40, captionTop, 80, 15),
                                Qt::AlignCenter);
    caption->setFont(narrow);
    caption->setObjectName(QStringLiteral("L_%1").arg(QString::fromLatin1(d.name)));
  }
  for (int k = 0; k < kSchemeCount; ++k) {
    const PaletteDef& d = kPalette[k];
    auto* pic = new SchemePicture(k, P_Main);
    pic->setObjectName(QString::fromLatin1(d.name));
    pic->setGeometry(d.left, d.top, 50, 37);
    pic->setToolTip(QString::fromUtf8(d.hint));
    pic->setOpaque(false);
    pic->setCursor(Qt::PointingHandCursor);
    pic->setFocusPolicy(Qt::TabFocus);
    // The array index is the scheme kind. focusedPalette returns this index and takeOrPut uses it
    // as the kind to place, so the order must not differ from kPalette.
    m_palette[static_cast<size_t>(k)] = pic;
    connect(pic, &SchemePicture::pressed, this, &TMainForm::Image7MouseDown);
    // The copy takes the rest of the gesture; should the platform still
    // deliver it here, it reaches the same handlers.
    connect(pic, &SchemePicture::moved, this, &TMainForm::ImageMouseMove);
    connect(pic, &SchemePicture::released, this, &TMainForm::ImageMouseUp);
  }
}

void TMainForm::buildSlots() {
  // Areas and pictures both take their coordinates from the placement's geometry, so a picture put
  // at slotOrigin lines up with the area drawn here.
  const PlacementGeometry g = m_placement.geometry();
  for (int n = 1; n <= kSystems; ++n) {
    const size_t i = static_cast<size_t>(n - 1);
    const SlotRect r = g.slot(n);
    const bool right = n > 3;
    L_SysHeader[i] = makeHeader(P_Main, QStringLiteral("Система %1").arg(n), QRect(r.left, r.top - 17, right ? 335 : 327, 15));
    L_SysHeader[i]->setObjectName(QStringLiteral("L_SysHeader%1").arg(n));

    auto* area = new DropArea(P_Main);
    area->setObjectName(QStringLiteral("S_System%1").arg(n));
    area->setGeometry(r.left, r.top, r.width, r.height);
    S_System[i] = area;

    QLabel* hint = makeLabel(P_Main, QStringLiteral("Для добавления перетяните сюда нужную схему"),
                             QRect(r.left + 4, r.top + 4, 94, 69), Qt::AlignCenter);
    hint->setWordWrap(true);
    // The hint lies over the slot's area. Without this attribute it would take the mouse events
    // meant for what is beneath it.
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);

    QLabel* info = makeLabel(P_Main, QString(), QRect(r.left + 108, r.top + 1, 97, 75), Qt::AlignLeft | Qt::AlignVCenter);
    info->setObjectName(QStringLiteral("L_SysInfo%1").arg(n));
    setTextColour(info, flat::navy());
    L_SysInfo[i] = info;

    makeLabel(P_Main, QStringLiteral("Формула:"), QRect(r.left, r.top + 80, 60, 14));
    QLabel* formula = makeLabel(P_Main, QStringLiteral("---"), QRect(r.left + 60, r.top + 80, right ? 275 : 267, 14));
    formula->setObjectName(QStringLiteral("L_Formula_Sys%1").arg(n));
    setTextColour(formula, flat::navy());
    L_Formula_Sys[i] = formula;

    QPushButton* setup = makeButton(P_Main, "", QStringLiteral("Настроить"), QRect(right ? 750 : 392, r.top, 69, 21));
    // mxFSB_SetupSysClick reads the slot number back from the last character of this name, so the
    // name has to end in a single-digit number.
    setup->setObjectName(QStringLiteral("mxFSB_SetupSys%1").arg(n));
    // Stays disabled until the view call setSetupEnabled switches it on for this slot.
    setup->setEnabled(false);
    connect(setup, &QPushButton::clicked, this, &TMainForm::mxFSB_SetupSysClick);
    mxFSB_SetupSys[i] = setup;
  }
}

// --- slot view -------------------------------------------------------------------

QRect TMainForm::slotRect(int n) const {
  const SlotRect r = m_placement.geometry().slot(n);
  return QRect(r.left, r.top, r.width, r.height);
}

// Gives null for an unknown handle, so callers have to check the result before using it.
SchemePicture* TMainForm::picture(PictureHandle h) const {
  auto it = m_pictures.find(h);
  return it == m_pictures.end() ? nullptr : it->second.data();
}

// Serves both pictures that stand in a slot and the copy that is dragged. It wires the gesture
// signals and registers the handle, but positioning and showing are left to the caller. P_Main
// owns the widget.
SchemePicture* TMainForm::makePicture(PictureHandle h, int kind) {
  auto* pic = new SchemePicture(kind, P_Main);
  pic->setObjectName(q(Workspace::pictureName(h)));
  pic->resize(m_placement.geometry().pictureWidth, m_placement.geometry().pictureHeight);
  connect(pic, &SchemePicture::pressed, this, &TMainForm::ImageMouseDown);
  connect(pic, &SchemePicture::moved, this, &TMainForm::ImageMouseMove);
  connect(pic, &SchemePicture::released, this, &TMainForm::ImageMouseUp);
  m_pictures[h] = pic;
  return pic;
}

void TMainForm::createPicture(PictureHandle h, int kind, int n) {
  if (!Workspace::validSlot(n)) return;
  SchemePicture* pic = makePicture(h, kind);
  const PanelPoint p = m_placement.geometry().slotOrigin(n);
  pic->move(p.x, p.y);
  // A child made after its parent became visible stays hidden until it is shown explicitly.
  // raise() then puts it above the hint and the slot area.
  pic->show();
  pic->raise();
}

void TMainForm::destroyPicture(PictureHandle h) {
  auto it = m_pictures.find(h);
  if (it == m_pictures.end()) return;
  if (SchemePicture* pic = it->second.data()) {
    // The grab has to end with the picture, or the mouse would stay tied to a widget that is on
    // its way out.
    if (QWidget::mouseGrabber() == pic) pic->releaseMouse();
    // It may be destroyed from within its own mouse handler.
    pic->hide();
    // The widget lives on until the event loop carries out deleteLater. Clearing the name keeps a
    // search by object name from finding it in the meantime.
    pic->setObjectName(QString());
    pic->deleteLater();
  }
  // The handle is forgotten at once, although the widget goes later, so calls that still use it
  // find no picture and do nothing.
  m_pictures.erase(it);
}

void TMainForm::movePicture(PictureHandle h, int n) {
  SchemePicture* pic = picture(h);
  if (!pic || !Workspace::validSlot(n)) return;
  const PanelPoint p = m_placement.geometry().slotOrigin(n);
  pic->move(p.x, p.y);
}

void TMainForm::setSlotOccupied(int n, bool occupied) {
  if (Workspace::validSlot(n)) S_System[static_cast<size_t>(n - 1)]->setOccupied(occupied);
}

void TMainForm::setSummary(int n, const std::string& text, bool complete) {
  if (!Workspace::validSlot(n)) return;
  QLabel* l = L_SysInfo[static_cast<size_t>(n - 1)];
  // Navy stands for a complete summary and red for one that still lacks something. setTextColour
  // leaves the disabled colour alone, so the text still turns grey while an operation has the
  // panel disabled.
  setTextColour(l, complete ? flat::navy() : flat::red());
  l->setText(shownText(q(text)));
}

void TMainForm::setFormula(int n, const std::string& text) {
  if (Workspace::validSlot(n)) L_Formula_Sys[static_cast<size_t>(n - 1)]->setText(q(text));
}

void TMainForm::setSetupEnabled(int n, bool enabled) {
  if (Workspace::validSlot(n)) mxFSB_SetupSys[static_cast<size_t>(n - 1)]->setEnabled(enabled);
}

void TMainForm::setSystemMark(int n, bool off, bool stopped) {
  if (!Workspace::validSlot(n)) return;
  QLabel* header = L_SysHeader[static_cast<size_t>(n - 1)];
  QStringList states, lines;
  if (off) {
    states << QStringLiteral("отключена");
    lines << QStringLiteral("Система %1 отключена («Система откл.»: да): прибор не ведёт по ней учёт.").arg(n);
  }
  if (stopped) {
    states << QStringLiteral("останов");
    lines << QStringLiteral("Для системы %1 задан останов («Останов»: да).").arg(n);
  }
  if (!lines.isEmpty()) lines << QStringLiteral("Изменить: кнопка «Настроить».");
  const QString tip = lines.join(u'\n');
  // With both flags set for slot 2 the header reads "Система 2 — отключена, останов"; with neither
  // it returns to the plain title.
  header->setText(states.isEmpty() ? QStringLiteral("Система %1").arg(n)
                                   : QStringLiteral("Система %1 — %2").arg(n).arg(states.join(QStringLiteral(", "))));
  QPalette pal = header->palette();
  pal.setColor(QPalette::Window, states.isEmpty() ? flat::headerGreen() : kMarkedHeader);
  header->setPalette(pal);
  // The tip is empty when neither flag is set, and setting an empty tip removes the one left from
  // an earlier state.
  header->setToolTip(tip);
  L_SysInfo[static_cast<size_t>(n - 1)]->setToolTip(tip);
}

void TMainForm::setWriteEnabled(bool enabled) { mxFSB_Write->setEnabled(enabled); }
void TMainForm::setSaveEnabled(bool enabled) { mxFSB_SaveToFile->setEnabled(enabled); }

void TMainForm::setWriteHint(const std::string& text) {
  mxFSB_Write->setToolTip(q(text));
  mxFSB_SaveToFile->setToolTip(q(text));
}

void TMainForm::showTotals(const TotalsText& t) {
  L_G_Total->setText(q(t.gTotal));
  L_T_Total->setText(q(t.tTotal));
  L_G_Used->setText(q(t.gUsed));
  L_T_Used->setText(q(t.tUsed));
  L_G_Ost->setText(q(t.gFree));
  L_T_Ost->setText(q(t.tFree));
}

// Lets repaints and timers run during a long step but holds back clicks and keys, so the user
// cannot start another command in the middle of the caller's work.
void TMainForm::processEvents() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

bool TMainForm::question(const std::string& caption, const std::string& text) {
  return dialogs().question(this, q(caption), q(text), true);
}

void TMainForm::error(const std::string& caption, const std::string& text) {
  dialogs().message(this, WindowDialogs::Icon::Error, q(caption), q(text));
}

void TMainForm::setDialogs(WindowDialogs* dialogs) {
  m_dialogs = dialogs ? dialogs : &qtDialogs();
  // A monitor that does not exist yet needs nothing here, as showTrafficMonitor hands it m_dialogs
  // when it is made.
  if (m_monitor) m_monitor->setDialogs(m_dialogs);
}

// --- keyboard placement ------------------------------------------------------------

int TMainForm::focusedPalette() const {
  for (int k = 0; k < kSchemeCount; ++k)
    if (m_palette[static_cast<size_t>(k)]->hasFocus()) return k;
  return -1;
}

// Slots count from 1, so 0 means none here, whereas focusedPalette counts from 0 and returns -1
// for none. keyPressEvent tests the two results accordingly.
int TMainForm::focusedSlot() const {
  for (int n = 1; n <= kSystems; ++n)
    if (S_System[static_cast<size_t>(n - 1)]->hasFocus()) return n;
  return 0;
}

void TMainForm::focusSlot(int n) {
  if (Workspace::validSlot(n)) S_System[static_cast<size_t>(n - 1)]->setFocus(Qt::TabFocusReason);
}

// Either a palette kind or an occupied slot is in hand, not both: taking one clears or rules out
// the other. This lets go of whichever it is without changing the workspace.
void TMainForm::dropTaken() {
  m_takenKind = kNoScheme;
  m_takenSlot = 0;
  updateKeyboardMarks();
}

// The gestures are the mouse's own, made in one go: the picture is taken at
// its top-left corner and let go with its top-left on the target.
void TMainForm::takeOrPut(int n) {
  // An undo since may have freed the slot whose system was taken.
  if (m_takenSlot != 0 && m_ws.SlotFree[m_takenSlot] != kFalse) m_takenSlot = 0;
  // With nothing in hand, an occupied slot is taken. Choosing the taken slot again lets it go, and
  // a free slot receives what is in hand. An occupied slot other than the taken one falls through
  // all branches, so nothing is put on top of another system.
  const bool free = m_ws.SlotFree[n] != kFalse;
  if (m_takenKind == kNoScheme && m_takenSlot == 0) {
    if (!free) m_takenSlot = n;
  } else if (m_takenSlot == n) {
    m_takenSlot = 0;
  } else if (free) {
    const PanelPoint target = m_placement.geometry().slotOrigin(n);
    // gestureEnded records the undo step as the difference from this snapshot, so it has to be
    // taken before the press is passed on.
    m_gestureStart = m_ws.state();
    if (m_takenSlot != 0) {
      const int from = m_takenSlot;
      const PanelPoint origin = m_placement.geometry().slotOrigin(from);
      m_placement.pressPicture(SchemePlacement::Button::Left, m_ws.SlotPicture[from], m_ws.SlotScheme[from], origin, origin);
    } else {
      const SchemePicture* pic = m_palette[static_cast<size_t>(m_takenKind)];
      const PanelPoint origin{pic->x(), pic->y()};
      m_placement.pressPalette(SchemePlacement::Button::Left, m_takenKind, origin, origin);
    }
    m_placement.move(target);
    m_placement.release(SchemePlacement::Button::Left);
    // Cleared only after the release, because the branches above still read what is in hand.
    m_takenKind = kNoScheme;
    m_takenSlot = 0;
  }
  updateKeyboardMarks();
}

void TMainForm::removeSystem(int n) {
  if (m_ws.SlotFree[n] != kFalse) return;
  // The system about to go may be the one in hand, and a taken mark must not outlive it.
  dropTaken();
  const PanelPoint origin = m_placement.geometry().slotOrigin(n);
  // As for a mouse gesture, the state before the press is the starting point of the undo step.
  m_gestureStart = m_ws.state();
  m_placement.pressPicture(SchemePlacement::Button::Left, m_ws.SlotPicture[n], m_ws.SlotScheme[n], origin, origin);
  // Let go over the palette: the system is removed.
  m_placement.move({origin.x, 0});
  m_placement.release(SchemePlacement::Button::Left);
  updateKeyboardMarks();
}

void TMainForm::updateKeyboardMarks() {
  for (int k = 0; k < kSchemeCount; ++k)
    m_palette[static_cast<size_t>(k)]->setMark(k == m_takenKind ? SchemePicture::Mark::Taken : SchemePicture::Mark::None);
  for (int n = 1; n <= kSystems; ++n) {
    // A free slot has no picture to mark; its focus is drawn by DropArea::paintEvent instead.
    SchemePicture* pic = m_ws.SlotFree[n] != kFalse ? nullptr : picture(m_ws.SlotPicture[n]);
    if (!pic) continue;
    // Taken wins over Focus, since the slot of a system just taken usually still holds the focus
    // and the user has to see that it is in hand.
    pic->setMark(n == m_takenSlot                              ? SchemePicture::Mark::Taken
                 : S_System[static_cast<size_t>(n - 1)]->hasFocus() ? SchemePicture::Mark::Focus
                                                                  : SchemePicture::Mark::None);
  }
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // A gesture of the mouse ends as if let go outside every slot.
    if (m_placement.dragging()) {
      // Escape is used up by the gesture here and by the taken item below. Only with neither
      // pending does it go on to the ordinary handling.
      m_placement.cancel();
      return;
    }
    if (m_takenKind != kNoScheme || m_takenSlot != 0) {
      dropTaken();
      return;
    }
  }
  const int k = focusedPalette(), n = focusedSlot();
  // Keys of the numeric pad carry KeypadModifier. Removing it lets the pad's Enter and arrows
  // work, while combinations with Ctrl, Shift or Alt still go to the base class.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if ((k < 0 && n == 0) || operationRunning() || m_placement.dragging() || modifiers != Qt::NoModifier) {
    QWidget::keyPressEvent(event);
    return;
  }
  const bool take = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
  if (k >= 0) {
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
      // The strip does not wrap round: Left on picture 0 gives clamp(-1, 0, kSchemeCount - 1) = 0,
      // so the focus stays where it is.
      const int next = std::clamp(k + (key == Qt::Key_Left ? -1 : 1), 0, kSchemeCount - 1);
      m_palette[static_cast<size_t>(next)]->setFocus(Qt::TabFocusReason);
    } else if (key == Qt::Key_Down) {
      // S_System[3] is slot 4, the top of the right column. Pictures that start left of it lead
      // down to slot 1, the others to slot 4.
      focusSlot(m_palette[static_cast<size_t>(k)]->x() < S_System[3]->x() ? 1 : 4);
    } else if (take) {
      // Taking a picture lets go of a taken system, as only one thing can be in hand. The same key
      // on a picture already taken puts it back.
      m_takenSlot = 0;
      m_takenKind = m_takenKind == k ? kNoScheme : k;
      // On to the first free slot, where Enter puts it.
      if (m_takenKind != kNoScheme)
        for (int f = 1; f <= kSystems; ++f)
          if (m_ws.SlotFree[f] != kFalse) {
            focusSlot(f);
            break;
          }
      updateKeyboardMarks();
    } else {
      QWidget::keyPressEvent(event);
    }
    return;
  }
  // Slots 1..3 are the left column, 4..6 the right one.
  const int column = (n - 1) / 3, row = (n - 1) % 3;
  // For slot 5, column and row are both 1: Up goes to 4, Down to 6, Left to 2, and Right keeps the
  // focus on 5. At the lower and outer edges the focus stays; Up from the top row leaves for the
  // palette, to picture 0 or 6.
  switch (key) {
    case Qt::Key_Up:
      if (row == 0)
        m_palette[column == 0 ? 0 : 6]->setFocus(Qt::TabFocusReason);
      else
        focusSlot(n - 1);
      break;
    case Qt::Key_Down: focusSlot(row < 2 ? n + 1 : n); break;
    case Qt::Key_Left: focusSlot(column == 1 ? n - 3 : n); break;
    case Qt::Key_Right: focusSlot(column == 0 ? n + 3 : n); break;
    case Qt::Key_Delete: removeSystem(n); break;
    default:
      if (take)
        takeOrPut(n);
      else
        QWidget::keyPressEvent(event);
  }
}

// --- drag and drop -------------------------------------------------------------------

void TMainForm::createDragPicture(PictureHandle h, int kind, PanelPoint topLeft) {
  // Unlike createPicture it starts at a given point and not at a slot's origin, and it takes the
  // mouse, so later moves and the release arrive through the copy's own signals.
  SchemePicture* pic = makePicture(h, kind);
  pic->setCursor(Qt::PointingHandCursor);  // the palette pictures' cursor
  pic->move(topLeft.x, topLeft.y);
  pic->show();
  pic->raise();
  // The rest of the gesture goes to the copy.
  pic->grabMouse();
}

void TMainForm::setPicturePosition(PictureHandle h, PanelPoint topLeft) {
  if (SchemePicture* pic = picture(h)) pic->move(topLeft.x, topLeft.y);
}

void TMainForm::raisePicture(PictureHandle h) {
  if (SchemePicture* pic = picture(h)) pic->raise();
}

namespace {
// "перенос схемы «Подача» в систему 4" and the like, told by the slots that
// were taken or freed.
QString gestureStepName(const EditorState& before, const EditorState& after) {
  // from is a slot that lost its system, to is one that gained one. Moving a system from 2 to 5
  // gives from = 2 and to = 5; a drop from the palette sets only to, a removal only from.
  int from = 0, to = 0;
  for (int n = 1; n <= kSystems; ++n) {
    const bool was = before.SlotFree[n] == kFalse, is = after.SlotFree[n] == kFalse;
    if (was && !is) from = n;
    if (!was && is) to = n;
  }
  // A gained slot tells its scheme in the state after the gesture. A removed system is looked up
  // in the state before it, because the slot has been freed since. If neither changed, the step
  // gets a name without a scheme.
  const int kind = to != 0 ? after.SlotScheme[to] : from != 0 ? before.SlotScheme[from] : kNoScheme;
  const QString scheme = IsScheme(kind) ? QStringLiteral("схемы «%1»").arg(QString::fromUtf8(SchemeTable[static_cast<size_t>(kind)].caption))
                                        : QStringLiteral("схемы");
  if (from != 0 && to != 0) return QStringLiteral("перенос %1 из системы %2 в систему %3").arg(scheme).arg(from).arg(to);
  if (to != 0) return QStringLiteral("перенос %1 в систему %2").arg(scheme).arg(to);
  if (from != 0) return QStringLiteral("удаление %1 из системы %2").arg(scheme).arg(from);
  return QStringLiteral("перенос %1").arg(scheme);
}
}  // namespace

void TMainForm::gestureEnded(PictureHandle h) {
  SchemePicture* pic = picture(h);
  // The picture may already be gone when the gesture ends, hence the check. Otherwise the grab
  // made by createDragPicture is given back here.
  if (pic && QWidget::mouseGrabber() == pic) pic->releaseMouse();
  m_history.record(m_gestureStart, gestureStepName(m_gestureStart, m_ws.state()));
  updateKeyboardMarks();
}

PanelPoint TMainForm::panelPosition(const QMouseEvent* event) const {
  // Events arrive from different pictures, each with its own origin, some of them moving. Going
  // through global coordinates gives positions on P_Main, the system the placement's geometry
  // uses.
  const QPoint p = P_Main->mapFromGlobal(event->globalPosition()).toPoint();
  return {p.x(), p.y()};
}

namespace {
SchemePlacement::Button buttonOf(const QMouseEvent* e) {
  return e->button() == Qt::LeftButton ? SchemePlacement::Button::Left : SchemePlacement::Button::Other;
}
}  // namespace

void TMainForm::Image7MouseDown(SchemePicture* picture, QMouseEvent* event) {
  // A second button pressed during a drag must not replace the snapshot, or undo would lead back
  // to the middle of the gesture. ImageMouseDown keeps the same rule.
  if (!m_placement.dragging()) m_gestureStart = m_ws.state();
  m_placement.pressPalette(buttonOf(event), picture->kind(), {picture->x(), picture->y()}, panelPosition(event));
}

void TMainForm::ImageMouseDown(SchemePicture* picture, QMouseEvent* event) {
  if (!m_placement.dragging()) m_gestureStart = m_ws.state();
  // The signal names the widget while the placement works with handles, so the map is searched
  // backwards. A widget that is not registered leaves kNoPicture.
  PictureHandle h = kNoPicture;
  for (const auto& [handle, pic] : m_pictures)
    if (pic.data() == picture) h = handle;
  m_placement.pressPicture(buttonOf(event), h, picture->kind(), {picture->x(), picture->y()}, panelPosition(event));
}

void TMainForm::ImageMouseMove(SchemePicture*, QMouseEvent* event) { m_placement.move(panelPosition(event)); }

void TMainForm::ImageMouseUp(SchemePicture*, QMouseEvent* event) { m_placement.release(buttonOf(event)); }

// --- progress and counters -----------------------------------------------------------

void TMainForm::setModifLabel(const QString& text) { L_Modif->setText(text); }

void TMainForm::showPacketCounters(int32_t sent, int32_t received, int32_t errors) {
  L_Packets->setText(QStringLiteral("S:%1 R:%2 E:%3").arg(sent).arg(received).arg(errors));
  // repaint() draws at once, whereas the update that setText schedules would wait for the event
  // loop.
  L_Packets->repaint();
}

void TMainForm::ShowPacketCounters() { m_runner->showCounters(); }

void TMainForm::L_PacketsClick() {
  if (operationRunning()) return;
  m_link.ResetCounters();
  ShowPacketCounters();
}

// --- device operations ------------------------------------------------------------------

void TMainForm::runOperation(std::function<OpResult(Operations&)> operation, Workspace* target,
                             std::function<void(OpResult)> then, bool writes, const QString& stepName) {
  // One operation at a time. A refused call runs neither the operation nor its follow-up, and the
  // caller is not told.
  if (operationRunning()) return;
  if (m_monitor) m_monitor->collector().beginOperation();
  m_then = std::move(then);
  // The snapshot is of the editor's workspace even when the operation works on another target,
  // because the undo step concerns the editor. With an empty step name operationEnded records
  // nothing.
  m_operationStart = m_ws.state();
  m_operationStep = stepName;
  // The buttons, palette and slots are all children of P_Main, so disabling it locks editing in
  // one place. The window's menu is not among them, which is why its handlers test
  // operationRunning() themselves.
  P_Main->setEnabled(false);
  m_runner->run(std::move(operation), target ? *target : m_ws, m_settings, writes);
}

void TMainForm::operationEnded(OpResult result) {
  // Unlocked first, because the follow-up below may open a dialog or start another operation,
  // which would lock the panel anew.
  P_Main->setEnabled(true);
  if (!m_operationStep.isEmpty()) {
    // A write refused or failed after the user agreed to close the gaps
    // between the systems leaves only that in the editor.
    const bool done = result == OpResult::Done;
    m_history.record(m_operationStart, done ? m_operationStep : QStringLiteral("выстраивание систем"));
    // Comes after the step is recorded, so that the saved mark falls on the state that includes
    // it. After a failure the mark stays where it was.
    if (done) m_history.markSaved();
  }
  const bool closing = m_runner->closeRequested();
  // m_then is emptied before the call, so a follow-up that starts a new operation can leave its
  // own there. A window about to close skips the follow-up, which might open a dialog on it.
  if (const auto then = std::exchange(m_then, nullptr); then && !closing) then(result);
  emit operationFinished(static_cast<int>(result));
  // closeEvent turned the first attempt down to let the operation finish. This is the second one,
  // which now gets past the check for a running operation.
  if (closing) close();
}

void TMainForm::mxFSB_ReadRTCClick() {
  runOperation([](Operations& o) { return o.mxFSB_ReadRTCClick(); }, nullptr, [this](OpResult r) { meterRead(r); },
               false, QStringLiteral("чтение из прибора"));
}

void TMainForm::mxFSB_WriteClick() {
  // Passing true for writes makes closeEvent ask before it interrupts this operation. No follow-up
  // is given, so the source named in the report stays as it was.
  runOperation([](Operations& o) { return o.mxFSB_WriteClick(); }, nullptr, {}, true,
               QStringLiteral("запись в прибор (в редакторе)"));
}

void TMainForm::mxFSB_InitClick() {
  runOperation([](Operations& o) { return o.mxFSB_InitClick(); }, nullptr, [this](OpResult r) { meterRead(r); },
               true, QStringLiteral("инициализация (в редакторе)"));
}

void TMainForm::mxFSB_TypCfgClick() {
  runOperation([](Operations& o) { return o.mxFSB_TypCfgClick(); }, nullptr, [this](OpResult r) { meterRead(r); },
               true, QStringLiteral("типовая конфигурация (в редакторе)"));
}

void TMainForm::mxFSB_SetDateTimeClick() {
  // Has no step name, so the editor's history records nothing for it.
  runOperation([](Operations& o) { return o.mxFSB_SetDateTimeClick(); });
}

bool TMainForm::confirmInit(bool& eraseFlow, bool& eraseTP) {
  // Without an installed confirmation the answer is a refusal, so initialisation does not go ahead
  // unasked.
  return m_initConfirmation && m_initConfirmation(eraseFlow, eraseTP);
}

// --- files ------------------------------------------------------------------------------

void TMainForm::reportException(const std::exception& e) {
  const Message m = generalErrorMessage(e);
  dialogs().message(this, WindowDialogs::Icon::Error, q(m.caption), q(m.text));
}

void TMainForm::mxFSB_SaveToFileClick() { saveToFile(); }

// True only when a file was really written. mayCloseWithEdits relies on this: a cancelled chooser,
// an error box or an exception all give false and keep the window open.
bool TMainForm::saveToFile() {
  if (operationRunning()) return false;
  const EditorState before = m_ws.state();
  bool saved = false;
  try {
    // No value means there is nothing to offer a chooser for. The call may also have rearranged
    // the systems, and that step is recorded before the chooser opens, so it can be undone even if
    // the user then cancels.
    const std::optional<QString> proposed = prepareSave(m_ws, m_paths);
    // The store into the image alone is no step; closing the gaps is.
    if (m_ws.SlotFree != before.SlotFree || m_ws.SlotScheme != before.SlotScheme)
      m_history.record(before, QStringLiteral("выстраивание систем"));
    if (proposed) {
      const QFileInfo preset(*proposed);
      const QString path = dialogs().saveFileName(this, preset.absolutePath(), preset.fileName());
      if (!path.isEmpty()) {
        if (const std::optional<Message> m = saveConfigFile(m_ws.ConfigImage, path)) {
          dialogs().message(this, WindowDialogs::Icon::Error, q(m->caption), q(m->text));
        } else {
          saved = true;
          rememberFile(path);
        }
      }
    }
  } catch (const std::exception& e) {
    reportException(e);
  }
  if (saved) m_history.markSaved();
  return saved;
}

void TMainForm::mxFSB_ReadFromFileClick() {
  if (operationRunning()) return;
  const QString path = dialogs().openFileName(this, m_paths.dataDir());
  if (!path.isEmpty()) loadFile(path);
}

void TMainForm::openFile(const QString& path) {
  // Serves the recent files and files dropped on the window. The tests stop at the first that
  // applies, so the question about unsaved edits appears only when the file could be opened right
  // away.
  if (operationRunning() || m_placement.dragging() || !mayCloseWithEdits()) return;
  loadFile(path);
}

void TMainForm::rememberFile(const QString& path) {
  QStringList files = m_settingsIni->readRecentFiles();
  // The absolute path makes one file compare equal however it was reached. Removing it before
  // prepending moves a known file to the front: A, B, C becomes C, A, B when C is opened.
  const QString full = QFileInfo(path).absoluteFilePath();
  files.removeAll(full);
  files.prepend(full);
  while (files.size() > SettingsFile::kRecentFiles) files.removeLast();
  // A settings file that cannot be written only loses the list.
  m_settingsIni->writeRecentFiles(files);
}

void TMainForm::loadFile(const QString& path) {
  try {
    // Taken before openConfigFile fills the workspace. When that fails the function returns
    // without a step, and neither the report's source nor the recent files change.
    const EditorState before = m_ws.state();
    if (const std::optional<Message> m = openConfigFile(m_ws, path)) {
      dialogs().message(this, WindowDialogs::Icon::Error, q(m->caption), q(m->text));
      return;
    }
    m_reportSource = {QFileInfo(path).fileName(), {}, {}, QFileInfo(path).lastModified()};
    m_history.record(before, QStringLiteral("открытие файла %1").arg(QFileInfo(path).fileName()));
    m_history.markSaved();
    rememberFile(path);
  } catch (const std::exception& e) {
    reportException(e);
  }
}

// --- compare and report ---------------------------------------------------------------------

void TMainForm::meterRead(OpResult result) {
  // Only a completed operation replaces the source; after a failure the report goes on naming the
  // earlier one. The label's text is copied now because a later operation may change it.
  if (result == OpResult::Done) m_reportSource = {QString(), QDateTime::currentDateTime(), L_Modif->text(), {}};
}

void TMainForm::showDifferences(const std::vector<FieldDifference>& differences, const QString& thereTitle) {
  auto* d = new DifferencesDialog(differences, QStringLiteral("В редакторе"), thereTitle, DifferencesDialog::Purpose::Compare,
                                  this);
  d->setDialogs(&dialogs());
  d->setSaveFolder(m_paths.dataDir());
  // open() returns at once and nobody keeps the pointer, so the dialog has to delete itself when
  // it is closed.
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->open();
}

bool TMainForm::confirmChanges(const std::vector<FieldDifference>& changes) {
  // Runs on the stack with exec(), since the caller needs the answer before it can go on. Anything
  // but acceptance, closing the dialog included, counts as a refusal.
  DifferencesDialog d(changes, QStringLiteral("В приборе"), QStringLiteral("Будет записано"),
                 DifferencesDialog::Purpose::ConfirmWrite, this);
  d.setDialogs(&dialogs());
  d.setSaveFolder(m_paths.dataDir());
  return d.exec() == QDialog::Accepted;
}

void TMainForm::compareWithFile() {
  if (operationRunning()) return;
  try {
    const QString path = dialogs().openFileName(this, m_paths.dataDir());
    if (path.isEmpty()) return;
    // The file's bytes as stored: a link its load would clear still shows.
    TConfigImage there;
    // The file goes into an image of its own, so the editor is untouched by a comparison and no
    // undo step is needed.
    if (!readConfigFile(path, there)) {
      const Message m = damagedFileMessage(path);
      dialogs().message(this, WindowDialogs::Icon::Error, q(m.caption), q(m.text));
      return;
    }
    showDifferences(compareImages(storedImage(m_ws), there), QFileInfo(path).fileName());
  } catch (const std::exception& e) {
    reportException(e);
  }
}

void TMainForm::compareWithMeter(bool writtenOnly) {
  if (operationRunning()) return;
  // The meter is read into a separate workspace, so the editor keeps its contents. The closures
  // run after this function has returned, hence the shared pointers. The follow-up captures meter
  // without using it, just to keep the workspace alive until the operation has ended.
  auto meter = std::make_shared<Workspace>();
  auto read = std::make_shared<TConfigImage>();
  runOperation(
      [read](Operations& o) {
        // The image read is copied out while the operation still exists; the follow-up looks at it
        // only after the operation has ended.
        const OpResult r = o.mxFSB_ReadRTCClick();
        *read = o.lastRead();
        return r;
      },
      meter.get(), [this, meter, read, writtenOnly](OpResult r) {
        if (r != OpResult::Done) return;
        // Only what a write of the editor would put into this meter, or every byte.
        const bool service = m_settings.serviceMode();
        showDifferences(writtenOnly ? compareImages(imageToWrite(*read, m_ws.ConfigImage, m_ws.records(), service), *read,
                                                    {true, service})
                                    : compareImages(storedImage(m_ws), *read),
                        writtenOnly ? QStringLiteral("В приборе (записываемые поля)") : QStringLiteral("В приборе"));
      });
}

void TMainForm::showReport() {
  if (operationRunning()) return;
  // The printer is made at the first report and kept, so a printer or page setup chosen in one
  // preview is still there for the next.
  if (!m_printer) {
    m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    m_printer->setPageSize(QPageSize(QPageSize::A4));
    m_printer->setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
  }
  auto* preview = new QPrintPreviewDialog(m_printer.get(), this);
  preview->setObjectName(QStringLiteral("ReportPreview"));
  preview->setWindowTitle(QStringLiteral("Отчёт о конфигурации"));
  preview->setAttribute(Qt::WA_DeleteOnClose);
  const TConfigImage image = storedImage(m_ws);
  const ConfigReport report(image, m_reportSource);
  // The lambdas that draw, print or save the report capture it by value, because they run after
  // this function has returned and its local variables are gone.
  connect(preview, &QPrintPreviewDialog::paintRequested, preview, [report](QPrinter* printer) { report.print(printer); });

  // The actions under the pages, visible whatever the width (the tool bar
  // hides what does not fit behind its "»").
  auto* actions = new QHBoxLayout;
  auto button = [preview, actions](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, preview);
    b->setObjectName(QLatin1String(name));
    // Push buttons in a dialog are auto-default otherwise, and Enter typed into a field of the
    // preview could then trigger one of them.
    b->setAutoDefault(false);
    actions->addWidget(b);
    return b;
  };
  connect(button("B_Print", QStringLiteral("Печать…")), &QPushButton::clicked, preview, [this, preview, report] {
    QPrintDialog choose(m_printer.get(), preview);
    if (choose.exec() == QDialog::Accepted) report.print(m_printer.get());
  });
  // For serial number 12345 the proposed name is отчёт-12345.pdf.
  const QString preset = QStringLiteral("отчёт-%1.pdf").arg(image.u32be(off::DevNum));
  connect(button("B_SavePdf", QStringLiteral("Сохранить PDF…")), &QPushButton::clicked, preview,
          [this, preview, report, preset] {
            const QString path = dialogs().savePdfFileName(preview, m_paths.dataDir(), preset);
            if (path.isEmpty()) return;
            // The data folder is made when first written to.
            QDir().mkpath(QFileInfo(path).absolutePath());
            QString why;
            if (!report.writePdf(path, &why))
              dialogs().message(preview, WindowDialogs::Icon::Error, QStringLiteral("Ошибка"),
                                QStringLiteral("Ошибка записи в файл %1.     \rПричина: %2. Выберите другую папку или имя файла.")
                                    .arg(QDir::toNativeSeparators(path), why));
          });
  actions->addStretch();
  connect(button("B_Close", QStringLiteral("Закрыть")), &QPushButton::clicked, preview, &QDialog::reject);
  // The layout belongs to Qt's own dialog, so its type is checked before a row is appended to it.
  if (auto* column = qobject_cast<QBoxLayout*>(preview->layout())) column->addLayout(actions);
  preview->open();
}

// --- dialogs ------------------------------------------------------------------------------

void TMainForm::mxFSB_SettingsClick() {
  // Read first, at the moment of the click, because the key may be up again by the time the dialog
  // opens.
  const bool ctrl = QGuiApplication::keyboardModifiers() & Qt::ControlModifier;
  if (!operationRunning() && m_settingsDialog) m_settingsDialog(ctrl);
}

void TMainForm::mxFSB_DeviceOptionsClick() {
  if (operationRunning() || !m_deviceOptionsDialog) return;
  // The dialog edits the image in place, so only this copy still holds the old values once it has
  // returned.
  const EditorState before = m_ws.state();
  m_deviceOptionsDialog();
  m_history.record(before, QStringLiteral("общие настройки прибора"));
}

void TMainForm::mxFSB_SetupSysClick() {
  // sender() is set only while a signal is being delivered. Called directly, the slot finds no
  // sender and does nothing.
  const QObject* s = sender();
  if (!s) return;
  const QString name = s->objectName();
  if (name.isEmpty()) return;
  // mxFSB_SetupSys4 gives 4. A name that ends in no digit gives -1, which setupSystem turns away
  // as an invalid slot.
  setupSystem(name.back().digitValue());
}

void TMainForm::setupSystem(int n) {
  if (operationRunning() || !m_setupDialog || !Workspace::validSlot(n)) return;
  const EditorState before = m_ws.state();
  m_setupDialog(n);
  m_history.record(before, QStringLiteral("настройка системы %1").arg(n));
}

// --- help and frame ----------------------------------------------------------------------

void TMainForm::showHelp() {
  // The box about the typical configurations leads to their chapter, which
  // also says how the box's list relates to the files shipped.
  dialogs().messageWithManual(this, WindowDialogs::Icon::Information, QString::fromUtf8(kHelpCaption),
                              QString::fromUtf8(kHelpText), QStringLiteral("init"));
}

void TMainForm::buildEditActions() {
  auto label = [](const char* verb, const QString& step) {
    return step.isEmpty() ? QString::fromUtf8(verb) : QStringLiteral("%1: %2").arg(QString::fromUtf8(verb), step);
  };
  // The menu follows the stack's signals, so the handlers that record or undo steps need not
  // update it. With a step at hand the item reads, for instance, "Отменить: настройка системы 2",
  // otherwise just the verb.
  QUndoStack& stack = m_history.stack();
  QAction* undo = m_menu->action(WindowMenu::Entry::Undo);
  connect(&stack, &QUndoStack::canUndoChanged, undo, &QAction::setEnabled);
  connect(&stack, &QUndoStack::undoTextChanged, undo,
          [undo, label](const QString& step) { undo->setText(label("Отменить", step)); });
  QAction* redo = m_menu->action(WindowMenu::Entry::Redo);
  connect(&stack, &QUndoStack::canRedoChanged, redo, &QAction::setEnabled);
  connect(&stack, &QUndoStack::redoTextChanged, redo,
          [redo, label](const QString& step) { redo->setText(label("Повторить", step)); });
}

void TMainForm::menuEntry(WindowMenu::Entry entry) {
  switch (entry) {
    case WindowMenu::Entry::Manual: openManual(this, manualChapterFor(this)); break;
    case WindowMenu::Entry::Help: showHelp(); break;
    case WindowMenu::Entry::CompareWithFile: compareWithFile(); break;
    case WindowMenu::Entry::CompareWithMeter: compareWithMeter(false); break;
    case WindowMenu::Entry::CompareWrittenWithMeter: compareWithMeter(true); break;
    case WindowMenu::Entry::Report: showReport(); break;
    case WindowMenu::Entry::TrafficMonitor: showTrafficMonitor(); break;
    case WindowMenu::Entry::FindMeters: findMeters(); break;
    case WindowMenu::Entry::Undo: undoEdit(); break;
    case WindowMenu::Entry::Redo: redoEdit(); break;
    // Nothing to do here: the entry alone does not tell which file was meant. The path arrives
    // through the handler given to setRecentHandler.
    case WindowMenu::Entry::RecentFile: break;
  }
}

void TMainForm::undoEdit() {
  // An undo in the middle of a drag would change the workspace under the gesture and make its
  // starting snapshot wrong. Redo has the same guard.
  if (!operationRunning() && !m_placement.dragging()) m_history.stack().undo();
}

void TMainForm::redoEdit() {
  if (!operationRunning() && !m_placement.dragging()) m_history.stack().redo();
}

void TMainForm::findMeters() {
  if (operationRunning()) return;
  constexpr int from = 1, to = frame::MaxBusAddress;
  auto* dialog = new FoundMetersDialog(from, to, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &FoundMetersDialog::stopRequested, this, [this] {
    // The request may arrive when the scan is already over, and then there is nothing to cancel.
    if (operationRunning()) m_runner->cancel();
  });
  connect(dialog, &FoundMetersDialog::chosen, this, [this](int address) {
    // Changed in memory before the file is written, so the chosen address applies to the next
    // operation of this session even if saving it fails.
    m_settings.Address = static_cast<uint8_t>(address);
    if (!m_settingsIni->writeCommunication(m_settings)) {
      const Message m = m_settingsIni->writeError();
      m_dialogs->message(this, WindowDialogs::Icon::Error, QString::fromStdString(m.caption),
                         QString::fromStdString(m.text));
    }
  });
  // The dialog deletes itself on closing, which may happen before the scan ends. The pointer then
  // becomes null, and late rows and the end of the scan are dropped.
  QPointer<FoundMetersDialog> shown(dialog);
  runOperation(
      [this, shown](Operations& o) {
        // Each row goes to the window's thread, where the dialog lives.
        return o.scanLine(from, to, [this, shown](const FoundMeter& meter) {
          // The closure carries its own copy of the meter because it runs later, after the
          // callback's reference has gone. shown is tested inside it, in the window's thread,
          // where the dialog may have been closed meanwhile.
          QMetaObject::invokeMethod(this, [shown, meter] {
            if (shown) shown->addMeter(meter);
          }, Qt::QueuedConnection);
        });
      },
      nullptr,
      [shown](OpResult r) {
        if (shown) shown->scanEnded(r);
      });
  // open() does not block, so control returns to the event loop, which delivers the queued rows to
  // the dialog.
  dialog->open();
}

void TMainForm::showTrafficMonitor() {
  if (!m_monitor) {
    m_monitor = new TrafficMonitor(this);
    m_monitor->setDialogs(m_dialogs);
    m_monitor->setSaveFolder(m_paths.dataDir());
    // The link gets its observer together with the monitor, so frames exchanged before the first
    // request for the window are not listed. The destructor takes the observer away again.
    m_link.setObserver(&m_monitor->collector());
  }
  m_monitor->show();
  m_monitor->raise();
  m_monitor->activateWindow();
}

bool TMainForm::event(QEvent* event) {
  // A box or another window that takes the mouse in the middle of a gesture
  // also takes its release.
  if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowDeactivate) m_placement.cancel();
  return QWidget::event(event);
}

void TMainForm::contextMenuEvent(QContextMenuEvent* event) {
  // Not in the middle of a gesture: the menu would take the mouse from it.
  if (operationRunning() || m_placement.dragging()) return;
  // Read anew for each opening, as every file opened or saved in between changes the list.
  m_menu->setRecentFiles(m_settingsIni->readRecentFiles());
  m_menu->popup(event->globalPos());
}

namespace {
// The one configuration file a drag from the desktop carries, or nothing.
QString droppedFile(const QMimeData* data) {
  // Gives an empty string, which both drag handlers take as a refusal, for several files at once,
  // for an address that is not a local file and for another extension. The case of the extension
  // does not matter.
  if (!data || !data->hasUrls() || data->urls().size() != 1) return QString();
  const QUrl url = data->urls().constFirst();
  if (!url.isLocalFile()) return QString();
  const QString path = url.toLocalFile();
  return path.endsWith(QStringLiteral(".rtc"), Qt::CaseInsensitive) ? path : QString();
}
}  // namespace

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  // A drag that is not accepted on entering brings no drop, so the cursor shows the refusal while
  // the file is still over the window.
  if (!operationRunning() && !droppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  const QString path = droppedFile(event->mimeData());
  if (path.isEmpty()) return;
  event->acceptProposedAction();
  // The question about unsaved edits is a box: asked once the drop is over.
  QTimer::singleShot(0, this, [this, path] { openFile(path); });
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Only a write is asked about, and only until the first yes: further attempts to close while the
  // operation winds down find closeRequested() set and skip the question.
  if (m_runner->running()) {
    // A read or the clock may simply be stopped; a write stopped halfway
    // leaves the meter with a mix of old and new blocks.
    if (m_runner->writing() && !m_runner->closeRequested() &&
        !dialogs().question(this, QStringLiteral("Внимание!"), QString::fromUtf8(kCloseWhileWritingText), false)) {
      event->ignore();
      return;
    }
    // The answer holds for the operation still running; one that ended while
    // the box was open leaves a window that closes as any other. Otherwise
    // the port is closed by the operation on its way out; the window goes then.
    if (m_runner->requestClose()) {
      // The window stays for the moment. operationEnded sees the request and calls close() again
      // once the operation is over.
      event->ignore();
      return;
    }
  }
  if (!mayCloseWithEdits()) {
    event->ignore();
    return;
  }
  // Where the window stood, for the next start, once the user has moved it
  // (a window left where it opened writes nothing).
  if (m_shownAt && pos() != *m_shownAt) m_settingsIni->writeWindowPos(pos());
  event->accept();
}

bool TMainForm::mayCloseWithEdits() {
  if (!m_history.unsaved()) return true;
  switch (dialogs().questionWithCancel(this, QString::fromUtf8(kUnsavedCaption), QString::fromUtf8(kUnsavedText))) {
    case WindowDialogs::Answer::Yes:
      // The save button's state serves as the test for a complete configuration. If it is
      // disabled, the answer "yes" cannot be carried out and the window stays open.
      if (!mxFSB_SaveToFile->isEnabled()) {
        dialogs().message(this, WindowDialogs::Icon::Warning, QStringLiteral("Внимание"),
                          QStringLiteral("Конфигурация не закончена, записать её в файл нельзя.     \r"
                                         "Закончите настройку систем или закройте окно без сохранения."));
        return false;
      }
      // A cancelled chooser or a failed write gives false, so the edits are not lost by closing or
      // by opening another file.
      return saveToFile();
    case WindowDialogs::Answer::No: return true;
    case WindowDialogs::Answer::Cancel: return false;
  }
  return false;
}

void TMainForm::showEvent(QShowEvent* event) {
  // Runs at every show, so each step below guards itself: the problem text is emptied when told,
  // m_shownAt is set only once, and the menu item has its own flag.
  QWidget::showEvent(event);
  // A settings.ini that could not be taken is told once the window is there.
  if (!m_settingsProblem.empty())
    QTimer::singleShot(0, this, [this, text = std::exchange(m_settingsProblem, {})] {
      dialogs().message(this, WindowDialogs::Icon::Warning, QStringLiteral("Внимание"), q(text));
    });
  // The place of the first show is the reference for closeEvent, which saves a position only if
  // the window has left it.
  if (!m_shownAt) m_shownAt = pos();
#ifdef Q_OS_WIN
  if (!m_systemMenuDone) {
    m_systemMenuDone = true;
    // FALSE gives the window's own copy of the system menu, which may be changed; TRUE would reset
    // it to the default one.
    HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kHelpCommand,
                reinterpret_cast<const wchar_t*>(QString::fromUtf8(kHelpCaption).utf16()));
  }
#endif
}

#ifdef Q_OS_WIN
bool TMainForm::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  const MSG* msg = static_cast<const MSG*>(message);
  // Windows uses the low four bits of wParam in this message for itself, so they are masked off
  // before the comparison. kHelpCommand therefore has to have them clear.
  if (msg->message == WM_SYSCOMMAND && (msg->wParam & 0xFFF0) == kHelpCommand) {
    showHelp();
    *result = 0;
    // true tells Qt that the message is dealt with and must not be processed further.
    return true;
  }
  return QWidget::nativeEvent(eventType, message, result);
}
#endif

}  // namespace orbis
