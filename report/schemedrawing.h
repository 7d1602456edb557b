// The scheme drawings (assets/schemes/*.svg, compiled into this library and
// nowhere else) and the one routine that paints them, for the main window's
// pictures and the configuration report alike.
#pragma once

#include <QByteArray>
#include <QRectF>

class QPainter;

namespace orbis {

// The drawing of SchemeKind kind stretched over rect; nothing for a kind
// that is no scheme.
void paintScheme(QPainter& painter, int kind, const QRectF& rect);

// The drawing's SVG text, for a page that carries it inline; empty for a
// kind that is no scheme.
QByteArray schemeSvg(int kind);

}  // namespace orbis
