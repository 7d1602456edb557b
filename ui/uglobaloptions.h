// The device options dialog: the meter-wide fields of the configuration
// image (serial number, network address, thermometer type, flow cut-off,
// report day, current output, the three pulse outputs). It works on the image
// it is given and keeps no copy: every showing refills it from the image, and
// only "Применить" writes back.
#pragma once

#include <QDialog>
#include <array>

#include "model/configimage.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace orbis {

class WindowDialogs;

class NumberField;

class TGlobalOptionsForm : public QDialog {
  Q_OBJECT

 public:
  explicit TGlobalOptionsForm(TConfigImage& image, QWidget* parent = nullptr);

  TConfigImage& image() { return m_image; }
  // The box of a refusal goes through these; nullptr restores Qt's.
  void setDialogs(WindowDialogs* dialogs);

  // Outside service mode the serial number field is read-only and says why:
  // the write keeps the meter's own number. Editable until told otherwise.
  void setServiceMode(bool on);
  static const char* const kSerialLockedText;

  // Fills every control from the image; runs each time the dialog is shown.
  void FormShow();
  // "Применить": stores the controls into the image and closes.
  void mxFSB_SetupSys1Click();
  // "Закрыть", Escape and the close box: closes without storing.
  void mxFlatSpeedButton1Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TConfigImage& m_image;
  WindowDialogs* m_dialogs;
  // The flow cut-off as the image held it when shown; an untouched field
  // gives these bytes back instead of its four-decimal rounding.
  float m_shownGclear = 0.0f;

  NumberField* m_devNum = nullptr;
  NumberField* m_busAddr = nullptr;
  QLineEdit* m_address = nullptr;
  QComboBox* m_tspType = nullptr;
  NumberField* m_gclear = nullptr;
  QComboBox* m_repDay = nullptr;
  QComboBox* m_ioutParam = nullptr;
  NumberField* m_ioutProg = nullptr;
  std::array<QComboBox*, kPulseOutputs> m_imps{};
  QPushButton* m_apply = nullptr;
  QPushButton* m_close = nullptr;
};

// The main window's "Общие настройки прибора" button: shows the dialog
// modally on its image. Nothing in the main window depends on the outcome.
void ShowDeviceOptions(TGlobalOptionsForm& form);

}  // namespace orbis
