/*
 * Turns the results of a fleet audit into HTML sections and writes them out as one HTML page or as
 * a paged PDF. Both formats take the same sections from auditReportSections, so a change to the
 * markup shows in both. Text taken from a result goes through esc before it enters the markup,
 * since a name or a cause may hold characters such as < or &.
 */
#include "auditreport.h"

#include <QDateTime>

#include "report/configreport.h"

namespace orbis::cli {

namespace {

QString esc(const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); }

// The phone is left out when empty and the address when zero. The joined text is escaped here
// once; escaping it again at the caller would show & as &amp;.
QString whereOf(const AuditResult& r) {
  std::string where = r.entry.port;
  if (!r.entry.phone.empty()) where += ", тел. " + r.entry.phone;
  if (r.entry.address) where += ", адрес " + std::to_string(r.entry.address);
  return esc(where);
}

QString countsLine(const AuditCounts& c) {
  return QStringLiteral("Приборов: %1; совпадают: %2, отличаются: %3, не проверены: %4.")
      .arg(c.total)
      .arg(c.equal)
      .arg(c.differs)
      .arg(c.unreached);
}

}  // namespace

std::vector<ReportSection> auditReportSections(const std::vector<AuditResult>& results) {
  std::vector<ReportSection> out;
  QString table = QStringLiteral("<h1>Аудит приборов</h1><p>%1</p><p>Составлен %2; сравнивались поля, которые "
                                 "записывает запись конфигурации в прибор: значение из файла ввода в эксплуатацию "
                                 "→ значение в приборе.</p>")
                      .arg(countsLine(countResults(results)),
                           QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")));
  // The six header cells match the six cells of each row below; change both together.
  table += reportTableStart() +
           QStringLiteral("<thead><tr><th>№</th><th>Прибор</th><th>Подключение</th><th>Серийный номер</th>"
                          "<th>Исполнение</th><th>Результат</th></tr></thead>");
  int n = 0;
  for (const AuditResult& r : results) {
    QString outcome = QString::fromUtf8(auditStatusText(r.status));
    // Three differing fields, for example, add ": 3" to the status text; a cause, when there is
    // one, follows after that.
    if (r.status == AuditStatus::Differs) outcome += QStringLiteral(": %1").arg(r.differences.size());
    if (!r.cause.empty()) outcome += QStringLiteral(": ") + esc(r.cause);
    // The texts go in through one arg call with several arguments, which replaces its markers in a
    // single pass. Chained calls would also replace a %3 that happens to stand in a meter's name.
    // The serial number is shown only when the meter was read.
    table += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td></tr>")
                 .arg(++n)
                 .arg(esc(r.entry.name), whereOf(r), r.read ? QString::number(r.serial) : QStringLiteral("—"),
                      esc(r.model), outcome);
  }
  table += QStringLiteral("</table>");
  out.push_back({table, false});
  // A second pass over the same results, so the detail sections keep the table's order.
  for (const AuditResult& r : results) {
    if (r.status != AuditStatus::Differs) continue;
    QString s = QStringLiteral("<h2>%1 (%2), № %3: отличается</h2><p>Файл ввода в эксплуатацию: %4</p>")
                    .arg(esc(r.entry.name), whereOf(r), QString::number(r.serial), esc(displayPath(r.entry.file)));
    s += reportTableStart() +
         QStringLiteral("<thead><tr><th>Поле</th><th>В файле</th><th>В приборе</th><th>Ед.</th></tr></thead>");
    for (const FieldDifference& d : r.differences)
      s += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
               .arg(esc(d.label()), esc(d.here), esc(d.there), esc(d.unit));
    s += QStringLiteral("</table>");
    out.push_back({s, false});
  }
  return out;
}

bool writeAuditReport(const std::vector<AuditResult>& results, const QString& path, QString* error) {
  const std::vector<ReportSection> sections = auditReportSections(results);
  const QString title = QStringLiteral("Аудит приборов");
  // The suffix is compared without regard to case, so AUDIT.PDF gives a PDF; any other ending, or
  // none, gives HTML.
  if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
    return writeReportHtml(path, reportHtmlPage(title, sections), error);
  const AuditCounts c = countResults(results);
  const QString made = QStringLiteral("Составлен ") + QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
  return writeReportPdf(
      path, title,
      [&](QPagedPaintDevice* device) {
        // The lambda holds sections, made and c by reference, so it must not be called after this
        // function returns.
        paintReportPages(device, sections, QStringLiteral("Аудит приборов: %1").arg(c.total), made, countsLine(c));
      },
      error);
}

}  // namespace orbis::cli
