#include "report/schemedrawing.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <array>
#include <memory>

#include "model/schemes.h"

// Resources of a static library are linked in only when something names them.
static void initSchemeResources() { Q_INIT_RESOURCE(report); }

namespace orbis {

namespace {

QString resourceOf(int kind) { return QStringLiteral(":/report/scheme%1.svg").arg(kind, 2, 10, QLatin1Char('0')); }

// One parsed drawing per kind and thread: the window paints on its thread,
// the command line's report on its own.
QSvgRenderer* rendererOf(int kind) {
  thread_local std::array<std::unique_ptr<QSvgRenderer>, kSchemeCount> renderers;
  if (!IsScheme(kind)) return nullptr;
  auto& r = renderers[static_cast<size_t>(kind)];
  if (!r) {
    static const bool registered = (initSchemeResources(), true);
    (void)registered;
    r = std::make_unique<QSvgRenderer>(resourceOf(kind));
    r->setAspectRatioMode(Qt::IgnoreAspectRatio);
  }
  return r->isValid() ? r.get() : nullptr;
}

}  // namespace

void paintScheme(QPainter& painter, int kind, const QRectF& rect) {
  if (QSvgRenderer* r = rendererOf(kind)) r->render(&painter, rect);
}

QByteArray schemeSvg(int kind) {
  if (!rendererOf(kind)) return {};
  QFile f(resourceOf(kind));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace orbis
