/*
 * Checks the application font and the flat look by rendering widgets that are never shown into
 * images and comparing single pixels with the expected colours.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>

#include "tests/ui/uitest.h"

namespace orbis {
namespace {

TEST(FlatStyle, FontIsVerdanaOrASansWithCyrillic) {
  test::testApp();
  const QFont f = QApplication::font();
  EXPECT_EQ(f.pixelSize(), 11);
  // QFontInfo reports the family actually matched, which can differ from the one the QFont asks
  // for.
  const QString family = QFontInfo(f).family();
  EXPECT_TRUE(family == "Verdana" || family == "DejaVu Sans") << family.toStdString();
  const QFontMetrics fm(f);
  for (QChar c : QStringLiteral("Конфигурирование ЗИР/ОРБИС ёЁ"))
    EXPECT_TRUE(fm.inFont(c)) << int(c.unicode());
}

TEST(FlatStyle, ButtonIsFlatWithBlackBorderOnButtonFace) {
  test::testApp();
  QPushButton b(QStringLiteral("Настройка"));
  b.resize(115, 21);
  QImage img(b.size(), QImage::Format_ARGB32);
  // A pixel the button leaves unpainted stays magenta and fails the comparisons below.
  img.fill(Qt::magenta);
  b.render(&img);
  EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(Qt::black));
  // At 115 by 21 the last pixel is (114, 20), and x = 57 is the middle of the top edge.
  EXPECT_EQ(QColor(img.pixel(114, 20)), QColor(Qt::black));
  EXPECT_EQ(QColor(img.pixel(57, 0)), QColor(Qt::black));
  EXPECT_EQ(QColor(img.pixel(2, 2)), flat::buttonFace());

  b.setEnabled(false);
  // Without this refill, black from the first rendering could remain where the disabled button
  // paints nothing.
  img.fill(Qt::magenta);
  b.render(&img);
  EXPECT_NE(QColor(img.pixel(0, 0)), QColor(Qt::black));
}

// The palette as painted: a window's face and an edit field's background.
TEST(FlatStyle, WindowsAndFieldsArePaintedInThePalettesColours) {
  test::testApp();
  QWidget window;
  window.setAutoFillBackground(true);
  window.resize(40, 20);
  QLineEdit field;
  field.resize(80, 21);
  for (const auto& [widget, colour] : {std::pair<QWidget*, QColor>{&window, flat::buttonFace()},
                                       std::pair<QWidget*, QColor>{&field, flat::windowColor()}}) {
    QImage img(widget->size(), QImage::Format_ARGB32);
    img.fill(Qt::magenta);
    widget->render(&img);
    // The centre is (20, 10) for the window and (40, 10) for the field, which is empty, so no text
    // covers it.
    EXPECT_EQ(QColor(img.pixel(widget->width() / 2, widget->height() / 2)), colour) << widget->metaObject()->className();
  }
}

}  // namespace
}  // namespace orbis
