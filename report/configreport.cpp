/*
 * Builds one HTML text from a configuration image, then either hands it out as a page or lays it
 * out and paints it on a paged device. A throwaway Workspace loads the image and yields the
 * systems, their channels and the totals, while the field texts come from the catalogue. build()
 * has two modes: inline SVG for html(), or text markers that print() swaps for text objects drawn
 * as vectors. writePdf() goes through print() and writeHtml() through html(); both replace the
 * target file only at commit.
 */
#include "report/configreport.h"

#include <string_view>
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>

#include "app/appframe.h"
#include "model/fieldcatalogue.h"
#include "model/schemes.h"
#include "model/workspace.h"
#include "report/schemedrawing.h"

namespace orbis {

namespace {

// Qt keeps the numbers below UserObject and UserProperty for itself, so these start above them.
constexpr int kSchemeObject = QTextFormat::UserObject + 1;
constexpr int kSchemeKind = QTextFormat::UserProperty + 1;
constexpr int kSchemeSize = QTextFormat::UserProperty + 2;
// The drawing's box on paper; the drawings are 100 x 75 units.
constexpr double kDrawingWidthMm = 52.0;
// 52 x 39 mm has the 4:3 ratio of 100 x 75. paintScheme() stretches to the rectangle it gets, so
// changing one side alone distorts the drawing.
constexpr double kDrawingHeightMm = 39.0;
constexpr double kMarginMm = 15.0;
const QColor kFrameColour(0x1F, 0x3A, 0x93);
// The same colour as kFrameColour, for the inline page; change both together.
const char* const kFrameCss = "#1f3a93";

QString q(const std::string& s) { return QString::fromStdString(s); }
QString esc(const std::string& s) { return q(s).toHtmlEscaped(); }

// Kind 3 gives {{scheme-03}}. print() searches for exactly two digits and reads them at position
// 9, so the width must stay fixed.
QString placeholder(int kind) { return QStringLiteral("{{scheme-%1}}").arg(kind, 2, 10, QLatin1Char('0')); }

// The drawing of a scheme, painted as vector graphics inside its frame.
class SchemeDrawing : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  // print() stores the size in device pixels, the unit the document is laid out in.
  QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
    return format.property(kSchemeSize).toSizeF();
  }
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override {
    painter->save();
    // 4% of the width on every side keeps the drawing clear of the frame, which is drawn
    // afterwards on top.
    const double pad = rect.width() * 0.04;
    paintScheme(*painter, format.intProperty(kSchemeKind), rect.adjusted(pad, pad, -pad, -pad));
    QPen pen(kFrameColour);
    // The line scales with the box: 52 mm / 250 is about 0.2 mm at any resolution.
    pen.setWidthF(rect.width() / 250.0);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect);
    painter->restore();
  }
};

// Catches the channel totals the load shows.
class TotalsCatcher : public NullSlotView {
 public:
  // A later call overwrites an earlier one, so the totals are read after the load has ended.
  void showTotals(const TotalsText& t) override { totals = t; }
  TotalsText totals;
};

// Both texts go in as HTML, so callers escape them first.
QString row(const QString& name, const QString& value) {
  return QStringLiteral("<tr><td>%1</td><td>%2</td></tr>").arg(name, value);
}

QString tableStart() {
  return QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" style=\"border-collapse: collapse;\">");
}

// A table of the channels of one kind: a column per channel of the system,
// a row per field of the catalogue.
QString channelTable(const TConfigImage& img, FieldGroup group, const char* letter, const Array1<int32_t, 3>& chans,
                     int count, int lastChannel) {
  // A scheme without channels of this kind gets no table rather than an empty one.
  if (count == 0) return {};
  QString s = tableStart() + QStringLiteral("<tr><th></th>");
  for (int i = 1; i <= count; ++i) {
    // chans counts from 1. A number outside 1..lastChannel means that no channel is assigned, and
    // the column stays with a note in its head.
    const int c = chans[i];
    s += QStringLiteral("<th>%1%2<br>%3</th>")
             .arg(QLatin1String(letter))
             .arg(i)
             .arg(c >= 1 && c <= lastChannel ? QStringLiteral("канал %1").arg(c) : QStringLiteral("нет канала"));
  }
  s += QStringLiteral("</tr>");
  for (const FieldDef& d : fieldCatalogue()) {
    if (d.group != group || !d.described) continue;
    const QString unit = QString::fromUtf8(d.unit);
    s += QStringLiteral("<tr><td>%1</td>").arg(esc(d.name) + (unit.isEmpty() ? QString() : QStringLiteral(", ") + unit));
    for (int i = 1; i <= count; ++i) {
      // No item exists for an unassigned channel; its cells then show a dash, which keeps the
      // columns aligned.
      const FieldItem* it = findItem(d.key, chans[i]);
      s += QStringLiteral("<td align=\"right\">%1</td>").arg(it ? esc(itemText(*it, img)) : QStringLiteral("—"));
    }
    s += QStringLiteral("</tr>");
  }
  return s + QStringLiteral("</table>");
}

// Prepares the SVG for embedding: the XML declaration may not stand inside an HTML body, and the
// fixed size gives way to 100% so that the drawing fills the div build() puts around it.
QString schemeSvgInline(int kind) {
  QString svg = QString::fromUtf8(schemeSvg(kind));
  if (svg.isEmpty()) return {};
  svg.remove(QRegularExpression(QStringLiteral("<\\?xml[^>]*\\?>\\s*")));
  svg.replace(QRegularExpression(QStringLiteral("width=\"\\d+\" height=\"\\d+\"")),
              QStringLiteral("width=\"100%\" height=\"100%\""));
  return svg;
}

}  // namespace

QString reportSourceText(const ReportSource& source) {
  // A file name wins over a reading time when both are set.
  if (!source.file.isEmpty()) return QStringLiteral("файл ") + source.file;
  if (source.readAt.isValid())
    return QStringLiteral("прибор, прочитано ") + source.readAt.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
  return QStringLiteral("составлена в программе");
}

ConfigReport::ConfigReport(const TConfigImage& image, ReportSource source)
    : m_image(image), m_source(std::move(source)) {}

QString ConfigReport::build(Drawings drawings) const {
  // The workspace keeps a pointer to the view, so the view is declared first and destroyed last.
  TotalsCatcher view;
  Workspace ws;
  ws.setView(&view);
  ws.ConfigImage = m_image;
  // Fills the slots, the systems and, through the view, the totals; everything below depends on
  // it.
  ws.LoadSystems();
  const TConfigImage& img = ws.ConfigImage;
  const QString serial = QString::number(img.u32be(off::DevNum));

  QString s = QStringLiteral(
                  "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Конфигурация прибора № %1</title>"
                  "<style>body { font-family: 'DejaVu Sans', Arial, sans-serif; font-size: 9pt; } "
                  "h1 { font-size: 14pt; } h2 { font-size: 11pt; margin-top: 14px; } "
                  "th { font-weight: bold; text-align: center; } table { margin-bottom: 6px; }</style>"
                  "</head><body>\n")
                  .arg(serial);
  s += QStringLiteral("<h1>Конфигурация прибора</h1>") + tableStart();
  if (!m_source.model.isEmpty()) s += row(QStringLiteral("Модель"), m_source.model.toHtmlEscaped());
  // Relies on the catalogue holding DevNum, as the result is dereferenced directly.
  s += row(esc(itemName(*findItem("DevNum"))), serial);
  s += row(QStringLiteral("Источник"), reportSourceText(m_source).toHtmlEscaped());
  s += row(QStringLiteral("Программа"), QString::fromUtf8(kAppTitle).toHtmlEscaped());
  // Device options in two column pairs, to leave the first page room for the first system.
  s += QStringLiteral("</table>\n<h2>Общие настройки</h2>") + tableStart();
  // DevNum is left out because the header table already shows it.
  std::vector<const FieldItem*> options;
  for (const FieldItem& it : fieldItems())
    if (it.def->group == FieldGroup::Device && it.def->described && std::string_view(it.def->key) != "DevNum")
      options.push_back(&it);
  // Rounded up, so the left pair takes the odd one: 7 options give 4 rows, 0 with 4, 1 with 5, 2
  // with 6, and 3 with index 7, which is past the end and becomes two empty cells.
  const size_t half = (options.size() + 1) / 2;
  for (size_t r = 0; r < half; ++r) {
    s += QStringLiteral("<tr>");
    for (size_t i : {r, r + half})
      s += i < options.size() ? QStringLiteral("<td>%1</td><td>%2</td>")
                                    .arg(esc(itemName(*options[i])), esc(itemTextWithUnit(*options[i], img)))
                              : QStringLiteral("<td></td><td></td>");
    s += QStringLiteral("</tr>");
  }
  s += QStringLiteral("</table>\n");

  bool first = true;
  for (int n = 1; n <= kSystems; ++n) {
    // The scheme is checked before it serves as an index into SchemeTable.
    if (ws.SlotFree[n] != kFalse || !IsScheme(ws.SlotScheme[n])) continue;
    const SchemeKind k = ws.SlotScheme[n];
    const SchemeRow& scheme = SchemeTable[static_cast<size_t>(k)];
    const TSystemRec& sys = ws.Systems[n];
    // The first system shares the first page with the header; every other starts a page.
    s += QStringLiteral("<h2%1>Система %2: схема %3 «%4»</h2>\n")
             .arg(first ? QString() : QStringLiteral(" style=\"page-break-before: always;\""))
             .arg(n)
             .arg(k)
             .arg(QString::fromUtf8(scheme.caption).toHtmlEscaped());
    first = false;
    // The 224 x 168 px content box is 4:3 as well; the padding comes on top of it.
    const QString drawing =
        drawings == Drawings::Objects
            ? placeholder(k)
            : QStringLiteral("<div style=\"border: 1px solid %1; width: 224px; height: 168px; padding: 8px;\">%2</div>")
                  .arg(QLatin1String(kFrameCss), schemeSvgInline(k));
    // Escaped before the line breaks go in, otherwise the br tags would be escaped too.
    QString summary = q(ws.summaryOf(n).text).toHtmlEscaped();
    summary.replace(QLatin1Char('\r'), QStringLiteral("<br>"));
    QString options = tableStart();
    for (const FieldItem& it : fieldItems())
      if (it.def->group == FieldGroup::System && it.n == n && it.def->described)
        options += row(esc(itemName(it)), esc(itemTextWithUnit(it, img)));
    options += QStringLiteral("</table>");
    // One arg() call with all four texts replaces in a single pass, so a percent sign followed by
    // a digit inside a text is not taken for a place to fill.
    s += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\"><tr><td>%1</td><td style=\"padding-left: 12px;\">"
                        "<p><b>%2</b></p><p>%3</p>%4</td></tr></table>\n")
             .arg(drawing, QString::fromUtf8(scheme.formula).toHtmlEscaped(), summary, options);
    s += channelTable(img, FieldGroup::FlowChannel, "G", sys.GChan, scheme.GCount, kFlowChannels);
    s += channelTable(img, FieldGroup::TempChannel, "T", sys.TChan, scheme.TCount, kTempChannelsImage);
    // The pressure table has as many columns as the temperature table, hence TCount here too.
    if (k != kTemperatureScheme)
      s += channelTable(img, FieldGroup::PresChannel, "P", sys.PChan, scheme.TCount, kPresChannels);
  }
  // Still set when no slot passed the check above.
  if (first) s += QStringLiteral("<h2>Системы не сконфигурированы</h2>\n");

  const TotalsText& t = view.totals;
  s += QStringLiteral("<h2>Измерит. каналы</h2>") + tableStart() + QStringLiteral("<tr><th></th><th>G</th><th>T</th></tr>");
  const std::pair<const char*, std::pair<std::string, std::string>> totals[] = {
      {"Всего", {t.gTotal, t.tTotal}}, {"Занято", {t.gUsed, t.tUsed}}, {"Свободно", {t.gFree, t.tFree}}};
  for (const auto& [name, values] : totals)
    s += QStringLiteral("<tr><td>%1</td><td align=\"center\">%2</td><td align=\"center\">%3</td></tr>")
             .arg(QString::fromUtf8(name), q(values.first), q(values.second));
  s += QStringLiteral("</table>\n</body></html>\n");
  return s;
}

QString ConfigReport::html() const { return build(Drawings::Inline); }

// The order matters: paint device and handler first, then the text, then the drawings in place of
// the markers, and only then the page size, since the drawings change the heights the page breaks
// depend on.
int ConfigReport::print(QPagedPaintDevice* device) const {
  const double dpi = device->logicalDpiY();
  const QRectF paint = device->pageLayout().paintRectPixels(static_cast<int>(dpi));
  // At 600 dpi, 52 mm becomes about 1228 pixels.
  auto mm = [&](double v) { return v * dpi / 25.4; };

  QTextDocument doc;
  // Without this the text would be measured at screen resolution and come out far too small on a
  // 600 dpi page.
  doc.documentLayout()->setPaintDevice(device);
  QFont font;
  font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(9);
  doc.setDefaultFont(font);
  // The margins belong to the device's page layout; the document's own would add to them.
  doc.setDocumentMargin(0);
  // The layout does not own the handler, so it must live until the last drawContents().
  SchemeDrawing drawing;
  doc.documentLayout()->registerHandler(kSchemeObject, &drawing);
  doc.setHtml(build(Drawings::Objects));

  static const QRegularExpression marker(QStringLiteral("\\{\\{scheme-(\\d\\d)\\}\\}"));
  // Each search goes on from the object just inserted. For {{scheme-07}} the two characters at
  // position 9 give kind 7.
  for (QTextCursor c = doc.find(marker); !c.isNull(); c = doc.find(marker, c)) {
    QTextCharFormat f;
    f.setObjectType(kSchemeObject);
    f.setProperty(kSchemeKind, c.selectedText().mid(9, 2).toInt());
    f.setProperty(kSchemeSize, QSizeF(mm(kDrawingWidthMm), mm(kDrawingHeightMm)));
    // Replaces the marker, which find() left selected, with one character carrying the object.
    c.insertText(QString(QChar::ObjectReplacementCharacter), f);
  }

  const QFontMetricsF metrics(font, device);
  // Reserves 2.5 line heights; the foot uses the lowest 1.5, which leaves one line of space under
  // the body.
  const double footer = metrics.height() * 2.5;
  const QSizeF body(paint.width(), paint.height() - footer);
  doc.setPageSize(body);
  const int pages = doc.pageCount();

  QPainter painter(device);
  painter.setFont(font);
  for (int i = 0; i < pages; ++i) {
    // The painter starts on the first page, so a new one is needed only between pages.
    if (i > 0) device->newPage();
    painter.save();
    // The document is one tall strip. With a body height of 1000, page 3 shifts it up by 2000 and
    // draws the slice from 2000 to 3000.
    painter.translate(0, -i * body.height());
    doc.drawContents(&painter, QRectF(QPointF(0, i * body.height()), body));
    painter.restore();
    painter.setPen(Qt::black);
    // Drawn after restore(), so in page coordinates and not in those of the strip.
    const QRectF foot(0, paint.height() - metrics.height() * 1.5, paint.width(), metrics.height() * 1.5);
    painter.drawText(foot, Qt::AlignLeft | Qt::AlignBottom,
                     QStringLiteral("Прибор № %1").arg(m_image.u32be(off::DevNum)));
    painter.drawText(foot, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("Страница %1 из %2").arg(i + 1).arg(pages));
  }
  return pages;
}

// On an early return the temporary file is dropped and a file already at path stays as it was.
bool ConfigReport::writePdf(const QString& path, QString* error) const {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  {
    // The inner block ends the writer before commit(), so that nothing is still to be written when
    // the file is put in place.
    QPdfWriter pdf(&file);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter);
    // Must come before print(), which derives every size from the device's resolution.
    pdf.setResolution(600);
    pdf.setTitle(QStringLiteral("Конфигурация прибора № %1").arg(m_image.u32be(off::DevNum)));
    pdf.setCreator(QString::fromUtf8(kAppTitle));
    print(&pdf);
  }
  if (!file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

bool ConfigReport::writeHtml(const QString& path, QString* error) const {
  QSaveFile file(path);
  // The steps stop at the first failure, so a failed write is never committed.
  if (!file.open(QIODevice::WriteOnly) || file.write(html().toUtf8()) < 0 || !file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace orbis

#include "configreport.moc"
