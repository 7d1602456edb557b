// The main window: the command column, the scheme palette, the six system
// slots, the channel totals and the progress panel. It shows the model
// (SlotView), moves the scheme pictures of drag and drop (PlacementView),
// asks its OperationRunner for the device operations and reacts to their end.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/appframe.h"
#include "app/settings.h"
#include "link/umod07.h"
#include "model/configcompare.h"
#include "model/workspace.h"
#include "report/configreport.h"
#include "ui/editorhistory.h"
#include "ui/operationrunner.h"
#include "ui/schemeplacement.h"
#include "ui/windowdialogs.h"
#include "ui/windowmenu.h"

class QMouseEvent;
class QPrinter;
class QPushButton;

namespace orbis {

class Operations;
class ProgressPanel;
class SchemePicture;
class TrafficMonitor;

// A drop area S_System n: dotted frame, window colour while free, button
// face while a picture lies on it.
class DropArea : public QWidget {
  Q_OBJECT

 public:
  explicit DropArea(QWidget* parent);
  void setOccupied(bool occupied);
  bool occupied() const { return m_occupied; }
  QColor fillColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_occupied = false;
};

// A label that reports a left click (L_Packets).
class ClickLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ClickLabel(QWidget* parent);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TMainForm : public QWidget, public SlotView, public PlacementView, public OperationWindow {
  Q_OBJECT

 public:
  // The help item of the system menu and its box. Windows keeps the low four
  // bits of a system command for itself, so the id has them clear and is
  // compared under the mask 0xFFF0; ids from 0xF000 on are the system's own.
  static constexpr unsigned kHelpCommand = 0x0410;
  static const char* const kHelpCaption;
  static const char* const kHelpText;

  // Runs the creation handler: clears the image, reads settings.ini from
  // paths into the settings and the link, shows empty slots and zero totals.
  TMainForm(Workspace& workspace, Tmod07& link, const ProgramPaths& paths, QWidget* parent = nullptr);
  ~TMainForm() override;

  // ComPortNumber, BaudIndex, the link timing and UserMarker as read at start-up.
  Settings& settings() { return m_settings; }
  SettingsFile& settingsIni() { return *m_settingsIni; }
  const ProgramPaths& paths() const { return m_paths; }
  SchemePlacement& placement() { return m_placement; }
  EditorHistory& history() { return m_history; }

  // The close question when the configuration differs from the one last
  // read, opened, saved or written.
  static const char* const kUnsavedCaption;
  static const char* const kUnsavedText;

  // Message boxes and file choosers of the window and of its dialogs;
  // nullptr restores Qt's.
  void setDialogs(WindowDialogs* dialogs);
  WindowDialogs& dialogs() override { return *m_dialogs; }

  // The dialogs created after this window, as the buttons call them.
  // The system setup dialog for slot n ("Настроить").
  void setSetupDialog(std::function<void(int n)> edit) { m_setupDialog = std::move(edit); }
  // The communication settings dialog, given whether Ctrl was held at the click.
  void setSettingsDialog(std::function<void(bool ctrlHeld)> show) { m_settingsDialog = std::move(show); }
  // The device options dialog.
  void setDeviceOptionsDialog(std::function<void()> show) { m_deviceOptionsDialog = std::move(show); }
  // The initialisation confirmation: false when refused, else the two erase
  // choices. Without one the initialisation is refused.
  void setInitConfirmation(std::function<bool(bool& eraseFlow, bool& eraseTP)> confirm) {
    m_initConfirmation = std::move(confirm);
  }

  // --- OperationWindow ---
  QWidget* boxOwner() override { return this; }
  bool confirmInit(bool& eraseFlow, bool& eraseTP) override;
  // The differences dialog before a write (ShowChanges): true for "Записать".
  bool confirmChanges(const std::vector<FieldDifference>& changes) override;
  void setModifLabel(const QString& text) override;
  void showPacketCounters(int32_t sent, int32_t received, int32_t errors) override;

  // True from the click of a device command until it has ended.
  bool operationRunning() const { return m_runner->running(); }
  // The picture widget named "I_Copy" + h, or nullptr.
  SchemePicture* picture(PictureHandle h) const;
  // Drop area of slot n in the main panel's coordinates.
  QRect slotRect(int n) const;

  // --- SlotView ---
  void createPicture(PictureHandle h, int kind, int n) override;
  void destroyPicture(PictureHandle h) override;
  void movePicture(PictureHandle h, int n) override;
  void setSlotOccupied(int n, bool occupied) override;
  void setSummary(int n, const std::string& text, bool complete) override;
  void setFormula(int n, const std::string& text) override;
  void setSetupEnabled(int n, bool enabled) override;
  // The slot's header names the state on a warm background; its tooltip and
  // the summary's say what it means.
  void setSystemMark(int n, bool off, bool stopped) override;
  void setWriteEnabled(bool enabled) override;
  void setSaveEnabled(bool enabled) override;
  void setWriteHint(const std::string& text) override;
  void showTotals(const TotalsText& totals) override;
  void processEvents() override;
  bool question(const std::string& caption, const std::string& text) override;
  void error(const std::string& caption, const std::string& text) override;

  // --- PlacementView ---
  void createDragPicture(PictureHandle h, int kind, PanelPoint topLeft) override;
  void setPicturePosition(PictureHandle h, PanelPoint topLeft) override;
  void raisePicture(PictureHandle h) override;
  void gestureEnded(PictureHandle h) override;

 public slots:
  void mxFSB_SettingsClick();
  void mxFSB_ReadRTCClick();
  void mxFSB_WriteClick();
  void mxFSB_DeviceOptionsClick();
  void mxFSB_SetDateTimeClick();
  void mxFSB_ReadFromFileClick();
  void mxFSB_SaveToFileClick();
  void mxFSB_InitClick();
  void mxFSB_TypCfgClick();
  // The six "Настроить" buttons; the slot is the last digit of the sender's name.
  void mxFSB_SetupSysClick();
  void setupSystem(int n);
  void L_PacketsClick();
  // L_Packets from the link's counters.
  void ShowPacketCounters();
  // The help box ("Справка").
  void showHelp();
  // Opens a configuration file as the open button does, from the command
  // line, a drop onto the window or the recent files: after the question
  // about unsaved edits.
  void openFile(const QString& path);

  // The editor's configuration, as the save would store it, against a file
  // chosen as the open button chooses, or against the meter as read (the
  // editor keeps its own); the differences dialog shows the result.
  void compareWithFile();
  // writtenOnly: only the fields a write of the editor would put into the meter.
  void compareWithMeter(bool writtenOnly);
  // A print preview of the editor's configuration report.
  void showReport();
  // "Монитор обмена" (Ctrl+M): the traffic monitor, made and attached to the
  // link on first use.
  void showTrafficMonitor();
  // The scan of the line, its meters listed in a dialog of their own; the one
  // picked becomes the bus address of the settings.
  void findMeters();
  TrafficMonitor* trafficMonitor() const { return m_monitor; }
  // Ctrl+Z and Ctrl+Y / Ctrl+Shift+Z; nothing while an operation runs or a
  // gesture is under way.
  void undoEdit();
  void redoEdit();

  // Mouse handlers of the scheme pictures.
  void Image7MouseDown(orbis::SchemePicture* picture, QMouseEvent* event);
  void ImageMouseDown(orbis::SchemePicture* picture, QMouseEvent* event);
  void ImageMouseMove(orbis::SchemePicture* picture, QMouseEvent* event);
  void ImageMouseUp(orbis::SchemePicture* picture, QMouseEvent* event);

 signals:
  // A device command has ended (OpResult as int).
  void operationFinished(int result);

 protected:
  bool event(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // The keyboard on the palette and the slots (arrows, Enter, Space, Delete,
  // Escape); the focused picture or slot lets its keys through to here.
  void keyPressEvent(QKeyEvent* event) override;
  // A .rtc file dropped from the desktop is opened.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
#ifdef Q_OS_WIN
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

 private:
  void buildCommandColumn();
  void buildPalette();
  void buildSlots();
  void buildEditActions();
  void menuEntry(WindowMenu::Entry entry);
  // Keyboard placement: the palette picture or slot that has the focus (0
  // and -1 for none), a scheme or a system taken, and the gestures they make.
  int focusedPalette() const;
  int focusedSlot() const;
  void focusSlot(int n);
  void takeOrPut(int n);
  void removeSystem(int n);
  void dropTaken();
  void updateKeyboardMarks();
  void FormCreate();
  SchemePicture* makePicture(PictureHandle h, int kind);
  PanelPoint panelPosition(const QMouseEvent* event) const;
  // The operation works on target (the editor's workspace when nullptr); then
  // runs once it has ended, unless the window is closing. writes: the
  // operation writes to the meter, so closing the window asks first.
  // stepName names the undo step of the editor's change; empty for an
  // operation that leaves the editor alone.
  void runOperation(std::function<OpResult(Operations&)> operation, Workspace* target = nullptr,
                    std::function<void(OpResult)> then = {}, bool writes = false,
                    const QString& stepName = QString());
  void operationEnded(OpResult result);
  void showDifferences(const std::vector<FieldDifference>& differences, const QString& thereTitle);
  void meterRead(OpResult result);
  void reportException(const std::exception& e);
  // The file button's save; true when the file was written.
  bool saveToFile();
  // The unsaved-edits question and its answer; true when the window may close.
  bool mayCloseWithEdits();
  // The open button's load of a chosen file; the list of recent files.
  void loadFile(const QString& path);
  void rememberFile(const QString& path);
  // The position kept in settings.ini, when a screen still shows it.
  void restorePosition();

  Workspace& m_ws;
  Tmod07& m_link;
  ProgramPaths m_paths;
  Settings m_settings;
  std::string m_settingsProblem;  // why settings.ini was not taken as it is; told at the first show
  std::unique_ptr<SettingsFile> m_settingsIni;
  WindowDialogs* m_dialogs = &qtDialogs();
  SchemePlacement m_placement;
  EditorHistory m_history;
  EditorState m_gestureStart;
  EditorState m_operationStart;
  QString m_operationStep;
  std::function<void(int)> m_setupDialog;
  std::function<void(bool)> m_settingsDialog;
  std::function<void()> m_deviceOptionsDialog;
  std::function<bool(bool&, bool&)> m_initConfirmation;

  // Widgets named as the controls they show.
  QWidget* P_Main = nullptr;
  QPushButton* mxFSB_Settings = nullptr;
  QPushButton* mxFSB_ReadRTC = nullptr;
  QPushButton* mxFSB_Write = nullptr;
  QPushButton* mxFSB_DeviceOptions = nullptr;
  QPushButton* mxFSB_SetDateTime = nullptr;
  QPushButton* mxFSB_ReadFromFile = nullptr;
  QPushButton* mxFSB_SaveToFile = nullptr;
  QPushButton* mxFSB_Init = nullptr;
  QPushButton* mxFSB_TypCfg = nullptr;
  QLabel* L_G_Total = nullptr;
  QLabel* L_T_Total = nullptr;
  QLabel* L_G_Used = nullptr;
  QLabel* L_T_Used = nullptr;
  QLabel* L_G_Ost = nullptr;
  QLabel* L_T_Ost = nullptr;
  QLabel* L_Modif = nullptr;
  ClickLabel* L_Packets = nullptr;
  std::array<QLabel*, kSystems> L_SysHeader{};
  std::array<DropArea*, kSystems> S_System{};
  std::array<QLabel*, kSystems> L_SysInfo{};
  std::array<QLabel*, kSystems> L_Formula_Sys{};
  std::array<QPushButton*, kSystems> mxFSB_SetupSys{};
  ProgressPanel* P_Progress = nullptr;
  WindowMenu* m_menu = nullptr;
  TrafficMonitor* m_monitor = nullptr;

  std::map<PictureHandle, QPointer<SchemePicture>> m_pictures;
  std::array<SchemePicture*, kSchemeCount> m_palette{};
  // What Enter or Space took: a scheme of the palette, or the system of a slot.
  int m_takenKind = kNoScheme;
  int m_takenSlot = 0;
  QMetaObject::Connection m_focusWatch;
  std::optional<QPoint> m_shownAt;  // where the window first showed

  // Device operations; what to do once the running one has ended.
  OperationRunner* m_runner = nullptr;
  std::function<void(OpResult)> m_then;

  // Where the editor's configuration came from, for the report's header.
  ReportSource m_reportSource;
  std::unique_ptr<QPrinter> m_printer;
#ifdef Q_OS_WIN
  bool m_systemMenuDone = false;
#endif
};

}  // namespace orbis
