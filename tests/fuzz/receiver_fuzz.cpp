// The reply receiver fed an arbitrary byte stream through a port that hands
// out the input and then falls silent. The first input byte picks the entry:
// a bare ReceiveFrame, or one of the commands with its retries.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/frame.h"
#include "link/umod07.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

class StreamPort : public orbis::SerialPort {
 public:
  StreamPort(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  size_t reads = 0;

  bool open(const std::string&, uint32_t) override { return true; }
  void close() override {}
  bool isOpen() const override { return true; }
  void purge() override {}
  size_t write(const uint8_t*, size_t count) override { return count; }
  // Hands out one byte at a time, as a slow line would.
  ReadResult read(uint8_t* data, size_t max, size_t& count, Clock::time_point) override {
    ++reads;
    count = 0;
    if (m_pos >= m_size || max == 0) return ReadResult::Timeout;
    data[0] = m_data[m_pos++];
    count = 1;
    return ReadResult::Bytes;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

class NoSleep : public orbis::Sleeper {
 public:
  void sleepMs(uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbis;
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 5;
  auto owned = std::make_unique<StreamPort>(data + 1, size - 1);
  StreamPort* port = owned.get();
  NoSleep sleeper;
  Tmod07 link(std::move(owned));
  link.setSleeper(&sleeper);
  link.SetNr(3);
  check(link.OpenPort("fuzz", 57600));

  switch (mode) {
    case 0: {
      link.ReceiveFrame();
      // Ends within the input plus one read that finds nothing.
      check(port->reads <= size);
      if (link.LinkStatus == link::Ok) {
        const size_t length = size_t{link.ReplyBuf[5]} + frame::Overhead;
        check(length <= frame::MaxReply);
        check(link.ReplyBuf[0] == frame::ReplyStart);
        check(link.ReplyBuf[2] == static_cast<uint8_t>(~link.ReplyBuf[1]));
        check(frame::checkFrame({link.ReplyBuf, length}, frame::ReplyStart) == frame::Check::Ok);
      }
      break;
    }
    case 1: {
      uint8_t block[66];
      std::memset(block, 0xA5, sizeof block);
      const int32_t status = link.ReadBlock(0, 64, 64, block + 1);
      check(status == link.LinkStatus);
      check(block[0] == 0xA5 && block[65] == 0xA5);
      if (status == link::Ok) check(link.ReplyBuf[5] == 64);
      break;
    }
    case 2: {
      const std::string text = link.Identify(0);
      check(text.size() <= frame::MaxReplyData);
      if (link.LinkStatus != link::Ok) check(text.empty());
      break;
    }
    case 3: {
      uint8_t block[66];
      std::memset(block, 0x5A, sizeof block);
      check(link.WriteBlock(0, 0, 64, block + 1) == link.LinkStatus);
      check(block[0] == 0x5A && block[65] == 0x5A);
      break;
    }
    default: {
      uint8_t word[6] = {0xC3, 0, 0, 0, 0, 0xC3};
      check(link.ReadAux(0, 128, 4, word + 1) == link.LinkStatus);
      check(word[0] == 0xC3 && word[5] == 0xC3);
      break;
    }
  }
  // A command makes at most 2 x Nr attempts, and no reply comes without a request.
  check(link.SentCount + 0 <= 6);
  if (mode != 0) check(link.ReceivedCount + 0 <= link.SentCount + 0);
  return 0;
}
