// Renders the program's SVG icon into PNG files of the given sizes for the
// icon theme: orbis-rendericon ICON.svg OUTDIR SIZE... writes
// OUTDIR/SIZExSIZE/orbis-config.png. With OUT ending in .ico it writes one
// Windows icon holding every size instead (for the executables' resources).
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

namespace {

void putLe16(QByteArray& out, int v) {
  out.append(char(v & 0xFF));
  out.append(char((v >> 8) & 0xFF));
}

void putLe32(QByteArray& out, qint64 v) {
  putLe16(out, int(v & 0xFFFF));
  putLe16(out, int((v >> 16) & 0xFFFF));
}

// ICO: a 6-byte header (0, type 1, count), a 16-byte entry per image (width
// and height with 0 meaning 256, colours 0, reserved 0, planes 1, 32 bits a
// pixel, size and offset of the data), then the images, here each a PNG
// (read by Windows since Vista and by windres as it is).
bool writeIco(const QString& path, const QList<QImage>& images) {
  QList<QByteArray> pngs;
  for (const QImage& image : images) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return false;
    pngs.append(png);
  }
  QByteArray out;
  putLe16(out, 0);
  putLe16(out, 1);
  putLe16(out, int(images.size()));
  qint64 offset = 6 + 16 * images.size();
  for (qsizetype i = 0; i < images.size(); ++i) {
    const int side = images[i].width() >= 256 ? 0 : images[i].width();
    out.append(char(side));
    out.append(char(side));
    out.append(char(0));
    out.append(char(0));
    putLe16(out, 1);
    putLe16(out, 32);
    putLe32(out, pngs[i].size());
    putLe32(out, offset);
    offset += pngs[i].size();
  }
  for (const QByteArray& png : pngs) out.append(png);
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(out) == out.size() && file.flush();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: orbis-rendericon ICON.svg OUTDIR SIZE...\n");
    return 2;
  }
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) {
    std::fprintf(stderr, "orbis-rendericon: cannot read %s\n", argv[1]);
    return 1;
  }
  const QString out = QString::fromLocal8Bit(argv[2]);
  const bool ico = out.endsWith(QStringLiteral(".ico"));
  QList<QImage> images;
  for (int i = 3; i < argc; ++i) {
    const int size = QString::fromLatin1(argv[i]).toInt();
    if (size <= 0) return 2;
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    if (ico) {
      images.append(image);
      continue;
    }
    const QString dir = QStringLiteral("%1/%2x%2").arg(QString::fromLocal8Bit(argv[2])).arg(size);
    if (!QDir().mkpath(dir) || !image.save(dir + QStringLiteral("/orbis-config.png"))) {
      std::fprintf(stderr, "orbis-rendericon: cannot write %s\n", qPrintable(dir));
      return 1;
    }
  }
  if (ico && (images.isEmpty() || images.last().width() > 256 || !writeIco(out, images))) {
    std::fprintf(stderr, "orbis-rendericon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
