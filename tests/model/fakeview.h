// A slot view that remembers what the model showed, for tests.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/slotview.h"

namespace orbis::test {

// Each override only stores its arguments. Slot fields, flags and totals keep the last value
// given, while questions, errors and destroyed only grow, so a test can count the calls behind
// them.
class FakeSlotView : public SlotView {
 public:
  struct Slot {
    std::string summary;
    bool complete = true;
    std::string formula = "---";
    bool setupEnabled = false;
    bool occupied = false;
  };
  // Index 0 is spare so that n can be used as it comes. The setters do no range check, so n has to
  // stay within 0..6.
  Slot slots[7];                       // 1..6
  // Holds live pictures only; kinds keeps its entry after a picture is destroyed.
  std::map<PictureHandle, int> pictures;  // handle -> slot
  std::map<PictureHandle, int> kinds;
  std::vector<PictureHandle> destroyed;
  bool writeEnabled = true;
  bool saveEnabled = true;
  TotalsText totals;
  std::vector<std::string> questions;  // caption + "|" + text
  std::vector<std::string> errors;
  bool answer = true;                  // answer to every question

  void createPicture(PictureHandle h, int kind, int n) override {
    pictures[h] = n;
    kinds[h] = kind;
  }
  void destroyPicture(PictureHandle h) override {
    // Erasing an unknown handle does nothing, yet the handle still goes into destroyed.
    pictures.erase(h);
    destroyed.push_back(h);
  }
  // Moving a handle that was not created inserts it here and makes it look live.
  void movePicture(PictureHandle h, int n) override { pictures[h] = n; }
  void setSlotOccupied(int n, bool occupied) override { slots[n].occupied = occupied; }
  void setSummary(int n, const std::string& text, bool complete) override {
    slots[n].summary = text;
    slots[n].complete = complete;
  }
  void setFormula(int n, const std::string& text) override { slots[n].formula = text; }
  void setSetupEnabled(int n, bool enabled) override { slots[n].setupEnabled = enabled; }
  void setWriteEnabled(bool enabled) override { writeEnabled = enabled; }
  void setSaveEnabled(bool enabled) override { saveEnabled = enabled; }
  void showTotals(const TotalsText& t) override { totals = t; }
  bool question(const std::string& caption, const std::string& text) override {
    questions.push_back(caption + "|" + text);
    return answer;
  }
  void error(const std::string& caption, const std::string& text) override { errors.push_back(caption + "|" + text); }
};

}  // namespace orbis::test
