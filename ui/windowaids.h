// What every window of the program gets from the application, whoever made
// it (our forms, message boxes, file choosers, the print preview):
// - Qt's own texts in Russian;
// - F1 opens the manual at the window's chapter;
// - a window about to be shown is fitted into its screen's free area: a
//   resizable one is made no larger than that, one of fixed size that is too
//   large scrolls inside, and either is moved fully onto the screen.
#pragma once

class QApplication;
class QWidget;

namespace orbis {

// Installs these on the application; once is enough, more are no-ops.
void installWindowAids(QApplication& app);

// Fits window into the free area of its screen as described above. Called
// for each window as it is shown; public for the windows that move later.
void fitToScreen(QWidget* window);

}  // namespace orbis
