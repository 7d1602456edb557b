/*
 * Shows the progress of an operation in a framed box, then its success in the same box. start()
 * resets the bar and brings the panel up, while setText() and setPosition() update it. showDone()
 * switches it to a finished state, held in m_done, that a single-shot timer or a click ends. Each
 * of these exits goes through hide(), and hideEvent() alone restores the panel for the next
 * operation.
 */
#include "ui/progresspanel.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "ui/flatstyle.h"

namespace orbis {

ProgressPanel::ProgressPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("P_Progress"));
  setGeometry(364, 188, 221, 67);
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  setLineWidth(4);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, flat::buttonFace());
  setPalette(pal);
  setAutoFillBackground(true);

  L_ProgressText = new QLabel(this);
  L_ProgressText->setObjectName(QStringLiteral("L_ProgressText"));
  L_ProgressText->setGeometry(5, 5, 211, 37);
  L_ProgressText->setAlignment(Qt::AlignCenter);
  L_ProgressText->setWordWrap(true);
  QFont bold = L_ProgressText->font();
  bold.setBold(true);
  L_ProgressText->setFont(bold);

  G_Progress = new QProgressBar(this);
  G_Progress->setObjectName(QStringLiteral("G_Progress"));
  G_Progress->setGeometry(5, 46, 141, 16);
  G_Progress->setRange(0, 32);
  G_Progress->setValue(0);
  G_Progress->setTextVisible(true);
  G_Progress->setFormat(QStringLiteral("%p%"));

  B_Cancel = new QPushButton(QStringLiteral("Отмена"), this);
  B_Cancel->setObjectName(QStringLiteral("B_Cancel"));
  B_Cancel->setGeometry(150, 44, 66, 18);
  B_Cancel->setFocusPolicy(Qt::NoFocus);
  connect(B_Cancel, &QPushButton::clicked, this, &ProgressPanel::cancelRequested);

  m_doneTimer = new QTimer(this);
  m_doneTimer->setSingleShot(true);
  m_doneTimer->setInterval(kDoneMs);
  connect(m_doneTimer, &QTimer::timeout, this, &QWidget::hide);

  hide();
}

void ProgressPanel::showDone(const QString& text, const QString& detail) {
  m_done = true;
  G_Progress->setValue(G_Progress->maximum());
  B_Cancel->hide();
  L_ProgressText->setText(text);
  setToolTip(detail);
  show();
  raise();
  m_doneTimer->start();
}

void ProgressPanel::mousePressEvent(QMouseEvent* event) {
  // While an operation still runs m_done is false, so a click on the panel does not hide it.
  if (m_done) hide();
  QFrame::mousePressEvent(event);
}

void ProgressPanel::hideEvent(QHideEvent* event) {
  // Stopping the timer matters after a click: left running, it would hide a panel that start() had
  // shown again within the 4 seconds.
  if (m_done) {
    m_done = false;
    m_doneTimer->stop();
    B_Cancel->show();
    setToolTip(QString());
  }
  QFrame::hideEvent(event);
}

void ProgressPanel::start(int maximum, const QString& text) {
  // hide() delivers hideEvent() to a visible panel before returning, so the cancel button is back
  // and the old timer stopped before the new text goes in.
  if (m_done) hide();
  G_Progress->setRange(0, maximum);
  G_Progress->setValue(0);
  L_ProgressText->setText(text);
  show();
  raise();
  repaint();
}

void ProgressPanel::setText(const QString& text) { L_ProgressText->setText(text); }

void ProgressPanel::setPosition(int position) {
  G_Progress->setValue(position);
  G_Progress->repaint();
}

}  // namespace orbis
