// The device operations against the emulator's meter on a simulated line in
// virtual time (tests/support/simline.h): the link, a recording host, a
// workspace, settings and a program directory with the typical
// configurations, the provenance check attached as the link's observer.
// A run costs no real time however late the replies are.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <filesystem>
#include <memory>
#include <string>

#include "app/settings.h"
#include "ops/operations.h"
#include "tests/support/emulatorfixture.h"
#include "tests/support/recordinghost.h"
#include "tests/support/simline.h"

namespace orbis::test {

class VirtualOps {
 public:
  static std::filesystem::path memoryFolder() {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const auto status = std::filesystem::status(shm, ec);
    if (!ec && std::filesystem::is_directory(status) &&
        (status.permissions() & std::filesystem::perms::others_write) != std::filesystem::perms::none)
      return shm;
    return std::filesystem::temp_directory_path();
  }

  static constexpr const char* kTemplates[] = {"orb24.rtc",   "orb26.rtc",    "orb26-1.rtc",
                                               "orb26-2.rtc", "zir26200.rtc", "nav05.rtc"};

  explicit VirtualOps(sim::Preset preset = sim::Preset::Orb26)
      : m_owned(std::make_unique<SimLine>(meter, clock)), line(*m_owned), check(line) {
    meter.applyPreset(preset);
    link = std::make_unique<Tmod07>(std::move(m_owned), &clock);
    link->setObserver(&check);
    ws.setView(&host);
    settings.setPortName("sim");
    paths = ProgramPaths::at(QString::fromStdString(programDir.path().string()));
    QDir().mkpath(paths.configsDir());
    host.defaultAnswer = true;
    // Each template recognisable by its name's index.
    for (size_t t = 0; t < std::size(kTemplates); ++t) {
      QFile f(paths.configsDir() + "/" + kTemplates[t]);
      if (!f.open(QIODevice::WriteOnly)) continue;
      QByteArray bytes(kImageSize, 0);
      for (int i = 0; i < kImageSize; ++i) bytes[i] = char(i * 5 + int(t) * 31 + 1);
      f.write(bytes);
    }
  }
  Operations ops() { return Operations(*link, ws, settings, paths, host, &clock); }
  // The template file's bytes, as a write of it must leave the meter.
  std::array<uint8_t, sim::ConfigSize> templateBytes(size_t t) const {
    std::array<uint8_t, sim::ConfigSize> b{};
    for (int i = 0; i < kImageSize; ++i) b[size_t(i)] = uint8_t(i * 5 + int(t) * 31 + 1);
    return b;
  }

  VirtualClock clock;
  sim::Meter meter;

 private:
  std::unique_ptr<SimLine> m_owned;

 public:
  SimLine& line;
  ProvenanceCheck check;
  std::unique_ptr<Tmod07> link;
  // In memory where the system has a tmpfs: the runs of the property test
  // each write the templates and a backup or two, and a disk's metadata and
  // fsync cost more than the run itself. The files are written as always.
  TempDir programDir{memoryFolder()};
  RecordingHost host;
  Workspace ws;
  Settings settings;
  ProgramPaths paths;
};

}  // namespace orbis::test
