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
#include "link/linktrace.h"
#include "link/modemtalk.h"
#include "model/configcompare.h"
#include "model/conversion.h"
#include "ops/operations.h"
#include "report/configreport.h"
#include "show.h"

namespace {

using namespace orbis;

const char* const kUsage =
    "orbis-cli [--port NAME] [--baud RATE] [--tb MS] [--tp MS] [--nr N] [--phone NUMBER] [--modem-init TEXT]\n"
    "          [--net-reply MS] [--net-gap MS] [--yes] [--trace] COMMAND [ARGS]\n"
    "  identify              print the device-type text, the modification word (hex) and the model label\n"
    "  read FILE             save the meter's configuration memory to FILE as it is; prints the model label\n"
    "  write FILE            open FILE, then write it to the meter as the write button does; a configuration\n"
    "                        the window would not write is refused with the reason\n"
    "  init [--erase-flow] [--erase-tp]\n"
    "                        initialise the meter\n"
    "  typical               write the typical configuration of the connected model\n"
    "  clock                 set the meter's clock to this computer's local time\n"
    "  show FILE             print the decoded configuration: systems with scheme, formula, channels and\n"
    "                        their parameters, channel totals, device options\n"
    "  diff [--bytes] [--written] [--format text|tsv|json] A B\n"
    "                        print the differences between two configurations, each a FILE or the word\n"
    "                        meter, byte for byte as they are stored; exit status 0 equal, 1 different,\n"
    "                        2 wrong usage, 3 a side unreadable; --bytes adds the offset and the bytes of\n"
    "                        each difference; --written compares what a write of A into B puts there\n"
    "                        with what B holds, only the fields a write puts (the check after\n"
    "                        orbis-cli write FILE: diff --written FILE meter); --format tsv prints field,\n"
    "                        offset, old, new, unit, one tab-separated line per difference, --format json\n"
    "                        one JSON object\n"
    "  report FILE|meter OUT write the configuration report to OUT: PDF when it ends in .pdf, a\n"
    "                        self-contained HTML page when it ends in .html\n"
    "  paths                 print where this run keeps settings.ini, Data/, the backups and looks for\n"
    "                        the typical configurations, and whether it runs installed or portable\n"
    "  --port NAME           a serial port (COM3, /dev/ttyUSB0), tcp://HOST:PORT (a converter in TCP\n"
    "                        server mode) or rfc2217://HOST:PORT (the speed set through the converter)\n"
    "  --phone NUMBER        dial the meter's modem with the modem on the serial port first; \"\" for none\n"
    "  --modem-init TEXT     the modem's init string (default ATZ); ATE0V1 follows it\n"
    "  --net-reply MS        over a network or a modem: silence allowed before a reply (default 2000)\n"
    "  --net-gap MS          the same between two pieces of a reply (default 500)\n"
    "  --trace               print every frame on the line to standard error as it happens:\n"
    "                        ms since the start, direction, bytes, what it is, outcome and attempt;\n"
    "                        a modem's commands and answers as lines of their own\n"
    "  --version             print the version\n"
    "  -h, --help            print this usage\n"
    "exit status: 0 done, 1 failed or refused (write, init, typical: the meter not written, or only\n"
    "part of it), 2 wrong usage, 4 write, init or typical wrote every block but reading them back\n"
    "failed or found other values (the backup puts the meter back); diff as above\n";

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int kWrittenUnverified = 4;
constexpr int kDiffDifferent = 1;
constexpr int kDiffUnreadable = 3;

int usageError(const std::string& why) {
  std::fprintf(stderr, "orbis-cli: %s\n%s", why.c_str(), kUsage);
  return kUsageError;
}

bool parseUnsigned(const std::string& text, uint32_t& out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = static_cast<uint32_t>(std::stoul(text));
  return true;
}

void onInterrupt(int) { cli::CliHost::interrupted = true; }

// --trace: one line per frame on standard error, as the link sees it.
class TracePrinter : public LinkObserver {
 public:
  explicit TracePrinter(std::FILE* err) : m_err(err), m_terminal(cli::isTerminal(err)) {}
  void frameSeen(const LinkFrame& frame) override {
    // Times count from the opening of the port, which starts every operation.
    if (frame.kind == LinkFrame::Kind::Open) m_origin = frame.time;
    // On a terminal the line takes the progress bar's place; the bar comes back with its next step.
    std::fprintf(m_err, "%s%s\n", m_terminal ? "\r\x1b[K" : "", traceLine(traceRow(frame, m_origin)).c_str());
    std::fflush(m_err);
  }

 private:
  std::FILE* m_err;
  bool m_terminal;
  std::chrono::steady_clock::time_point m_origin = std::chrono::steady_clock::now();
};

// Operations that write to the meter say themselves what a stop left behind.
int exitFor(OpResult r, bool writes = false) {
  if (r == OpResult::Cancelled && !writes) std::fprintf(stderr, "Операция прервана.\n");
  return r == OpResult::Done ? kDone : kFailed;
}

void printPaths(const ProgramPaths& paths) {
  std::printf("mode: %s\nsettings: %s\ndata: %s\nbackups: %s\n", ProgramPaths::modeName(paths.mode),
              displayPath(paths.settingsFile()).c_str(), displayPath(paths.dataDir()).c_str(),
              displayPath(paths.backupsDir()).c_str());
  for (const QString& dir : paths.typicalDirs) std::printf("typical: %s\n", displayPath(dir).c_str());
}

// Printed whenever a backup was made, also when the operation then failed.
int withBackup(const Operations& ops, OpResult r) {
  if (!ops.lastBackup().isEmpty()) std::printf("backup: %s\n", displayPath(ops.lastBackup()).c_str());
  if (r == OpResult::Failed && ops.writtenUnverified()) return kWrittenUnverified;
  return exitFor(r, true);
}

void showMessage(const Message& m) { std::fprintf(stderr, "%s\n", cli::terminalText(m.text).c_str()); }

// Opens a configuration file into the workspace as the open button does.
bool openInto(Workspace& ws, const QString& path) {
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
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i)
      args.push_back(QString::fromWCharArray(wide[i]).toStdString());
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
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
#endif
}

// The report lays out text and draws, which takes a GUI application; a
// terminal without a display still has the offscreen platform.
bool wantsReport(const std::vector<std::string>& argv) {
  const size_t argc = argv.size();
  for (size_t i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" || a == "--baud" || a == "--tb" || a == "--tp" || a == "--nr" || a == "--phone" ||
        a == "--modem-init" || a == "--net-reply" || a == "--net-gap") {
      ++i;
      continue;
    }
    if (a.rfind("--", 0) != 0) return a == "report";
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  useUtf8Console();
  const std::vector<std::string> arguments = commandLine(argc, argv);
  const bool gui = wantsReport(arguments);
#ifndef _WIN32
  // Windows always has its desktop; its platform plugin is the one deployed.
  if (gui && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  std::unique_ptr<QCoreApplication> app(gui ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv));

  const ProgramPaths paths = ProgramPaths::ofApplication();
  Settings settings = SettingsFile(paths.settingsFile()).read();
  bool assumeYes = false, eraseFlow = false, eraseTP = false, withBytes = false, trace = false, writtenOnly = false;
  std::string format;
  std::string command;
  std::vector<std::string> args;

  const int count = int(arguments.size());
  for (int i = 1; i < count; ++i) {
    std::string a = arguments[size_t(i)];
    std::string value;
    bool hasValue = false;
    if (a.rfind("--", 0) == 0) {
      const size_t eq = a.find('=');
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        hasValue = true;
      }
    }
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= count) return false;
      value = arguments[size_t(++i)];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return kDone;
    } else if (a == "--version") {
      std::printf("orbis-cli %s\n", kVersion);
      return kDone;
    } else if (a == "--yes") {
      assumeYes = true;
    } else if (a == "--bytes") {
      withBytes = true;
    } else if (a == "--written") {
      writtenOnly = true;
    } else if (a == "--format") {
      if (!takeValue() || (value != "text" && value != "tsv" && value != "json"))
        return usageError("--format must be text, tsv or json");
      format = value;
    } else if (a == "--trace") {
      trace = true;
    } else if (a == "--erase-flow") {
      eraseFlow = true;
    } else if (a == "--erase-tp") {
      eraseTP = true;
    } else if (a == "--port") {
      if (!takeValue() || value.empty()) return usageError("--port needs a port name");
      settings.setPortName(value);
    } else if (a == "--baud") {
      uint32_t baud = 0;
      if (!takeValue() || !parseUnsigned(value, baud)) return usageError("--baud needs a line speed");
      int index = -1;
      for (size_t b = 0; b < BaudRates.size(); ++b)
        if (BaudRates[b] == baud) index = static_cast<int>(b);
      if (index < 0) return usageError("--baud must be one of 9600, 19200, 28800, 38400, 57600");
      settings.BaudIndex = index;
    } else if (a == "--tb" || a == "--tp" || a == "--nr") {
      uint32_t v = 0;
      if (!takeValue() || !parseUnsigned(value, v)) return usageError(a + " needs a whole number");
      (a == "--tb" ? settings.Tb : a == "--tp" ? settings.Tp : settings.Nr) = v;
    } else if (a == "--phone" || a == "--modem-init") {
      if (!takeValue()) return usageError(a + " needs a value");
      if (const std::string c = controlCharacterIn(value); !c.empty())
        return usageError(a + " must not hold control characters (" + c + ")");
      (a == "--phone" ? settings.Phone : settings.ModemInit) = value;
    } else if (a == "--net-reply" || a == "--net-gap") {
      uint32_t v = 0;
      if (!takeValue() || !parseUnsigned(value, v) || v == 0) return usageError(a + " needs a number of milliseconds");
      (a == "--net-reply" ? settings.NetReply : settings.NetGap) = v;
    } else if (a.rfind("--", 0) == 0) {
      return usageError("unknown option " + a);
    } else if (command.empty()) {
      command = a;
    } else {
      args.push_back(a);
    }
  }

  const bool fileCommand = command == "read" || command == "write" || command == "show";
  const bool plainCommand = command == "identify" || command == "init" || command == "typical" ||
                            command == "clock" || command == "paths";
  const bool pairCommand = command == "diff" || command == "report";
  if (command.empty()) return usageError("no command");
  if (!fileCommand && !plainCommand && !pairCommand) return usageError("unknown command " + command);
  const size_t argCount = fileCommand ? 1 : pairCommand ? 2 : 0;
  if (args.size() != argCount) return usageError("wrong arguments for " + command);
  if ((eraseFlow || eraseTP) && command != "init") return usageError("--erase-flow and --erase-tp belong to init");
  if (withBytes && command != "diff") return usageError("--bytes belongs to diff");
  if (writtenOnly && command != "diff") return usageError("--written belongs to diff");
  if (!format.empty() && command != "diff") return usageError("--format belongs to diff");
  const QString file = fileCommand ? absolutePath(args[0]) : QString();
  const QString reportFile = command == "report" ? absolutePath(args[1]) : QString();
  if (command == "report" && !reportFile.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) &&
      !reportFile.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive))
    return usageError("the report is written to a file ending in .pdf or .html");

  cli::CliHost host(assumeYes, stdout, stderr);
  host.eraseFlow = eraseFlow;
  host.eraseTP = eraseTP;
  Workspace ws;
  ws.setView(&host);

  if (command == "paths") {
    printPaths(paths);
    return kDone;
  }
  if (command == "show") {
    if (!openInto(ws, file)) return kFailed;
    std::fputs(cli::describeConfiguration(ws).c_str(), stdout);
    return kDone;
  }

  catchInterrupt();

  Tmod07 link;
  link.SetTb(settings.Tb);
  link.SetTp(settings.Tp);
  link.SetNr(settings.Nr);
  TracePrinter tracePrinter(stderr);
  if (trace) link.setObserver(&tracePrinter);
  Operations ops(link, ws, settings, paths, host);

  // A side of diff or report as its bytes stand: a file as stored, the meter as read.
  auto rawSide = [&](const std::string& side, TConfigImage& image) {
    if (side == "meter") {
      const OpResult r = ops.mxFSB_ReadRTCClick();
      if (r == OpResult::Cancelled) std::fprintf(stderr, "Операция прервана.\n");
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
        writtenOnly ? compareImages(imageToWrite(b, a, recordsFromImage(a), service), b, {true, service})
                    : compareImages(a, b);
    const DiffFormat f = format == "tsv" ? DiffFormat::Tsv : format == "json" ? DiffFormat::Json : DiffFormat::Text;
    std::fputs(formatDifferences(differences, f, withBytes).c_str(), stdout);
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
      std::fprintf(stderr, "%s\n", error.toUtf8().constData());
      return kFailed;
    }
    std::printf("%s\n", displayPath(reportFile).c_str());
    return kDone;
  }

  if (command == "identify") {
    Identification id;
    const OpResult r = ops.identify(id);
    if (r != OpResult::Done) return exitFor(r);
    char word[16];
    std::snprintf(word, sizeof word, "%08X", id.modificationWord);
    // The meter's text as it sent it, but no control character reaches the terminal.
    std::printf("type: %s\nmodification: %s\nmodel: %s\n", printableText(id.rawTypeText).c_str(), word,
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
    std::printf("model: %s\n%s\n", host.modif().c_str(), displayPath(file).c_str());
    return kDone;
  }
  if (command == "write") {
    if (!openInto(ws, file)) return kFailed;
    if (!ws.WriteEnabled) {
      std::string why = "Конфигурация не записана: она неполна.";
      for (const std::string& line : ws.WriteBlockers) why += "\n" + line;
      std::fprintf(stderr, "%s\n", why.c_str());
      return kFailed;
    }
    return withBackup(ops, ops.mxFSB_WriteClick());
  }
  if (command == "init") return withBackup(ops, ops.mxFSB_InitClick());
  if (command == "typical") return withBackup(ops, ops.mxFSB_TypCfgClick());
  return exitFor(ops.mxFSB_SetDateTimeClick());
}
