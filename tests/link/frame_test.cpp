// Frame building and checking against the worked examples of the protocol.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orbis
