#include "link/ledger.h"

#include <algorithm>

#include "link/frame.h"

namespace orbis {

uint32_t ReplyLedger::commandKey(std::span<const uint8_t> request) {
  return uint32_t{request[3]} << 16 | uint32_t{request[4]} << 8 | request[5];
}

int ReplyLedger::lengthOf(std::span<const uint8_t> request) const {
  const int fixed = frame::fixedReplyData(request);
  if (fixed >= 0 || request.size() < frame::Overhead) return fixed;
  const auto it = m_learned.find(commandKey(request));
  return it == m_learned.end() ? AnyLength : it->second;
}

void ReplyLedger::learn(std::span<const uint8_t> request, int length) {
  if (frame::fixedReplyData(request) >= 0 || request.size() < frame::Overhead) return;
  m_learned[commandKey(request)] = length;
  // Owed requests of that command now expect that length too.
  for (Entry& e : m_owed)
    if (e.length == AnyLength && e.request.size() >= frame::Overhead && commandKey(e.request) == commandKey(request))
      e.length = length;
}

void ReplyLedger::forgetLearned() {
  m_learned.clear();
  for (Entry& e : m_owed)
    if (frame::fixedReplyData(e.request) < 0) e.length = AnyLength;
}

void ReplyLedger::sent(std::span<const uint8_t> request, uint64_t exchange, int64_t atMs) {
  m_owed.push_back({{request.begin(), request.end()}, lengthOf(request), exchange, atMs});
}

ReplyLedger::Verdict ReplyLedger::arrived(int length, uint64_t exchange) {
  const auto first = std::ranges::find_if(m_owed, [&](const Entry& e) { return canGive(e, length); });
  if (first == m_owed.end()) {
    ++m_irregular;
    return {Meaning::Unasked, 0};
  }
  const bool mine = first->exchange == exchange && exchange != 0;
  // Candidates of another exchange after the first one keep it unsure.
  const bool othersCould = std::any_of(first + 1, m_owed.end(),
                                       [&](const Entry& e) { return e.exchange != exchange && canGive(e, length); });
  const bool mineLater = std::any_of(first + 1, m_owed.end(),
                                     [&](const Entry& e) { return e.exchange == exchange && canGive(e, length); });
  const size_t settled = size_t(first - m_owed.begin()) + 1;
  m_owed.erase(m_owed.begin(), first + 1);
  if (mine && !othersCould) return {Meaning::Answer, settled};
  if (exchange != 0 && (mine || mineLater)) return {Meaning::Unsure, settled};
  return {Meaning::Earlier, settled};
}

size_t ReplyLedger::arrivedBroken() {
  if (m_owed.empty()) return 0;
  m_owed.pop_front();
  return 1;
}

bool ReplyLedger::owedCouldGive(int length, uint64_t exchange) const {
  return std::ranges::any_of(m_owed, [&](const Entry& e) {
    return e.exchange != exchange && (length == AnyLength || canGive(e, length));
  });
}

bool ReplyLedger::confusable(int length, uint64_t exchange) const { return owedCouldGive(length, exchange); }

bool ReplyLedger::owedBy(uint64_t exchange) const {
  return std::ranges::any_of(m_owed, [&](const Entry& e) { return e.exchange == exchange; });
}

void ReplyLedger::clear() {
  m_owed.clear();
  m_learned.clear();
  m_irregular = 0;
}

}  // namespace orbis
