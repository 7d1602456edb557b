// The editor's undo history: one step per change the user made, each holding
// the editor's state before and after it, and the record of the configuration
// last read, opened, saved or written, against which unsaved edits are told.
#pragma once

#include <QString>
#include <QUndoStack>

#include "model/workspace.h"

namespace orbis {

class EditorHistory {
 public:
  // Steps kept; the oldest go first.
  static constexpr int kSteps = 200;

  explicit EditorHistory(Workspace& ws);

  // A step named `name` from `before` to the editor as it is now; nothing
  // when the two are the same. Drops the steps that could be redone.
  bool record(const EditorState& before, const QString& name);
  // The editor now holds what the meter or a file holds.
  void markSaved();
  // The configuration a save would write differs from the one last marked.
  bool unsaved() const;

  QUndoStack& stack() { return m_stack; }

 private:
  // What a save would write, and whether any system is placed: with none the
  // save writes nothing, whatever the image holds.
  struct Saved {
    TConfigImage image;
    bool placed = false;
    bool operator==(const Saved&) const = default;
  };
  Saved current() const;

  Workspace& m_ws;
  QUndoStack m_stack;
  Saved m_saved;
};

}  // namespace orbis
