// The emulator on its pty: the link path across hang-ups, pacing, the
// request observer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/emulator.h"
#include "tests/support/emulatorfixture.h"

namespace orbis::sim {
namespace {

namespace fs = std::filesystem;

// Runs the emulator on a real pty and checks it from outside: the file system shows the symbolic
// link that publishes the port, and a link on the other end sends requests. The link-path tests
// drive an Emulator directly, to see what start, hangUp, comeBack and stop do to that path; the
// others use EmulatedMeter, which pairs an emulator with a link. linkTarget gives an empty string
// when the path cannot be read as a symbolic link.
std::string linkTarget(const fs::path& link) {
  std::error_code ec;
  const auto target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.string();
}

TEST(Emulator, LinkFollowsTheLineAcrossHangUps) {
  test::TempDir dir;
  EmulatorOptions options;
  options.linkPath = (dir.path() / "meter").string();
  Emulator emulator(options);
  std::string error;
  ASSERT_TRUE(emulator.start(&error)) << error;
  EXPECT_EQ(emulator.portName(), options.linkPath);
  const std::string first = emulator.slavePath();
  EXPECT_EQ(linkTarget(options.linkPath), first);
  EXPECT_TRUE(fs::exists(first));

  emulator.hangUp();
  EXPECT_FALSE(emulator.connected());
  EXPECT_EQ(emulator.slavePath(), "");
  EXPECT_FALSE(fs::is_symlink(options.linkPath));
  EXPECT_EQ(emulator.hangUps(), 1);

  ASSERT_TRUE(emulator.comeBack(&error)) << error;
  EXPECT_TRUE(emulator.connected());
  EXPECT_EQ(linkTarget(options.linkPath), emulator.slavePath());

  emulator.stop();
  EXPECT_FALSE(fs::is_symlink(options.linkPath));
}

TEST(Emulator, NeverReplacesAFileThatIsNotALink) {
  test::TempDir dir;
  const fs::path path = dir.path() / "precious";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // emulator looks at the path.
  std::ofstream(path) << "keep";
  EmulatorOptions options;
  options.linkPath = path.string();
  Emulator emulator(options);
  std::string error;
  EXPECT_FALSE(emulator.start(&error));
  EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
  std::ifstream in(path);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}

TEST(Emulator, PacedRepliesAreWholeAndCorrect) {
  EmulatorOptions options;
  options.paced = true;
  options.turnaroundMs = 1;
  test::EmulatedMeter meter(options, true, 57600);
  std::vector<uint8_t> image(ConfigSize);
  // Since 13 is odd, the low bytes repeat only after 256 steps, so a lost, shifted or swapped byte
  // in the 256 bytes read below shows up.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
  meter.emulator.setConfig(image);
  std::vector<uint8_t> back(ConfigSize);
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(meter.link.ReadBlock(0, uint16_t(64 * k), 64, back.data() + 64 * k), link::Ok);
  }
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 256, image.begin()));
}

TEST(Emulator, ObserverSeesEveryRequest) {
  test::EmulatedMeter meter;
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> seen;
  // The callback may run while this thread is still sending, so seen is touched under the mutex on
  // both sides. The request bytes are copied because a span owns nothing.
  meter.emulator.setRequestObserver([&](std::span<const uint8_t> request) {
    std::lock_guard lock(mutex);
    seen.emplace_back(request.begin(), request.end());
  });
  meter.link.Identify(0);
  EXPECT_EQ(meter.link.CommandF1(0), link::Ok);
  ASSERT_TRUE(meter.emulator.waitForRequests(2, std::chrono::seconds(5)));
  meter.emulator.stop();
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], test::hex("55 00 FF 00 00 00 AB"));
  EXPECT_EQ(seen[1], test::hex("55 00 FF 0F F1 00 AB"));
}

}  // namespace
}  // namespace orbis::sim
