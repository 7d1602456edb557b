/*
 * Handles the keys of a form ahead of its controls. Qt announces a press with ShortcutOverride,
 * which is only noted here and let through; the KeyPress that follows is acted on. Escape closes
 * an open popup or runs m_onEscape, and other keys go to onKey.
 */
#include "ui/keypreview.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QWidget>

namespace orbis {

KeyPreview::KeyPreview(QWidget* form, std::function<void()> onEscape)
    : QObject(form), m_onEscape(std::move(onEscape)) {
  form->installEventFilter(this);
  for (QWidget* w : form->findChildren<QWidget*>()) w->installEventFilter(this);
  for (QComboBox* box : form->findChildren<QComboBox*>()) box->view()->installEventFilter(this);
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
  const bool press = event->type() == QEvent::KeyPress;
  if (!press && event->type() != QEvent::ShortcutOverride) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const bool escape = key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
  if (!press) {
    // An open list closes on Escape before the key itself is delivered,
    // then to the list's box: that key belongs to the list.
    if (escape && QApplication::activePopupWidget()) {
      m_listEscape = true;
      m_listEscapeTime = key->timestamp();
    }
    return false;
  }
  // An equal time stamp means the same press that closed the list, so it is swallowed below. The
  // mark is cleared at any key press, so it cannot affect a later Escape.
  const bool listEscape = m_listEscape && key->timestamp() == m_listEscapeTime;
  m_listEscape = false;
  if (escape) {
    if (QWidget* popup = QApplication::activePopupWidget()) {
      popup->close();
      return true;
    }
    if (listEscape) return true;
    m_onEscape();
    return true;
  }
  return onKey && onKey(watched, key);
}

}  // namespace orbis
