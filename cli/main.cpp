// orbis-cli: the device operations and configuration files without windows,
// for scripts and for field work over SSH.
#include <QFileInfo>
#include <QGuiApplication>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/configfile.h"
#include "app/settings.h"
#include "clihost.h"
#include "console.h"
#include "fleet.h"
#include "link/frame.h"
#include "link/linktrace.h"
#include "model/configcompare.h"
#include "model/conversion.h"
#include "options.h"
#include "ops/operations.h"
#include "report/configreport.h"
#include "show.h"

namespace {

using namespace orbis;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int kWrittenUnverified = 4;
// For diff, 1 already means "different", so a side that can't be read needs a status of its own;
// with kFailed a script could not tell the two apart.
constexpr int kDiffDifferent = 1;
constexpr int kDiffUnreadable = 3;

int usageError(const std::string& why) {
  cli::print(stderr, "orbis-cli: %s\n%s", why.c_str(), cli::usageText().c_str());
  return kUsageError;
}

// Does nothing but set the flag. The operation notices it when it asks the host's cancelled(), and
// so stops at a point of its own choosing.
void onInterrupt(int) { cli::CliHost::interrupted = true; }

// --trace: one line per frame on standard error, as the link sees it.
class TracePrinter : public LinkObserver {
 public:
  TracePrinter(std::FILE* err, cli::CliHost& host) : m_err(err), m_host(host) {}
  void frameSeen(const LinkFrame& frame) override {
    // Times count from the opening of the port, which starts every operation.
    if (frame.kind == LinkFrame::Kind::Open) m_origin = frame.time;
    // On a terminal the line takes the progress bar's place; the bar comes back with its next step.
    m_host.clearProgress();
    cli::print(m_err, "%s\n", traceLine(traceRow(frame, m_origin)).c_str());
    std::fflush(m_err);
  }

 private:
  std::FILE* m_err;
  cli::CliHost& m_host;
  // A starting value for frames seen before an Open frame; each Open frame then moves the origin
  // to its own time.
  std::chrono::steady_clock::time_point m_origin = std::chrono::steady_clock::now();
};

// Operations that write to the meter say themselves what a stop left behind.
int exitFor(OpResult r, bool writes = false) {
  if (r == OpResult::Cancelled && !writes) cli::print(stderr, "Операция прервана.\n");
  return r == OpResult::Done ? kDone : kFailed;
}

void printPaths(const ProgramPaths& paths) {
  cli::print(stdout, "mode: %s\nsettings: %s\ndata: %s\nbackups: %s\n", ProgramPaths::modeName(paths.mode),
              displayPath(paths.settingsFile()).c_str(), displayPath(paths.dataDir()).c_str(),
              displayPath(paths.backupsDir()).c_str());
  for (const QString& dir : paths.typicalDirs) cli::print(stdout, "typical: %s\n", displayPath(dir).c_str());
}

// Printed whenever a backup was made, also when the operation then failed.
int withBackup(const Operations& ops, OpResult r) {
  if (!ops.lastBackup().isEmpty()) cli::print(stdout, "backup: %s\n", displayPath(ops.lastBackup()).c_str());
  if (r == OpResult::Failed && ops.writtenUnverified()) return kWrittenUnverified;
  return exitFor(r, true);
}

void showMessage(const Message& m) { cli::print(stderr, "%s\n", cli::terminalText(m.text).c_str()); }

// Opens a configuration file into the workspace as the open button does.
bool openInto(Workspace& ws, const QString& path) {
  // Opening fails in two ways: a returned message when the file is refused, and an exception from
  // the file system. Both end as a printed message and false, so callers need only the result.
  try {
    if (const auto m = openConfigFile(ws, path)) {
      showMessage(*m);
      return false;
    }
  } catch (const FileSystemError& e) {
    showMessage(generalErrorMessage(e));
    return false;
  }
  return true;
}

// Arguments are UTF-8 here (see commandLine); file names too.
QString absolutePath(const std::string& arg) { return QFileInfo(QString::fromUtf8(arg.c_str())).absoluteFilePath(); }

// The arguments in UTF-8. Windows hands main() its arguments in the ANSI code
// page, which cannot hold every file name; the wide command line can.
std::vector<std::string> commandLine(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  std::vector<std::string> args;
  int n = 0;
  // On failure the result is null and the list stays empty; main then finds no command and prints
  // the usage. On success the program's name is element 0, as in argv, so main starts at 1 on both
  // platforms.
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i)
      args.push_back(QString::fromWCharArray(wide[i]).toStdString());
    // The array comes from a single allocation that the caller owns; the strings have been copied
    // by now.
    LocalFree(wide);
  }
  return args;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

// The Windows console shows what is printed, UTF-8 text, as it is, and hands
// typed answers over in UTF-8.
void useUtf8Console() {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
#endif
}

// Ctrl+C stops an operation as the cancel button does.
void catchInterrupt() {
#ifdef _WIN32
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGBREAK, onInterrupt);
#else
  // Without SA_RESTART: Ctrl+C also ends a wait for the answer to a question.
  struct sigaction sa {};
  // The braces above zero the flags: besides SA_RESTART, SA_RESETHAND is off as well, so the
  // handler stays in place for a second Ctrl+C.
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  useUtf8Console();
  const std::vector<std::string> arguments = commandLine(argc, argv);
  const cli::Request request = cli::parseArguments(arguments);
  switch (request.action) {
    case cli::Request::Action::Help:
      cli::writeText(stdout, cli::usageText());
      return kDone;
    case cli::Request::Action::Version:
      cli::print(stdout, "orbis-cli %s\n", kVersion);
      return kDone;
    case cli::Request::Action::Wrong:
      return usageError(request.error);
    case cli::Request::Action::Run:
      break;
  }
  const std::string& command = request.command;
  const std::vector<std::string>& args = request.args;
  const bool fileCommand = command == "read" || command == "write" || command == "show" || command == "audit";
  const QString file = fileCommand ? absolutePath(args[0]) : QString();
  const QString reportFile = command == "report" ? absolutePath(args[1]) : QString();
  if (command == "report" && !reportFile.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) &&
      !reportFile.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive))
    return usageError("the report is written to a file ending in .pdf or .html");
  const QString auditReportFile = request.auditReport.empty() ? QString() : absolutePath(request.auditReport);
  if (!auditReportFile.isEmpty() && !auditReportFile.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) &&
      !auditReportFile.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive))
    return usageError("the report is written to a file ending in .pdf or .html");

  // The report lays out text and draws, which takes a GUI application; a
  // terminal without a display still has the offscreen platform.
  const bool gui = command == "report" || !auditReportFile.isEmpty();
#ifndef _WIN32
  // Windows always has its desktop; its platform plugin is the one deployed.
  if (gui && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  std::unique_ptr<QCoreApplication> app(gui ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv));

  const ProgramPaths paths = ProgramPaths::ofApplication();
  std::string settingsProblem;
  Settings settings = SettingsFile(paths.settingsFile()).read(&settingsProblem);
  if (!settingsProblem.empty()) std::fprintf(stderr, "%s\n", settingsProblem.c_str());
  request.applyTo(settings);
  const bool assumeYes = request.assumeYes, trace = request.trace, withBytes = request.withBytes,
             writtenOnly = request.writtenOnly;
  const std::string& format = request.format;

  cli::CliHost host(assumeYes, stdout, stderr);
  host.noBackup = request.noBackup;
  host.eraseFlow = request.eraseFlow;
  host.eraseTP = request.eraseTP;
  Workspace ws;
  ws.setView(&host);

  if (command == "paths") {
    printPaths(paths);
    return kDone;
  }
  if (command == "show") {
    if (!openInto(ws, file)) return kFailed;
    cli::writeText(stdout, cli::describeConfiguration(ws));
    return kDone;
  }

  catchInterrupt();
  const DiffFormat outFormat = format == "tsv" ? DiffFormat::Tsv : format == "json" ? DiffFormat::Json : DiffFormat::Text;
  if (command == "audit")
    return cli::runAudit(settings, paths, file, static_cast<int>(request.jobs), outFormat, auditReportFile);

  Tmod07 link;
  link.SetTb(settings.Tb);
  link.SetTp(settings.Tp);
  link.SetNr(settings.Nr);
  TracePrinter tracePrinter(stderr, host);
  if (trace) link.setObserver(&tracePrinter);
  Operations ops(link, ws, settings, paths, host);

  // A side of diff or report as its bytes stand: a file as stored, the meter as read.
  auto rawSide = [&](const std::string& side, TConfigImage& image) {
    if (side == "meter") {
      const OpResult r = ops.mxFSB_ReadRTCClick();
      if (r == OpResult::Cancelled) cli::print(stderr, "Операция прервана.\n");
      if (r != OpResult::Done) return false;
      image = ops.lastRead();
      return true;
    }
    const QString path = absolutePath(side);
    try {
      if (readConfigFile(path, image)) return true;
      showMessage(damagedFileMessage(path));
    } catch (const FileSystemError& e) {
      showMessage(generalErrorMessage(e));
    }
    return false;
  };

  if (command == "diff") {
    // Each side's bytes as stored, before a load would clean them: a compare never hides a difference.
    TConfigImage a, b;
    if (!rawSide(args[0], a) || !rawSide(args[1], b)) return kDiffUnreadable;
    const bool service = settings.serviceMode();
    const std::vector<FieldDifference> differences =
        writtenOnly ? writtenDifferences(a, b, service) : compareImages(a, b);
    cli::writeText(stdout, formatDifferences(differences, outFormat, withBytes));
    return differences.empty() ? kDone : kDiffDifferent;
  }
  if (command == "report") {
    TConfigImage image;
    if (!rawSide(args[0], image)) return kFailed;
    ReportSource source;
    if (args[0] == "meter") {
      source.readAt = QDateTime::currentDateTime();
      source.model = QString::fromStdString(host.modif());
    } else {
      const QFileInfo info(absolutePath(args[0]));
      source.file = info.fileName();
      source.fileDate = info.lastModified();
    }
    const ConfigReport report(image, source);
    QString error;
    const bool pdf = reportFile.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
    if (!(pdf ? report.writePdf(reportFile, &error) : report.writeHtml(reportFile, &error))) {
      showMessage(fileWriteErrorMessage(reportFile));
      cli::print(stderr, "%s\n", error.toUtf8().constData());
      return kFailed;
    }
    cli::print(stdout, "%s\n", displayPath(reportFile).c_str());
    return kDone;
  }

  if (command == "scan")
    return cli::runScan(ops, static_cast<int>(request.scanFrom.value_or(1)),
                        static_cast<int>(request.scanTo.value_or(frame::MaxBusAddress)), outFormat);
  if (command == "identify") {
    Identification id;
    const OpResult r = ops.identify(id);
    if (r != OpResult::Done) return exitFor(r);
    char word[16];
    std::snprintf(word, sizeof word, "%08X", id.modificationWord);
    // The meter's text as it sent it, but no control character reaches the terminal.
    cli::print(stdout, "type: %s\nmodification: %s\nmodel: %s\n", printableText(id.rawTypeText).c_str(), word,
               modifLabelOf(id).c_str());
    return kDone;
  }
  if (command == "read") {
    const OpResult r = ops.mxFSB_ReadRTCClick();
    if (r != OpResult::Done) return exitFor(r);
    if (const auto m = saveConfigFile(ops.lastRead(), file)) {
      showMessage(*m);
      return kFailed;
    }
    cli::print(stdout, "model: %s\n%s\n", host.modif().c_str(), displayPath(file).c_str());
    return kDone;
  }
  if (command == "write") {
    if (!openInto(ws, file)) return kFailed;
    if (!ws.WriteEnabled) {
      std::string why = "Конфигурация не записана: она неполна.";
      for (const std::string& line : ws.WriteBlockers) why += "\n" + line;
      cli::print(stderr, "%s\n", why.c_str());
      return kFailed;
    }
    return withBackup(ops, ops.mxFSB_WriteClick());
  }
  if (command == "init") return withBackup(ops, ops.mxFSB_InitClick());
  if (command == "typical") return withBackup(ops, ops.mxFSB_TypCfgClick());
  return exitFor(ops.mxFSB_SetDateTimeClick());
}
