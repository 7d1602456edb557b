// The one QApplication of a window test executable, with the application's look.
#pragma once

#include <QApplication>
#include <QImage>
#include <QLatin1String>
#include <gtest/gtest.h>

#include "model/workspace.h"
#include "ui/flatstyle.h"
#include "ui/windowaids.h"

namespace orbis::test {

inline QApplication& testApp() {
  static int argc = 1;
  static char name[] = "orbis-ui-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    flat::applyFlatStyle(*a);
    installWindowAids(*a);
    return a;
  }();
  return *app;
}

// Scheme 0 ("Подача") on position 1 with every channel chosen, so that the
// setup dialog's channel checks pass: flow 1, temperatures and pressures 1 and 2.
inline void placeSupplySystem(Workspace& ws) {
  ws.SlotFree[1] = kFalse;
  ws.SlotScheme[1] = 0;
  TSystemRec& s = ws.Systems[1];
  s.Active = kTrue;
  s.GCount = 1;
  s.TCount = 2;
  s.ErrMask = SchemeTable[0].errBits;
  s.GChan[1] = 1;
  s.TChan[1] = 1;
  s.TChan[2] = 2;
  s.PChan[1] = 1;
  s.PChan[2] = 2;
}

// The control of a form by its object name; a missing one fails the test.
template <class T>
T* childOf(const QObject& form, const char* name) {
  T* w = form.findChild<T*>(QLatin1String(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// What a widget paints, as opaque pixels.
inline QImage painted(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// How many pixels of the rectangle (all of the image when empty) have the colour.
inline int pixelsOf(const QImage& img, const QColor& colour, QRect area = {}) {
  if (area.isEmpty()) area = img.rect();
  area &= img.rect();
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += img.pixelColor(x, y).rgb() == colour.rgb();
  return n;
}

}  // namespace orbis::test
