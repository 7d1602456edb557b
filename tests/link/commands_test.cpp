// The device commands against the emulator over a real pty: the request
// bytes they send, where the reply's data go, and the copy rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "tests/support/emulatorfixture.h"

namespace orbis {
namespace {

using sim::Command;
using sim::FailureModes;
using test::hex;

// Tests on this fixture compare the caller's buffer, the emulator's memory and the link's counters
// after a command, since a status of Ok alone does not show where the bytes went.
class Commands : public test::EmulatorLinkTest {
 protected:
  std::vector<uint8_t> lastRequest() {
    EXPECT_TRUE(emulator.waitForRequests(1, std::chrono::seconds(5)));
    const auto log = emulator.requestLog();
    return log.empty() ? std::vector<uint8_t>{} : log.back();
  }
  // The step of 7 wraps modulo 256, so neighbouring 64-byte blocks differ: with seed 3, byte 0 is
  // 0x03 and byte 64 is 0xC3 (3 + 448 = 451, less 256). Blocks four apart are equal again, because
  // 7 * 256 is a multiple of 256.
  std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 7 * i);
    return v;
  }
};

struct RequestCase {
  const char* name;
  // Takes the link as an argument because the cases are built before any fixture, and so any link,
  // exists.
  std::function<void(Tmod07&)> call;
  // The whole frame in hex. Byte 5 counts the data bytes after it, and the last byte is the
  // complement of the low byte of the sum of all before it: 55 + 00 + FF + 00 + 00 + 00 is 0x154,
  // and the complement of 0x54 is AB.
  const char* request;
};

class RequestBytes : public test::EmulatorLinkTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestBytes, AreExactlyTheKnownFrame) {
  GetParam().call(link);
  EXPECT_EQ(link.LinkStatus, link::Ok);
  // Must be an ASSERT: back() on an empty log is undefined, so the test has to stop here if
  // nothing arrived.
  ASSERT_TRUE(emulator.waitForRequests(1, std::chrono::seconds(5)));
  EXPECT_EQ(emulator.requestLog().back(), hex(GetParam().request));
}

// A fixed clock for the SetClock frame. tm_year counts from 1900 and tm_mon from 0, so this is 10
// March 2024, 07:05:09.
std::tm sunday() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 10;
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_wday = 0;
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    Link, RequestBytes,
    ::testing::Values(
        RequestCase{"Identify", [](Tmod07& l) { l.Identify(0); }, "55 00 FF 00 00 00 AB"},
        RequestCase{"ReadAuxWord",
                    [](Tmod07& l) {
                      // An auxiliary address takes one byte of the request, so 128 and a count of
                      // 4 go out as 80 04 with a length of 2.
                      uint8_t d[4];
                      (void)l.ReadAux(0, 128, 4, d);  // only the request is looked at
                    },
                    "55 00 FF 0F 02 02 80 04 14"},
        RequestCase{"ReadBlock64",
                    [](Tmod07& l) {
                      // A block address takes two bytes, high byte first: address 64 and count 64
                      // become 00 40 40, with a length of 3.
                      uint8_t d[64];
                      (void)l.ReadBlock(0, 64, 64, d);
                    },
                    "55 00 FF 0F 01 03 00 40 40 18"},
        RequestCase{"CommandF1", [](Tmod07& l) { (void)l.CommandF1(0); }, "55 00 FF 0F F1 00 AB"},
        RequestCase{"WriteBlock",
                    [](Tmod07& l) {
                      // The length of a write covers the address as well as the data: two address
                      // bytes and two data bytes give 04. Address 0x100 shows the byte order, as
                      // 01 00.
                      uint8_t d[2] = {0xAA, 0xBB};
                      (void)l.WriteBlock(0, 0x100, 2, d);
                    },
                    "55 00 FF 0F 81 04 01 00 AA BB B1"},
        RequestCase{"SetClockOnSunday",
                    [](Tmod07& l) {
                      // SetClock takes the time from this replaceable function, which keeps the
                      // expected frame independent of the machine's clock.
                      l.localTime = sunday;
                      (void)l.SetClock(0);
                    },
                    "55 00 FF 0F 82 0B 00 09 00 05 00 07 00 01 10 03 24 C2"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClockCase {
  const char* name;
  int year, month, day, wday, hour, minute, second;
  // Seconds, minutes and hours are each followed by a zero byte; then come weekday, day, month and
  // two-digit year. Values are BCD, so 58 is sent as 0x58. The weekday is tm_wday plus one: Sunday
  // 0 becomes 01, Saturday 6 becomes 07.
  const char* bytes;  // auxiliary 0..9
};

class SetClockBytes : public test::EmulatorLinkTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(SetClockBytes, WritesBcdFieldsAtAuxiliaryZero) {
  const ClockCase& c = GetParam();
  // Capturing by reference is enough, since the parameter outlives the link's use of the function
  // within the test.
  link.localTime = [&c] {
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_wday = c.wday;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    return t;
  };
  ASSERT_EQ(link.SetClock(0), link::Ok);
  const auto aux = emulator.aux();
  EXPECT_EQ(std::vector<uint8_t>(aux.begin(), aux.begin() + 10), hex(c.bytes));
  // The encoded bytes also remain in ScratchBuf after the command.
  EXPECT_EQ(std::vector<uint8_t>(link.ScratchBuf, link.ScratchBuf + 10), hex(c.bytes));
  const auto request = emulator.requestLog().back();
  // Six header bytes, eleven data bytes and the checksum.
  ASSERT_EQ(request.size(), 18u);
  EXPECT_EQ(request[5], 11);  // start address and ten bytes
  EXPECT_EQ(request[6], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Link, SetClockBytes,
    ::testing::Values(ClockCase{"Sunday2024", 2024, 3, 10, 0, 7, 5, 9, "09 00 05 00 07 00 01 10 03 24"},
                      ClockCase{"LastSecondOf2009", 2009, 12, 31, 4, 23, 59, 58, "58 00 59 00 23 00 05 31 12 09"},
                      ClockCase{"FirstDayOf2010", 2010, 1, 1, 5, 0, 0, 0, "00 00 00 00 00 00 06 01 01 10"},
                      ClockCase{"Saturday", 2010, 1, 2, 6, 12, 30, 45, "45 00 30 00 12 00 07 02 01 10"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, ReadBlockLandsTheBytesInOrder) {
  const auto memory = pattern(sim::ConfigSize, 3);
  emulator.setConfig(memory);
  std::vector<uint8_t> destination(64, 0);
  ASSERT_EQ(link.ReadBlock(0, 64, 64, destination.data()), link::Ok);
  EXPECT_EQ(destination, std::vector<uint8_t>(memory.begin() + 64, memory.begin() + 128));
}

TEST_F(Commands, ReadAuxReadsTheModificationWord) {
  emulator.applyPreset(sim::Preset::Orb24);
  uint8_t word[4] = {};
  ASSERT_EQ(link.ReadAux(0, 128, 4, word), link::Ok);
  EXPECT_EQ(std::vector<uint8_t>(word, word + 4), hex("86 55 03 00"));
}

TEST_F(Commands, AWholeImageGoesOutAndComesBack) {
  const auto image = pattern(sim::ConfigSize, 11);
  // WriteBlock takes a writable buffer and may copy the reply's data over it, so the original
  // image is kept apart for the comparisons.
  auto out = image;
  ASSERT_EQ(link.CommandF1(0), link::Ok);
  // 32 blocks of 64 bytes cover the 2048 bytes of the configuration; the last starts at 1984.
  for (int k = 0; k < 32; ++k) {
    ASSERT_EQ(link.WriteBlock(0, uint16_t(64 * k), 64, out.data() + 64 * k), link::Ok) << "block " << k;
  }
  EXPECT_EQ(emulator.config(), image);
  std::vector<uint8_t> back(sim::ConfigSize, 0);
  for (int k = 0; k < 32; ++k) {
    ASSERT_EQ(link.ReadBlock(0, uint16_t(64 * k), 64, back.data() + 64 * k), link::Ok) << "block " << k;
  }
  EXPECT_EQ(back, image);
  // Exact counts also show that no block needed a second attempt, which the equal images would not
  // reveal.
  EXPECT_EQ(emulator.requestCount(Command::WriteBlock), 32);
  EXPECT_EQ(emulator.requestCount(Command::ReadBlock), 32);
  EXPECT_EQ(emulator.requestCount(Command::F1), 1);
}

// A reply whose data length is not the count asked is a failed attempt.
struct LengthCase {
  const char* name;
  bool aux;
  // Added to the true data length: with 8 bytes asked, -1 announces 7 and 2 announces 10.
  int delta;
};

class ReplyLength : public test::EmulatorLinkTest, public ::testing::WithParamInterface<LengthCase> {
 protected:
  // The command's status, which is also left in LinkStatus.
  int32_t read(uint8_t* destination) {
    const int32_t status = GetParam().aux ? link.ReadAux(0, 100, 8, destination)
                                          : link.ReadBlock(0, 100, 8, destination);
    EXPECT_EQ(status, link.LinkStatus);
    return status;
  }
  // Reads the emulator's own copy, so the expectation does not pass through the link. One local
  // holds the memory so that both iterators belong to the same container.
  std::vector<uint8_t> expected() {
    const auto memory = GetParam().aux ? emulator.aux() : emulator.config();
    return {memory.begin() + 100, memory.begin() + 108};
  }
  void SetUp() override {
    std::vector<uint8_t> bytes(256);
    std::iota(bytes.begin(), bytes.end(), uint8_t(1));
    emulator.setConfig(bytes);
    emulator.setAux(bytes);
    // Three attempts: one bad reply leaves room to recover, while a hundred outlast them all.
    link.SetNr(3);
    link.SetTb(1000);  // nothing is silent here: a late reply must not fail the test
  }
};

TEST_P(ReplyLength, IsRetriedAndThenSucceeds) {
  FailureModes m;
  m.wrongLengthReplies = 1;
  m.wrongLengthDelta = GetParam().delta;
  emulator.setFailures(m);
  std::vector<uint8_t> destination(8, 0xEE);
  ASSERT_EQ(read(destination.data()), link::Ok);
  EXPECT_EQ(destination, expected());
  EXPECT_EQ(link.SentCount, 2);
  // A reply of the wrong length is counted as received and as an error too, hence two received and
  // one error for two frames sent.
  EXPECT_EQ(link.ReceivedCount, 2);
  EXPECT_EQ(link.ErrorCount, 1);
}

TEST_P(ReplyLength, FailsWithoutTouchingTheDestination) {
  FailureModes m;
  m.wrongLengthReplies = 100;
  m.wrongLengthDelta = GetParam().delta;
  emulator.setFailures(m);
  std::vector<uint8_t> destination(8, 0xEE);
  EXPECT_EQ(read(destination.data()), link::BadLength);
  // The 0xEE filling would show even a partial copy: the length has to be checked before any byte
  // reaches the caller.
  EXPECT_EQ(destination, std::vector<uint8_t>(8, 0xEE));
  EXPECT_EQ(link.SentCount, 3);
  EXPECT_EQ(link.ErrorCount, 3);
}

INSTANTIATE_TEST_SUITE_P(Link, ReplyLength,
                         ::testing::Values(LengthCase{"BlockShort", false, -1}, LengthCase{"BlockLong", false, 1},
                                           LengthCase{"AuxShort", true, -1}, LengthCase{"AuxLong", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, FailedReadLeavesTheDestination) {
  FailureModes m;
  m.silent = true;
  emulator.setFailures(m);
  // One attempt with a short budget keeps the two deliberate timeouts brief.
  link.SetNr(1);
  link.SetTb(20);
  std::vector<uint8_t> destination(64, 0x5A);
  EXPECT_EQ(link.ReadBlock(0, 0, 64, destination.data()), link::Timeout);
  EXPECT_EQ(destination, std::vector<uint8_t>(64, 0x5A));
  uint8_t word[4] = {1, 2, 3, 4};
  EXPECT_EQ(link.ReadAux(0, 128, 4, word), link::Timeout);
  EXPECT_EQ(link.LinkStatus, link::Timeout);
  EXPECT_EQ(std::vector<uint8_t>(word, word + 4), hex("01 02 03 04"));
}

TEST_F(Commands, WriteBlockSucceedsAfterNrMissedAttempts) {
  FailureModes m;
  // A write runs a second exchange of Nr attempts when the first fails. Five misses use up the
  // whole first exchange, and the sixth frame, the first of the second exchange, is answered.
  m.missFirst = 5;
  emulator.setFailures(m);
  link.SetNr(5);
  link.SetTb(200);  // short for the silent attempts, ample for the answer
  auto block = pattern(64, 1);
  EXPECT_EQ(link.WriteBlock(0, 128, 64, block.data()), link::Ok);
  EXPECT_EQ(link.SentCount, 6);
  EXPECT_EQ(link.ErrorCount, 5);
  // Four pauses in each exchange, none between the two.
  EXPECT_EQ(sleeper.pauses().size(), 4u);
  const auto memory = emulator.config();
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 128, memory.begin() + 192), pattern(64, 1));
}

TEST_F(Commands, WriteBlockToASilentMeterSendsTwiceNrFrames) {
  FailureModes m;
  m.silent = true;
  emulator.setFailures(m);
  link.SetNr(3);
  link.SetTb(20);
  auto block = pattern(64, 1);
  EXPECT_EQ(link.WriteBlock(0, 0, 64, block.data()), link::Timeout);
  EXPECT_EQ(link.SentCount, 6);
  EXPECT_EQ(link.ErrorCount, 6);
  // Each exchange of three attempts pauses only between them, so two exchanges give 2 + 2 pauses
  // and none where they meet.
  EXPECT_EQ(sleeper.pauses(), std::vector<uint32_t>(4, link.Tp));
  // SentCount is the link's own view; the emulator may still be reading the last frame when the
  // link gives up, so its log is waited for.
  ASSERT_TRUE(emulator.waitForRequests(6, std::chrono::seconds(5)));
  EXPECT_EQ(emulator.requestCount(Command::WriteBlock), 6);
}

TEST_F(Commands, WriteEchoComesBackOverTheBuffer) {
  emulator.setWriteReply(sim::WriteReply::Echo);
  FailureModes m;
  // The emulator keeps 0x99 at address 74 whatever is written there. The block's byte 10 was sent
  // as 0x47 (1 + 70), and the echo brings back the stored value, so a caller can find the
  // difference by comparing.
  m.keepDifferentAddress = 64 + 10;
  m.keepDifferentValue = 0x99;
  emulator.setFailures(m);
  auto block = pattern(64, 1);
  ASSERT_EQ(link.WriteBlock(0, 64, 64, block.data()), link::Ok);
  auto stored = pattern(64, 1);
  stored[10] = 0x99;
  EXPECT_EQ(block, stored);
}

TEST_F(Commands, WriteWithoutReplyDataLeavesTheBuffer) {
  FailureModes m;
  m.keepDifferentAddress = 64 + 10;
  m.keepDifferentValue = 0x99;
  emulator.setFailures(m);
  auto block = pattern(64, 1);
  ASSERT_EQ(link.WriteBlock(0, 64, 64, block.data()), link::Ok);
  // Ok says only that the write was answered. Without an echo the buffer still holds 0x47 while
  // the device holds 0x99, so only reading back would reveal it.
  EXPECT_EQ(block, pattern(64, 1));
  EXPECT_EQ(emulator.config()[64 + 10], 0x99);
}

TEST_F(Commands, WriteEchoNeverCopiesMoreThanWritten) {
  // The meter announces 70 data bytes to a write of 4.
  FailureModes m;
  m.lengthByte = 70;
  emulator.setFailures(m);
  emulator.setWriteReply(sim::WriteReply::Echo);
  // Four bytes are written; the last two are guards that a copy sized by the reply's length
  // instead of the count would overwrite.
  std::vector<uint8_t> buffer = {1, 2, 3, 4, 0xC0, 0xC1};
  ASSERT_EQ(link.WriteAux(0, 20, 4, buffer.data()), link::Ok);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 4, 0xC0, 0xC1}));
}

TEST_F(Commands, IdentifyWithoutDataIsEmpty) {
  emulator.setDeviceType("");
  // A failed Identify also returns an empty string, so LinkStatus alone tells the two apart.
  EXPECT_EQ(link.Identify(0), "");
  EXPECT_EQ(link.LinkStatus, link::Ok);
}

TEST_F(Commands, IdentifyReturnsEachByteAsACharacter) {
  // 0xC0 is outside ASCII and must come through as the same single byte, with no text decoding.
  emulator.setDeviceType("nav05k\xC0");
  EXPECT_EQ(link.Identify(0), "nav05k\xC0");
}

TEST_F(Commands, OversizedWritesAreRefused) {
  // The length field is one byte and includes the address, so 255 data bytes would need 257 for a
  // block write or 256 for an auxiliary one.
  std::vector<uint8_t> buffer(255, 0);
  EXPECT_THROW((void)link.WriteBlock(0, 0, 255, buffer.data()), std::length_error);
  EXPECT_THROW((void)link.WriteAux(0, 0, 255, buffer.data()), std::length_error);
  // The refusal comes before anything is sent, so the device never sees part of such a write.
  EXPECT_EQ(emulator.requestsReceived(), 0u);
}

}  // namespace
}  // namespace orbis
