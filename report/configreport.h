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
#include <vector>

#include "model/configimage.h"

class QPagedPaintDevice;

namespace orbis {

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
  // A part of the report that is never split over two pages.
  struct Section {
    QString html;
    bool ownPage = false;  // starts a page of its own (every system after the first)
  };
  std::vector<Section> sections(Drawings drawings) const;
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
