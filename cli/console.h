// orbis-cli's output on a terminal: what the terminal takes (escape
// sequences, its width) and text written so that it shows as it is.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace orbis::cli {

// Whether f is a terminal (a console on Windows) rather than a file or a pipe.
bool isTerminal(std::FILE* f);

// What the terminal behind a stream takes.
struct Terminal {
  bool terminal = false;  // a terminal or console at all
  bool escapes = false;   // "\033[K" clears the rest of the line (on Windows: virtual-terminal processing is on)
  int columns = 0;        // its width in characters; 0 when unknown

  // Asks the terminal behind f; on a Windows console turns virtual-terminal
  // processing on where the console has it.
  static Terminal of(std::FILE* f);
};

// Characters (UTF-8 code points) in text.
size_t textWidth(const std::string& text);

// What takes the place of the last progress line, `shownWidth` characters
// wide, to show text instead: with escapes "\r\033[K" and the text; without,
// "\r", the text and blanks over what is left of the earlier line. The text
// is cut to one character less than the terminal's width (a line reaching the
// last column would scroll in a classic console); shownWidth becomes the
// width now shown.
std::string progressLine(const std::string& text, const Terminal& terminal, size_t& shownWidth);
// What clears the progress line (shownWidth characters wide) and leaves the
// cursor at its start.
std::string clearedLine(const Terminal& terminal, size_t& shownWidth);

// Writes UTF-8 text to f: to a Windows console through its wide-character
// call (WriteConsoleW), so that Cyrillic shows whatever its code page;
// elsewhere as bytes.
void writeText(std::FILE* f, const std::string& utf8);
// printf into writeText.
void print(std::FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace orbis::cli
