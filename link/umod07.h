// The serial link to the meter: frames, retries, time-outs, packet counters,
// and the meter's command set.
//
// Request frame: 55 addr ~addr group code N data[N] sum, where sum is the
// bitwise NOT of the low byte of the sum of all bytes before it.
// Reply frame:   AA addr ~addr x x M data[M] sum, at most 77 bytes (M <= 70).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/ledger.h"
#include "link/linkclock.h"
#include "link/linktrace.h"
#include "link/receiver.h"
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

// Why the last exchange failed, with what its attempts got: the cause a
// failure message can name. cause is None after a success.
struct LinkFailure {
  enum class Cause {
    None,
    NoAnswer,     // no attempt got a single byte
    BadChecksum,  // replies came, their checksums wrong
    Late,         // replies came that answered earlier requests: the meter answers late
    WrongLength,  // replies came whose length fits no request asked (a type the program does not expect,
                  // replies twice or out of order, frames nobody asked for)
    BadFrame,     // replies cut short or with a broken address pair or length
    LineBusy,     // the line never fell silent: a device streams bytes
    SharedPort,   // the port woke up with nothing to read again and again: someone else reads it
    NotInStep,    // a late reply could not be told from a fresh one, and no request could tell
    PortGone,     // the port failed (an adapter pulled out)
  };
  Cause cause = Cause::None;
  int attempts = 0;     // of the request itself, sent or failed unsent
  int silent = 0;       // attempts that got no byte at all
  int badChecksum = 0;  // replies whose checksum was wrong
  int late = 0;         // replies owed to earlier requests, or that may have been
  // The most a late reply came after the earliest owed request that could
  // have sent it, ms (0 when none came): what the reply time-out lacks.
  int64_t latestByMs = 0;
  int wrongLength = 0;  // replies of a length nothing asked for could have
  int badFrame = 0;     // frames cut short, or with a broken address pair or length
  int busy = 0;         // attempts that met a line that never fell silent
  // The silence the link allowed before a reply's first byte, ms: the
  // cable's per-byte budget, or the transport's own wait.
  int64_t firstByteMs = 0;
};

// What came over the line since startTally(): the replies of a whole
// operation, for the message of one that fails.
struct LinkTally {
  int replies = 0;      // frames that began with a start byte, whole or not
  int late = 0;         // of them, replies owed to a request whose wait had ended
  int badChecksum = 0;
  int wrongLength = 0;  // whole replies of a length no owed request could give
  int badFrame = 0;     // cut short, or with a broken address pair or length
  // The most a late reply came after the request it answered (or the frame
  // before it, if that ended later), ms, where the link was waiting when it came (0 when no such
  // reply came).
  int64_t latestByMs = 0;
};

// The system name of a port as the settings give it: "COMn" is /dev/ttyS<n-1>
// on Linux (and stays "COMn" on Windows); anything else is used as it is.
std::string systemPortName(const std::string& portName);

class Tmod07 : private PortTalkObserver {
 public:
  // Without a port, the transport is chosen by the port name at each open
  // (link/transport.h): a serial port, tcp://, rfc2217://, or a modem.
  // clock: the time the link runs on (tests give it a simulated one); the
  // system's when none. It must outlive the link.
  explicit Tmod07(std::unique_ptr<SerialPort> port = nullptr, LinkClock* clock = nullptr);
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
  // PortGone at once, without the remaining attempts, when the port failed;
  // failure() says why.
  //
  // A reply is taken only for the request it answers (link/ledger.h holds
  // the rule and the fault model). The link keeps the requests sent whose
  // reply may still come; a whole sound reply settles the earliest of them
  // that could have sent it and every one before, and is this request's
  // only when no request of another exchange still owed could have sent one
  // of its length. Before a request that an owed reply could be mistaken
  // for, a sync request goes first whose reply length differs from theirs
  // and from its own (the modification word, the identification, or the
  // word's first bytes); the request goes out once that was answered.
  // Replies to earlier requests that come while an attempt waits are shown
  // and settle their requests, and the attempt goes on waiting for its own.
  // The first exchange on a line the link does not know yet (a new link, a
  // port of another name) waits first for the line to be quiet for the first
  // byte's budget: replies owed to an earlier process are shown and let go.
  // Before any frame goes out the bytes already waiting are taken (a frame
  // begun among them to its end), and after a cut or refused reply the link
  // first waits for a quiet line. Every byte taken on the way is shown to
  // the observer. A line that brings more than MaxStrayBytes + 77 bytes that
  // settle nothing makes that attempt fail with Timeout, unsent.
  void Exchange(uint8_t address);
  // Sends RequestBuf's first count bytes as they are.
  void SendFrame(int count);
  // Takes one reply into ReplyBuf as it arrives, allowing ((Tb div 5) + 1) * 7 ms
  // of silence before each byte; LinkStatus judges its shape only. More than
  // MaxStrayBytes bytes before the start byte end the attempt with Timeout;
  // a port error (the device or the other side gone) ends it at once with
  // PortGone.
  void ReceiveFrame();

  // Why the last Exchange failed; cause None after a success.
  const LinkFailure& failure() const { return m_failure; }
  // The replies since startTally(): an operation starts it when it begins.
  void startTally() { m_tally = {}; }
  const LinkTally& tally() const { return m_tally; }
  // After an exchange that failed with no answer or late ones, listens on
  // for replies still owed (at most the first byte's wait or kLateListen,
  // whichever is longer), so that a reply that comes too late to be taken
  // is still seen, counted and traced: failure() then names late replies
  // and how late they came. Nothing it hears is taken as data: the ledger
  // settles what comes as owed to requests nobody waits for any more.
  void awaitLateReplies();
  static constexpr std::chrono::milliseconds kLateListen{2000};
  // How often the listening asks for a stop: "Отмена" and Ctrl+C end it within this.
  static constexpr std::chrono::milliseconds kListenSlice{100};
  // Replies since the link began that could not be what the fault model
  // allows (a reply twice, out of order, unasked for) or a line that would
  // not fall quiet: an operation that sees this grow while it reads takes
  // the replies since its last clean point as doubtful and reads again.
  uint64_t irregularities() const { return m_ledger.irregularities(); }
  // Frames since the link began whose address pair is what several meters
  // answering address 0 at once give (frame::pairOfSeveral): on a bus, the
  // operation that fails says to set the meter's address.
  uint64_t collisions() const { return m_collisions; }
  // Waits for the line to be quiet for the first byte's budget, showing and
  // settling what comes; false (LinkStatus set) when it never fell quiet or
  // the port failed.
  bool awaitQuietLine();
  // The owed requests, for tests and the trace.
  const ReplyLedger& ledger() const { return m_ledger; }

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
  // Pauses between attempts; nullptr sleeps on the link's clock.
  void setSleeper(Sleeper* sleeper) { m_sleeper = sleeper; }
  LinkClock& clock() const { return *m_clock; }
  // Told of every frame on the line, on the link's thread; nullptr for none.
  // May be changed from another thread while an operation runs; the observer
  // must outlive its attachment.
  void setObserver(LinkObserver* observer) { m_observer.store(observer, std::memory_order_release); }
  LinkObserver* observer() const { return m_observer.load(std::memory_order_acquire); }
  // The observer every link made from now on starts with (nullptr, the
  // default: none). For the test suites, which attach a trace to every link
  // they make; it must be safe to call from several links' threads at once
  // and live as long as the process.
  static void setObserverForNewLinks(LinkObserver* observer);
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
  // The request being sent or answered, as the observer is told: a copy of
  // its own, since a sync request lives only while its exchange runs.
  struct Current {
    Frame request;
    uint32_t attempt = 1;
    bool sync = false;
  };
  void pause(uint32_t ms);
  int64_t nowMs() const;
  void portTalk(bool sent, std::string_view line, SerialPort::Clock::time_point time) override;
  std::chrono::milliseconds perByteBudget() const;
  // Silence allowed before a reply's first byte and between its pieces: the
  // cable's per-byte budget for both, or the transport's own time-outs.
  ReplyTimeouts replyTimeouts() const;
  ReceiveLimits receiveLimits() const;
  // Exchange as the given exchange: a new one, or the last one again.
  void exchangeAs(uint8_t address, uint64_t exchange);
  // Attempts firstAttempt .. Nr of one request as exchange, Tp apart.
  void exchangeFrame(std::span<const uint8_t> request, uint64_t exchange, bool sync, uint32_t firstAttempt);
  // One attempt's wait for its reply, over replies owed to others that come first.
  void awaitReply(uint64_t exchange);
  // Sync requests until a reply to request cannot be mistaken for one that
  // is still owed. Busy: the line never fell quiet (this attempt fails
  // unsent); Failed: it cannot be brought in step (LinkStatus set).
  enum class Step { Ready, Busy, Failed };
  Step bringInStep(std::span<const uint8_t> request, uint64_t exchange, uint32_t attempt);
  Frame syncRequest(std::span<const uint8_t> request, uint64_t exchange) const;
  void sendFrame(std::span<const uint8_t> request);
  // Takes the bytes that arrive before a request goes out, showing each whole
  // reply and each run of other bytes; with quiet, until the line has been
  // silent for the first byte's budget, else until nothing more is there
  // (a frame begun among them to its end). fromBefore: replies owed to an
  // earlier process may come, and are no evidence. False when the line never
  // fell silent or the port failed (LinkStatus, ErrorCount set).
  bool drainLine(bool quiet, bool fromBefore = false);
  // The attempt of the current request fails unsent, and is shown so.
  void failedUnsent(LinkFrame::Cause cause = LinkFrame::Cause::None);
  void finishFailure();
  // How long after the earliest owed request that could have sent it (or
  // the frame before it, if that ended later) a reply of length whose first
  // byte came at firstByte arrived, ms; -1 when none could have. exchange: the one waiting, whose own do not count.
  // lineFreeMs: when the frame before it ended.
  int64_t lateBy(int length, SerialPort::Clock::time_point firstByte, uint64_t exchange, int64_t lineFreeMs) const;
  // A late reply seen: counted for the exchange and the operation.
  void countLate(int64_t byMs);
  void notify(LinkFrame::Kind kind, SerialPort::Clock::time_point time, std::span<const uint8_t> bytes,
              int32_t status, LinkFrame::Cause cause = LinkFrame::Cause::None);
  void notifyReceived(int32_t status, LinkFrame::Cause cause);
  void notifyOpen();
  void portFailed();

  std::unique_ptr<SerialPort> m_port;
  LinkClock* m_clock;
  Sleeper* m_sleeper = nullptr;
  std::atomic<LinkObserver*> m_observer{nullptr};
  PortProblem m_problem;
  std::function<bool()> m_stop;  // the open port's stop check, asked while the link listens
  ReplyLedger m_ledger;
  Received m_received;
  // The bus address of the exchange under way: replies naming another meter are refused.
  uint8_t m_address = 0;
  uint64_t m_collisions = 0;
  Current m_current;
  LinkFailure m_failure;
  LinkTally m_tally;
  uint64_t m_exchange = 0;
  // When the last frame taken off the line ended, ms on the link's clock.
  int64_t m_lastFrameEndMs = 0;
  // The last exchange of a command's own request (not a sync request's).
  uint64_t m_ownExchange = 0;
  size_t m_requestLength = 0;
  // The last attempt ended before its reply could have, or refused one: the
  // rest of one may still come in.
  bool m_replyMayFollow = false;
  // The line has been watched quiet since this link began on it.
  bool m_lineKnown = false;
};

// The application's one link. Tests make their own.
Tmod07& DevLink();

}  // namespace orbis
