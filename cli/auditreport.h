// The report of a fleet audit: a table of every meter and, for each that
// differs, its differences; PDF or a self-contained HTML page, on the pages
// of the configuration report.
#pragma once

#include <QString>
#include <vector>

#include "ops/audit.h"
#include "report/configreport.h"

namespace orbis::cli {

// The sections: the table first, then one per differing meter.
std::vector<ReportSection> auditReportSections(const std::vector<AuditResult>& results);
// PDF when path ends in .pdf, else HTML; false with a reason when it could not be written.
bool writeAuditReport(const std::vector<AuditResult>& results, const QString& path, QString* error);

}  // namespace orbis::cli
