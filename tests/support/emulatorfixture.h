// A meter emulator on a pty with a link connected to it, for tests of the
// link, the device operations and the windows.
//
//   class MyTest : public orbis::test::EmulatorLinkTest {};
//   TEST_F(MyTest, ReadsBlock) {
//     emulator.setConfig(bytes);
//     link.ReadBlock(0, 0, 64, buffer);            // link is open at 57600
//     EXPECT_EQ(emulator.requestCount(orbis::sim::Command::ReadBlock), 1);
//   }
//
// The emulator is unpaced and reached through a symbolic link in a fresh
// temporary directory (portName()), so a test can hang it up and bring it
// back under the same name. The link's pauses between attempts go to
// `sleeper`, which records them and returns at once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "link/umod07.h"
#include "sim/emulator.h"

namespace orbis::test {

// Records every pause asked of it; sleeps for real only when told to.
class RecordingSleeper : public Sleeper {
 public:
  void sleepMs(uint32_t ms) override;
  std::vector<uint32_t> pauses() const;
  void clear();
  bool realSleep = false;

 private:
  mutable std::mutex m_mutex;
  std::vector<uint32_t> m_pauses;
};

// A temporary directory removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  // Under parent instead of the system's temporary folder.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Emulator plus link without gtest's fixture machinery.
class EmulatedMeter {
 public:
  explicit EmulatedMeter(sim::EmulatorOptions options = {}, bool openLink = true, uint32_t baud = 57600);
  ~EmulatedMeter();

  // The stable name of the port (a symbolic link to the current pty).
  std::string portName() const { return emulator.portName(); }

  TempDir dir;
  sim::Emulator emulator;
  RecordingSleeper sleeper;
  Tmod07 link;
  uint32_t baud;

 private:
  static sim::EmulatorOptions withLink(sim::EmulatorOptions options, const TempDir& dir);
};

class EmulatorLinkTest : public ::testing::Test {
 protected:
  EmulatorLinkTest() : m_meter(), emulator(m_meter.emulator), link(m_meter.link), sleeper(m_meter.sleeper) {}
  std::string portName() const { return m_meter.portName(); }

 private:
  EmulatedMeter m_meter;

 protected:
  sim::Emulator& emulator;
  Tmod07& link;
  RecordingSleeper& sleeper;
};

// Bytes from a string of hex digits, blanks allowed: "55 00 FF".
std::vector<uint8_t> hex(const std::string& text);

}  // namespace orbis::test
