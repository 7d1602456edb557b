/*
 * Draws one scheme with paintScheme(), either on the widget or into an image, and passes mouse
 * events on as signals that name the picture, so the receiver does the dragging.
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

// Q_INIT_RESOURCE does not work inside a namespace, hence the global helper; the static makes it
// run once.
void ensureUiResources() {
  static const bool done = (initUiResources(), true);
  (void)done;
}

SchemePicture::SchemePicture(int kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
  // Qt then skips erasing the background, so paintEvent() must fill every pixel, as it does while
  // m_opaque is true.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage SchemePicture::render(int kind, QSize size) {
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  paintScheme(p, kind, QRectF(QPointF(0, 0), QSizeF(size)));
  return img;
}

void SchemePicture::setOpaque(bool opaque) {
  m_opaque = opaque;
  setAttribute(Qt::WA_OpaquePaintEvent, opaque);
  update();
}

void SchemePicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (m_opaque) p.fillRect(rect(), flat::buttonFace());
  p.setRenderHint(QPainter::Antialiasing);
  paintScheme(p, m_kind, QRectF(rect()));
}

void SchemePicture::mousePressEvent(QMouseEvent* event) { emit pressed(this, event); }
void SchemePicture::mouseMoveEvent(QMouseEvent* event) { emit moved(this, event); }
void SchemePicture::mouseReleaseEvent(QMouseEvent* event) { emit released(this, event); }

}  // namespace orbis
