// What the model needs of the window that shows the six system slots. The
// main window implements it; tests fake it.
#pragma once

#include <string>

namespace orbis {

// A scheme picture on the window side, named "I_Copy" followed by this number.
using PictureHandle = int;
constexpr PictureHandle kNoPicture = -1;

struct TotalsText {
  std::string gTotal, gUsed, gFree;
  std::string tTotal, tUsed, tFree;
};

class SlotView {
 public:
  virtual ~SlotView() = default;

  // Creates picture h of scheme kind and lays it on slot n (1 pixel inside the
  // drop area), like a picture placed by drag and drop.
  virtual void createPicture(PictureHandle h, int kind, int n) = 0;
  virtual void destroyPicture(PictureHandle h) = 0;
  // Moves an existing picture onto slot n.
  virtual void movePicture(PictureHandle h, int n) = 0;
  // Drop area fill: button face while occupied, window colour while empty.
  virtual void setSlotOccupied(int n, bool occupied) = 0;

  // Slot n's summary (lines separated by '\r'), navy when complete, red when not.
  virtual void setSummary(int n, const std::string& text, bool complete) = 0;
  virtual void setFormula(int n, const std::string& text) = 0;
  virtual void setSetupEnabled(int n, bool enabled) = 0;
  // Whether the system on slot n is switched off or stopped; both false for
  // a free slot.
  virtual void setSystemMark(int /*n*/, bool /*off*/, bool /*stopped*/) {}

  virtual void setWriteEnabled(bool enabled) = 0;
  virtual void setSaveEnabled(bool enabled) = 0;
  // Why the write buttons are disabled, lines separated by '\n'; empty when they are not.
  virtual void setWriteHint(const std::string&) {}
  virtual void showTotals(const TotalsText& totals) = 0;

  // Lets the window repaint in the middle of a long step.
  virtual void processEvents() {}

  // A Yes/No question with the question icon; true for Yes.
  virtual bool question(const std::string& caption, const std::string& text) = 0;
  // An error box with the error icon and an OK button.
  virtual void error(const std::string& caption, const std::string& text) = 0;
};

// Shows nothing and answers No.
class NullSlotView : public SlotView {
 public:
  void createPicture(PictureHandle, int, int) override {}
  void destroyPicture(PictureHandle) override {}
  void movePicture(PictureHandle, int) override {}
  void setSlotOccupied(int, bool) override {}
  void setSummary(int, const std::string&, bool) override {}
  void setFormula(int, const std::string&) override {}
  void setSetupEnabled(int, bool) override {}
  void setWriteEnabled(bool) override {}
  void setSaveEnabled(bool) override {}
  void showTotals(const TotalsText&) override {}
  bool question(const std::string&, const std::string&) override { return false; }
  void error(const std::string&, const std::string&) override {}
};

}  // namespace orbis
