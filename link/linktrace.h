// What the link tells an observer about the line: the port it opens, every
// request it sends, every reply it takes or refuses, bytes it skipped before
// a start byte, and every byte it drops while it waits for a quiet line.
// The traffic monitor, orbis-cli --trace and the tests attach one; with none
// attached the link does no more work than without this.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orbis {

// Text a device sent, safe to show on a terminal or in a window: control
// characters (C0, DEL, C1) and bytes that are not UTF-8 written as \xNN
// (\r, \n, \t as such), a backslash doubled. At most maxChars characters
// of the text are kept, "…" marking a cut.
std::string printableText(std::string_view text, size_t maxChars = std::string_view::npos);

struct LinkFrame {
  enum class Kind {
    Request,  // to the meter
    Reply,    // from the meter, whole or as far as it came, with the attempt's outcome
    Stray,    // from the meter, skipped before a reply's start byte
    Late,     // from the meter, dropped before a request went out or while one waited for its
              // reply: a late reply of an earlier request (status Ok when whole and sound) or a
              // part of one; request is the request about to go or waiting
    Open,     // the port was opened: an operation begins (port, baud, tb, tp, nr)
    // A transport's own talk, one line each (bytes: its text): a modem's
    // commands and answers.
    PortCommand,
    PortAnswer,
  };
  // Why an attempt failed beyond its status.
  enum class Cause {
    None,
    LineBusy,    // the line never fell silent: a device streams bytes
    EmptyReads,  // the port woke up with nothing to read again and again: someone else reads it
    NotInStep,   // a late reply could not be told from a fresh one, and no request could tell
  };
  Kind kind = Kind::Request;
  std::chrono::steady_clock::time_point time;  // when the first byte went or came
  std::span<const uint8_t> bytes;
  std::span<const uint8_t> request;  // the request being answered (the request itself for a Request)
  int32_t status = 0;                // Reply: the attempt's LinkStatus
  uint32_t attempt = 1;              // 1 .. Nr
  Cause cause = Cause::None;
  // The request was added by the link to bring the line back in step after
  // a reply that may still come (see Tmod07::Exchange).
  bool sync = false;
  // Open: what the port was opened with.
  std::string port;
  uint32_t baud = 0, tb = 0, tp = 0, nr = 0;
};

// Called on the link's thread, in the order of the line.
class LinkObserver {
 public:
  virtual ~LinkObserver() = default;
  virtual void frameSeen(const LinkFrame& frame) = 0;
};

// A frame as the monitor and the trace show it.
struct TraceRow {
  double ms = 0;  // since the trace's origin
  LinkFrame::Kind kind = LinkFrame::Kind::Request;
  std::string hex;      // "55 00 FF 0F 01 03 00 40 40 2A"
  std::string what;     // "Чтение блока 0x0040, 64 байта"
  std::string outcome;  // "попытка 1", "нет ответа, попытка 2"
  bool error = false;   // a refused reply, a late one, or stray bytes before a refused one
};

// "Идентификация", "Чтение блока 0x0040, 64 байта", ... from a request's bytes.
std::string describeRequest(std::span<const uint8_t> request);
// "принят", "нет ответа", "ошибка контрольной суммы", ... for a LinkStatus.
std::string outcomeText(int32_t status);
// "Порт /dev/ttyUSB0, 57600 бит/с, Tb 120 мс, Tp 250 мс, N 5": the settings
// an Open frame carries.
std::string portSettingsText(const LinkFrame& open);
TraceRow traceRow(const LinkFrame& frame, std::chrono::steady_clock::time_point origin);
// "→" or "←".
const char* directionMark(LinkFrame::Kind kind);
// One line of text: ms, direction, frame, what, outcome, separated by tabs.
std::string traceLine(const TraceRow& row);

}  // namespace orbis
