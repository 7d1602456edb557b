/*
 * Keeps undo steps as whole editor states, and tells unsaved edits by comparing content with the
 * last marked copy, not by the position in the undo stack, so returning to that content by any
 * path counts as saved.
 */
#include "ui/editorhistory.h"

#include <QUndoCommand>

#include "model/configcompare.h"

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
  // True only until the redo that push() itself makes; later redos restore m_after.
  bool m_pushed = true;
};

}  // namespace

EditorHistory::EditorHistory(Workspace& ws) : m_ws(ws) {
  // QUndoStack accepts a limit only while it is empty, so this comes before any step.
  m_stack.setUndoLimit(kSteps);
  markSaved();
}

bool EditorHistory::record(const EditorState& before, const QString& name) {
  if (m_ws.state() == before) return false;
  m_stack.push(new EditorStep(m_ws, before, name));
  return true;
}

EditorHistory::Saved EditorHistory::current() const {
  bool placed = false;
  for (int n = 1; n <= kSystems; ++n) placed |= m_ws.occupied(n);
  return {storedImage(m_ws), placed};
}

void EditorHistory::markSaved() { m_saved = current(); }

bool EditorHistory::unsaved() const { return !(current() == m_saved); }

}  // namespace orbis
