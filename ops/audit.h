// The fleet audit: each meter of a list read, its read kept in the archive,
// and compared with its commissioning file over the fields a write puts.
// Nothing is written to any meter.
//
// The list is a CSV file with a header line naming its columns, in any order
// and letter case (English or Russian names):
//
//   name    имя      what the meter is called in the summary
//   port    порт     COM3, /dev/ttyUSB0, tcp://HOST:PORT, rfc2217://HOST:PORT
//   phone   телефон  optional: the meter modem's number, dialled by the modem on port
//   address адрес    optional: the bus address 1..99; empty or 0 for the one meter on a cable
//   baud    скорость optional: 9600 .. 57600; empty for the speed of the settings
//   file    файл     the commissioning .rtc, relative to the list's folder or absolute
//
// Fields are separated by the header's separator (';', ',' or a tab) and may be
// quoted ("a;b", "" for a quote). Blank lines and lines starting with '#' are
// skipped; a UTF-8 byte-order mark is allowed.
//
// Meters on one line (the same serial port, modem or converter) are read one
// after another; lines are read at once, up to jobs of them.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/appframe.h"
#include "app/settings.h"
#include "model/configcompare.h"

namespace orbis {

struct AuditEntry {
  int line = 0;  // in the list file, from 1
  std::string name;
  std::string port;
  std::string phone;
  uint8_t address = 0;
  int32_t baudIndex = -1;  // -1: the speed of the settings
  QString file;            // absolute
  std::string fileText;    // as the list gives it
};

struct AuditList {
  std::vector<AuditEntry> entries;
  // "строка 4: ..." for each line refused; an audit runs only without them.
  std::vector<std::string> errors;
};

// The list's bytes, relative file names taken from baseDir.
AuditList parseAuditList(const QByteArray& text, const QString& baseDir);
// The list file: a regular file of sane size, else an error line.
AuditList readAuditList(const QString& path);

// The line a meter is on: meters of one line are read one after another.
std::string auditLineOf(const AuditEntry& entry);
// The entries by line: the meters of each line in list order, the lines in
// the order of their first meter.
std::vector<std::vector<size_t>> auditLines(const std::vector<AuditEntry>& entries);

enum class AuditStatus {
  Equal,      // the meter holds what its commissioning file puts
  Differs,    // differences: commissioned value → the meter's
  Unreached,  // not read or not compared: cause says why
};

struct AuditResult {
  AuditEntry entry;
  bool done = false;  // false: not started, the audit was stopped
  AuditStatus status = AuditStatus::Unreached;
  std::string cause;
  std::vector<FieldDifference> differences;
  bool read = false;
  uint32_t serial = 0;
  std::string model;  // the model label, as read
  QString archive;    // the read as kept; empty when none
};

// "совпадает", "отличается", "не проверен"; for scripts "equal", "differs", "unreached".
const char* auditStatusText(AuditStatus status);
const char* auditStatusKey(AuditStatus status);
// The cause of the meters the audit did not come to.
extern const char* const kAuditStopped;

struct AuditCounts {
  int total = 0, equal = 0, differs = 0, unreached = 0;
};
AuditCounts countResults(const std::vector<AuditResult>& results);

class FleetAudit {
 public:
  FleetAudit(Settings settings, ProgramPaths paths, std::vector<AuditEntry> entries, int jobs);

  // Reads every meter, each result handed to finished (one call at a time,
  // from the thread that read it) with the number finished so far. Returns
  // the results in list order. Once stop() was called no meter is started;
  // after abort() the meters being read stop at their next exchange too.
  std::vector<AuditResult> run(const std::function<void(const AuditResult&, int finished)>& finished);
  void stop() { m_stop = true; }
  void abort() {
    m_stop = true;
    m_abort = true;
  }
  bool stopped() const { return m_stop; }

  // One meter: read, kept in the archive, compared.
  AuditResult auditOne(const AuditEntry& entry) const;

 private:
  Settings m_settings;
  ProgramPaths m_paths;
  std::vector<AuditEntry> m_entries;
  int m_jobs;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_abort{false};
};

// The summary: text (every meter, the differences of each that differs, the
// counts), tsv (one line per meter) or json.
std::string formatAudit(const std::vector<AuditResult>& results, DiffFormat format);

// The exit status: 0 all equal, 1 some differ, 3 some not reached.
int auditExitStatus(const std::vector<AuditResult>& results);

}  // namespace orbis
