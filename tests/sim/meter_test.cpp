// The emulated meter's answers, without a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "link/frame.h"
#include "sim/meter.h"
#include "tests/support/emulatorfixture.h"

namespace orbis::sim {
namespace {

using test::hex;

// Feeds request bytes straight to a Meter and compares the reply bytes and the stored memory, so
// neither timing nor a port plays a part. The tests go from plain answers and presets to
// FailureModes, which setFailures installs and which change how later requests are answered. The
// corruption tests build a new Meter for each run, so a seed alone decides the faults.
// RequestParser is tested at the end on its own, turning a byte stream into request frames. ask
// takes a request as hex text and keeps only the reply bytes; tests that need hangUp call handle
// themselves.
std::vector<uint8_t> ask(Meter& meter, const char* request) { return meter.handle(hex(request)).bytes; }

TEST(Meter, AnswersIdentificationWithItsTypeText) {
  Meter meter;
  meter.deviceType = "abc";
  // A frame is a start byte, the address, its inverse, two command bytes, the data length, the
  // data and a checksum, which is the inverted low byte of the sum of what precedes it. Here the
  // sum is 0x2D2, and D2 inverted is 2D.
  EXPECT_EQ(ask(meter, "55 00 FF 00 00 00 AB"), hex("AA 00 FF 00 00 03 61 62 63 2D"));
}

struct PresetCase {
  Preset preset;
  const char* name;
  const char* type;
  const char* word;  // auxiliary 128..131
  int modifCode, modelCode;  // configuration 0x020, 0x023; -1: untouched (0xEE)
};

class Presets : public ::testing::TestWithParam<PresetCase> {};

TEST_P(Presets, SetTypeWordAndModelBytes) {
  const PresetCase& c = GetParam();
  Meter meter;
  // 0xEE is the mark of an untouched byte: a preset that writes a model byte it should leave alone
  // changes it, which a fill of zeros would hide for a code of 0.
  meter.config.fill(0xEE);
  meter.applyPreset(c.preset);
  EXPECT_EQ(presetByName(c.name), c.preset);
  EXPECT_EQ(meter.deviceType, c.type);
  EXPECT_EQ(std::vector<uint8_t>(meter.aux.begin() + 128, meter.aux.begin() + 132), hex(c.word));
  EXPECT_EQ(meter.config[0x20], c.modifCode < 0 ? 0xEE : c.modifCode);
  EXPECT_EQ(meter.config[0x23], c.modelCode < 0 ? 0xEE : c.modelCode);
  // What the tool reads: the word, then the four model bytes at 32.
  const auto word = ask(meter, "55 00 FF 0F 02 02 80 04 14");
  // Six header bytes, four data bytes and the checksum. This must hold before the data at offsets
  // 6 to 9 is taken out below.
  ASSERT_EQ(word.size(), 11u);
  EXPECT_EQ(std::vector<uint8_t>(word.begin() + 6, word.begin() + 10), hex(c.word));
}

INSTANTIATE_TEST_SUITE_P(
    Sim, Presets,
    ::testing::Values(PresetCase{Preset::Zir26, "zir26", "ZIR-26", "00 00 00 00", -1, -1},
                      PresetCase{Preset::Orb26, "orb26", "ORB-26", "86 55 03 00", 0x10, 0},
                      PresetCase{Preset::Orb26v1, "orb26-1", "ORB-26", "86 55 03 00", 0x11, 0},
                      PresetCase{Preset::Orb26v2, "orb26-2", "ORB-26", "86 55 03 00", 0x12, 0},
                      PresetCase{Preset::Orb24, "orb24", "ORB-24", "86 55 03 00", -1, 1},
                      PresetCase{Preset::Nav05k, "nav05k", "NAV05K", "86 55 03 00", 20, 0},
                      PresetCase{Preset::QebMux, "qeb-mux", "QEB-MUX", "00 00 00 00", -1, -1}),
    [](const auto& info) {
      // Test names in GoogleTest may not contain a dash, so "orb26-1" becomes "orb261". The names
      // must still differ from each other after this.
      std::string name(info.param.name);
      std::erase(name, '-');
      return name;
    });

TEST(Meter, WritesAndReadsBothMemories) {
  Meter meter;
  // WriteBlock 0x0100 <- AA BB, then ReadBlock 0x0100 count 2.
  EXPECT_EQ(ask(meter, "55 00 FF 0F 81 04 01 00 AA BB B1"), frame::buildReply(0, 0x0F, 0x81, {}));
  EXPECT_EQ(meter.config[0x100], 0xAA);
  EXPECT_EQ(meter.config[0x101], 0xBB);
  const auto read = frame::buildRequest(0, 0x0F, 0x01, hex("01 00 02"));
  EXPECT_EQ(meter.handle(read).bytes, frame::buildReply(0, 0x0F, 0x01, hex("AA BB")));
  // WriteAux 5 <- 11 22 with an echo.
  meter.writeReply = WriteReply::Echo;
  const auto writeAux = frame::buildRequest(0, 0x0F, 0x82, hex("05 11 22"));
  // The echo carries the two data bytes alone, without the address byte 05 that leads them in the
  // request.
  EXPECT_EQ(meter.handle(writeAux).bytes, frame::buildReply(0, 0x0F, 0x82, hex("11 22")));
  EXPECT_EQ(meter.aux[5], 0x11);
  EXPECT_EQ(meter.aux[6], 0x22);
  EXPECT_EQ(meter.requestCount(Command::WriteBlock), 1);
  EXPECT_EQ(meter.requestCount(Command::ReadBlock), 1);
  EXPECT_EQ(meter.requestCount(Command::WriteAux), 1);
  EXPECT_EQ(meter.requestLog().size(), 3u);
}

TEST(Meter, LogsButIgnoresARequestWithAWrongChecksum) {
  Meter meter;
  EXPECT_TRUE(ask(meter, "55 00 FF 00 00 00 AC").empty());
  // The log takes a request as it came, while requestCount leaves out one whose checksum fails.
  // The right last byte would be AB.
  EXPECT_EQ(meter.requestLog().size(), 1u);
  EXPECT_EQ(meter.requestCount(Command::Identify), 0);
}

TEST(Meter, StopsAtTheNamedBlockAndStaysSilent) {
  Meter meter;
  FailureModes m;
  m.stopAtReadBlock = 2;
  meter.setFailures(m);
  // The address goes high byte first, and block k starts at 64 * k. For k = 3 that is 192, sent as
  // 00 C0; for k = 5 it would be 320, sent as 01 40.
  const auto block = [](int k) { return frame::buildRequest(0, 0x0F, 0x01, std::vector<uint8_t>{uint8_t(k >> 2), uint8_t(k << 6), 64}); };
  EXPECT_FALSE(meter.handle(block(0)).bytes.empty());
  EXPECT_FALSE(meter.handle(block(1)).bytes.empty());
  EXPECT_TRUE(meter.handle(block(2)).bytes.empty());
  EXPECT_TRUE(meter.handle(block(3)).bytes.empty());
  // The silence covers other commands too once the named block has been asked for; block 1 above
  // was still answered.
  EXPECT_TRUE(ask(meter, "55 00 FF 00 00 00 AB").empty());
  meter.setFailures({});
  // Clearing the failures ends the silence, so the stop is not kept anywhere that outlives
  // setFailures.
  EXPECT_FALSE(meter.handle(block(2)).bytes.empty());
}

TEST(Meter, AWriteStoppedAtItsBlockIsNotStored) {
  Meter meter;
  FailureModes m;
  m.stopAtWriteBlock = 1;
  meter.setFailures(m);
  meter.handle(frame::buildRequest(0, 0x0F, 0x81, hex("00 40 12 34")));
  // Address 0x40 is 64, the start of block 1. The memory begins as zeros, so 0 here means that
  // 0x12 never arrived.
  EXPECT_EQ(meter.config[0x40], 0);
}

TEST(Meter, SilentToIdentificationOnly) {
  Meter meter;
  FailureModes m;
  m.silentToIdentify = true;
  meter.setFailures(m);
  EXPECT_TRUE(ask(meter, "55 00 FF 00 00 00 AB").empty());
  EXPECT_FALSE(ask(meter, "55 00 FF 0F 02 02 80 04 14").empty());
}

TEST(Meter, MissesTheFirstRequestsWithoutActingOnThem) {
  Meter meter;
  FailureModes m;
  m.missFirst = 2;
  meter.setFailures(m);
  EXPECT_TRUE(ask(meter, "55 00 FF 0F 81 04 01 00 AA BB B1").empty());
  EXPECT_EQ(meter.config[0x100], 0);
  EXPECT_TRUE(ask(meter, "55 00 FF 00 00 00 AB").empty());
  // The write and the first identification used up the two misses, whatever their command, so the
  // third request is answered.
  EXPECT_FALSE(ask(meter, "55 00 FF 00 00 00 AB").empty());
}

TEST(Meter, HangsUpOnceAtTheNamedRequest) {
  Meter meter;
  FailureModes m;
  m.hangUpAt = 2;
  meter.setFailures(m);
  EXPECT_FALSE(meter.handle(hex("55 00 FF 00 00 00 AB")).hangUp);
  EXPECT_TRUE(meter.handle(hex("55 00 FF 00 00 00 AB")).hangUp);
  // The hang-up is tied to the second request alone; a meter that comes back must be able to
  // answer again.
  EXPECT_FALSE(meter.handle(hex("55 00 FF 00 00 00 AB")).hangUp);
}

TEST(Meter, ShapesRepliesAsTheModesSay) {
  Meter meter;
  meter.deviceType = "abc";
  FailureModes m;
  m.badChecksum = true;
  meter.setFailures(m);
  EXPECT_EQ(ask(meter, "55 00 FF 00 00 00 AB"), hex("AA 00 FF 00 00 03 61 62 63 2C"));
  m = {};
  m.badInvertedAddress = true;
  meter.setFailures(m);
  const auto badAddress = ask(meter, "55 00 FF 00 00 00 AB");
  EXPECT_EQ(frame::checkFrame(badAddress, frame::ReplyStart), frame::Check::BadAddress);
  m = {};
  m.strayBytes = hex("00 13");
  m.truncateReplyAt = 4;
  meter.setFailures(m);
  // Truncation counts from the start byte of the reply: the two stray bytes come on top of the
  // four that are kept.
  EXPECT_EQ(ask(meter, "55 00 FF 00 00 00 AB"), hex("00 13 AA 00 FF 00"));
  m = {};
  m.replyAddress = 7;
  meter.setFailures(m);
  // The checksum stays 2D, as an address and its inverse add up to FF whatever the address is: 07
  // + F8 here, 00 + FF before.
  EXPECT_EQ(ask(meter, "55 00 FF 00 00 00 AB"), hex("AA 07 F8 00 00 03 61 62 63 2D"));
  m = {};
  m.lengthByte = 71;
  meter.setFailures(m);
  const auto overlong = ask(meter, "55 00 FF 00 00 00 AB");
  // The reply is made as long as the false length byte says: 6 header bytes, 71 of data and the
  // checksum.
  EXPECT_EQ(overlong.size(), 78u);
  EXPECT_EQ(overlong[5], 71);
}

TEST(Meter, KeepsADifferentByteAtTheNamedAddress) {
  Meter meter;
  FailureModes m;
  m.keepDifferentAddress = 0x101;
  m.keepDifferentValue = 0x42;
  meter.setFailures(m);
  ask(meter, "55 00 FF 0F 81 04 01 00 AA BB B1");
  EXPECT_EQ(meter.config[0x100], 0xAA);
  EXPECT_EQ(meter.config[0x101], 0x42);
}

TEST(Meter, CorruptionFollowsItsSeed) {
  const auto run = [](double rate, uint32_t seed) {
    Meter meter;
    FailureModes m;
    m.corruptRate = rate;
    m.seed = seed;
    meter.setFailures(m);
    return ask(meter, "55 00 FF 0F 01 03 00 40 40 18");
  };
  const auto clean = run(0, 1);
  EXPECT_EQ(clean, frame::buildReply(0, 0x0F, 0x01, std::vector<uint8_t>(64, 0)));
  EXPECT_EQ(run(0.1, 5), run(0.1, 5));
  const auto all = run(1.0, 5);
  ASSERT_EQ(all.size(), clean.size());
  // At rate 1.0 a corrupted byte may never come out equal to the original, or this would fail at
  // that position.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_NE(all[i], clean[i]) << i;
}

// A fraction of whole replies, each with exactly one fault: one bit flipped
// or one byte replaced, at any position, start byte and checksum included.
TEST(Meter, CorruptedRepliesCarryOneFaultEach) {
  const auto clean = frame::buildReply(0, 0x0F, 0x01, std::vector<uint8_t>(64, 0));
  struct Run {
    std::vector<std::vector<uint8_t>> replies;
    int counted;
  };
  const auto run = [](double rate, uint32_t seed, int count) {
    Meter meter;
    FailureModes m;
    m.corruptReplyRate = rate;
    m.seed = seed;
    meter.setFailures(m);
    Run r;
    // One meter serves the whole run, so its random sequence goes on from reply to reply instead
    // of starting over at the seed.
    for (int i = 0; i < count; ++i) r.replies.push_back(ask(meter, "55 00 FF 0F 01 03 00 40 40 18"));
    r.counted = meter.corruptedReplies();
    return r;
  };

  const Run all = run(1.0, 7, 400);
  EXPECT_EQ(all.counted, 400);
  int bits = 0, bytes = 0;
  std::set<size_t> positions;
  for (const auto& reply : all.replies) {
    ASSERT_EQ(reply.size(), clean.size());
    int differing = 0;
    for (size_t i = 0; i < reply.size(); ++i) {
      if (reply[i] == clean[i]) continue;
      ++differing;
      positions.insert(i);
      const uint8_t x = reply[i] ^ clean[i];
      // x holds the bits that differ and is not zero here. x & (x - 1) clears its lowest set bit,
      // so 0 means a single bit: 0x10 & 0x0F is 0, while 0x11 & 0x10 leaves 0x10. A replaced byte
      // that happens to differ in one bit counts under bits.
      ++((x & (x - 1)) == 0 ? bits : bytes);
    }
    EXPECT_EQ(differing, 1);
  }
  // Half are single bits; a replaced byte differs in more than one bit most of the time.
  EXPECT_GT(bits, 150);
  EXPECT_GT(bytes, 150);
  EXPECT_TRUE(positions.count(0) && positions.count(5) && positions.count(clean.size() - 1))
      << "start byte, length byte and checksum are hit too";

  const Run some = run(0.05, 11, 2000);
  const auto changed = std::count_if(some.replies.begin(), some.replies.end(), [&](const auto& r) { return r != clean; });
  // A counted fault must have changed its reply, and an uncounted reply must have come out whole.
  EXPECT_EQ(some.counted, changed);
  // 2000 replies at 0.05 give 100 on average with a standard deviation of about 10, so the bounds
  // lie three deviations away on either side.
  EXPECT_GE(changed, 70);
  EXPECT_LE(changed, 130);
  EXPECT_EQ(run(0.05, 11, 2000).replies, some.replies) << "the same seed, the same faults";
  EXPECT_NE(run(0.05, 12, 2000).replies, some.replies);
}

TEST(RequestParser, FindsFramesInANoisyStream) {
  RequestParser parser;
  // Noise, a false start (55 then a wrong inverse), then two frames back to back.
  const auto stream = hex("00 13 55 55 00 FF 00 00 00 AB 55 00 FF 0F F1 00 AB");
  std::vector<std::vector<uint8_t>> frames;
  // After 55 55 00 the third byte is no inverse of the address 55, but the second 55 already
  // starts the real frame. The parser has to look again at bytes it has taken; dropping them all
  // would lose the first frame.
  for (uint8_t b : stream)
    if (auto f = parser.feed(b)) frames.push_back(*f);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], hex("55 00 FF 00 00 00 AB"));
  EXPECT_EQ(frames[1], hex("55 00 FF 0F F1 00 AB"));
  EXPECT_FALSE(parser.midFrame());
}

}  // namespace
}  // namespace orbis::sim
