// Keyboard preview of the forms: the form sees a key before its controls,
// and a plain Escape anywhere in it does what its close button does, unless
// a drop-down list is open: Escape then closes only the list.
#pragma once

#include <QObject>
#include <functional>

class QKeyEvent;
class QWidget;

namespace orbis {

class KeyPreview : public QObject {
 public:
  // Watches the form and every control it holds now; onEscape runs for Escape
  // without modifiers.
  KeyPreview(QWidget* form, std::function<void()> onEscape);

  // Any other key pressed in the form; true when it was handled.
  std::function<bool(QObject* watched, QKeyEvent* key)> onKey;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> m_onEscape;
  // The Escape that closed an open list, known by its time stamp.
  bool m_listEscape = false;
  quint64 m_listEscapeTime = 0;
};

}  // namespace orbis
