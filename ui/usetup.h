// The system setup dialog: the channels of one heat-supply system, their
// sensor settings, dTmin, the error mask, the on, stop and add-to-system
// bytes. One instance serves every system; EditSystem fills it, shows it
// modally and reports whether an apply succeeded.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

#include "model/workspace.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace orbis {

class NumberField;
class WindowDialogs;

class TSetupForm : public QDialog {
  Q_OBJECT

 public:
  explicit TSetupForm(Workspace& workspace, QWidget* parent = nullptr);
  ~TSetupForm() override;

  // Fills the dialog for system n, shows it modally and returns true when an
  // apply succeeded during this showing. False at once, without showing, for
  // an n outside 1..6 or a position without a scheme.
  bool EditSystem(int n);
  // EditSystem without the modal showing: fills the dialog for system n.
  bool loadSystem(int n);

  // The boxes of a refusal go through these; nullptr restores Qt's.
  void setDialogs(WindowDialogs* dialogs);

  // -1 from the start of EditSystem until an apply succeeds, then 1.
  int32_t FApplyResult = -1;
  // The system being edited, 1..6.
  int32_t FSystemNo = 0;

  // Rules of column c (1..3). The user's choice of a channel runs the rule of
  // its box, picking or typing a DU the DU rule, Enter in a DU box the key
  // rule; a flag runs its rule whenever its state changes, also from code.
  // Lists set from code run nothing.
  void mxFCB_DUChange(int c);
  void mxFCB_DU1KeyPress(int c, QChar key);
  void mxFCB_GchanChange(int c);
  void mxFCB_TchanChange(int c);
  void mxFCB_TprogFlClick(int c);
  void mxFCB_PchanChange(int c);
  void mxFCB_PprogFlClick(int c);
  // "Применить": checks the channel choices and stores everything shown.
  void mxFSB_SetupSys1Click();
  // "Закрыть" and Escape: close without applying.
  void mxFlatSpeedButton1Click();

  // Grey of a programmable-value field that is not in use.
  static QColor unusedColor() { return QColor(160, 160, 164); }
  QColor windowColor() const { return m_windowColour; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct FlowColumn {
    QComboBox* chan = nullptr;
    QComboBox* du = nullptr;
    NumberField* gmax = nullptr;
    NumberField* fmax = nullptr;
    NumberField* kv = nullptr;
    NumberField* gmaxPcnt = nullptr;
    NumberField* gminPcnt = nullptr;
  };
  struct TempColumn {
    QComboBox* chan = nullptr;
    QCheckBox* flag = nullptr;
    NumberField* value = nullptr;
  };
  struct PresColumn {
    QComboBox* chan = nullptr;
    QComboBox* range = nullptr;
    NumberField* pmin = nullptr;
    NumberField* pmax = nullptr;
    QCheckBox* flag = nullptr;
    NumberField* value = nullptr;
    NumberField* dog = nullptr;
  };

  void buildFlowBlock();
  void buildPressureBlock();
  void buildTemperatureBlock();
  void buildErrorBlock();
  void buildSystemRow();

  FlowColumn& flow(int c) { return m_flow[static_cast<size_t>(c - 1)]; }
  TempColumn& temp(int c) { return m_temp[static_cast<size_t>(c - 1)]; }
  PresColumn& pres(int c) { return m_pres[static_cast<size_t>(c - 1)]; }
  static bool validColumn(int c) { return c >= 1 && c <= 3; }

  // Sets the DU text from code (no change rule runs).
  void setDuText(int c, const QString& text);
  void warn(const QString& text);
  bool checkChannels();
  void storeAll();

  Workspace& m_ws;
  WindowDialogs* m_dialogs;
  QColor m_windowColour;

  std::array<FlowColumn, 3> m_flow;
  std::array<TempColumn, 3> m_temp;
  std::array<PresColumn, 3> m_pres;
  QComboBox* m_gChansType = nullptr;
  NumberField* m_dTmin = nullptr;
  std::array<QCheckBox*, 5> m_err{};
  QComboBox* m_sysStop = nullptr;
  QComboBox* m_sysOff = nullptr;
  QLabel* m_lAddToSys = nullptr;
  // "Система n — scheme": which system the dialog edits.
  QLabel* m_systemName = nullptr;
  QComboBox* m_addToSys = nullptr;
  QPushButton* m_apply = nullptr;
  QPushButton* m_close = nullptr;
};

// The main window's set-up button of slot n: edits system n and, when an
// apply succeeded, marks the system active, recounts the channels in use and
// refreshes the slot's summary. Returns what EditSystem returned.
bool SetupSystem(TSetupForm& form, Workspace& workspace, int n);

}  // namespace orbis
