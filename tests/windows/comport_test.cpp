// Under wine, against the build machine's orbis-sim mapped as a COM port
// (meter_on_com.sh, CTest fixtures): the link over the Win32 serial port, the
// modem in front of a serial port, and the device operations through them.
//   COM5   the meter, answering at once
//   COM12  the meter, every fifth reply from the third on 400 ms late (past Tb)
//   COM7   the meter behind a modem, reached by dialling
// Each fixture's memory starts as ORBIS_METER_MEMORY; the tests leave it so.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "app/appframe.h"
#include "app/settings.h"
#include "link/umod07.h"
#include "model/workspace.h"
#include "ops/operations.h"
#include "tests/support/imagebytes.h"
#include "tests/support/recordinghost.h"

namespace orbis {
namespace {

using test::bytesOf;
using test::imageOf;

std::vector<uint8_t> meterMemory() {
  QFile f(QStringLiteral(ORBIS_METER_MEMORY));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << ORBIS_METER_MEMORY;
  const QByteArray bytes = f.read(kImageSize);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct Line {
  const char* name;
  const char* port;
  const char* phone;  // "" for a cable
  bool retries;       // late replies make the link ask again
};
void PrintTo(const Line& l, std::ostream* os) { *os << l.name; }

const Line kLines[] = {
    {"Cable", "COM5", "", false},
    {"LateReplies", "COM12", "", true},
    {"Modem", "COM7", "5550123", false},
};

class OverComPort : public ::testing::TestWithParam<Line> {
 protected:
  OverComPort() {
    settings.setPortName(GetParam().port);
    settings.BaudIndex = 4;
    settings.Phone = GetParam().phone;
    paths = ProgramPaths::at(programDir.path());
    ws.setView(&host);
  }
  Operations ops() { return Operations(link, ws, settings, paths, host); }

  QTemporaryDir programDir;
  Tmod07 link;
  Workspace ws;
  Settings settings;
  ProgramPaths paths;
  test::RecordingHost host;
};

// The operation reads the whole memory, every block as the meter holds it,
// and loads it into the editor.
TEST_P(OverComPort, ReadGetsTheMetersMemoryByteForByte) {
  ASSERT_EQ(ops().mxFSB_ReadRTCClick(), OpResult::Done) << (host.log.empty() ? "" : host.log.back());
  EXPECT_EQ(bytesOf(ws.ConfigImage), meterMemory());
  EXPECT_EQ(host.maxPosition, 32);
  EXPECT_FALSE(link.PortOpen) << "the port stays open after the operation";
  // The packet counters as the window shows them last: errors only where replies came late.
  std::string counters;
  for (const std::string& entry : host.log)
    if (entry.rfind("counters ", 0) == 0) counters = entry;
  EXPECT_EQ(counters.find(" E:0") == std::string::npos, GetParam().retries) << counters;
}

// Identification names the emulated model; the port is let go afterwards, so
// that the next operation (or another program) opens it again.
TEST_P(OverComPort, IdentifyNamesTheModelAndLetsThePortGo) {
  for (int round = 0; round < 2; ++round) {
    Identification id;
    ASSERT_EQ(ops().identify(id), OpResult::Done) << "round " << round;
    EXPECT_EQ(id.rawTypeText.rfind("ORB-26", 0), 0u) << id.rawTypeText;
    EXPECT_TRUE(id.wordRead);
  }
}

// A write of what the meter holds goes through, verifies, and backs the
// meter's configuration up first: the backup is the meter's memory.
TEST_P(OverComPort, AWriteVerifiesAndBacksTheMeterUpFirst) {
  ws.ConfigImage = imageOf(meterMemory());
  ws.LoadSystems();
  host.defaultAnswer = true;
  Operations write = ops();
  ASSERT_EQ(write.mxFSB_WriteClick(), OpResult::Done) << (host.log.empty() ? "" : host.log.back());
  ASSERT_FALSE(write.lastBackup().isEmpty());
  QFile backup(write.lastBackup());
  ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
  const QByteArray saved = backup.readAll();
  EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.end()), meterMemory());
}

INSTANTIATE_TEST_SUITE_P(Lines, OverComPort, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// The link itself over the cable: each block by its address, the reply's data
// exactly the block, whatever the order of the requests.
TEST(LinkOverComPort, EachBlockByItsAddressInAnyOrder) {
  const std::vector<uint8_t> memory = meterMemory();
  Tmod07 link;
  ASSERT_TRUE(link.OpenPort("COM5", 57600));
  for (int k : {31, 0, 16, 1, 30, 2}) {
    std::vector<uint8_t> block(64);
    ASSERT_EQ(link.ReadBlock(0, uint16_t(64 * k), 64, block.data()), link::Ok) << "block " << k;
    EXPECT_TRUE(std::equal(block.begin(), block.end(), memory.begin() + 64 * k)) << "block " << k;
  }
  link.ClosePort();
}

}  // namespace
}  // namespace orbis
