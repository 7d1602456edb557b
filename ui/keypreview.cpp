#include "ui/keypreview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace orbis {

KeyPreview::KeyPreview(QWidget* form, std::function<void()> onEscape)
    : QObject(form), m_onEscape(std::move(onEscape)) {
  form->installEventFilter(this);
  for (QWidget* w : form->findChildren<QWidget*>()) w->installEventFilter(this);
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
    // An open drop-down list takes Escape for itself.
    if (QApplication::activePopupWidget()) return false;
    m_onEscape();
    return true;
  }
  return onKey && onKey(watched, key);
}

}  // namespace orbis
