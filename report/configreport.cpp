/*
 * Builds the configuration report as a list of HTML sections and turns that list into one HTML
 * page or into painted pages. ConfigReport::sections() is the shared source: html() wraps its
 * result through build() and reportHtmlPage(), while print() hands it to paintReportPages(). The
 * two paths differ in the scheme drawings: inline SVG for the page, text placeholders for
 * painting, which become custom text objects once the HTML is parsed. Both file writers collect
 * the bytes in memory before writeReportFile() puts them on disk.
 */
#include "report/configreport.h"

#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>

#include "app/appframe.h"
#include "app/safefile.h"
#include "model/fieldcatalogue.h"
#include "model/schemes.h"
#include "model/conversion.h"
#include "report/schemedrawing.h"

namespace orbis {

namespace {

// Qt keeps the ids below UserObject and UserProperty for itself, so the report's own ids start
// above them. The two properties travel with the inserted character, which lets one handler draw
// any scheme at any size.
constexpr int kSchemeObject = QTextFormat::UserObject + 1;
constexpr int kSchemeKind = QTextFormat::UserProperty + 1;
constexpr int kSchemeSize = QTextFormat::UserProperty + 2;
// The drawing's box on paper; the drawings are 100 x 75 units.
constexpr double kDrawingWidthMm = 52.0;
constexpr double kDrawingHeightMm = 39.0;
constexpr double kMarginMm = 15.0;
// The same colour twice, for the painter and for the CSS of the HTML page; change both together.
const QColor kFrameColour(0x1F, 0x3A, 0x93);
const char* const kFrameCss = "#1f3a93";

QString q(const std::string& s) { return QString::fromStdString(s); }
QString esc(const std::string& s) { return q(s).toHtmlEscaped(); }

// The kind is padded to two digits, so 7 gives "{{scheme-07}}". paintReportPages() relies on this
// form: its pattern wants exactly two digits, and it reads them at offset 9, just after
// "{{scheme-".
QString placeholder(int kind) { return QStringLiteral("{{scheme-%1}}").arg(kind, 2, 10, QLatin1Char('0')); }

// The drawing of a scheme, painted as vector graphics inside its frame.
class SchemeDrawing : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  // The size was stored in device pixels when the object was inserted, so the layout reserves
  // exactly that box in the line.
  QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
    return format.property(kSchemeSize).toSizeF();
  }
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override {
    painter->save();
    // The pad and the pen scale with the box, so the look does not depend on the resolution: a box
    // 52 mm wide gets a pad of 2.08 mm and a frame line of about 0.2 mm.
    const double pad = rect.width() * 0.04;
    paintScheme(*painter, format.intProperty(kSchemeKind), rect.adjusted(pad, pad, -pad, -pad));
    QPen pen(kFrameColour);
    pen.setWidthF(rect.width() / 250.0);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect);
    painter->restore();
  }
};

// Both texts go in as HTML, so the caller escapes them first.
QString row(const QString& name, const QString& value) {
  return QStringLiteral("<tr><td>%1</td><td>%2</td></tr>").arg(name, value);
}


// A table of the channels of one kind: a column per channel of the system,
// a row per field of the catalogue.
QString channelTable(const TConfigImage& img, FieldGroup group, const char* letter, const Array1<int32_t, 3>& chans,
                     int count, int lastChannel) {
  // A scheme without channels of this kind gets no table at all, not an empty one.
  if (count == 0) return {};
  QString s = reportTableStart() + QStringLiteral("<thead><tr><th></th>");
  for (int i = 1; i <= count; ++i) {
    // chans is indexed from 1 and holds the device's channel number for the system's i-th channel.
    // A number outside 1..lastChannel is shown as no channel, but its column stays, so the columns
    // still match the scheme.
    const int c = chans[i];
    s += QStringLiteral("<th>%1%2<br>%3</th>")
             .arg(QLatin1String(letter))
             .arg(i)
             .arg(c >= 1 && c <= lastChannel ? QStringLiteral("канал %1").arg(c) : QStringLiteral("нет канала"));
  }
  s += QStringLiteral("</tr></thead>");
  for (const FieldDef& d : fieldCatalogue()) {
    if (d.group != group || !d.described) continue;
    const QString unit = QString::fromUtf8(d.unit);
    s += QStringLiteral("<tr><td>%1</td>").arg(esc(d.name) + (unit.isEmpty() ? QString() : QStringLiteral(", ") + unit));
    for (int i = 1; i <= count; ++i) {
      // A null item, as when the catalogue has none for this channel number, becomes a dash, which
      // keeps the row as long as the head.
      const FieldItem* it = findItem(d.key, chans[i]);
      s += QStringLiteral("<td align=\"right\">%1</td>").arg(it ? esc(itemText(*it, img)) : QStringLiteral("—"));
    }
    s += QStringLiteral("</tr>");
  }
  return s + QStringLiteral("</table>");
}

// Makes the drawing fit to stand inside an HTML body: the XML declaration goes, and the root tag's
// width and height become 100% so that the surrounding div sets the size. Gives an empty string
// when there is no drawing or no svg tag.
QString schemeSvgInline(int kind) {
  QString svg = QString::fromUtf8(schemeSvg(kind));
  if (svg.isEmpty()) return {};
  svg.remove(QRegularExpression(QStringLiteral("<\\?xml[^>]*\\?>\\s*")));
  // Only the drawing's own size gives way to its box; the shapes inside keep theirs.
  static const QRegularExpression root(QStringLiteral("<svg\\b[^>]*>"));
  const QRegularExpressionMatch m = root.match(svg);
  if (!m.hasMatch()) return {};
  QString tag = m.captured(0);
  // The white space before the name is part of the pattern, so an attribute such as stroke-width
  // is not taken for width. A root tag without the attribute is left without it.
  tag.replace(QRegularExpression(QStringLiteral("\\swidth=\"[^\"]*\"")), QStringLiteral(" width=\"100%\""));
  tag.replace(QRegularExpression(QStringLiteral("\\sheight=\"[^\"]*\"")), QStringLiteral(" height=\"100%\""));
  // The match positions still hold because only the copy in tag has been edited since the match.
  svg.replace(m.capturedStart(), m.capturedLength(), tag);
  return svg;
}

}  // namespace

QString reportTableStart() {
  return QStringLiteral(
      "<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" style=\"border-collapse: collapse;\">");
}

// A file name takes precedence over a reading time when both are set. The result is plain text, so
// it has to be escaped before it goes into HTML.
QString reportSourceText(const ReportSource& source) {
  if (!source.file.isEmpty())
    return QStringLiteral("файл ") + source.file +
           (source.fileDate.isValid() ? QStringLiteral(" от ") + source.fileDate.toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                                      : QString());
  if (source.readAt.isValid())
    return QStringLiteral("прибор, прочитано ") + source.readAt.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
  return QStringLiteral("составлена в программе");
}

// An invalid madeAt is replaced once, here, so the header and the running head of one report give
// the same time however often it is built.
ConfigReport::ConfigReport(const TConfigImage& image, ReportSource source, QDateTime madeAt)
    : m_image(image), m_source(std::move(source)), m_madeAt(madeAt.isValid() ? madeAt : QDateTime::currentDateTime()) {}

QString ConfigReport::headText() const {
  return QStringLiteral("Конфигурация прибора № %1, %2")
      .arg(m_image.u32be(off::DevNum))
      .arg(QString::fromStdString(modelNameOf(m_image)));
}

// The order is fixed: header and device options, then the placed systems, then channel totals with
// the signature lines. The drawings argument changes just how a scheme's picture is represented;
// the rest of the HTML is the same for the screen page and for paper.
std::vector<ReportSection> ConfigReport::sections(Drawings drawings) const {
  // The configuration as the editor loads it: invalid links cleared.
  const TConfigImage img = withLinksChecked(m_image);
  ConfigRecords records = recordsFromImage(img);
  const ChannelUse use = countChannelUse(records);
  const QString serial = QString::number(img.u32be(off::DevNum));
  std::vector<ReportSection> out;

  QString model = QString::fromStdString(modelNameOf(img));
  if (!m_source.model.isEmpty()) model += QStringLiteral(" (") + m_source.model + QStringLiteral(")");
  // The header in two column pairs, like the device options below it.
  QString s = QStringLiteral("<h1>Конфигурация прибора</h1>") + reportTableStart();
  // The values are inserted as HTML, hence the escaping of free text here. The empty last pair
  // keeps the number of entries even, since the loop below reads two at a time and would otherwise
  // run past the end.
  const std::pair<QString, QString> header[] = {
      {QStringLiteral("Модель"), model.toHtmlEscaped()},
      {esc(itemName(*findItem("DevNum"))), serial},
      {QStringLiteral("Источник"), reportSourceText(m_source).toHtmlEscaped()},
      {QStringLiteral("Дата составления"), m_madeAt.toString(QStringLiteral("dd.MM.yyyy HH:mm"))},
      {QStringLiteral("Программа"), QString::fromUtf8(kAppTitle).toHtmlEscaped()},
      {QString(), QString()}};
  for (size_t r = 0; r < std::size(header); r += 2)
    s += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
             .arg(header[r].first, header[r].second, header[r + 1].first, header[r + 1].second);
  // Device options in two column pairs, to leave the first page room for the first system.
  s += QStringLiteral("</table>\n<h2>Общие настройки</h2>") + reportTableStart();
  std::vector<const FieldItem*> options;
  // The serial number is left out because the header table already shows it.
  for (const FieldItem& it : fieldItems())
    if (it.def->group == FieldGroup::Device && it.def->described && std::string_view(it.def->key) != "DevNum")
      options.push_back(&it);
  // Rounded up, so the left column takes the odd one. With 7 options half is 4: the rows pair 0
  // with 4, 1 with 5 and 2 with 6, and option 3 stands beside two empty cells.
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
  out.push_back({s, false});

  bool first = true;
  for (int n = 1; n <= kSystems; ++n) {
    // Slots without a system are passed over but the numbering stays: with slots 1 and 3 in use
    // the headings say 1 and 3.
    if (!records.placed(n)) continue;
    const SchemeKind k = records.SlotScheme[n];
    const SchemeRow& scheme = SchemeTable[static_cast<size_t>(k)];
    const TSystemRec& sys = records.Systems[n];
    s = QStringLiteral("<h2>Система %1: схема %2 «%3»</h2>\n")
            .arg(n)
            .arg(k)
            .arg(QString::fromUtf8(scheme.caption).toHtmlEscaped());
    // The placeholder is plain text that survives the HTML parser and is replaced in
    // paintReportPages(). The div of 224 x 168 has the same 4:3 shape as the 52 x 39 mm box on
    // paper.
    const QString drawing =
        drawings == Drawings::Objects
            ? placeholder(k)
            : QStringLiteral("<div style=\"border: 1px solid %1; width: 224px; height: 168px; padding: 8px;\">%2</div>")
                  .arg(QLatin1String(kFrameCss), schemeSvgInline(k));
    // Escaping comes before the line breaks are put in; the other way round the br tags themselves
    // would be escaped and show as text.
    QString summary = q(systemSummary(records, n).text).toHtmlEscaped();
    summary.replace(QLatin1Char('\r'), QStringLiteral("<br>"));
    QString options = reportTableStart();
    for (const FieldItem& it : fieldItems())
      if (it.def->group == FieldGroup::System && it.n == n && it.def->described)
        options += row(esc(itemName(it)), esc(itemTextWithUnit(it, img)));
    options += QStringLiteral("</table>");
    // The four texts go into one arg() call, which fills the markers in a single pass. With
    // chained calls a percent sign followed by a digit inside an earlier text could be taken for a
    // marker.
    s += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\"><tr><td>%1</td>"
                        "<td style=\"padding-left: 12px;\"><p><b>%2</b></p><p>%3</p>%4</td></tr></table>\n")
             .arg(drawing, QString::fromUtf8(scheme.formula).toHtmlEscaped(), summary, options);
    s += channelTable(img, FieldGroup::FlowChannel, "G", sys.GChan, scheme.GCount, kFlowChannels);
    s += channelTable(img, FieldGroup::TempChannel, "T", sys.TChan, scheme.TCount, kTempChannelsImage);
    // The pressure table has as many columns as the temperature table, as both use TCount; the
    // temperature scheme gets none.
    if (k != kTemperatureScheme)
      s += channelTable(img, FieldGroup::PresChannel, "P", sys.PChan, scheme.TCount, kPresChannels);
    // The first system shares the first page with the header; every other starts a page.
    out.push_back({s, !first});
    first = false;
  }
  // first is still true when no slot held a system, and the report then says so instead of leaving
  // a gap.
  if (first) out.push_back({QStringLiteral("<h2>") + QString::fromUtf8(kNoSystems) + QStringLiteral("</h2>\n"), false});

  s = QStringLiteral("<h2>Измерит. каналы</h2>") + reportTableStart() + QStringLiteral("<tr><th></th><th>G</th><th>T</th></tr>");
  // Free channels are the device's total less those that countChannelUse() found in the records,
  // so the three rows add up.
  const std::pair<const char*, std::pair<int, int>> totals[] = {{"Всего", {kFlowChannels, kTempChannels}},
                                                                {"Занято", {use.flow, use.temp}},
                                                                {"Свободно", {kFlowChannels - use.flow, kTempChannels - use.temp}}};
  for (const auto& [name, values] : totals)
    s += QStringLiteral("<tr><td>%1</td><td align=\"center\">%2</td><td align=\"center\">%3</td></tr>")
             .arg(QString::fromUtf8(name))
             .arg(values.first)
             .arg(values.second);
  s += QStringLiteral("</table>\n");
  // Lines to fill in by hand when the report is handed over.
  s += QStringLiteral("<p>&nbsp;</p><table width=\"100%\" cellspacing=\"0\" cellpadding=\"6\">");
  for (const char* line : {"Настроил", "Дата", "Подпись"})
    s += QStringLiteral("<tr><td width=\"20%\">%1</td><td style=\"border-bottom: 1px solid black;\">&nbsp;</td></tr>")
             .arg(QString::fromUtf8(line));
  s += QStringLiteral("</table>\n");
  out.push_back({s, false});
  return out;
}

QString ConfigReport::build(Drawings drawings) const {
  return reportHtmlPage(QStringLiteral("Конфигурация прибора № %1").arg(m_image.u32be(off::DevNum)), sections(drawings));
}

QString reportHtmlPage(const QString& title, const std::vector<ReportSection>& sections) {
  QString s = QStringLiteral(
                  "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>"
                  "<style>body { font-family: 'DejaVu Sans', Arial, sans-serif; font-size: 9pt; } "
                  "h1 { font-size: 13pt; margin-top: 0; } h2 { font-size: 11pt; margin-top: 10px; } "
                  "th { font-weight: bold; text-align: center; } table { margin-bottom: 6px; } "
                  "section { break-inside: avoid; page-break-inside: avoid; } "
                  "section.page { break-before: page; page-break-before: always; }</style>"
                  "</head><body>\n")
                  .arg(title.toHtmlEscaped());
  // Sections are appended rather than passed through arg(), so percent signs in their HTML stay as
  // they are. The page class becomes a page break when a browser prints the page.
  for (const ReportSection& section : sections)
    s += (section.ownPage ? QStringLiteral("<section class=\"page\">\n") : QStringLiteral("<section>\n")) + section.html +
         QStringLiteral("</section>\n");
  s += QStringLiteral("</body></html>\n");
  return s;
}

QString ConfigReport::html() const { return build(Drawings::Inline); }

int ConfigReport::print(QPagedPaintDevice* device) const {
  return paintReportPages(device, sections(Drawings::Objects), headText(),
                          QStringLiteral("Составлен ") + m_madeAt.toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                          QStringLiteral("Прибор № %1").arg(m_image.u32be(off::DevNum)));
}

// Works in two passes. The first lays out the sections and gives each a page and a height on it;
// the second paints page by page. They cannot be merged, because the foot of the first page
// already names the total number of pages.
int paintReportPages(QPagedPaintDevice* device, const std::vector<ReportSection>& sections, const QString& headLeft,
                     const QString& headRight, const QString& footLeft) {
  const double dpi = device->logicalDpiY();
  const QRectF paint = device->pageLayout().paintRectPixels(static_cast<int>(dpi));
  // Millimetres to device pixels: at 600 dpi the 52 mm drawing is about 1228 pixels wide.
  auto mm = [&](double v) { return v * dpi / 25.4; };

  QFont font;
  font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(9);
  const QFontMetricsF metrics(font, device);
  // Head and foot each reserve 2.5 line heights but their text takes 1.5, which leaves one line of
  // space next to the body.
  const double head = metrics.height() * 2.5;
  const double foot = metrics.height() * 2.5;
  const double gap = mm(3);
  const QSizeF body(paint.width(), paint.height() - head - foot);

  // Each section laid out on its own, then placed: below the one before when
  // it fits, else at the top of the next page.
  SchemeDrawing drawing;
  static const QRegularExpression marker(QStringLiteral("\\{\\{scheme-(\\d\\d)\\}\\}"));
  struct Placed {
    std::unique_ptr<QTextDocument> doc;
    int page;
    double y;
    int pages;  // more than 1 only for a section taller than a page, split by the document itself
  };
  std::vector<Placed> placed;
  int page = 0;
  double y = 0;
  for (const ReportSection& section : sections) {
    auto doc = std::make_unique<QTextDocument>();
    // Set before any measuring, so that text is laid out with the metrics of the device it will be
    // painted on.
    doc->documentLayout()->setPaintDevice(device);
    doc->setDefaultFont(font);
    doc->setDocumentMargin(0);
    doc->documentLayout()->registerHandler(kSchemeObject, &drawing);
    doc->setHtml(section.html);
    // insertText() replaces the selected placeholder and leaves the cursor behind the new
    // character, from where the next search goes on.
    for (QTextCursor c = doc->find(marker); !c.isNull(); c = doc->find(marker, c)) {
      QTextCharFormat f;
      f.setObjectType(kSchemeObject);
      f.setProperty(kSchemeKind, c.selectedText().mid(9, 2).toInt());
      f.setProperty(kSchemeSize, QSizeF(mm(kDrawingWidthMm), mm(kDrawingHeightMm)));
      c.insertText(QString(QChar::ObjectReplacementCharacter), f);
    }
    doc->setTextWidth(body.width());
    // The height counts only now, with the drawings in place and the width set; measured earlier
    // it would not match what is painted.
    const double h = doc->size().height();
    // The test for y > 0 keeps a page from being left blank: a section that wants its own page, or
    // is too tall, stays where it is when the page is still empty.
    if (y > 0 && (section.ownPage || y + h > body.height())) {
      ++page;
      y = 0;
    }
    if (h > body.height()) {
      // Taller than a page: the document splits it, repeating each table's header rows.
      doc->setPageSize(body);
      const int n = doc->pageCount();
      placed.push_back({std::move(doc), page, 0, n});
      // The next section starts on a fresh page, even if the last page of the split one has room.
      // A section of 3 pages placed at page 2 covers 2, 3 and 4, and page becomes 5.
      page += n;
      y = 0;
      continue;
    }
    placed.push_back({std::move(doc), page, y, 1});
    y += h + gap;
  }
  // After a section that fitted, page is the index of the last page in use, so one is added. After
  // a split section it already points past the end and is the count itself. An empty list still
  // gives one page.
  const int pages = y > 0 ? page + 1 : std::max(page, 1);

  QPainter painter(device);
  painter.setFont(font);
  for (int i = 0; i < pages; ++i) {
    // The painter begins on the first page, so a new one is asked for only from the second on.
    if (i > 0) device->newPage();
    for (const Placed& p : placed) {
      if (i < p.page || i >= p.page + p.pages) continue;
      painter.save();
      if (p.pages == 1) {
        painter.translate(0, head + p.y);
        p.doc->drawContents(&painter, QRectF(QPointF(0, 0), QSizeF(body.width(), p.doc->size().height())));
      } else {
        const int k = i - p.page;
        // Shifts the document up by the pages already painted, so that its slice k lands just
        // below the head; the rectangle passed to drawContents() clips away the other slices.
        painter.translate(0, head - k * body.height());
        p.doc->drawContents(&painter, QRectF(QPointF(0, k * body.height()), body));
      }
      painter.restore();
    }
    painter.setPen(Qt::black);
    const QRectF top(0, 0, paint.width(), metrics.height() * 1.5);
    painter.drawText(top, Qt::AlignLeft | Qt::AlignTop, headLeft);
    painter.drawText(top, Qt::AlignRight | Qt::AlignTop, headRight);
    painter.drawLine(QPointF(0, top.bottom()), QPointF(paint.width(), top.bottom()));
    const QRectF bottom(0, paint.height() - metrics.height() * 1.5, paint.width(), metrics.height() * 1.5);
    painter.drawText(bottom, Qt::AlignLeft | Qt::AlignBottom, footLeft);
    painter.drawText(bottom, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("Страница %1 из %2").arg(i + 1).arg(pages));
  }
  return pages;
}

namespace {

// The whole file is made in memory and written at once, all or nothing,
// never through another user's link in a shared folder.
bool writeReportFile(const QString& path, const QByteArray& bytes, QString* error) {
  // The reason is filled in just on failure, and error may be null.
  const FileOutcome r = writeFileSafely(path, bytes, WriteMode::Replace);
  if (!r.ok() && error) *error = QString::fromStdString(r.why);
  return r.ok();
}

}  // namespace

bool ConfigReport::writePdf(const QString& path, QString* error) const {
  return writeReportPdf(path, QStringLiteral("Конфигурация прибора № %1").arg(m_image.u32be(off::DevNum)),
                        [this](QPagedPaintDevice* device) { print(device); }, error);
}

bool writeReportPdf(const QString& path, const QString& title, const std::function<void(QPagedPaintDevice*)>& paint,
                    QString* error) {
  // The inner block ends the writer's life before the buffer is read, so file.data() is taken once
  // nothing more will be written to it.
  QBuffer file;
  file.open(QIODevice::WriteOnly);
  {
    QPdfWriter pdf(&file);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter);
    pdf.setResolution(600);
    pdf.setTitle(title);
    pdf.setCreator(QString::fromUtf8(kAppTitle));
    paint(&pdf);
  }
  return writeReportFile(path, file.data(), error);
}

bool ConfigReport::writeHtml(const QString& path, QString* error) const { return writeReportHtml(path, html(), error); }

bool writeReportHtml(const QString& path, const QString& html, QString* error) {
  return writeReportFile(path, html.toUtf8(), error);
}

}  // namespace orbis

#include "configreport.moc"
