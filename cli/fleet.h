// orbis-cli scan and audit: the meters of a line, and a fleet against its
// commissioning files.
#pragma once

#include <QString>

#include "app/appframe.h"
#include "app/settings.h"
#include "model/configcompare.h"
#include "ops/operations.h"

namespace orbis::cli {

// Lists every address from..to that answers: address, device type, model,
// serial number. 0 when a meter was found, 1 when none or the port failed.
int runScan(Operations& ops, int from, int to, DiffFormat format);

// Reads every meter of the list, keeps each read in the archive and compares
// it with its commissioning file; a progress line on standard error, the
// summary on standard output, the report into reportFile when not empty.
// Ctrl+C starts no further meter (a second one stops those being read).
// 0 all equal, 1 some differ, 3 some not reached, 2 a list that is refused.
int runAudit(const Settings& settings, const ProgramPaths& paths, const QString& listFile, int jobs, DiffFormat format,
             const QString& reportFile);

}  // namespace orbis::cli
