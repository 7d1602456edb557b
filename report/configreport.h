// The printable report of one configuration, as a heat-supply organisation
// takes it over: a header (model in words, serial number, source, date of the
// report, program), the device options, each configured system with its
// scheme drawing, formula, channels and options, the channel totals and lines
// for the signature. Each page carries a running head and a foot with the
// page number. One painting routine serves the print preview, a printer and
// the PDF file; the HTML page is built from the same content.
//
// A system's tables stay together on one page: a system that does not fit
// below the one before starts the next page, and no page is left blank.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

#include "model/configimage.h"

class QPagedPaintDevice;

namespace orbis {

// A part of a report that is never split over two pages (unless it is
// taller than a page). Its HTML may hold a scheme's placeholder, drawn as
// vector graphics when painted.
struct ReportSection {
  QString html;
  bool ownPage = false;  // starts a page of its own
};

// Paints the sections onto an A4 device page by page: each below the one
// before when it fits, else at the top of the next page; every page with a
// running head (headLeft, headRight) and a foot (footLeft, "Страница i из n").
// Returns the number of pages.
int paintReportPages(QPagedPaintDevice* device, const std::vector<ReportSection>& sections, const QString& headLeft,
                     const QString& headRight, const QString& footLeft);
// The opening tag of a report's table: the page's width, thin borders.
QString reportTableStart();
// A self-contained page of the sections under title.
QString reportHtmlPage(const QString& title, const std::vector<ReportSection>& sections);
// A4 PDF (fonts embedded) painted by paint, and the page: each written all or nothing.
bool writeReportPdf(const QString& path, const QString& title, const std::function<void(QPagedPaintDevice*)>& paint,
                    QString* error);
bool writeReportHtml(const QString& path, const QString& html, QString* error);

struct ReportSource {
  QString file;       // the file's name when the configuration came from a file
  QDateTime readAt;   // when it was read, for a configuration read from the meter
  QString model;      // the model label the meter reported, empty when not known
  QDateTime fileDate; // when the file was last changed, when known
};

class ConfigReport {
 public:
  // madeAt: the date and time the report gives as its own; invalid for now.
  ConfigReport(const TConfigImage& image, ReportSource source, QDateTime madeAt = {});

  // A self-contained page: styles and the scheme drawings inline.
  QString html() const;
  // Paints the report onto an A4 device page by page, with page numbers;
  // returns the number of pages.
  int print(QPagedPaintDevice* device) const;

  // The file written; false with a reason when it could not be.
  bool writePdf(const QString& path, QString* error) const;
  bool writeHtml(const QString& path, QString* error) const;

 private:
  enum class Drawings { Inline, Objects };
  // Every system after the first starts a page of its own.
  std::vector<ReportSection> sections(Drawings drawings) const;
  QString build(Drawings drawings) const;
  QString headText() const;

  TConfigImage m_image;
  ReportSource m_source;
  QDateTime m_madeAt;
};

// The source line of the header: "файл X.rtc от 14.12.2026 09:12",
// "прибор, прочитано 15.12.2026 10:50", or, for neither, "составлена в программе".
QString reportSourceText(const ReportSource& source);

}  // namespace orbis
