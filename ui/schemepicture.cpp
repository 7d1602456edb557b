/*
 * Draws a scheme into a widget or an image and passes the widget's mouse events on as signals,
 * without acting on them itself. Both painting paths go through paintScheme(), so a preview and
 * the widget show the same drawing. The opaque flag and the keyboard mark are state that the next
 * paintEvent() reads, hence the update() calls.
 */
#include "ui/schemepicture.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "report/schemedrawing.h"
#include "ui/flatstyle.h"

// Resources of a static library are linked in only when something names them.
static void initUiResources() { Q_INIT_RESOURCE(resources); }

namespace orbis {

void ensureUiResources() {
  static const bool done = (initUiResources(), true);
  (void)done;
}

SchemePicture::SchemePicture(int kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage SchemePicture::render(int kind, QSize size) {
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be cleared before the drawing is blended onto
  // it.
  img.fill(Qt::transparent);
  QPainter p(&img);
  paintScheme(p, kind, QRectF(QPointF(0, 0), QSizeF(size)));
  return img;
}

void SchemePicture::setOpaque(bool opaque) {
  m_opaque = opaque;
  // The attribute must follow m_opaque: it promises Qt that paintEvent() covers every pixel, which
  // holds only when the background is filled.
  setAttribute(Qt::WA_OpaquePaintEvent, opaque);
  update();
}

void SchemePicture::setMark(Mark mark) {
  if (m_mark == mark) return;
  m_mark = mark;
  update();
}

void SchemePicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (m_opaque) p.fillRect(rect(), flat::buttonFace());
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  paintScheme(p, m_kind, QRectF(rect()));
  p.restore();
  paintMark(p, rect(), m_mark == Mark::Focus || hasFocus(), m_mark == Mark::Taken);
}

void paintMark(QPainter& p, const QRect& r, bool focus, bool taken) {
  if (taken) {
    p.setPen(QPen(flat::navy(), 2));
    p.drawRect(r.adjusted(1, 1, -1, -1));
  }
  if (focus) {
    QPen pen(Qt::black);
    pen.setStyle(Qt::DotLine);
    p.setPen(pen);
    // Drawn inside the navy frame so both stay visible: at 100 pixels wide the dots span x 3 to
    // 96.
    p.drawRect(r.adjusted(3, 3, -4, -4));
  }
}

void SchemePicture::mousePressEvent(QMouseEvent* event) { emit pressed(this, event); }
void SchemePicture::mouseMoveEvent(QMouseEvent* event) { emit moved(this, event); }
void SchemePicture::mouseReleaseEvent(QMouseEvent* event) { emit released(this, event); }

}  // namespace orbis
