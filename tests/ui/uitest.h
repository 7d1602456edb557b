// The one QApplication of a window test executable, with the application's look.
#pragma once

#include <QApplication>

#include "ui/flatstyle.h"

namespace orbis::test {

inline QApplication& testApp() {
  static int argc = 1;
  static char name[] = "orbis-ui-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    flat::applyFlatStyle(*a);
    return a;
  }();
  return *app;
}

}  // namespace orbis::test
