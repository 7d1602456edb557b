// The editor's state: the configuration image, the model of six systems and
// their channels, the six slot positions of the main window, and the
// operations that keep them and the window's view in step.
#pragma once

#include <string>
#include <vector>

#include "configimage.h"
#include "conversion.h"
#include "records.h"
#include "slotview.h"

namespace orbis {

// Everything of the editor that a user's change can alter. Picture numbers
// and the drag state are not part of it: a restored slot gets a new picture.
struct EditorState : ConfigRecords {
  TConfigImage ConfigImage;

  int32_t FlowChansUsed = 0;
  int32_t TempChansUsed = 0;

  // Enabled state of the two write buttons ("Записать в прибор", "Записать в файл").
  bool WriteEnabled = true;
  bool SaveEnabled = true;
  // While they are disabled: each system that holds them back and what it
  // lacks, one line each ("Система 4: не назначен канал t2"); empty otherwise.
  std::vector<std::string> WriteBlockers;

  bool operator==(const EditorState&) const = default;
};

class Workspace : public EditorState {
 public:
  Workspace();

  // The view that shows the slots; nullptr shows nothing (and answers every
  // question with No).
  void setView(SlotView* view);
  SlotView& view() { return *m_view; }

  // --- state beside EditorState ----------------------------------------------
  Array1<PictureHandle, kSystems> SlotPicture;
  int32_t PictureCounter = 0;

  // Drag state read by ShowSystemInfo and ClearSystemInfo: the slot the
  // dragged picture was lifted from (-1 for a new picture or no drag), and the
  // record of a lifted system while its picture is off every slot.
  int32_t OriginSlot = -1;
  TSystemRec MovedSystem;

  // --- operations ----------------------------------------------------------
  // Back to the start-up state: zero image, free slots, zero model. Pictures
  // the view holds are destroyed.
  void reset();

  // Takes a new picture number: "I_Copy" followed by the returned value.
  PictureHandle nextPicture() { return PictureCounter++; }
  static std::string pictureName(PictureHandle h) { return "I_Copy" + std::to_string(h); }

  // Summary of slot n, its completeness and the totals texts.
  void ShowSystemInfo(int n, bool preview);
  void ClearSystemInfo(int n);
  void RecountChannels();
  void ShowChannelTotals();

  // Image -> model (recordsFromImage), with the pictures, summaries and
  // totals shown. Never fails.
  void LoadSystems();
  // Model -> image (imageFromRecords) once readyToStore agreed. False when
  // there is nothing to store or the user declined to close gaps between the
  // systems.
  bool StoreSystems();
  // The steps of the store that involve the user: the error when no system is
  // placed, the question about gaps and, on Yes, the systems moved down in the
  // window. False when the store must not go on.
  bool readyToStore();

  const ConfigRecords& records() const { return *this; }

  // The text of slot n's summary as ShowSystemInfo builds it, and whether it is
  // complete (navy) rather than incomplete (red).
  using Summary = SystemSummary;
  Summary summaryOf(int n) const { return systemSummary(*this, n); }

  const EditorState& state() const { return *this; }
  // Puts the editor back in `state` and shows it as it was then: a picture on
  // every occupied slot, the summaries, formulas, setup buttons, totals and
  // write buttons. The drag state is cleared.
  void restore(const EditorState& state);

  static bool validSlot(int n) { return n >= 1 && n <= kSystems; }
  bool occupied(int n) const { return !SlotFree[n]; }

 private:
  void blockWrites(int n, const std::string& lack);
  void showWriteBlockers();
  void moveSystemDown(int src, int dst);

  SlotView* m_view;
};

// The application's one workspace. Tests make their own.
Workspace& AppWorkspace();

// Text shown in the question box that offers to close gaps, and in the error
// box when no system is placed.
extern const char* const kReorderCaption;
extern const char* const kReorderText;
extern const char* const kNothingToStoreCaption;
extern const char* const kNothingToStoreText;

}  // namespace orbis
