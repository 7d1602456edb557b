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

  EmulatedMeter meter;
  TempDir programDir;
  RecordingHost host;
  RecordingSleeper blockPauses;
  Workspace ws;
  Settings settings;
  ProgramPaths paths;
};

}  // namespace orbis::test
