/*
 * Finds out what the terminal behind a stream can do, writes UTF-8 text to it, and builds the
 * strings that redraw or clear a one-line progress display. progressLine and clearedLine write
 * nothing themselves: they take the result of Terminal::of and return a string for writeText. Both
 * update the caller's shownWidth, which has to be carried from call to call, since without escapes
 * it alone tells how many cells to blank.
 */
#include "console.h"

#include <cstdarg>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace orbis::cli {

#ifdef _WIN32
namespace {
HANDLE consoleOf(std::FILE* f) {
  // GetConsoleMode fails on a handle that is no console, so files and pipes end up as null here.
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
}
}  // namespace

bool isTerminal(std::FILE* f) { return ::_isatty(::_fileno(f)) != 0; }

Terminal Terminal::of(std::FILE* f) {
  Terminal t;
  const HANDLE h = consoleOf(f);
  if (!h) {
    // The NUL device passes _isatty without being a console: it counts as a terminal with no
    // escapes and an unknown width.
    t.terminal = isTerminal(f);
    return t;
  }
  t.terminal = true;
  DWORD mode = 0;
  GetConsoleMode(h, &mode);
  t.escapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
              SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  // wine's console takes the mode but shows the sequences as text.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) t.escapes = false;
  CONSOLE_SCREEN_BUFFER_INFO info;
  // The window's edges are inclusive, hence the + 1: Left 0 and Right 79 make 80 columns.
  if (GetConsoleScreenBufferInfo(h, &info)) t.columns = info.srWindow.Right - info.srWindow.Left + 1;
  return t;
}

void writeText(std::FILE* f, const std::string& utf8) {
  const HANDLE h = consoleOf(f);
  if (!h) {
    std::fputs(utf8.c_str(), f);
    return;
  }
  // WriteConsoleW goes past the stdio buffer, so whatever f still holds has to go out first to
  // keep the order.
  std::fflush(f);
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::vector<wchar_t> wide(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  DWORD written = 0;
  // One call may take only part of the text, so the loop moves on by what was written.
  for (size_t at = 0; at < wide.size(); at += written) {
    if (!WriteConsoleW(h, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written, nullptr) || written == 0) {
      // Not a console after all (redirected meanwhile): the bytes, as elsewhere.
      std::fputs(utf8.c_str(), f);
      return;
    }
  }
}
#else
bool isTerminal(std::FILE* f) { return ::isatty(::fileno(f)) == 1; }

Terminal Terminal::of(std::FILE* f) {
  Terminal t;
  t.terminal = isTerminal(f);
  if (!t.terminal) return t;
  const char* term = std::getenv("TERM");
  t.escapes = !(term && std::string(term) == "dumb");
  winsize size{};
  if (::ioctl(::fileno(f), TIOCGWINSZ, &size) == 0) t.columns = size.ws_col;
  return t;
}

void writeText(std::FILE* f, const std::string& utf8) { std::fputs(utf8.c_str(), f); }
#endif

void print(std::FILE* f, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args; the formatting pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  writeText(f, text);
}

size_t textWidth(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

namespace {
// text cut to at most width characters, never inside a character.
std::string cut(const std::string& text, size_t width) {
  // The limit is tested at a character's first byte, so the bytes of the last kept character stay
  // together: "Да" cut to 1 returns at i = 2, with both bytes of "Д".
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == width) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}
}  // namespace

std::string progressLine(const std::string& text, const Terminal& terminal, size_t& shownWidth) {
  // An unknown width (0) leaves the text whole.
  const std::string shown = terminal.columns > 1 ? cut(text, static_cast<size_t>(terminal.columns) - 1) : text;
  const size_t width = textWidth(shown);
  std::string out;
  if (terminal.escapes) {
    out = "\r\033[K" + shown;
  } else {
    out = "\r" + shown;
    // After 12 characters, a text of 9 gets 3 blanks; it is then written again so that the cursor
    // ends right behind it.
    if (width < shownWidth) out += std::string(shownWidth - width, ' ') + "\r" + shown;
  }
  shownWidth = width;
  return out;
}

std::string clearedLine(const Terminal& terminal, size_t& shownWidth) {
  std::string out = terminal.escapes ? "\r\033[K" : "\r" + std::string(shownWidth, ' ') + "\r";
  shownWidth = 0;
  return out;
}

}  // namespace orbis::cli
