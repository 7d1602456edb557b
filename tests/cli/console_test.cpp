// The progress line as a terminal takes it: with escape sequences or without
// (a Windows console without virtual-terminal processing), never as wide as
// the terminal, Cyrillic counted by characters, an earlier longer line blanked.
#include <gtest/gtest.h>

#include "cli/console.h"

namespace {

using orbis::cli::Terminal;

// These tests drive the functions that build the progress line and check the exact bytes returned
// together with the remembered width of the line on screen. Each row gives a terminal, the width
// shown before and a text, and states the output and the width that must remain. The fixture runs
// every row through progressLine; the plain tests below check clearing and character counting on
// their own.
struct LineCase {
  const char* name;
  Terminal terminal;
  size_t shownBefore;
  std::string text;
  std::string written;
  size_t shownAfter;
};
// GoogleTest finds this overload by argument type and prints the row's name in failure messages
// instead of a dump of its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ProgressLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLine, ReplacesTheEarlierLineAsTheTerminalTakesIt) {
  const LineCase& c = GetParam();
  // A mutable copy is needed because progressLine both reads the earlier width from shown and
  // leaves the new one in it: with 14 shown before, a text of 10 characters gets 4 blanks and
  // leaves 10.
  size_t shown = c.shownBefore;
  EXPECT_EQ(orbis::cli::progressLine(c.text, c.terminal, shown), c.written);
  EXPECT_EQ(shown, c.shownAfter);
}

const Terminal kEscapes80{true, true, 80};
const Terminal kPlain80{true, false, 80};
const Terminal kPlain12{true, false, 12};
const Terminal kEscapes12{true, true, 12};
const Terminal kWidthUnknown{true, false, 0};

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressLine,
    ::testing::Values(
        LineCase{"EscapesClearTheLine", kEscapes80, 30, "Чтение [##..] 1/2", "\r\033[KЧтение [##..] 1/2", 17},
        LineCase{"PlainLongerThanBefore", kPlain80, 5, "Чтение 1/2", "\rЧтение 1/2", 10},
        LineCase{"PlainShorterBlanksTheRest", kPlain80, 14, "Запись 2/2", "\rЗапись 2/2    \rЗапись 2/2", 10},
        LineCase{"PlainCutBelowTheWidth", kPlain12, 0, "Инициализация 3/9", "\rИнициализац", 11},
        LineCase{"EscapesCutBelowTheWidth", kEscapes12, 0, "Инициализация 3/9", "\r\033[KИнициализац", 11},
        LineCase{"CutNeverInsideACharacter", kPlain12, 0, "abcdefghij Ж", "\rabcdefghij ", 11},
        LineCase{"WidthUnknownNotCut", kWidthUnknown, 0, "Чтение блока 0x0040 [######....] 2/32",
                 "\rЧтение блока 0x0040 [######....] 2/32", 37}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClearedLine, BlanksWhatWasShownOrClearsWithTheEscape) {
  size_t shown = 6;
  EXPECT_EQ(orbis::cli::clearedLine(kPlain80, shown), "\r      \r");
  EXPECT_EQ(shown, 0u);
  shown = 6;
  EXPECT_EQ(orbis::cli::clearedLine(kEscapes80, shown), "\r\033[K");
  EXPECT_EQ(shown, 0u);
}

TEST(TextWidth, CountsCharactersNotBytes) {
  // Each Cyrillic letter takes two bytes in UTF-8, so this text is 15 bytes long but 9 characters
  // wide.
  EXPECT_EQ(orbis::cli::textWidth("Прибор OK"), 9u);
  EXPECT_EQ(orbis::cli::textWidth(""), 0u);
}

}  // namespace
