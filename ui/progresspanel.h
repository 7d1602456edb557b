// The progress panel (P_Progress) over the middle of the main window while a
// device operation runs: the step's text in bold, the bar, and "Отмена".
#pragma once

#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace orbis {

class ProgressPanel : public QFrame {
  Q_OBJECT

 public:
  explicit ProgressPanel(QWidget* parent);

  // Shown on top, with the bar at 0 of maximum and the text.
  void start(int maximum, const QString& text);
  void setText(const QString& text);
  // Painted at once: the window thread may not return to its loop before the
  // next exchange.
  void setPosition(int position);
  // The operation's success, without a box: the text over a full bar and no
  // "Отмена", the detail as tooltip; the panel goes by itself after
  // kDoneMs, at a click on it, or when the next operation starts.
  void showDone(const QString& text, const QString& detail);
  bool showingDone() const { return m_done; }
  static constexpr int kDoneMs = 4000;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 signals:
  // "Отмена" was pressed.
  void cancelRequested();

 private:
  QLabel* L_ProgressText = nullptr;
  QProgressBar* G_Progress = nullptr;
  QPushButton* B_Cancel = nullptr;
  QTimer* m_doneTimer = nullptr;
  bool m_done = false;
};

}  // namespace orbis
