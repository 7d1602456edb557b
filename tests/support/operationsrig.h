// The device operations against the emulator on a pty, through the real link,
// with a recording host, a workspace, settings that point at the emulator and
// a program directory of their own. Test fixtures derive from it.
#pragma once

#include <QString>

#include "app/settings.h"
#include "ops/operations.h"
#include "tests/support/emulatorfixture.h"
#include "tests/support/imagebytes.h"
#include "tests/support/recordinghost.h"

namespace orbis::test {

// The line an operation adds to its message when the port is not there: at
// the start, or gone in the middle, as the emulator's hang-up takes its port
// name away.
inline std::string missingPortLine(const std::string& device) {
  return "\rПричина: устройство отсутствует (" + device +
         "). Проверьте, что адаптер подключён, и выберите порт в настройках связи.";
}

class OperationsRig {
 protected:
  OperationsRig() : meter(sim::EmulatorOptions{}, false) {
    ws.setView(&host);
    settings.setPortName(meter.portName());
    settings.BaudIndex = 4;
    paths = ProgramPaths::at(QString::fromStdString(programDir.path().string()));
  }

  Operations ops() { return Operations(meter.link, ws, settings, paths, host, &blockPauses); }

  // Puts an image into the editor as a file open would.
  void loadEditor(const TConfigImage& img) {
    ws.ConfigImage = img;
    ws.LoadSystems();
    host.log.clear();
  }

  sim::Emulator& emulator() { return meter.emulator; }
  Tmod07& link() { return meter.link; }
  TConfigImage meterImage() { return imageOf(meter.emulator.config()); }
  // missingPortLine() when the line was hung up during the run, else nothing.
  std::string lostLine() const {
    return meter.emulator.hangUps() > 0 ? missingPortLine(meter.portName()) : std::string();
  }

  EmulatedMeter meter;
  TempDir programDir;
  RecordingHost host;
  RecordingSleeper blockPauses;
  Workspace ws;
  Settings settings;
  ProgramPaths paths;
};

}  // namespace orbis::test
