#include "ui/editorhistory.h"

#include <QUndoCommand>

namespace orbis {

namespace {

class EditorStep : public QUndoCommand {
 public:
  EditorStep(Workspace& ws, const EditorState& before, const QString& name)
      : QUndoCommand(name), m_ws(ws), m_before(before), m_after(ws.state()) {}

  void undo() override { m_ws.restore(m_before); }
  void redo() override {
    // The stack redoes a step as it is pushed; by then it has happened.
    if (m_pushed) {
      m_pushed = false;
      return;
    }
    m_ws.restore(m_after);
  }

 private:
  Workspace& m_ws;
  const EditorState m_before;
  const EditorState m_after;
  bool m_pushed = true;
};

}  // namespace

EditorHistory::EditorHistory(Workspace& ws) : m_ws(ws) {
  m_stack.setUndoLimit(kSteps);
  markSaved();
}

bool EditorHistory::record(const EditorState& before, const QString& name) {
  if (m_ws.state() == before) return false;
  m_stack.push(new EditorStep(m_ws, before, name));
  return true;
}

void EditorHistory::markSaved() { m_saved = m_ws.configurationToStore(); }

bool EditorHistory::unsaved() const { return !(m_ws.configurationToStore() == m_saved); }

}  // namespace orbis
