// The scan of a line: which bus addresses answer, and what meter each is.
#include <algorithm>

#include "link/frame.h"
#include "ops/operations.h"

namespace orbis {

OpResult Operations::scanLine(int from, int to, const std::function<void(const FoundMeter&)>& found) {
  m_writes = {};
  from = std::clamp(from, 0, int(frame::MaxBusAddress));
  to = std::clamp(to, from, int(frame::MaxBusAddress));
  m_link.startTally();
  if (const OpResult opened = openPort(kScanNetReply); opened != OpResult::Done) return opened;
  m_host.showProgress(to - from + 1, msg::kScanning);
  const uint32_t tb = m_link.Tb, nr = m_link.Nr;
  const auto restore = [&] {
    m_link.SetTb(tb);
    m_link.SetNr(nr);
  };
  OpResult result = OpResult::Done;
  for (int a = from; a <= to; ++a) {
    if (stopRequested()) {
      result = OpResult::Cancelled;
      break;
    }
    const auto address = static_cast<uint8_t>(a);
    m_link.SetTb(std::min(tb, kScanTb));
    m_link.SetNr(1);
    FoundMeter meter;
    meter.address = address;
    const uint64_t collisions = m_link.collisions();
    meter.id.rawTypeText = m_link.Identify(address);
    const bool answered = m_link.LinkStatus == link::Ok;
    meter.several = a == 0 && m_link.collisions() > collisions;
    if (m_link.LinkStatus == link::PortGone) {
      restore();
      return fail(msg::kReadError);
    }
    if (answered) {
      // A meter that answered is there: its other replies get the usual attempts.
      restore();
      meter.id.typeText = upperLatin(meter.id.rawTypeText);
      uint8_t w[4] = {};
      if (m_link.ReadAux(address, 128, sizeof w, w) == link::Ok) {
        meter.id.wordRead = true;
        meter.id.modificationWord = (uint32_t{w[0]} << 24) | (uint32_t{w[1]} << 16) | (uint32_t{w[2]} << 8) | w[3];
      }
      uint8_t b[4] = {};
      if (meter.id.modificationWord == kModelWord &&
          m_link.ReadBlock(address, off::ModifCode, sizeof b, b) == link::Ok) {
        meter.id.modelRead = true;
        meter.id.modifCode = b[0];
        meter.id.modelCode = b[off::ModelCode - off::ModifCode];
      }
      uint8_t n[4] = {};
      if (m_link.ReadBlock(address, off::DevNum, sizeof n, n) == link::Ok) {
        meter.serialRead = true;
        meter.serial = (uint32_t{n[0]} << 24) | (uint32_t{n[1]} << 16) | (uint32_t{n[2]} << 8) | n[3];
      }
    } else {
      // The link takes a request that went unanswered for one whose reply may
      // still come, whichever address it went to; on a bus the next address's
      // meter cannot send it, so the line starts afresh.
      // The packet counters go on counting: only the user sets them back to zero.
      const std::string port = m_link.PortName;
      const uint32_t baud = m_link.BaudRate, tp = m_link.Tp;
      const int32_t sent = m_link.SentCount, received = m_link.ReceivedCount, errors = m_link.ErrorCount;
      m_link.InitLink();
      m_link.SetTp(tp);
      m_link.SentCount = sent;
      m_link.ReceivedCount = received;
      m_link.ErrorCount = errors;
      if (!m_link.OpenPort(port, baud, [this] { return m_host.cancelled(); })) {
        restore();
        if (m_link.portProblem().kind == PortProblem::Kind::Cancelled) return stopped();
        m_host.errorMessage(kErrorCaption, withReason(msg::kPortError));
        return abandon(OpResult::Failed);
      }
    }
    if (answered || meter.several) found(meter);
    m_host.setProgress(a - from + 1);
    counters();
  }
  restore();
  return abandon(result);
}

}  // namespace orbis
