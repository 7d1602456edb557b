/*
 * Audits a list of meters: reads each one over its line, archives the reading and compares it with
 * the file from commissioning. readAuditList checks the list file and parseAuditList turns it into
 * entries plus error texts; FleetAudit::run groups the entries by physical line and gives the
 * groups to threads, which call auditOne for each meter. No two threads work on one line, and
 * results keep the order of the entries. A meter that can't be compared carries the reason in its
 * cause, which formatAudit prints with the status and differences.
 */
#include "ops/audit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "app/configfile.h"
#include "link/transport.h"
#include "link/umod07.h"
#include "model/slotview.h"
#include "ops/operations.h"

namespace orbis {

namespace {

// A list of hundreds of meters is a few tens of kilobytes.
constexpr qint64 kMaxListBytes = 4 * 1024 * 1024;
// Counts accepted entries, not lines of the list. The limit is also spelled out in the error text
// of parseAuditList, so change both together.
constexpr size_t kMaxEntries = 10000;
// In UTF-16 units, as QString::size counts, not in bytes.
constexpr int kMaxField = 1024;

// The message of a failed operation on one line.
std::string oneLine(const std::string& text) {
  // Breaks at '\r' and '\n', strips spaces from each piece and joins the non-empty ones with one
  // space: "A.   \r\nB" becomes "A. B".
  std::string out, line;
  const auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    while (!line.empty() && line.front() == ' ') line.erase(line.begin());
    if (!line.empty()) out += (out.empty() ? "" : " ") + line;
    line.clear();
  };
  for (char c : text) {
    if (c == '\r' || c == '\n')
      flush();
    else
      line += c;
  }
  // The last piece has no line break behind it, so it is added here.
  flush();
  return out;
}

// The operations' host of one meter: messages kept as the cause, nothing asked.
class AuditHost : public OperationHost, public NullSlotView {
 public:
  // Serves as both the operations' host and the workspace's slot view, hence two question
  // overloads. Each refuses, so an operation that needs consent gets none during an audit.
  explicit AuditHost(const std::atomic<bool>& abort) : m_abort(abort) {}
  void showProgress(int, const std::string&) override {}
  void setProgressText(const std::string&) override {}
  void setProgress(int) override {}
  void hideProgress() override {}
  void showPacketCounters(int32_t, int32_t, int32_t) override {}
  void errorMessage(const std::string&, const std::string& text) override { note(text); }
  void infoMessage(const std::string&, const std::string&) override {}
  bool question(const std::string&, const std::string& text, bool) override {
    note(text);
    return false;
  }
  bool confirmInit(bool&, bool&) override { return false; }
  bool confirmChanges(const std::vector<FieldDifference>&) override { return false; }
  // Hands the shared abort flag to the running operation, which sees it when it asks.
  bool cancelled() override { return m_abort.load(); }
  void setModifLabel(const std::string& text) override { model = text; }
  // Runs fn at once on the calling thread; each audited meter has its own workspace, so there is
  // no editor thread to pass it to.
  void onEditor(const char*, const std::function<void()>& fn) override { fn(); }
  bool question(const std::string&, const std::string& text) override {
    note(text);
    return false;
  }
  void error(const std::string&, const std::string& text) override { note(text); }

  std::string cause;
  std::string model;

 private:
  void note(const std::string& text) {
    // The first message is kept, since later ones may be mere consequences of it.
    if (cause.empty()) cause = oneLine(text);
  }
  // A reference, so an abort requested after construction is seen too; the flag must outlive the
  // host.
  const std::atomic<bool>& m_abort;
};

// Splits one line of the list at sep outside quotes; nullopt for a quote left open.
std::optional<std::vector<QString>> splitLine(const QString& line, QChar sep) {
  // Starts with one field, so a line without a separator still gives one, and a trailing separator
  // gives an empty last field.
  std::vector<QString> fields(1);
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (quoted) {
      if (c == QLatin1Char('"')) {
        // Inside quotes a doubled quote stands for one: "a;""b""";c gives the fields a;"b" and c.
        // The extra ++i skips the second of the pair.
        if (i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
          fields.back() += c;
          ++i;
        } else {
          quoted = false;
        }
      } else {
        fields.back() += c;
      }
    } else if (c == QLatin1Char('"')) {
      // Quotes may open anywhere in a field, not just at its start, and are dropped from the text.
      quoted = true;
    } else if (c == sep) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  // Also trims spaces that stood inside quotes.
  for (QString& f : fields) f = f.trimmed();
  return fields;
}

// parseAuditList keeps these in header order, so a field's index finds its meaning. Unknown is
// refused in the header and so never reaches a data line.
enum class Column { Name, Port, Phone, Address, Baud, File, Unknown };

// Russian and English headings give the same value, so a list with both "имя" and "name" is
// refused as having the column twice.
Column columnOf(const QString& header) {
  const QString h = header.trimmed().toLower();
  if (h == QLatin1String("name") || h == QStringLiteral("имя") || h == QStringLiteral("название")) return Column::Name;
  if (h == QLatin1String("port") || h == QStringLiteral("порт")) return Column::Port;
  if (h == QLatin1String("phone") || h == QStringLiteral("телефон")) return Column::Phone;
  if (h == QLatin1String("address") || h == QStringLiteral("адрес")) return Column::Address;
  if (h == QLatin1String("baud") || h == QStringLiteral("скорость")) return Column::Baud;
  if (h == QLatin1String("file") || h == QStringLiteral("файл")) return Column::File;
  return Column::Unknown;
}

// What a modem dials: digits and the dial string's own marks, nothing that
// could end the command or start another.
bool isPhoneNumber(const QString& text) {
  // The search is case-sensitive, so both cases of W, P and T are listed.
  static const QString allowed = QStringLiteral("0123456789+*#,WwPpTt-() ");
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return allowed.contains(c); });
}

std::string lineError(int line, const std::string& what) { return "строка " + std::to_string(line) + ": " + what; }

}  // namespace

// run gives this cause to all entries before starting; it remains on those no thread got to.
const char* const kAuditStopped = "аудит остановлен до этого прибора";

// Wording for people, used by the text report; the fixed words for JSON and table output come from
// auditStatusKey.
const char* auditStatusText(AuditStatus status) {
  switch (status) {
    case AuditStatus::Equal: return "совпадает";
    case AuditStatus::Differs: return "отличается";
    case AuditStatus::Unreached: return "не проверен";
  }
  return "";
}

// Programs that read the JSON or table output depend on these words, so rewording auditStatusText
// must not touch them.
const char* auditStatusKey(AuditStatus status) {
  switch (status) {
    case AuditStatus::Equal: return "equal";
    case AuditStatus::Differs: return "differs";
    case AuditStatus::Unreached: return "unreached";
  }
  return "";
}

// Failures come back as one error and no entries. Relative meter files are later resolved against
// the list's own folder, not the current directory.
AuditList readAuditList(const QString& path) {
  AuditList list;
  const QFileInfo info(path);
  if (!info.isFile()) {
    list.errors.push_back("нет файла списка " + displayPath(path));
    return list;
  }
  if (info.size() > kMaxListBytes) {
    list.errors.push_back("файл списка " + displayPath(path) + " больше 4 МБ");
    return list;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    list.errors.push_back("файл списка " + displayPath(path) + " не читается: " + file.errorString().toStdString());
    return list;
  }
  // The bound on read holds even if the file has grown since its size was checked.
  return parseAuditList(file.read(kMaxListBytes + 1), info.absolutePath());
}

// An error in the encoding, the header or the number of entries ends the parse. A fault in a data
// line drops that line alone, so one pass reports the bad lines together.
AuditList parseAuditList(const QByteArray& bytes, const QString& baseDir) {
  AuditList list;
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(bytes);
  if (utf8.hasError()) {
    list.errors.push_back("список не в кодировке UTF-8 (сохраните его как «CSV UTF-8»)");
    return list;
  }
  const QStringList lines = text.split(QLatin1Char('\n'));
  std::vector<Column> columns;
  QChar sep;
  std::map<std::pair<std::string, int>, int> seen;
  for (qsizetype n = 0; n < lines.size(); ++n) {
    // Blank and comment lines count too, so the number matches what a text editor shows.
    const int lineNo = int(n + 1);
    QString line = lines[n];
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    // A byte order mark left in place would become part of the first heading and make it unknown.
    if (n == 0 && line.startsWith(QChar(0xFEFF))) line.remove(0, 1);
    // Skipped before the header as well, so a list may open with comments. A data line whose first
    // field begins with # is lost as a comment.
    if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#'))) continue;
    // No columns yet means that this first meaningful line is the header.
    if (columns.empty()) {
      // Chosen once from the header and used for all lines below: semicolon before tab before
      // comma. A header with a semicolon is therefore split there even if it also contains commas.
      sep = line.contains(QLatin1Char(';'))    ? QLatin1Char(';')
            : line.contains(QLatin1Char('\t')) ? QLatin1Char('\t')
                                               : QLatin1Char(',');
      const auto heads = splitLine(line, sep);
      if (!heads) {
        list.errors.push_back(lineError(lineNo, "кавычка не закрыта"));
        return list;
      }
      for (const QString& h : *heads) {
        const Column c = columnOf(h);
        if (c == Column::Unknown) {
          list.errors.push_back(lineError(lineNo, "неизвестный столбец «" + h.toStdString() +
                                                      "» (name, port, phone, address, baud, file)"));
          return list;
        }
        if (std::find(columns.begin(), columns.end(), c) != columns.end()) {
          list.errors.push_back(lineError(lineNo, "столбец «" + h.toStdString() + "» дважды"));
          return list;
        }
        columns.push_back(c);
      }
      // The name column must exist, but its fields may be empty; such an entry is named after its
      // port below.
      for (const Column need : {Column::Name, Column::Port, Column::File})
        if (std::find(columns.begin(), columns.end(), need) == columns.end()) {
          list.errors.push_back(lineError(lineNo, "в заголовке нужны столбцы name, port и file"));
          return list;
        }
      continue;
    }
    if (list.entries.size() >= kMaxEntries) {
      list.errors.push_back(lineError(lineNo, "в списке больше 10000 приборов"));
      return list;
    }
    const auto fields = splitLine(line, sep);
    if (!fields) {
      list.errors.push_back(lineError(lineNo, "кавычка не закрыта"));
      continue;
    }
    // Fewer fields than columns are accepted and leave the rest at their defaults. An extra
    // trailing separator is refused: with three columns, "a;COM1;f;" has four fields.
    if (fields->size() > columns.size()) {
      list.errors.push_back(lineError(lineNo, "полей больше, чем столбцов в заголовке"));
      continue;
    }
    AuditEntry e;
    e.line = lineNo;
    QString file;
    bool ok = true;
    // Stops at the first bad field, so a line reports one error at most from this loop.
    for (size_t i = 0; i < fields->size() && ok; ++i) {
      const QString& f = (*fields)[i];
      if (f.size() > kMaxField) {
        list.errors.push_back(lineError(lineNo, "слишком длинное поле"));
        ok = false;
        break;
      }
      switch (columns[i]) {
        case Column::Name: e.name = f.toStdString(); break;
        case Column::Port: e.port = f.toStdString(); break;
        case Column::Phone:
          if (!f.isEmpty() && !isPhoneNumber(f)) {
            list.errors.push_back(lineError(lineNo, "номер телефона «" + f.toStdString() +
                                                        "»: только цифры, пробелы и знаки + * # , - ( ) W P T"));
            ok = false;
          }
          e.phone = f.toStdString();
          break;
        case Column::Address:
          // An empty field keeps the default address of the entry.
          if (!f.isEmpty()) {
            const auto a = busAddressOf(f.toStdString());
            if (!a) {
              list.errors.push_back(lineError(lineNo, "адрес «" + f.toStdString() + "»: число от 0 до 99"));
              ok = false;
            } else {
              e.address = *a;
            }
          }
          break;
        case Column::Baud:
          if (!f.isEmpty()) {
            // toUInt gives 0 for text that is no number, and that is looked up like any other
            // rate.
            const auto it = std::find(BaudRates.begin(), BaudRates.end(), f.toUInt());
            if (it == BaudRates.end()) {
              list.errors.push_back(lineError(lineNo, "скорость «" + f.toStdString() +
                                                          "»: 9600, 19200, 28800, 38400 или 57600"));
              ok = false;
            } else {
              // Stores the position in BaudRates, not the rate. auditOne takes a negative index as
              // "use the rate from the settings".
              e.baudIndex = int32_t(it - BaudRates.begin());
            }
          }
          break;
        case Column::File: file = f; break;
        case Column::Unknown: break;
      }
    }
    if (!ok) continue;
    if (e.port.empty()) {
      list.errors.push_back(lineError(lineNo, "не указан порт"));
      continue;
    }
    if (file.isEmpty()) {
      list.errors.push_back(lineError(lineNo, "не указан файл ввода в эксплуатацию"));
      continue;
    }
    e.fileText = file.toStdString();
    // An absolute path is kept; a relative one is taken from baseDir. fileText keeps the path as
    // the list wrote it.
    e.file = QFileInfo(QDir(baseDir), file).absoluteFilePath();
    // For example "COM3 адрес 5"; address 0 is left out.
    if (e.name.empty()) e.name = e.port + (e.address ? " адрес " + std::to_string(e.address) : "");
    // A meter is identified by line, phone and address, so several meters may share a port. A
    // different name, rate or file doesn't make it another meter.
    const auto key = std::pair{auditLineOf(e) + "|" + e.phone, int(e.address)};
    if (const auto it = seen.find(key); it != seen.end()) {
      list.errors.push_back(lineError(lineNo, "тот же прибор, что в строке " + std::to_string(it->second)));
      continue;
    }
    // Reached by accepted lines alone, so a duplicate message points to a line that is really in
    // the list.
    seen.emplace(key, lineNo);
    list.entries.push_back(std::move(e));
  }
  // Reached with no columns when the list held nothing but blank lines and comments.
  if (columns.empty()) list.errors.push_back("список пуст: нужна строка заголовка name;port;file");
  return list;
}

// The key that tells whether two entries share a physical line: lower-case host and port for a
// remote address, the system's device name otherwise. parseAuditList uses it to find duplicates
// and auditLines to group.
std::string auditLineOf(const AuditEntry& entry) {
  if (const auto remote = parseRemoteAddress(entry.port))
    return QString::fromStdString(remote->host).toLower().toStdString() + ":" + std::to_string(remote->port);
  // A modem dials from its serial port: one call at a time on it.
  const std::string device = systemPortName(entry.port);
#ifdef _WIN32
  // Windows ignores case in device names, so "com3" and "COM3" must give one key; otherwise two
  // threads could open the same port.
  return QString::fromStdString(device).toUpper().toStdString();
#else
  return device;
#endif
}

// Groups entry indices by line, in order of first appearance: ports COM1, COM2, COM1 give {0, 2}
// and {1}. Each index lands in exactly one group, which lets the threads fill separate results.
std::vector<std::vector<size_t>> auditLines(const std::vector<AuditEntry>& entries) {
  std::vector<std::vector<size_t>> lines;
  std::map<std::string, size_t> lineIndex;
  for (size_t i = 0; i < entries.size(); ++i) {
    // emplace leaves an existing key alone and returns its group; lines.size() is used just for a
    // new key, whose group is appended next.
    const auto [it, added] = lineIndex.emplace(auditLineOf(entries[i]), lines.size());
    if (added) lines.emplace_back();
    lines[it->second].push_back(i);
  }
  return lines;
}

AuditCounts countResults(const std::vector<AuditResult>& results) {
  AuditCounts c;
  for (const AuditResult& r : results) {
    ++c.total;
    if (r.status == AuditStatus::Equal) ++c.equal;
    if (r.status == AuditStatus::Differs) ++c.differs;
    if (r.status == AuditStatus::Unreached) ++c.unreached;
  }
  return c;
}

// An unreached meter outweighs differences: with 5 equal, 2 differing and 1 unreached the status
// is 3. An empty result list gives 0.
int auditExitStatus(const std::vector<AuditResult>& results) {
  const AuditCounts c = countResults(results);
  return c.unreached > 0 ? 3 : c.differs > 0 ? 1 : 0;
}

// At least one job, since run would otherwise start no thread and leave all entries marked as
// stopped.
FleetAudit::FleetAudit(Settings settings, ProgramPaths paths, std::vector<AuditEntry> entries, int jobs)
    : m_settings(std::move(settings)), m_paths(std::move(paths)), m_entries(std::move(entries)), m_jobs(std::max(jobs, 1)) {}

// Runs on several threads at once, so what it changes is local: settings, link, host and
// workspace. The early returns leave the status at its initial value and explain themselves in
// cause.
AuditResult FleetAudit::auditOne(const AuditEntry& entry) const {
  AuditResult result;
  result.entry = entry;
  result.done = true;
  // A copy, so one entry's port, phone, address and rate don't leak into the next.
  Settings s = m_settings;
  s.setPortName(entry.port);
  s.Phone = entry.phone;
  s.Address = entry.address;
  if (entry.baudIndex >= 0) s.BaudIndex = entry.baudIndex;
  Tmod07 link;
  link.SetTb(s.Tb);
  link.SetTp(s.Tp);
  link.SetNr(s.Nr);
  AuditHost host(m_abort);
  Workspace ws;
  // Sends the workspace's questions and errors to the same host, where they too can become the
  // cause. The host is declared first and so outlives the workspace.
  ws.setView(&host);
  Operations ops(link, ws, s, m_paths, host);
  const OpResult r = ops.mxFSB_ReadRTCClick();
  if (r != OpResult::Done) {
    // A cancelled read gets its own text, whatever the host noted; other failures use the host's
    // first message, with a general text if there was none.
    result.cause = r == OpResult::Cancelled ? std::string("чтение прервано") : host.cause;
    if (result.cause.empty()) result.cause = "прибор не прочитан";
    return result;
  }
  const TConfigImage meter = ops.lastRead();
  result.read = true;
  result.serial = meter.u32be(off::DevNum);
  result.model = host.model;
  // The folder and the file name come from the number read and the clock only.
  const QString dir = m_paths.archiveDir() + QLatin1Char('/') + QString::number(result.serial);
  const QString base = dir + QLatin1Char('/') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  // Saved before the commissioning file is opened, so the reading is kept even when that file is
  // damaged or absent. A failure here just leaves archive empty and is reported further down.
  if (QDir().mkpath(dir))
    if (const auto saved = saveNewConfigFile(meter, base)) result.archive = *saved;
  TConfigImage commissioned;
  try {
    // False means the contents are damaged; trouble reaching the file arrives as FileSystemError.
    // Both end this meter with a cause instead of stopping the audit.
    if (!readConfigFile(entry.file, commissioned)) {
      result.cause = damagedFileMessage(entry.file).text;
      result.cause = oneLine(result.cause);
      return result;
    }
  } catch (const FileSystemError& e) {
    result.cause = oneLine(generalErrorMessage(e).text);
    return result;
  }
  // Without a saved reading no verdict is given, although both images are at hand.
  if (result.archive.isEmpty()) {
    result.cause = "прочитанная конфигурация не сохранена в " + displayPath(dir);
    return result;
  }
  // The commissioning image goes first and the meter's second; swapping them would swap the two
  // sides of each difference.
  result.differences = writtenDifferences(commissioned, meter, s.serviceMode());
  result.status = result.differences.empty() ? AuditStatus::Equal : AuditStatus::Differs;
  return result;
}

// Blocks until all threads are done. The callback runs on worker threads under the mutex, one call
// at a time with a rising count, so a slow callback holds up the other lines.
std::vector<AuditResult> FleetAudit::run(const std::function<void(const AuditResult&, int finished)>& finished) {
  std::vector<AuditResult> results(m_entries.size());
  // Filled in beforehand so that an entry skipped after a stop still has its name and a cause.
  for (size_t i = 0; i < m_entries.size(); ++i) {
    results[i].entry = m_entries[i];
    results[i].cause = kAuditStopped;
  }
  const std::vector<std::vector<size_t>> lines = auditLines(m_entries);
  std::mutex mutex;
  size_t nextLine = 0;
  int done = 0;
  const auto work = [&] {
    for (;;) {
      size_t line;
      {
        // Held just long enough to take the next group, so each is handed out once.
        std::lock_guard lock(mutex);
        if (nextLine >= lines.size()) return;
        line = nextLine++;
      }
      for (const size_t i : lines[line]) {
        // Checked between meters, so the one being read goes on. After a stop the remaining groups
        // are still taken, but each is left at once.
        if (m_stop) break;
        // Called without the lock; otherwise the lines would be read one after another.
        AuditResult r = auditOne(m_entries[i]);
        std::lock_guard lock(mutex);
        results[i] = std::move(r);
        ++done;
        if (finished) finished(results[i], done);
      }
    }
  };
  std::vector<std::thread> threads;
  // More threads than lines would find nothing to do: 10 meters on 3 lines with 8 jobs need 3
  // threads.
  const size_t count = std::min(lines.size(), size_t(m_jobs));
  for (size_t t = 0; t < count; ++t) threads.emplace_back(work);
  // The threads use this function's locals by reference, so all must end before it returns.
  for (std::thread& t : threads) t.join();
  return results;
}

namespace {

// Gives "name (port, телефон ..., адрес ...)", leaving out an empty phone and address 0.
std::string meterHead(const AuditResult& r) {
  std::string where = r.entry.port;
  if (!r.entry.phone.empty()) where += ", телефон " + r.entry.phone;
  if (r.entry.address) where += ", адрес " + std::to_string(r.entry.address);
  return r.entry.name + " (" + where + ")";
}

}  // namespace

// JSON carries the counts and all details, the table has one row per meter, and the text ends with
// a line of totals. Tsv and Csv share the same tab-separated rows.
std::string formatAudit(const std::vector<AuditResult>& results, DiffFormat format) {
  const AuditCounts c = countResults(results);
  std::string out;
  switch (format) {
    case DiffFormat::Json: {
      out = "{\"total\": " + std::to_string(c.total) + ", \"equal\": " + std::to_string(c.equal) +
            ", \"differs\": " + std::to_string(c.differs) + ", \"unreached\": " + std::to_string(c.unreached) +
            ", \"meters\": [";
      for (size_t i = 0; i < results.size(); ++i) {
        const AuditResult& r = results[i];
        // The comma goes before each element but the first, so none trails. Free text passes
        // through jsonString, and the serial is null when the meter wasn't read.
        out += std::string(i ? "," : "") + "\n  {\"name\": " + jsonString(r.entry.name) + ", \"port\": " +
               jsonString(r.entry.port) + ", \"phone\": " + jsonString(r.entry.phone) +
               ", \"address\": " + std::to_string(r.entry.address) + ", \"file\": " +
               jsonString(displayPath(r.entry.file)) + ", \"status\": \"" + auditStatusKey(r.status) +
               "\", \"serial\": " + (r.read ? std::to_string(r.serial) : std::string("null")) +
               ", \"model\": " + jsonString(r.model) + ", \"archive\": " +
               jsonString(r.archive.isEmpty() ? std::string() : displayPath(r.archive)) +
               ", \"cause\": " + jsonString(r.cause) + ", \"differences\": [";
        for (size_t k = 0; k < r.differences.size(); ++k)
          out += std::string(k ? "," : "") + "\n    " + differenceJson(r.differences[k]);
        out += r.differences.empty() ? "]}" : "\n  ]}";
      }
      out += results.empty() ? "]}\n" : "\n]}\n";
      return out;
    }
    case DiffFormat::Tsv:
    case DiffFormat::Csv:
      for (const AuditResult& r : results) {
        // The last cell joins the cause and all differences with "; ". Unknown values give empty
        // cells, so the column count stays the same and the row stays on one line per meter.
        std::string detail = r.cause;
        for (const FieldDifference& d : r.differences) detail += (detail.empty() ? "" : "; ") + d.line();
        out += tsvCell(r.entry.name) + "\t" + tsvCell(r.entry.port) + "\t" + std::to_string(r.entry.address) + "\t" +
               (r.read ? std::to_string(r.serial) : std::string()) + "\t" + auditStatusKey(r.status) + "\t" +
               tsvCell(r.archive.isEmpty() ? std::string() : displayPath(r.archive)) + "\t" + tsvCell(detail) + "\n";
      }
      return out;
    case DiffFormat::Text:
      break;
  }
  for (const AuditResult& r : results) {
    out += meterHead(r) + ": " + auditStatusText(r.status);
    // The serial is printed whenever the meter was read, even if the comparison then failed.
    if (r.read) out += ", № " + std::to_string(r.serial);
    if (r.status == AuditStatus::Differs) out += ", различий: " + std::to_string(r.differences.size());
    if (!r.cause.empty()) out += ": " + r.cause;
    out += "\n";
    for (const FieldDifference& d : r.differences) out += "  " + d.line() + "\n";
    if (!r.archive.isEmpty()) out += "  прочитано в " + displayPath(r.archive) + "\n";
  }
  out += "Приборов: " + std::to_string(c.total) + "; совпадают: " + std::to_string(c.equal) +
         ", отличаются: " + std::to_string(c.differs) + ", не проверены: " + std::to_string(c.unreached) + ".\n";
  return out;
}

}  // namespace orbis
