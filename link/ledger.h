// The requests whose reply may still come, and what a reply that arrives
// means. Pure bookkeeping: no I/O and no clock of its own (times are the
// caller's, in ms).
//
// The fault model: a meter answers a request at most once, in the order the
// requests came, after any delay, or not at all; requests left owed by an
// earlier operation are part of it. A reply carries no request address, only
// its data length. So a whole sound reply of length L comes from the
// earliest owed request that can give L (its candidate) or from a later one
// that can; either way that earliest one, and every request before it, will
// not answer any more and are settled. The reply is the answer to the
// request waiting for it only when that request is the one candidate (its
// earlier attempts of the same exchange count as itself: the same bytes
// asked again, with no other request between).
//
// What a reply cannot be within the model is evidence that the line is
// beyond it (a reply sent twice, replies out of order, a frame nobody asked
// for): such replies are counted, so that an operation can tell that the
// replies it took since a point may not be the meter's answers to its own
// requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

namespace orbis {

class ReplyLedger {
 public:
  // The reply length of a request whose length is not known: any.
  static constexpr int AnyLength = -1;

  struct Entry {
    std::vector<uint8_t> request;
    int length = AnyLength;  // data bytes of its reply, AnyLength when not known
    uint64_t exchange = 0;   // the exchange it is an attempt of
    int64_t sentMs = 0;
  };

  enum class Meaning {
    Answer,   // the answer to the waiting exchange's request
    Earlier,  // owed to an earlier request only: not the waiting exchange's
    Unsure,   // the waiting exchange's or an earlier request's: refused
    Unasked,  // no owed request can give it: evidence of a line beyond the model
  };

  struct Verdict {
    Meaning meaning = Meaning::Unasked;
    size_t settled = 0;  // owed requests settled by it
  };

  // The reply data length a request gets: fixed by the request (the count a
  // read asks for), or as the meter answered the same command before;
  // AnyLength when not known.
  int lengthOf(std::span<const uint8_t> request) const;
  // The meter answered request with length data bytes: the next request of
  // the same command and data length expects it.
  void learn(std::span<const uint8_t> request, int length);
  // What was learned may come from a frame that was not the meter's answer
  // (a reply owed from before, one nobody asked for): forgotten, and the
  // owed requests of those commands may again be answered with any length.
  void forgetLearned();

  // request went out as an attempt of exchange at atMs.
  void sent(std::span<const uint8_t> request, uint64_t exchange, int64_t atMs);
  // A whole sound reply with length data bytes arrived while exchange waits
  // for its reply (0: while none waits, before a request goes out).
  Verdict arrived(int length, uint64_t exchange);
  // A reply began (a start byte and a sound address pair) but is broken: it
  // came from the earliest owed request or a later one, so the earliest is
  // settled. Returns the count settled (0 or 1).
  size_t arrivedBroken();

  // Whether a reply of length (AnyLength: of any length) to exchange could
  // be taken for one owed to another exchange.
  bool confusable(int length, uint64_t exchange) const;
  // Whether an owed request of another exchange could give a reply of length.
  bool owedCouldGive(int length, uint64_t exchange) const;
  bool owedBy(uint64_t exchange) const;
  bool empty() const { return m_owed.empty(); }
  const std::deque<Entry>& owed() const { return m_owed; }

  // Replies that were evidence against the model, since the ledger began.
  uint64_t irregularities() const { return m_irregular; }
  // Something else showed the line beyond the model (a line that kept
  // talking while it should have been quiet).
  void noteIrregular() { ++m_irregular; }

  // Forgets what is owed (another line), or everything (InitLink).
  void clearOwed() { m_owed.clear(); }
  void clear();

  // The one rule for whether an owed request can give a reply of length.
  static bool canGive(const Entry& owed, int length) { return owed.length == AnyLength || owed.length == length; }

 private:
  static uint32_t commandKey(std::span<const uint8_t> request);
  std::deque<Entry> m_owed;
  // Reply data lengths seen, by group << 16 | code << 8 | request data length.
  std::map<uint32_t, int> m_learned;
  uint64_t m_irregular = 0;
};

}  // namespace orbis
