// The application-wide look: flat controls with a black border, Verdana 8 pt
// (or a sans font with Cyrillic where Verdana is missing) and the colours of
// the windows.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QApplication;
class QLabel;
class QPushButton;
class QWidget;

namespace orbis::flat {

QColor windowColor();   // background of edit fields and empty drop areas
QColor buttonFace();    // background of forms, panels and buttons
QColor navy();          // summaries, formulas, progress bar
QColor red();           // incomplete summaries
QColor headerGreen();   // section headers
QColor silver();        // channel totals

// Verdana 8 pt at 96 dpi is 11 pixels high; the layouts are in pixels.
QFont baseFont();
// The narrow font of the palette captions.
QFont narrowFont();

// Style, palette and font of every window of the application; call once
// before the first window is created.
void applyFlatStyle(QApplication& app);

// A section header: bold, centred, on the light green of the forms.
QLabel* header(QWidget* parent, const QString& name, const QString& text, const QRect& geometry);
// A flat speed button. A click never takes the focus, so a number field being
// edited keeps it and is committed by the button's handler; Tab reaches the
// button, and Space or Enter presses it while it has the focus.
QPushButton* speedButton(QWidget* parent, const QString& name, const QString& caption, const QRect& geometry);

}  // namespace orbis::flat
