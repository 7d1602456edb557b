// The main window: the command column, the scheme palette, the six system
// slots, the channel totals and the progress panel. It shows the model
// (SlotView), moves the scheme pictures of drag and drop (PlacementView) and
// runs the device operations on its worker thread.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "app/appframe.h"
#include "app/settings.h"
#include "link/umod07.h"
#include "model/configcompare.h"
#include "model/workspace.h"
#include "report/configreport.h"
#include "ui/editorhistory.h"
#include "ui/windowdialogs.h"
#include "ui/schemeplacement.h"

class QAction;
class QKeySequence;
class QMenu;
class QMouseEvent;
class QPrinter;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;

namespace orbis {

class Operations;
class SchemePicture;
class TrafficMonitor;
class WindowsHost;
enum class OpResult;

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

class TMainForm : public QWidget, public SlotView, public PlacementView {
  Q_OBJECT

 public:
  // The caption of the main window.
  static const char* const kCaption;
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

  Workspace& workspace() { return m_ws; }
  Tmod07& devLink() { return m_link; }
  // ComPortNumber, BaudIndex, the link timing and UserMarker as read at start-up.
  Settings& settings() { return m_settings; }
  SettingsFile& settingsIni() { return *m_settingsIni; }
  const ProgramPaths& paths() const { return m_paths; }
  SchemePlacement& placement() { return m_placement; }
  EditorHistory& history() { return m_history; }

  // The close question when the configuration differs from the one last
  // read, opened, saved or written.
  static const char* const kUnsavedText;

  // Message boxes and file choosers; nullptr restores Qt's.
  void setDialogs(WindowDialogs* dialogs);
  WindowDialogs& dialogs() { return *m_dialogs; }

  // The dialogs created after this window, as the buttons call them.
  // The system setup dialog for slot n ("Настроить").
  void setSetupDialog(std::function<void(int n)> edit) { m_setupDialog = std::move(edit); }
  // The communication settings dialog, given whether Ctrl was held at the click.
  void setSettingsDialog(std::function<void(bool ctrlHeld)> show) { m_settingsDialog = std::move(show); }
  // The device options dialog.
  void setDeviceOptionsDialog(std::function<void()> show) { m_deviceOptionsDialog = std::move(show); }
  // The initialisation confirmation: false when refused, else the two erase choices.
  void setInitConfirmation(std::function<bool(bool& eraseFlow, bool& eraseTP)> confirm) {
    m_initConfirmation = std::move(confirm);
  }
  bool confirmInit(bool& eraseFlow, bool& eraseTP);
  // The differences dialog before a write (ShowChanges): true for "Записать".
  bool confirmChanges(const std::vector<FieldDifference>& changes);

  // True from the click of a device command until it has ended.
  bool operationRunning() const { return m_running; }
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

  // --- progress panel, for the operation host ---
  void showProgress(int maximum, const QString& text);
  void setProgressText(const QString& text);
  void setProgressPosition(int position);
  void hideProgress();
  void setModifLabel(const QString& text);
  void showPacketCounters(int32_t sent, int32_t received, int32_t errors);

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

  // The editor's configuration, as the save would store it, against a file
  // chosen as the open button chooses, or against the meter as read (the
  // editor keeps its own); the differences dialog shows the result.
  void compareWithFile();
  void compareWithMeter();
  // A print preview of the editor's configuration report.
  void showReport();
  // "Монитор обмена" (Ctrl+M): the traffic monitor, made and attached to the
  // link on first use.
  void showTrafficMonitor();
  TrafficMonitor* trafficMonitor() const { return m_monitor; }
  // "Отмена" on the progress panel: the operation stops at its next exchange.
  void cancelOperation();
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
#ifdef Q_OS_WIN
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

 private:
  void buildCommandColumn();
  void buildPalette();
  void buildSlots();
  void buildProgressPanel();
  void buildContextMenu();
  QAction* addMenuAction(const QString& text, const QKeySequence& shortcut, void (TMainForm::*handler)());
  void FormCreate();
  SchemePicture* makePicture(PictureHandle h, int kind);
  PanelPoint panelPosition(const QMouseEvent* event) const;
  // The operation works on target (the editor's workspace when nullptr); then
  // runs on the window thread once it has ended. writes: the operation writes
  // to the meter, so closing the window asks first. stepName names the undo
  // step of the editor's change; empty for an operation that leaves the
  // editor alone.
  void runOperation(std::function<OpResult(Operations&)> operation, Workspace* target = nullptr,
                    std::function<void(OpResult)> then = {}, bool writes = false,
                    const QString& stepName = QString());
  void showDifferences(const TConfigImage& there, const QString& thereTitle);
  void meterRead(OpResult result);
  void operationEnded(int result);
  void reportException(const std::exception& e);
  // The file button's save; true when the file was written.
  bool saveToFile();
  void buildEditActions();

  Workspace& m_ws;
  Tmod07& m_link;
  ProgramPaths m_paths;
  Settings m_settings;
  std::unique_ptr<SettingsFile> m_settingsIni;
  QtWindowDialogs m_qtDialogs;
  WindowDialogs* m_dialogs = &m_qtDialogs;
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
  std::array<DropArea*, kSystems> S_System{};
  std::array<QLabel*, kSystems> L_SysInfo{};
  std::array<QLabel*, kSystems> L_Formula_Sys{};
  std::array<QPushButton*, kSystems> mxFSB_SetupSys{};
  QWidget* P_Progress = nullptr;
  QLabel* L_ProgressText = nullptr;
  QProgressBar* G_Progress = nullptr;
  QPushButton* B_Cancel = nullptr;
  QMenu* m_helpMenu = nullptr;
  TrafficMonitor* m_monitor = nullptr;
  QAction* m_undoAction = nullptr;
  QAction* m_redoAction = nullptr;

  std::map<PictureHandle, QPointer<SchemePicture>> m_pictures;

  // Device operations.
  QThread* m_worker = nullptr;
  QObject* m_workerContext = nullptr;
  std::unique_ptr<WindowsHost> m_host;
  QTimer* m_counterTimer = nullptr;
  bool m_running = false;
  bool m_runningWrites = false;
  bool m_closeRequested = false;
  std::function<void(OpResult)> m_then;

  // Where the editor's configuration came from, for the report's header.
  ReportSource m_reportSource;
  std::unique_ptr<QPrinter> m_printer;
#ifdef Q_OS_WIN
  bool m_systemMenuDone = false;
#endif
};

}  // namespace orbis
