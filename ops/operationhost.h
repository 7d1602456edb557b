// Everything a device operation does to the world outside the link goes
// through an OperationHost: the progress panel, the packet counters, message
// boxes, questions, the initialisation's confirmation, cancellation, the
// modification label and the calls that touch the editor.
//
// Operations run on a worker thread that owns the link. A window host
// forwards each call to the window thread and waits for it (a blocking
// queued call); the CLI and the tests answer on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/configcompare.h"

namespace orbis {

class OperationHost {
 public:
  virtual ~OperationHost() = default;

  // Disables the work panel P_Main and shows the progress panel with the bar
  // at 0 of maximum and the text.
  virtual void showProgress(int maximum, const std::string& text) = 0;
  virtual void setProgressText(const std::string& text) = 0;
  virtual void setProgress(int position) = 0;
  // Hides the progress panel and enables P_Main again.
  virtual void hideProgress() = 0;
  // Says, without a box to click, that the operation did what it should
  // ("Записано и проверено"); detail (the backup's name) for who asks.
  virtual void showDone(const std::string& /*text*/, const std::string& /*detail*/) {}
  // The counters label: "S:%d R:%d E:%d".
  virtual void showPacketCounters(int32_t sent, int32_t received, int32_t errors) = 0;

  // Error box (error icon, OK).
  virtual void errorMessage(const std::string& caption, const std::string& text) = 0;
  // Information box (information icon, OK).
  virtual void infoMessage(const std::string& caption, const std::string& text) = 0;
  // Yes/No box with the question icon; true for Yes.
  virtual bool question(const std::string& caption, const std::string& text, bool defaultYes) = 0;
  // Asked when the backup before a write could not be saved: true writes
  // without it. Never answered by a blanket yes: orbis-cli's --yes leaves it
  // unanswered (No), only its --no-backup says Yes.
  virtual bool writeWithoutBackup(const std::string& caption, const std::string& text) {
    return question(caption, text, false);
  }
  // The initialisation's confirmation dialog: false when refused, else the
  // states of its two check boxes (erase flow calibration, erase T,P calibration).
  virtual bool confirmInit(bool& eraseFlow, bool& eraseTP) = 0;

  // What a write is about to change (setting ShowChanges), from the meter's
  // configuration as read to what will be written; true writes ("Записать"),
  // false writes nothing ("Отмена").
  virtual bool confirmChanges(const std::vector<FieldDifference>& changes) = 0;

  // True once the user asked to stop; asked before every exchange.
  virtual bool cancelled() = 0;
  // The user asked to stop while blocks are already in the meter, so that
  // stopping leaves it half-written: true stops, false takes the request back
  // and the operation goes on. The meter waits meanwhile.
  virtual bool confirmStop(const std::string& /*question*/) { return true; }

  // The caption of L_Modif.
  virtual void setModifLabel(const std::string& text) = 0;

  // Runs fn where the editor lives (the window thread) and returns when it is
  // done. what names the call for logs and tests: "image", "LoadSystems",
  // "StoreSystems", "checks", "replace".
  virtual void onEditor(const char* what, const std::function<void()>& fn) = 0;
};

}  // namespace orbis
