// Meters on a bus: the device address of the settings, the replies taken, the
// collision at address 0 named, and the scan of a line, against the
// emulator's bus on a pty.
#include <map>
#include <mutex>

#include "link/frame.h"
#include "tests/ops/opsfixture.h"

namespace orbis::test {
namespace {

struct BusMeterSpec {
  uint8_t address;
  sim::Preset preset;
  uint32_t serial;
};

class BusTest : public OpsTest {
 protected:
  // A bus of these meters on the emulator's line, each with a configuration
  // of its own (pattern and serial number).
  void arrangeBus(std::initializer_list<BusMeterSpec> meters) {
    auto bus = std::make_unique<sim::Bus>();
    for (const BusMeterSpec& m : meters) {
      sim::Meter& meter = bus->add(m.address);
      TConfigImage img = patternImage(m.address);
      img.setU32be(off::DevNum, m.serial);
      img.setU8(off::BusAddr, m.address);
      std::copy_n(img.data(), kImageSize, meter.config.begin());
      meter.applyPreset(m.preset);
      images[m.address] = imageOf(std::vector<uint8_t>(meter.config.begin(), meter.config.end()));
    }
    emulator().setBus(std::move(bus));
  }
  int requestsTo(uint8_t address) {
    return emulator().withBus([&](sim::Bus& bus) { return int(bus.meter(address)->requestsReceived()); });
  }
  std::map<uint8_t, TConfigImage> images;
};

// The read at each address of a bus of three gets that meter's configuration
// and asks nothing of the others.
TEST_F(BusTest, ReadsTheMeterAtTheAddressOfTheSettings) {
  arrangeBus({{3, sim::Preset::Orb26, 3003}, {7, sim::Preset::Orb24, 7007}, {12, sim::Preset::Zir26, 1212}});
  for (const uint8_t address : {7, 3, 12}) {
    SCOPED_TRACE(int(address));
    const std::map<uint8_t, int> before = {{3, requestsTo(3)}, {7, requestsTo(7)}, {12, requestsTo(12)}};
    settings.Address = address;
    Operations o = ops();
    ASSERT_EQ(o.mxFSB_ReadRTCClick(), OpResult::Done) << testing::PrintToString(host.messages());
    EXPECT_EQ(o.lastRead(), images[address]);
    for (const auto& [other, count] : before)
      if (other == address)
        EXPECT_GT(requestsTo(other), count);
      else
        EXPECT_EQ(requestsTo(other), count);
    const auto log = emulator().withBus([&](sim::Bus& bus) { return bus.meter(address)->requestLog(); });
    for (const auto& request : log) ASSERT_EQ(request[1], address);
  }
}

// A reply whose pair names another address than the one asked: on a bus it is
// refused (another meter may have answered); to address 0 it is taken as the
// cable's meter answers.
struct WrongReply {
  const char* name;
  uint8_t asked;
  int replyAs;
  int32_t status;
};

class ReplyFromAnotherAddress : public ::testing::TestWithParam<WrongReply> {};

TEST_P(ReplyFromAnotherAddress, IsTakenOnlyWhereItNamesTheMeterAsked) {
  const WrongReply& c = GetParam();
  EmulatedMeter m;
  auto bus = std::make_unique<sim::Bus>();
  sim::Meter& meter = bus->add(c.asked == 0 ? 5 : c.asked);
  sim::FailureModes f;
  f.replyAddress = c.replyAs;
  meter.setFailures(f);
  m.emulator.setBus(std::move(bus));
  m.link.SetNr(2);
  const std::string text = m.link.Identify(c.asked);
  EXPECT_EQ(m.link.LinkStatus, c.status);
  EXPECT_EQ(text, c.status == link::Ok ? "ORB-26" : "");
  EXPECT_EQ(m.link.SentCount, c.status == link::Ok ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Bus, ReplyFromAnotherAddress,
    ::testing::Values(WrongReply{"BusMeterAnswersAsItself", 7, -1, link::Ok},
                      WrongReply{"BusReplyNamesAnotherMeter", 7, 8, link::BadAddress},
                      WrongReply{"BusReplyNamesTheCable", 7, 0, link::BadAddress},
                      WrongReply{"BusReplyNamesAHigherAddress", 7, 99, link::BadAddress},
                      WrongReply{"CableTakesAnyAddress", 0, 8, link::Ok},
                      WrongReply{"CableTakesTheMetersOwn", 0, -1, link::Ok}),
    [](const auto& info) { return std::string(info.param.name); });

// Address 0 on a bus: every meter answers at once. The read fails and says
// what to do; one meter on the bus, or one whose replies are broken in
// another way, gets no such line.
struct ZeroCase {
  const char* name;
  int meters;
  bool badPair;
  bool several;
};

class AddressZeroOnABus : public BusTest, public ::testing::WithParamInterface<ZeroCase> {};

TEST_P(AddressZeroOnABus, NamesSeveralMetersOnlyWhenSeveralAnswer) {
  const ZeroCase& c = GetParam();
  if (c.meters == 1) arrangeBus({{5, sim::Preset::Orb26, 505}});
  if (c.meters == 2) arrangeBus({{5, sim::Preset::Orb26, 505}, {6, sim::Preset::Orb26, 606}});
  if (c.meters == 3) arrangeBus({{3, sim::Preset::Orb26, 303}, {7, sim::Preset::Orb24, 707}, {12, sim::Preset::Zir26, 1212}});
  if (c.badPair) {
    sim::FailureModes f;
    f.badInvertedAddress = true;
    emulator().setFailures(f);
  }
  link().SetNr(2);
  const OpResult r = ops().mxFSB_ReadRTCClick();
  const auto errors = host.entries("error ");
  const bool named = !errors.empty() && errors.back().find("на линии несколько приборов: укажите адрес") != std::string::npos;
  EXPECT_EQ(named, c.several) << testing::PrintToString(host.messages());
  EXPECT_EQ(r, c.meters == 1 ? OpResult::Done : OpResult::Failed);
}

INSTANTIATE_TEST_SUITE_P(Bus, AddressZeroOnABus,
                         ::testing::Values(ZeroCase{"OneMeter", 1, false, false}, ZeroCase{"TwoMeters", 2, false, true},
                                           ZeroCase{"ThreeMeters", 3, false, true},
                                           ZeroCase{"OneMeterOnACableWithABrokenPair", 0, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The scan of a bus of three finds each meter with its type, model and
// serial number, also those after addresses nobody answers, in address order.
TEST_F(BusTest, ScanFindsEveryMeterOfABusOfThree) {
  arrangeBus({{3, sim::Preset::Orb26v1, 3003}, {7, sim::Preset::Orb24, 7007}, {12, sim::Preset::Zir26, 1212}});
  std::mutex mutex;
  std::map<int, int> identifications;
  emulator().setRequestObserver([&](std::span<const uint8_t> r) {
    std::lock_guard lock(mutex);
    if (r[3] == 0 && r[4] == 0) ++identifications[r[1]];
  });
  std::vector<FoundMeter> found;
  ASSERT_EQ(ops().scanLine(1, 15, [&](const FoundMeter& m) { found.push_back(m); }), OpResult::Done);
  ASSERT_EQ(found.size(), 3u);
  const std::vector<std::tuple<int, std::string, std::string, uint32_t>> want = {
      {3, "ORB-26", "ORB26-1", 3003}, {7, "ORB-24", "ORB24", 7007}, {12, "ZIR-26", "", 1212}};
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].address, std::get<0>(want[i]));
    EXPECT_EQ(found[i].id.rawTypeText, std::get<1>(want[i]));
    EXPECT_EQ(modifLabelOf(found[i].id), std::get<2>(want[i]));
    EXPECT_TRUE(found[i].serialRead);
    EXPECT_EQ(found[i].serial, std::get<3>(want[i]));
    EXPECT_FALSE(found[i].several);
  }
  // One attempt for each address.
  {
    std::lock_guard lock(mutex);
    std::map<int, int> once;
    for (int a = 1; a <= 15; ++a) once[a] = 1;
    EXPECT_EQ(identifications, once);
  }
  // The counters count every request of the scan: 15 identifications and the
  // word, model bytes (two of them) and serial number of each meter found.
  EXPECT_EQ(link().SentCount.load(), 15 + 3 + 2 + 3);
  EXPECT_EQ(link().ReceivedCount.load(), 3 + 3 + 2 + 3);
  EXPECT_EQ(link().ErrorCount.load(), 12);
  EXPECT_EQ(host.entries("counters ").back(), "counters S:23 R:11 E:12");
  EXPECT_EQ(host.entries("error ").size(), 0u);
  EXPECT_EQ(host.log.front(), "show 15 Ждите, идёт поиск приборов на линии");
  EXPECT_EQ(host.log.back(), "hide");
  EXPECT_FALSE(link().PortOpen);
}

// Address 0 in the scan's range shows the collision as a row of its own.
TEST_F(BusTest, ScanFromZeroShowsSeveralMetersAtZero) {
  arrangeBus({{1, sim::Preset::Orb26, 101}, {2, sim::Preset::Orb24, 202}});
  std::vector<FoundMeter> found;
  ASSERT_EQ(ops().scanLine(0, 3, [&](const FoundMeter& m) { found.push_back(m); }), OpResult::Done);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_TRUE(found[0].several);
  EXPECT_EQ(found[0].address, 0);
  EXPECT_EQ(found[1].serial, 101u);
  EXPECT_EQ(found[2].serial, 202u);
}

TEST_F(BusTest, ScanStopsWhenCancelledAndKeepsWhatItFound) {
  arrangeBus({{1, sim::Preset::Orb26, 101}, {9, sim::Preset::Orb24, 909}});
  host.cancelAtCheck = 4;
  std::vector<FoundMeter> found;
  EXPECT_EQ(ops().scanLine(1, 20, [&](const FoundMeter& m) { found.push_back(m); }), OpResult::Cancelled);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, 1);
  EXPECT_LE(link().SentCount.load(), 10);
  EXPECT_FALSE(link().PortOpen);
}

}  // namespace
}  // namespace orbis::test
