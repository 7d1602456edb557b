// The printable report of one configuration: a header (model where known,
// serial number, source, program), the device options, each configured
// system with its scheme drawing, formula, channels and options, and the
// channel totals. One painting routine serves the print preview, a printer
// and the PDF file; the HTML page is built from the same content.
#pragma once

#include <QDateTime>
#include <QString>

#include "model/configimage.h"

class QPagedPaintDevice;

namespace orbis {

struct ReportSource {
  QString file;       // the file's name when the configuration came from a file
  QDateTime readAt;   // when it was read, for a configuration read from the meter
  QString model;      // the model label the meter reported, empty when not known
};

class ConfigReport {
 public:
  ConfigReport(const TConfigImage& image, ReportSource source);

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
  QString build(Drawings drawings) const;

  TConfigImage m_image;
  ReportSource m_source;
};

// The source line of the header: "файл X.rtc", "прибор, прочитано 15.12.2026 10:50",
// or, for neither, "составлена в программе".
QString reportSourceText(const ReportSource& source);

}  // namespace orbis
