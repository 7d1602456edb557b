/*
 * Runs the scan of a line and the audit of a list of meters, and turns their outcomes into output
 * and an exit status. A scan passes each meter to a callback that keeps it for the totals and,
 * except for JSON, prints its row at once; the JSON document is built at the end. An audit runs on
 * a worker thread while a watcher thread polls CliHost::interrupted. The progress callback and the
 * watcher share the progress line under one mutex, and the results are read only after the worker
 * is joined.
 */
#include "fleet.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "clihost.h"
#include "console.h"
#include "ops/audit.h"
#include "auditreport.h"

namespace orbis::cli {

namespace {

// Columns padded by letters, not bytes: Cyrillic takes two bytes a letter.
std::string cell(const std::string& text, int width) {
  // Text longer than width is kept whole and pushes the later columns to the right.
  return QString::fromStdString(text).leftJustified(width).toStdString();
}

std::string modelOf(const FoundMeter& m) {
  const std::string label = modifLabelOf(m.id);
  return label.empty() ? "-" : label;
}

}  // namespace

int runScan(Operations& ops, int from, int to, DiffFormat format) {
  std::vector<FoundMeter> found;
  const bool text = format == DiffFormat::Text;
  if (text)
    print(stdout, "%s  %s  %s  %s\n", cell("Адрес", 5).c_str(), cell("Тип прибора", 12).c_str(),
                cell("Исполнение", 10).c_str(), "Серийный номер");
  std::fflush(stdout);
  const auto listMeter = [&](const FoundMeter& m) {
    found.push_back(m);
    const std::string serial = m.serialRead ? std::to_string(m.serial) : std::string("-");
    // An address where several meters answer has no type or serial to show. Its tab-separated row
    // leaves those fields empty and puts the mark in a fifth, where an ordinary row has four; JSON
    // sums such entries up in severalAtZero.
    if (m.several) {
      if (format == DiffFormat::Json) return;
      if (text)
        print(stdout, "%5d  на линии несколько приборов: укажите адрес\n", m.address);
      else
        print(stdout, "%d\t\t\t\tseveral\n", m.address);
    } else if (text) {
      print(stdout, "%5d  %s  %s  %s\n", m.address, cell(m.id.rawTypeText, 12).c_str(), cell(modelOf(m), 10).c_str(),
                  serial.c_str());
    } else if (format != DiffFormat::Json) {
      print(stdout, "%d\t%s\t%s\t%s\n", m.address, tsvCell(m.id.rawTypeText).c_str(), modifLabelOf(m.id).c_str(),
                  m.serialRead ? serial.c_str() : "");
    }
    std::fflush(stdout);
  };
  const OpResult r = ops.scanLine(from, to, listMeter);
  // A failure ends here without a summary or a JSON document, while a cancelled scan still reports
  // what it found and can return 0.
  if (r == OpResult::Failed) return 1;
  if (r == OpResult::Cancelled) print(stderr, "Поиск прерван.\n");
  int meters = 0;
  // Entries marked several don't count as meters, so a scan that finds nothing else returns 1.
  for (const FoundMeter& m : found) meters += m.several ? 0 : 1;
  if (format == DiffFormat::Json) {
    std::string out = "{\"from\": " + std::to_string(from) + ", \"to\": " + std::to_string(to) + ", \"meters\": [";
    // Besides placing the commas, first decides how the array closes: still true after the loop,
    // it gives "[]" on one line.
    bool first = true;
    for (const FoundMeter& m : found) {
      if (m.several) continue;
      out += std::string(first ? "" : ",") + "\n  {\"address\": " + std::to_string(m.address) +
             ", \"type\": " + jsonString(m.id.rawTypeText) + ", \"model\": " + jsonString(modifLabelOf(m.id)) +
             ", \"serial\": " + (m.serialRead ? std::to_string(m.serial) : std::string("null")) + "}";
      first = false;
    }
    bool several = false;
    for (const FoundMeter& m : found) several = several || m.several;
    out += std::string(first ? "]" : "\n]") + ", \"severalAtZero\": " + (several ? "true" : "false") + "}\n";
    writeText(stdout, out);
  } else if (text) {
    if (meters)
      print(stdout, "Приборов на линии: %d\n", meters);
    else
      print(stdout, "Приборов на линии не найдено (адреса %d..%d).\n", from, to);
  }
  return meters > 0 ? 0 : 1;
}

int runAudit(const Settings& settings, const ProgramPaths& paths, const QString& listFile, int jobs, DiffFormat format,
             const QString& reportFile) {
  const AuditList list = readAuditList(listFile);
  // Every problem in the list is printed, not just the first, and the audit isn't started.
  if (!list.errors.empty()) {
    for (const std::string& e : list.errors) print(stderr, "orbis-cli: %s: %s\n", displayPath(listFile).c_str(), e.c_str());
    return 2;
  }
  FleetAudit audit(settings, paths, list.entries, jobs);
  const int total = int(list.entries.size());
  const Terminal terminal = Terminal::of(stderr);
  size_t shownWidth = 0;
  std::mutex shown;  // the progress line is drawn by the audit and cleared by the Ctrl+C watcher
  AuditCounts counts;
  const auto progress = [&](const AuditResult& r, int finished) {
    // The lock covers the counts too, so the numbers drawn belong together and shownWidth matches
    // what is on the screen.
    const std::lock_guard<std::mutex> lock(shown);
    ++counts.total;
    if (r.status == AuditStatus::Equal) ++counts.equal;
    if (r.status == AuditStatus::Differs) ++counts.differs;
    if (r.status == AuditStatus::Unreached) ++counts.unreached;
    // A terminal gets one line redrawn with running totals; a file or pipe gets a lasting line for
    // each meter.
    if (terminal.terminal)
      writeText(stderr, progressLine("[" + std::to_string(finished) + "/" + std::to_string(total) +
                                         "] совпадают: " + std::to_string(counts.equal) +
                                         ", отличаются: " + std::to_string(counts.differs) +
                                         ", не проверены: " + std::to_string(counts.unreached),
                                     terminal, shownWidth));
    else
      print(stderr, "[%d/%d] %s: %s\n", finished, total, r.entry.name.c_str(), auditStatusText(r.status));
    std::fflush(stderr);
  };
  std::vector<AuditResult> results;
  std::thread worker([&] { results = audit.run(progress); });
  // Ctrl+C: no further meter; a second one stops the meters being read too.
  std::atomic<bool> running{true};
  std::thread watcher([&] {
    int presses = 0;
    while (running) {
      // The exchange reads and resets the flag in one step, so a press is handled once and the
      // next one can be seen. Two presses within one pause count as one.
      if (CliHost::interrupted.exchange(false)) {
        if (++presses == 1) {
          audit.stop();
          const std::lock_guard<std::mutex> lock(shown);
          // Clearing also resets shownWidth to 0, so the next progress line starts afresh below
          // the message.
          if (terminal.terminal) writeText(stderr, clearedLine(terminal, shownWidth));
          writeText(stderr, "Аудит останавливается: читаемые приборы дочитываются (ещё раз Ctrl+C прерывает их).\n");
        } else {
          audit.abort();
        }
        std::fflush(stderr);
      }
      // The pause bounds both the delay in noticing a press and the wait for this thread at the
      // end to about 50 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // The order matters: the watcher loops until running is false, so joining it before that would
  // never return. Once both threads have ended, the progress line and the results can be used
  // without the lock.
  worker.join();
  running = false;
  watcher.join();
  if (terminal.terminal) writeText(stderr, clearedLine(terminal, shownWidth));
  writeText(stdout, formatAudit(results, format));
  std::fflush(stdout);
  if (!reportFile.isEmpty()) {
    QString error;
    if (!writeAuditReport(results, reportFile, &error)) {
      print(stderr, "Ошибка записи в файл %s: %s\n", displayPath(reportFile).c_str(), error.toUtf8().constData());
      // The summary is already out, so a failed report only turns a status of 0 into 1; any other
      // status, such as 3, is kept.
      return auditExitStatus(results) == 0 ? 1 : auditExitStatus(results);
    }
    // The report's path goes to standard error, which leaves standard output with nothing but the
    // formatted results.
    print(stderr, "%s\n", displayPath(reportFile).c_str());
  }
  return auditExitStatus(results);
}

}  // namespace orbis::cli
