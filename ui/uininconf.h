// The initialisation confirmation dialog: the user confirms that the meter is
// to be reset to defaults and chooses whether the calibration data of the
// flow channels and of the temperature and pressure channels are erased with
// it. The two choices keep their state from one showing to the next.
#pragma once

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QLabel;
class QPushButton;

namespace orbis {

class TConfirmInitForm : public QDialog {
  Q_OBJECT

 public:
  explicit TConfirmInitForm(QWidget* parent = nullptr);

  // Starts with the refusal, shows the dialog modally and returns true only
  // when "Продолжить" closed it.
  bool Confirm();

  // "Продолжить": FConfirmed := 1 and close.
  void mxFlatButton1Click();
  // "Отказаться" and Escape: FConfirmed := 0 and close.
  void mxFlatButton2Click();

  // The erase choices, read by the initialisation after Confirm returned true.
  bool eraseFlowCalibration() const;
  bool eraseTPCalibration() const;

  // 1 after "Продолжить" in the current showing, 0 otherwise.
  uint8_t FConfirmed = 0;

  QCheckBox* mxFCB_ClbG = nullptr;
  QCheckBox* mxFCB_ClbT = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* m_image = nullptr;
  QPushButton* m_continue = nullptr;
  QPushButton* m_refuse = nullptr;
};

// The initialisation's confirmation as the operations ask for it: false when
// refused, else true with the two erase choices.
bool ConfirmInit(TConfirmInitForm& form, bool& eraseFlow, bool& eraseTP);

}  // namespace orbis
