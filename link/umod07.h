// The serial link to the meter: frames, retries, time-outs, packet counters,
// and the meter's command set.
//
// Request frame: 55 addr ~addr group code N data[N] sum, where sum is the
// bitwise NOT of the low byte of the sum of all bytes before it.
// Reply frame:   AA addr ~addr x x M data[M] sum, at most 77 bytes (M <= 70).
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/linktrace.h"
#include "link/serialport.h"

namespace orbis {

// LinkStatus codes.
namespace link {
constexpr int32_t Ok = 0;
constexpr int32_t ShortWrite = 1;     // not all request bytes were written
constexpr int32_t Timeout = 2;        // no byte within the per-byte budget
constexpr int32_t BadLength = 3;      // length byte + 7 greater than 77
constexpr int32_t BadChecksum = 4;
constexpr int32_t BadAddress = 5;     // reply byte 2 is not the NOT of byte 1
constexpr int32_t PortFailed = 100;   // the port cannot be opened
constexpr int32_t PortGone = 101;     // the open port failed (an adapter pulled out): no retry helps
}  // namespace link

// Pauses between attempts go through this, so tests can count them.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleepMs(uint32_t ms) = 0;
};

// Bytes skipped while waiting for a reply's start byte before the attempt
// fails with Timeout: over three longest frames' worth, so a meter that precedes
// its reply with line noise is still heard, while a device that streams data
// on the port cannot hold the reader for ever.
constexpr int MaxStrayBytes = 256;

// The system name of a port as the settings give it: "COMn" is /dev/ttyS<n-1>
// on Linux (and stays "COMn" on Windows); anything else is used as it is.
std::string systemPortName(const std::string& portName);

class Tmod07 : private PortTalkObserver {
 public:
  // Without a port, the transport is chosen by the port name at each open
  // (link/transport.h): a serial port, tcp://, rfc2217://, or a modem.
  explicit Tmod07(std::unique_ptr<SerialPort> port = nullptr);
  ~Tmod07();
  Tmod07(const Tmod07&) = delete;
  Tmod07& operator=(const Tmod07&) = delete;

  // Defaults: port closed, LinkStatus 0, Tb 120, Tp 250, Nr 5, counters 0.
  void InitLink();

  // Opens the named port ("COMn", which on Linux means /dev/ttyS<n-1>, or any
  // device name or path) exclusively at baud, 8N1, or keeps it when it is
  // already open with the same name and speed. LinkStatus 0 or 100.
  // stop is asked while a transport waits long to open (a network
  // connection, a modem's dial); true gives up with PortFailed and
  // portProblem() Cancelled. A transport asks it during its reads as well,
  // until ClosePort: true then ends the exchange with PortGone, Cancelled.
  [[nodiscard]] bool OpenPort(const std::string& portName, uint32_t baud, std::function<bool()> stop = {});
  void ClosePort();

  void SetTb(uint32_t ms) { Tb = ms; }
  void SetTp(uint32_t ms) { Tp = ms; }
  void SetNr(uint32_t count) { Nr = count; }
  void ResetCounters();
  // Network reply time-outs, the modem's phone number and init string: used
  // from the next OpenPort on.
  void setTransport(const TransportOptions& options) { m_port->configure(options); }

  // Completes RequestBuf (start byte, address, inverted address, checksum),
  // sends it and waits for a reply, up to Nr attempts (at least 1) with Tp
  // pauses between them. LinkStatus afterwards is 0, 2, 3, 4 or 5, or
  // PortGone at once, without the remaining attempts, when the port failed.
  //
  // A late reply is never taken for another request. Replies carry no
  // request address, but a meter answers requests in the order they came, or
  // not at all. The link keeps the requests sent whose reply may still come
  // (an attempt that got no reply at all; every attempt but one of an
  // exchange that had such attempts; attempts refused while others were
  // outstanding). A reply is taken for a request only when none of those
  // could have sent a reply of the same data length: then it is the answer to
  // this request (to this attempt or an earlier one of the same bytes), and
  // every request sent before them has been answered or never will be. When
  // one of them could, a sync request goes first whose reply length differs
  // from all of theirs (the modification word, or the identification), and
  // the request goes out once the sync request was answered. Before any
  // frame goes out the bytes already waiting are taken, and while replies
  // are outstanding or the last reply was cut short, the link first waits
  // for the line to be silent for the per-byte budget. Every byte taken on
  // the way is shown to the observer, and a whole sound reply among them
  // settles the request it answers. A line that stays busy for more than
  // MaxStrayBytes + 77 bytes makes that attempt fail with Timeout, unsent.
  void Exchange(uint8_t address);
  void SendFrame(int count);
  // Takes the bytes as they arrive, allowing ((Tb div 5) + 1) * 7 ms of
  // silence before each. More than MaxStrayBytes bytes before the start byte
  // end the attempt with Timeout; a port error (the device or the other side
  // gone) ends it at once with PortGone.
  void ReceiveFrame();

  // Device commands. Data are copied to the caller only on success, never
  // more than the caller's count. A reply to ReadAux or ReadBlock must carry
  // exactly count data bytes; any other length is a failed attempt (BadLength)
  // and is retried. Writes whose data would not fit one frame (count over 248
  // for WriteAux, 247 for WriteBlock) throw std::length_error. Every command
  // but Identify returns the LinkStatus it leaves.
  std::string Identify(uint8_t address);
  [[nodiscard]] int32_t ReadAux(uint8_t address, uint8_t start, uint8_t count, uint8_t* destination);
  [[nodiscard]] int32_t WriteAux(uint8_t address, uint8_t start, uint8_t count, uint8_t* buffer);
  [[nodiscard]] int32_t ReadBlock(uint8_t address, uint16_t start, uint8_t count, uint8_t* destination);
  // A second complete exchange follows a failed first one.
  [[nodiscard]] int32_t WriteBlock(uint8_t address, uint16_t start, uint8_t count, uint8_t* buffer);
  [[nodiscard]] int32_t CommandF1(uint8_t address);
  // Writes the local time (seconds, 0, minutes, 0, hours, 0, weekday 1 = Sunday,
  // day, month, two-digit year; BCD but the weekday) at auxiliary address 0.
  [[nodiscard]] int32_t SetClock(uint8_t address);

  // Source of local time for SetClock; tests replace it.
  std::function<std::tm()> localTime;
  // Pauses between attempts; nullptr sleeps for real.
  void setSleeper(Sleeper* sleeper) { m_sleeper = sleeper; }
  // Told of every frame on the line, on the link's thread; nullptr for none.
  // May be changed from another thread while an operation runs; the observer
  // must outlive its attachment.
  void setObserver(LinkObserver* observer) { m_observer.store(observer, std::memory_order_release); }
  LinkObserver* observer() const { return m_observer.load(std::memory_order_acquire); }
  // Why the port could not be opened (LinkStatus PortFailed) or failed while
  // open (PortGone), as far as the system tells.
  const PortProblem& portProblem() const { return m_problem; }

  // --- fields ---
  bool PortOpen = false;
  int32_t LinkStatus = 0;
  std::string PortName;
  uint32_t BaudRate = 0;
  uint32_t Tb = 120;  // ms, reply time-out: see ReceiveFrame
  uint32_t Tp = 250;  // ms, pause between attempts
  uint32_t Nr = 5;    // attempts per exchange
  // Read by the window thread while an operation runs on the worker.
  std::atomic<int32_t> SentCount{0};
  std::atomic<int32_t> ReceivedCount{0};
  std::atomic<int32_t> ErrorCount{0};
  uint8_t ReplyBuf[256] = {};
  uint8_t RequestBuf[256] = {};
  uint8_t ScratchBuf[256] = {};

 private:
  using Frame = std::vector<uint8_t>;
  void pause(uint32_t ms);
  void portTalk(bool sent, std::string_view line, SerialPort::Clock::time_point time) override;
  std::chrono::milliseconds perByteBudget() const;
  // Silence allowed before a reply's first byte and between its pieces: the
  // cable's per-byte budget for both, or the transport's own time-outs.
  ReplyTimeouts replyTimeouts() const;
  // Attempts firstAttempt .. Nr of one request, Tp apart.
  void exchangeFrame(std::span<const uint8_t> request, bool sync, uint32_t firstAttempt = 1);
  // Sync requests until a reply to request cannot be mistaken for one that
  // is still outstanding; false (LinkStatus set) when the line cannot be
  // brought in step.
  bool bringInStep(std::span<const uint8_t> request);
  bool needsSync(std::span<const uint8_t> request) const;
  // False (LinkStatus set) when the line never fell silent or the port failed.
  bool letGoOfUnknownReplies(std::span<const uint8_t> request, uint32_t attempt);
  Frame syncRequest(std::span<const uint8_t> request) const;
  // Drains the line before request goes out; false when the attempt cannot
  // be sent (LinkStatus Timeout for a busy line, PortGone).
  bool prepareToSend(std::span<const uint8_t> request);
  void sendFrame(std::span<const uint8_t> request);
  // Takes the bytes that arrive before a request goes out, showing each whole
  // reply and each run of other bytes; with quiet, until the line has been
  // silent for the per-byte budget. False when the line never fell silent or
  // the port failed (LinkStatus, ErrorCount set).
  bool drainLine(bool quiet);
  // The reply data length a request gets: fixed by the request, or as the
  // meter answered the same command before; -1 when not known.
  int replyDataOf(std::span<const uint8_t> request) const;
  bool othersOutstanding(std::span<const uint8_t> request) const;
  // A whole sound reply with dataLength data bytes came: it answers one of
  // the outstanding requests that can give that length, so the first of them
  // and every request before it are settled.
  void settle(int dataLength);
  void learn(std::span<const uint8_t> request, int dataLength);
  void notify(LinkFrame::Kind kind, SerialPort::Clock::time_point time, std::span<const uint8_t> bytes,
              int32_t status, LinkFrame::Cause cause = LinkFrame::Cause::None);
  void notifyOpen();
  void portFailed();

  // Data length a reply must have to count, -1 for any (see Exchange), and
  // data lengths it must not have.
  int m_required = -1;
  std::bitset<256> m_owedLengths;
  // The last attempt ended before its reply could have: the rest of one may
  // still come in.
  bool m_replyMayFollow = false;
  // What the last ReceiveFrame got: a frame begun with a sound address pair,
  // and a whole frame with a sound checksum.
  bool m_frameBegun = false;
  bool m_frameWhole = false;
  // Requests were let go whose replies could not be told apart: a refused
  // reply may be one of theirs.
  bool m_lostTrack = false;
  // Requests whose reply may still come, oldest first.
  std::deque<Frame> m_unanswered;
  // Reply data lengths seen, by group << 16 | code << 8 | request data length.
  std::map<uint32_t, int> m_learned;
  std::unique_ptr<SerialPort> m_port;
  Sleeper* m_sleeper = nullptr;
  std::atomic<LinkObserver*> m_observer{nullptr};
  PortProblem m_problem;
  uint32_t m_attempt = 1;
  size_t m_requestLength = 0;
  std::span<const uint8_t> m_current;
  bool m_currentSync = false;
};

// The application's one link. Tests make their own.
Tmod07& DevLink();

}  // namespace orbis
