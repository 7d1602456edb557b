/*
 * Checks the look the test application gives its widgets: the font and its Cyrillic glyphs, a
 * rendered button's border and face, and the palette. Each test calls test::testApp() first,
 * because fonts, palettes and widgets need a living QApplication.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPushButton>

#include "tests/ui/uitest.h"

namespace orbis {
namespace {

TEST(FlatStyle, FontIsVerdanaOrASansWithCyrillic) {
  test::testApp();
  const QFont f = QApplication::font();
  EXPECT_EQ(f.pixelSize(), 11);
  const QString family = QFontInfo(f).family();
  EXPECT_TRUE(family == "Verdana" || family == "DejaVu Sans") << family.toStdString();
  const QFontMetrics fm(f);
  // A missing glyph would be drawn from some other font or as a box, so the characters are tested
  // one by one.
  for (QChar c : QStringLiteral("Конфигурирование ЗИР/ОРБИС ёЁ"))
    EXPECT_TRUE(fm.inFont(c)) << int(c.unicode());
}

TEST(FlatStyle, ButtonIsFlatWithBlackBorderOnButtonFace) {
  test::testApp();
  QPushButton b(QStringLiteral("Настройка"));
  b.resize(115, 21);
  QImage img(b.size(), QImage::Format_ARGB32);
  // Magenta marks pixels the button fails to paint.
  img.fill(Qt::magenta);
  b.render(&img);
  EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(Qt::black));
  EXPECT_EQ(QColor(img.pixel(114, 20)), QColor(Qt::black));
  EXPECT_EQ(QColor(img.pixel(57, 0)), QColor(Qt::black));
  EXPECT_EQ(QColor(img.pixel(2, 2)), flat::buttonFace());

  // The image is refilled so that black left from the enabled look cannot be read again.
  b.setEnabled(false);
  img.fill(Qt::magenta);
  b.render(&img);
  EXPECT_NE(QColor(img.pixel(0, 0)), QColor(Qt::black));
}

TEST(FlatStyle, PaletteColours) {
  test::testApp();
  const QPalette pal = QApplication::palette();
  EXPECT_EQ(pal.color(QPalette::Window), flat::buttonFace());
  EXPECT_EQ(pal.color(QPalette::Button), flat::buttonFace());
  EXPECT_EQ(pal.color(QPalette::Base), flat::windowColor());
  EXPECT_EQ(flat::navy(), QColor(0, 0, 0x80));
  EXPECT_EQ(flat::red(), QColor(0xFF, 0, 0));
  EXPECT_EQ(flat::silver(), QColor(0xC0, 0xC0, 0xC0));
}

}  // namespace
}  // namespace orbis
