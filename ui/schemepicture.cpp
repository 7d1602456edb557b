#include "ui/schemepicture.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <array>
#include <memory>

#include "model/schemes.h"
#include "ui/flatstyle.h"

// Resources of a static library are linked in only when something names them.
static void initUiResources() { Q_INIT_RESOURCE(resources); }

namespace orbis {

void ensureUiResources() {
  static const bool done = (initUiResources(), true);
  (void)done;
}

namespace {

QSvgRenderer* rendererOf(int kind) {
  static std::array<std::unique_ptr<QSvgRenderer>, kSchemeCount> renderers;
  if (!IsScheme(kind)) return nullptr;
  auto& r = renderers[static_cast<size_t>(kind)];
  if (!r) {
    ensureUiResources();
    r = std::make_unique<QSvgRenderer>(QStringLiteral(":/schemes/scheme%1.svg").arg(kind, 2, 10, QLatin1Char('0')));
    r->setAspectRatioMode(Qt::IgnoreAspectRatio);
  }
  return r.get();
}

}  // namespace

SchemePicture::SchemePicture(int kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage SchemePicture::render(int kind, QSize size) {
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  if (QSvgRenderer* r = rendererOf(kind); r && r->isValid()) {
    QPainter p(&img);
    r->render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
  }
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
  QSvgRenderer* r = rendererOf(m_kind);
  if (!r || !r->isValid()) return;
  p.setRenderHint(QPainter::Antialiasing);
  r->render(&p, QRectF(rect()));
}

void SchemePicture::mousePressEvent(QMouseEvent* event) { emit pressed(this, event); }
void SchemePicture::mouseMoveEvent(QMouseEvent* event) { emit moved(this, event); }
void SchemePicture::mouseReleaseEvent(QMouseEvent* event) { emit released(this, event); }

}  // namespace orbis
