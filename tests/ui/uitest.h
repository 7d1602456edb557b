// The one QApplication of a window test executable, with the application's look.
#pragma once

#include <QApplication>
#include <QLatin1String>
#include <gtest/gtest.h>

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

// The control of a form by its object name; a missing one fails the test.
template <class T>
T* childOf(const QObject& form, const char* name) {
  T* w = form.findChild<T*>(QLatin1String(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

}  // namespace orbis::test
