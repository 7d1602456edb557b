#include "link/linktrace.h"

#include <cstdio>

#include "link/frame.h"
#include "link/modemport.h"
#include "link/transport.h"
#include "link/umod07.h"

namespace orbis {

namespace {

// "1 байт", "2 байта", "5 байт", "11 байт", "64 байта".
std::string bytesText(unsigned n) {
  // Russian plural forms depend on the last digit except for 11 to 14: 22 takes the form for 2 to
  // 4, while 12 and 112 (tens = 12) keep the default word.
  const unsigned tens = n % 100, ones = n % 10;
  const char* word = "байт";
  if (tens < 11 || tens > 14) {
    if (ones >= 2 && ones <= 4) word = "байта";
  }
  return std::to_string(n) + " " + word;
}

std::string hexOf(unsigned value, int digits) {
  // Eight bytes hold "0x", up to five digits and the terminator; the callers here ask for two or
  // four digits with values that fit them.
  char text[8];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace

std::string describeRequest(std::span<const uint8_t> r) {
  if (r.size() < frame::Overhead) return "Неполный кадр";
  const uint8_t group = r[3], code = r[4], n = r[5];
  // Data bytes absent from a truncated request read as zero, so the descriptions below never index
  // past the span. The unsigned result also lets the high address byte be shifted by 8.
  const auto data = [&](size_t i) -> unsigned { return 6 + i < r.size() ? r[6 + i] : 0; };
  if (group == frame::GroupIdentify && code == frame::CodeIdentify) return "Идентификация";
  if (group == frame::GroupMemory) {
    switch (code) {
      case frame::CodeReadBlock:
        return "Чтение блока " + hexOf(data(0) << 8 | data(1), 4) + ", " + bytesText(data(2));
      case frame::CodeReadAux:
        return "Чтение вспомогательной памяти " + hexOf(data(0), 2) + ", " + bytesText(data(1));
      case frame::CodeWriteBlock:
        // N counts the two address bytes as well, so N = 66 means 64 bytes written; the test stops
        // the subtraction from wrapping when N is below 2.
        return "Запись блока " + hexOf(data(0) << 8 | data(1), 4) + ", " + bytesText(n >= 2 ? n - 2 : 0);
      case frame::CodeWriteAux:
        // Auxiliary memory has a one-byte address, so one byte is taken off N here rather than
        // two.
        return "Запись вспомогательной памяти " + hexOf(data(0), 2) + ", " + bytesText(n >= 1 ? n - 1 : 0);
      case frame::CodeF1:
        return "Команда F1";
      default:
        break;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "Команда %02X %02X", group, code);
  return text;
}

std::string outcomeText(int32_t status) {
  switch (status) {
    case link::Ok: return "принят";
    case link::ShortWrite: return "запрос не отправлен";
    case link::Timeout: return "нет ответа";
    case link::BadLength: return "неверная длина";
    case link::BadChecksum: return "ошибка контрольной суммы";
    case link::BadAddress: return "неверный адрес";
    case link::PortGone: return "порт пропал";
    default: return "ошибка " + std::to_string(status);
  }
}

const char* directionMark(LinkFrame::Kind kind) {
  switch (kind) {
    case LinkFrame::Kind::Request:
    case LinkFrame::Kind::PortCommand: return "→";
    case LinkFrame::Kind::Open: return "·";
    default: return "←";
  }
}

std::string portSettingsText(const LinkFrame& f) {
  return "Порт " + portNameForDisplay(f.port) + ", " + std::to_string(f.baud) + " бит/с, Tb " + std::to_string(f.tb) + " мс, Tp " +
         std::to_string(f.tp) + " мс, N " + std::to_string(f.nr);
}

namespace {

// What became of an attempt, beyond its bare status where the line tells more.
std::string replyOutcome(const LinkFrame& f) {
  // A recorded cause is more specific than the status and therefore wins over it.
  switch (f.cause) {
    case LinkFrame::Cause::LineBusy: return "линия занята: поток байтов без паузы";
    case LinkFrame::Cause::EmptyReads: return "нет ответа: порт читает другая программа";
    case LinkFrame::Cause::NotInStep: return "опоздавший ответ не отличить от нового";
    case LinkFrame::Cause::None: break;
  }
  // A timeout after some bytes is a cut-off frame rather than silence. The length byte sits at
  // index 5, so the full size can be given only from six bytes on: ten bytes with a length byte of
  // 64 read as 10 of 71.
  if (f.status == link::Timeout && !f.bytes.empty()) {
    const size_t n = f.bytes.size();
    if (n > 5) return "кадр оборван: " + std::to_string(n) + " из " + bytesText(unsigned{f.bytes[5]} + 7);
    return "кадр оборван: " + bytesText(static_cast<unsigned>(n));
  }
  return outcomeText(f.status);
}

}  // namespace

std::string printableText(std::string_view text, size_t maxChars) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++chars) {
    if (chars == maxChars) return out + "…";
    const auto b = static_cast<unsigned char>(text[i]);
    // The length of a well-formed UTF-8 sequence starting here, 0 if none.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    uint32_t code = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
    if (n == 0 || i + n > text.size()) n = 0;
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c >> 6) != 0x2) {
        n = 0;
        break;
      }
      code = code << 6 | (c & 0x3Fu);
    }
    // Overlong forms, surrogates and values past Unicode are no characters.
    if ((n == 2 && code < 0x80) || (n == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
        (n == 4 && (code < 0x10000 || code > 0x10FFFF)))
      n = 0;
    const bool control = n == 1 ? (code < 0x20 || code == 0x7F) : (n == 2 && code < 0xA0);
    if (n == 0 || control) {
      const char* named = code == '\r' && n == 1 ? "\\r" : code == '\n' && n == 1 ? "\\n" : code == '\t' && n == 1 ? "\\t" : nullptr;
      if (named) {
        out += named;
      } else {
        char hex[8];
        // A C1 character as its two bytes.
        for (size_t k = 0; k < std::max<size_t>(n, 1); ++k) {
          std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i + k]));
          out += hex;
        }
      }
      i += std::max<size_t>(n, 1);
      continue;
    }
    if (code == '\\') out += '\\';
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

TraceRow traceRow(const LinkFrame& f, std::chrono::steady_clock::time_point origin) {
  TraceRow row;
  row.ms = std::chrono::duration<double, std::milli>(f.time - origin).count();
  row.kind = f.kind;
  row.hex.reserve(f.bytes.size() * 3);
  for (uint8_t b : f.bytes) {
    char two[4];
    std::snprintf(two, sizeof two, row.hex.empty() ? "%02X" : " %02X", b);
    row.hex += two;
  }
  const std::string attempt = "попытка " + std::to_string(f.attempt);
  const std::string what = (f.sync ? "Сверка: " : "") + describeRequest(f.request);
  switch (f.kind) {
    case LinkFrame::Kind::Request:
      row.what = what;
      row.outcome = attempt;
      break;
    case LinkFrame::Kind::Reply:
      row.what = what;
      row.outcome = replyOutcome(f) + ", " + attempt;
      row.error = f.status != link::Ok;
      break;
    case LinkFrame::Kind::Stray:
      row.what = "Посторонние байты, " + bytesText(static_cast<unsigned>(f.bytes.size()));
      row.outcome = attempt;
      row.error = f.status != link::Ok;
      break;
    case LinkFrame::Kind::Late:
      if (f.status == link::Ok) {
        row.what = "Ответ вне очереди, " + bytesText(static_cast<unsigned>(f.bytes.size()));
        row.outcome = "опоздавший ответ, отброшен";
      } else {
        row.what = "Байты вне очереди, " + bytesText(static_cast<unsigned>(f.bytes.size()));
        row.outcome = "отброшены";
      }
      row.error = true;
      break;
    case LinkFrame::Kind::PortCommand:
    case LinkFrame::Kind::PortAnswer: {
      const std::string text(f.bytes.begin(), f.bytes.end());
      row.what = (f.kind == LinkFrame::Kind::PortCommand ? "Модему: " : "Модем: ") + printableText(text);
      const std::string reason = f.kind == LinkFrame::Kind::PortAnswer ? ModemPort::answerText(text) : std::string();
      row.error = !reason.empty();
      row.outcome = reason;
      break;
    }
    case LinkFrame::Kind::Open:
      row.what = portSettingsText(f);
      row.outcome = "начало операции";
      break;
  }
  return row;
}

std::string traceLine(const TraceRow& row) {
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", row.ms);
  // The hex field is empty for frames without bytes, yet its tabs remain, so the columns keep
  // their positions.
  return std::string(ms) + "\t" + directionMark(row.kind) + "\t" + row.hex + "\t" + row.what + "\t" + row.outcome;
}

}  // namespace orbis
