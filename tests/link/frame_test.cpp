// Frame building and checking against the worked examples of the protocol.
#include <gtest/gtest.h>

#include "link/controltext.h"
#include "link/frame.h"
#include "tests/support/emulatorfixture.h"

namespace orbis {
namespace {

using test::hex;

// Group and code land in bytes 3 and 4 of the frame. The length byte has no field here because it
// must follow from the size of data: ReadAuxWord passes 80 04, so byte 5 has to be 02.
struct RequestCase {
  const char* name;
  uint8_t group, code;
  const char* data;
  const char* frame;
};

class RequestVectors : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestVectors, BuildsTheKnownFrame) {
  const RequestCase& c = GetParam();
  EXPECT_EQ(frame::buildRequest(0, c.group, c.code, hex(c.data)), hex(c.frame));
  EXPECT_EQ(frame::checkFrame(hex(c.frame), frame::RequestStart), frame::Check::Ok);
}

// The last byte of a frame is the inverted low byte of the sum of the bytes before it. For
// Identify, 55 + 00 + FF gives 0x154, and 0x54 inverted is AB.
INSTANTIATE_TEST_SUITE_P(
    Frame, RequestVectors,
    ::testing::Values(RequestCase{"Identify", 0x00, 0x00, "", "55 00 FF 00 00 00 AB"},
                      RequestCase{"ReadBlock64", 0x0F, 0x01, "00 40 40", "55 00 FF 0F 01 03 00 40 40 18"},
                      RequestCase{"ReadAuxWord", 0x0F, 0x02, "80 04", "55 00 FF 0F 02 02 80 04 14"},
                      RequestCase{"CommandF1", 0x0F, 0xF1, "", "55 00 FF 0F F1 00 AB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Frame, BuildsTheKnownReply) {
  EXPECT_EQ(frame::buildReply(0, 0, 0, hex("61 62 63")), hex("AA 00 FF 00 00 03 61 62 63 2D"));
}

TEST(Frame, CompletesARequestInPlace) {
  uint8_t buf[256] = {};
  buf[3] = 0x0F;
  buf[4] = 0x01;
  buf[5] = 3;
  buf[6] = 0x00;
  buf[7] = 0x40;
  buf[8] = 0x40;
  // The caller fills bytes 3 to 8; the call adds the start byte, the address pair and the
  // checksum. The length in buf[5] places the checksum at index 6 + 3 = 9, hence 10 bytes.
  ASSERT_EQ(frame::completeRequest(buf, 0), 10u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10), hex("55 00 FF 0F 01 03 00 40 40 18"));
}

struct CheckCase {
  const char* name;
  const char* bytes;
  frame::Check expected;
};

class ReplyChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ReplyChecks, Classifies) {
  EXPECT_EQ(frame::checkFrame(hex(GetParam().bytes), frame::ReplyStart), GetParam().expected);
}

// WrongInverse carries the checksum 2E that fits its changed FE, so the address pair alone is at
// fault. Overlong is incomplete as well, yet must give BadLength: the length is judged before
// completeness.
INSTANTIATE_TEST_SUITE_P(
    Frame, ReplyChecks,
    ::testing::Values(CheckCase{"Good", "AA 00 FF 00 00 03 61 62 63 2D", frame::Check::Ok},
                      CheckCase{"OtherAddress", "AA 07 F8 00 00 03 61 62 63 2D", frame::Check::Ok},
                      CheckCase{"WrongSum", "AA 00 FF 00 00 03 61 62 63 2E", frame::Check::BadChecksum},
                      CheckCase{"WrongInverse", "AA 00 FE 00 00 03 61 62 63 2E", frame::Check::BadAddress},
                      CheckCase{"Cut", "AA 00 FF 00 00 03 61 62", frame::Check::Short},
                      CheckCase{"Overlong", "AA 00 FF 00 00 47 00", frame::Check::BadLength},
                      CheckCase{"RequestStart", "55 00 FF 00 00 00 AB", frame::Check::BadStart}),
    [](const auto& info) { return std::string(info.param.name); });

// A text sent as it is: the first control character named as it is
// written, nothing for a text without one (Cyrillic and the bytes above
// 0x7F included).
TEST(ControlCharacterIn, NamesTheFirstAsItIsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"ATZ", ""},
      {"+7 900 123-45-67", ""},
      {"\xD0\x90\xD0\xA2", ""},  // "АТ"
      {"\x7E", ""},
      {"5550123\rATH", "\\r"},
      {"ATZ\nATD1", "\\n"},
      {"AT\tZ", "\\t"},
      {std::string("55\0" "5", 4), "\\x00"},
      {"\x1B[2J", "\\x1B"},
      {"AT\x7F", "\\x7F"},
      {"\x1F\r", "\\x1F"},
  };
  for (const auto& [text, named] : cases) EXPECT_EQ(controlCharacterIn(text), named) << text;
}

}  // namespace
}  // namespace orbis

namespace orbis {
namespace {

// Which replies a request to an address takes, by its address pair alone.
struct NamesCase {
  const char* name;
  const char* reply;  // bytes 0..2
  uint8_t address;
  bool taken;
};

class ReplyAddress : public ::testing::TestWithParam<NamesCase> {};

TEST_P(ReplyAddress, IsTakenOnlyWhenItNamesTheMeterAsked) {
  EXPECT_EQ(frame::replyNames(test::hex(GetParam().reply), GetParam().address), GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(
    Frame, ReplyAddress,
    ::testing::Values(NamesCase{"CableTakesItsOwn", "AA 00 FF", 0, true},
                      // The one meter on a cable may have any address of its own.
                      NamesCase{"CableTakesAnyAddress", "AA 07 F8", 0, true},
                      NamesCase{"CableRefusesAnUnsoundPair", "AA 00 FE", 0, false},
                      NamesCase{"BusTakesTheMeterAsked", "AA 07 F8", 7, true},
                      NamesCase{"BusRefusesAnotherMeter", "AA 08 F7", 7, false},
                      NamesCase{"BusRefusesTheCablesAddress", "AA 00 FF", 7, false},
                      NamesCase{"BusRefusesAnUnsoundPair", "AA 07 F9", 7, false},
                      NamesCase{"HighestAddress", "AA 63 9C", 99, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The pair that several meters answering address 0 at once give, against a
// sound pair and the cable's pair 00 FF with one bit changed by the line.
TEST(Frame, TellsThePairOfSeveralMetersFromOneMetersPair) {
  const auto meet = [](std::initializer_list<unsigned> addresses) {
    uint8_t b1 = 0xFF, b2 = 0xFF;
    for (unsigned a : addresses) {
      b1 &= uint8_t(a);
      b2 &= uint8_t(~a);
    }
    return std::pair{b1, b2};
  };
  for (unsigned a = 1; a <= 99; ++a)
    for (unsigned b = a + 1; b <= 99; ++b) {
      const auto [b1, b2] = meet({a, b});
      ASSERT_TRUE(frame::pairOfSeveral(b1, b2)) << a << " and " << b;
    }
  for (const auto& three : {std::initializer_list<unsigned>{1, 2, 4}, {3, 7, 12}, {28, 64, 99}, {97, 98, 99}}) {
    const auto [b1, b2] = meet(three);
    EXPECT_TRUE(frame::pairOfSeveral(b1, b2));
  }
  for (unsigned a = 0; a <= 255; ++a) ASSERT_FALSE(frame::pairOfSeveral(uint8_t(a), uint8_t(~a))) << a;
  // The pair a meter answering address 0 on a cable sends, changed in one bit.
  for (int bit = 0; bit < 8; ++bit) {
    EXPECT_FALSE(frame::pairOfSeveral(uint8_t(1 << bit), 0xFF)) << "byte 1 bit " << bit;
    EXPECT_FALSE(frame::pairOfSeveral(0x00, uint8_t(0xFF ^ (1 << bit)))) << "byte 2 bit " << bit;
  }
}

}  // namespace
}  // namespace orbis
