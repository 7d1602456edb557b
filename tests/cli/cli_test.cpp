#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <QDateTime>
#include <regex>
#include <fstream>

#include "model/fieldcatalogue.h"
#include "model/workspace.h"
#include "sim/netserver.h"
#include "tests/support/emulatorfixture.h"
#include "tests/support/imagebytes.h"

namespace orbis::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, the same as an empty file. Callers notice it
// when the result is compared with bytes that are known to be there.
std::vector<uint8_t> readBytes(const fs::path& p) {
  QFile f(QString::fromStdString(p.string()));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray b = f.readAll();
  return {b.begin(), b.end()};
}

struct CliRun {
  // Stays -1 when the child did not end normally, for instance when a signal killed it. A real
  // exit code lies between 0 and 255, so the two cannot be confused.
  int exit = -1;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  CliTest() : meter(sim::EmulatorOptions{}, false) {}

  void SetUp() override {
    const char* bin = std::getenv("ORBIS_BIN_DIR");
    // The check has to come before the paths are built, since constructing a path from a null
    // pointer is undefined. A fatal failure in SetUp also keeps the test body from running.
    ASSERT_NE(bin, nullptr);
    // Installed like the program: the executable and configs/ beside it.
    m_cli = dir.path() / "orbis-cli";
    fs::copy_file(fs::path(bin) / "orbis-cli", m_cli);
    fs::copy(fs::path(bin) / "configs", dir.path() / "configs");
    // A home of its own: an installed run keeps its files there.
    env.insert("HOME", QString::fromStdString(home().string()));
    // These variables would take precedence over folders below HOME. If one is set in the
    // developer's session, the program could read or write that person's real files instead of the
    // temporary home.
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"}) env.remove(xdg);
  }

  fs::path home() const { return dir.path() / "home"; }

  CliRun run(const std::vector<std::string>& args, bool withPort = true) {
    QStringList list;
    if (withPort) list << "--port" << QString::fromStdString(meter.portName());
    for (const auto& a : args) list << QString::fromStdString(a);
    // Under ORBIS_TRACE_ALL_LINKS the program's link is traced too; the
    // trace's lines are dropped from what the test sees.
    const bool traced = traceAll() && std::find(args.begin(), args.end(), "--trace") == args.end() &&
                        std::find(args.begin(), args.end(), "--help") == args.end();
    if (traced) list.prepend("--trace");
    QProcess p;
    p.setProcessEnvironment(env);
    if (asNobody)
      p.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
      });
    p.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QString::fromStdString(m_cli.string()), list);
    EXPECT_TRUE(p.waitForFinished(60000));
    std::string err = p.readAllStandardError().toStdString();
    if (traced) err = withoutTraceLines(err);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(), err};
  }

  static bool traceAll() {
    const char* on = std::getenv("ORBIS_TRACE_ALL_LINKS");
    return on && *on && std::string_view(on) != "0";
  }
  // A trace line begins with its time, "300.0", and a tab.
  static std::string withoutTraceLines(const std::string& text) {
    static const std::regex traceLine("^[0-9]+\\.[0-9]\t");
    std::string kept;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, traceLine)) continue;
      kept += line;
      if (!in.eof()) kept += "\n";
    }
    return kept;
  }

  // Runs the CLI on a terminal, answering its question with answer.
  CliRun runOnTerminal(const std::vector<std::string>& args, const std::string& answer) {
    // The strings are owned by this vector, and argv below holds pointers into them. Nothing may
    // be added to it once the pointers are taken, as a reallocation would leave them dangling.
    std::vector<std::string> all = {m_cli.string(), "--port", meter.portName()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    int master = -1;
    // The child gets the new terminal as its standard input, output and error, so both streams
    // arrive mixed in r.out and r.err stays empty. It inherits the test process's own environment
    // and working directory: env and asNobody have an effect in run() only.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      execv(argv[0], argv.data());
      // Reached only if execv failed. _exit leaves without running the exit handlers and flushing
      // the buffers that the forked child copied from the test process.
      _exit(127);
    }
    CliRun r;
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{master, POLLIN, 0};
      // The wait is cut into steps of 200 ms so that the deadline is looked at again even while
      // the child prints nothing.
      if (poll(&pfd, 1, 200) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // the child closed the terminal
      r.out.append(buf, static_cast<size_t>(n));
      // The search goes over all output so far, because the prompt may arrive split between two
      // reads. The flag keeps the answer from being sent again on every later read, when the
      // prompt is still in the buffer.
      if (!answered && r.out.find("[y/N]") != std::string::npos) {
        (void)!write(master, answer.data(), answer.size());
        answered = true;
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The terminal is closed after the child has been reaped. Closing it earlier would hang up the
    // child's terminal, and the resulting SIGHUP could replace the exit code under test.
    close(master);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  // Reads from the copy in the test's own directory, so that tests can alter the returned bytes
  // and still have the template to compare with.
  std::vector<uint8_t> typical(const char* name) { return readBytes(dir.path() / "configs" / name); }

  EmulatedMeter meter;
  TempDir dir;
  // The executable that run() and runOnTerminal() start. Derived fixtures and tests point it at
  // another copy to change the folder the program finds itself in.
  fs::path m_cli;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Makes run() start the program as user and group 65534, for tests in which file permissions
  // must hold.
  bool asNobody = false;
};

// The whole output is compared, so an additional line or a changed label fails too, as it would
// break a script that reads it.
TEST_F(CliTest, IdentifyPrintsTypeWordAndModel) {
  meter.emulator.applyPreset(sim::Preset::Orb26v2);
  const CliRun r = run({"identify"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "type: ORB-26\nmodification: 86550300\nmodel: ORB26-2\n");
}

// Goes both ways round: the file written by read must equal the emulator's memory, and show must
// then decode that file without a port. The serial number is changed in the image first so that it
// differs from the template's 0.
TEST_F(CliTest, ReadSavesTheMetersConfigurationAndShowDecodesIt) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  std::vector<uint8_t> image = typical("orb26.rtc");
  image[0x152 + 2] = 0x01;  // serial number 300 = 00 00 01 2C
  image[0x152 + 3] = 0x2C;
  meter.emulator.setConfig(image);

  const CliRun r = run({"read", "meter.rtc"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(readBytes(dir.path() / "meter.rtc"), meter.emulator.config());

  const CliRun s = run({"show", "meter.rtc"}, false);
  EXPECT_EQ(s.exit, 0) << s.err;
  // Each line is searched for on its own, so their order and the other lines of the output are
  // left open. The expected schemes 2 and 5 for systems 1 and 3 are those of the orb26 template.
  for (const char* line : {"Система 1: схема 2 \"Подача+Р\", Q = M1*(h1-h2)\n",
                           "  G1: канал 1; ДУ 50 мм; Gв 16.00 м3/ч; Fmax 2000 Гц; Kv 2.000 л/имп; Gу в 100 %; Gу н 0.25 %; "
                           "Тип входов частотные\n",
                           "Система 3: схема 5 \"Расходомер\", Q - отсутствует\n",
                           "Каналы расхода: 5 из 6, температуры: 6 из 7\n", "Серийный номер прибора: 300\n",
                           "Сетевой адрес: 1\n", "Отсечка G: 0.2500\n"})
    EXPECT_NE(s.out.find(line), std::string::npos) << line << "\n" << s.out;
}

TEST_F(CliTest, WriteOpensTheFileBacksUpAndWrites) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  // Taken before the run, since the write changes the emulator's memory and the backup has to show
  // the state from before it.
  const std::vector<uint8_t> before = meter.emulator.config();
  QFile::copy(QString::fromStdString((dir.path() / "configs" / "orb26-1.rtc").string()),
              QString::fromStdString((dir.path() / "edited.rtc").string()));
  const CliRun r = run({"write", "edited.rtc"});
  EXPECT_EQ(r.exit, 0) << r.err;
  const QStringList backups = QDir(QString::fromStdString((dir.path() / "Data" / "backups").string())).entryList(QDir::Files);
  ASSERT_EQ(backups.size(), 1);
  EXPECT_EQ(readBytes(dir.path() / "Data" / "backups" / backups[0].toStdString()), before);
  EXPECT_NE(r.out.find("backup: "), std::string::npos);
  const std::vector<uint8_t> now = meter.emulator.config();
  // Byte 0 holds the number of systems, and the template has three: schemes 2, 7 and 5.
  EXPECT_EQ(now[0], 3) << "three systems written";
}

TEST_F(CliTest, WithShowChangesTheWritePrintsTheChangesAndWritesOnlyWhenAgreed) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  std::vector<uint8_t> image = typical("orb26.rtc");
  // The meter gets the image before the scheme byte is altered, so the file and the meter differ
  // in that one byte. Scheme bytes start at 0x001, which puts system 2 at 0x002.
  meter.emulator.setConfig(image);
  image[0x002] = 1;  // system 2: scheme 7 -> 1
  QFile f(QString::fromStdString((dir.path() / "edited.rtc").string()));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
  f.close();
  QFile ini(QString::fromStdString((dir.path() / "settings.ini").string()));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[Settings]\nShowChanges=1\n");
  // The file has to be closed before the run: QFile buffers its writes, and the child process
  // would otherwise see an empty settings file.
  ini.close();

  // With ShowChanges set, the program prints the differences and then needs consent. There is no
  // terminal and no --yes, so this counts as a refusal.
  const CliRun refused = run({"write", "edited.rtc"});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.out.find("  Система 2: схема \"ГВС циркуляц.\" → \"Обратка\"\n"), std::string::npos) << refused.out;
  EXPECT_NE(refused.err.find("Отказано"), std::string::npos) << refused.err;
  // Only block writes are counted, because the program has to contact the meter and read it to
  // know the differences. A check for no requests at all would not fit here.
  EXPECT_EQ(meter.emulator.requestCount(sim::Command::WriteBlock), 0);

  // The same file and settings as in the refused run; --yes alone lets the write go through.
  const CliRun agreed = run({"--yes", "write", "edited.rtc"});
  EXPECT_EQ(agreed.exit, 0) << agreed.err;
  EXPECT_EQ(meter.emulator.config()[0x002], 1);
}

// A dump is the meter's memory byte for byte, also where the editor's load
// would clear an add-to-system link that points nowhere.
TEST_F(CliTest, ReadIsAByteExactDumpAndPrintsTheModel) {
  meter.emulator.applyPreset(sim::Preset::Orb26v1);
  std::vector<uint8_t> image = typical("orb26-1.rtc");
  image[0x488] = 9;      // system 1 added to a system that cannot exist
  image[0x488 + 1] = 2;  // system 2 added to itself
  meter.emulator.setConfig(image);
  const CliRun r = run({"read", "dump.rtc"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(readBytes(dir.path() / "dump.rtc"), meter.emulator.config());
  // The output is compared as a whole: the model, then the full path of the file, although the
  // command line gave just its name. No remark about the two odd links may appear.
  EXPECT_EQ(r.out, "model: ORB26-1\n" + (dir.path() / "dump.rtc").string() + "\n");
}

// What the window's write button refuses, write refuses with the same
// reasons, before the meter is contacted.
TEST_F(CliTest, WriteRefusesAnIncompleteConfigurationWithTheReason) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  // System 1 (scheme 2) without its pressure channels, system 3 (scheme 5)
  // without its temperature channel.
  std::vector<uint8_t> image = typical("orb26.rtc");
  // These checks tie the offsets below to the template. If its schemes changed, other channels
  // would be needed and the expected messages would no longer follow from the cleared masks.
  ASSERT_EQ(image[0x001], 2);
  ASSERT_EQ(image[0x001 + 2], 5);
  // Each mask is an array with one byte per system, so system n sits at the start plus n - 1.
  // Clearing the byte leaves the system without channels of that kind: both P1 and P2 are then
  // reported for system 1.
  image[0x013] = 0;      // SysPMask of system 1
  image[0x00D + 2] = 0;  // SysTMask of system 3
  QFile f(QString::fromStdString((dir.path() / "edited.rtc").string()));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
  f.close();
  const std::vector<uint8_t> before = meter.emulator.config();
  const CliRun r = run({"write", "edited.rtc"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err,
            "Конфигурация не записана: она неполна.\n"
            "Система 1: не назначен канал давления P1\n"
            "Система 1: не назначен канал давления P2\n"
            "Система 3: не назначен канал t1\n");
  EXPECT_EQ(r.out, "");
  // Not even an identification may be sent. The refusal depends on the file alone, so it has to
  // come before the port is used for anything.
  EXPECT_EQ(meter.emulator.requestsReceived(), 0u);
  EXPECT_EQ(meter.emulator.config(), before);
}

// "Not written" and "written, but the read-back failed" have exit statuses
// of their own: a write that stops at block 5, and one whose every block
// went but whose check finds a byte the meter keeps, for write, typical and init.
TEST_F(CliTest, AWriteWhoseCheckFailsExitsWithItsOwnStatus) {
  QFile::copy(QString::fromStdString((dir.path() / "configs" / "orb26.rtc").string()),
              QString::fromStdString((dir.path() / "edited.rtc").string()));
  const struct {
    std::vector<std::string> args;
    bool allWritten;
    int exit;
  } rows[] = {
      {{"write", "edited.rtc"}, false, 1}, {{"write", "edited.rtc"}, true, 4},
      {{"--yes", "typical"}, false, 1},    {{"--yes", "typical"}, true, 4},
      {{"--yes", "init"}, false, 1},       {{"--yes", "init"}, true, 4},
  };
  for (const auto& row : rows) {
    meter.emulator.applyPreset(sim::Preset::Orb26);
    sim::FailureModes f;
    if (row.allWritten) {
      // Every block goes; the meter keeps another value in the first one.
      f.keepDifferentAddress = 0x00D;
      f.keepDifferentValue = 0x77;
    } else {
      f.stopAtWriteBlock = 0;
    }
    meter.emulator.setFailures(f);
    const CliRun r = run(row.args);
    EXPECT_EQ(r.exit, row.exit) << row.args[0] << " " << row.args[1] << "\n" << r.err;
    meter.emulator.clearFailures();
  }
}

// The backup's path is printed whenever one was made, above all when the
// write then failed halfway.
TEST_F(CliTest, AWriteThatFailsHalfwayPrintsTheBackupAndHowFarItGot) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  sim::FailureModes f;
  f.stopAtWriteBlock = 5;
  meter.emulator.setFailures(f);
  QFile::copy(QString::fromStdString((dir.path() / "configs" / "orb26.rtc").string()),
              QString::fromStdString((dir.path() / "edited.rtc").string()));
  const CliRun r = run({"write", "edited.rtc"});
  EXPECT_EQ(r.exit, 1);
  const QStringList backups = QDir(QString::fromStdString((dir.path() / "Data" / "backups").string())).entryList(QDir::Files);
  ASSERT_EQ(backups.size(), 1);
  const std::string backup = (dir.path() / "Data" / "backups" / backups[0].toStdString()).string();
  EXPECT_EQ(r.out, "backup: " + backup + "\n");
  EXPECT_EQ(r.err,
            "Ошибка записи в прибор.\nПричина: прибор не ответил ни на один из 5 запросов.\nПроверьте кабель, скорость "
            "обмена (сейчас 57600 бит/с), сетевой адрес и питание прибора.\n"
            "Записано блоков: 5 из 32. Конфигурация прибора может быть неполной.\n"
            "Резервная копия конфигурации прибора: " + backup +
            "\nЧтобы восстановить её, откройте этот файл и запишите его в прибор.\n");
}

// Ctrl-C in the middle of a write: the same account as the window's, exit 1.
TEST_F(CliTest, CtrlCDuringAWriteSaysWhatWasWritten) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  QFile::copy(QString::fromStdString((dir.path() / "configs" / "orb26.rtc").string()),
              QString::fromStdString((dir.path() / "edited.rtc").string()));
  // The process is started by hand because run() returns only after the program has ended, and
  // here a signal has to be sent while it is still running.
  QProcess p;
  p.setWorkingDirectory(QString::fromStdString(dir.path().string()));
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(QString::fromStdString(m_cli.string()),
          {"--port", QString::fromStdString(meter.portName()), "write", "edited.rtc"});
  // Identification, F1, 32 reads, the word, F1, then three block writes.
  ASSERT_TRUE(meter.emulator.waitForRequests(36 + 3, std::chrono::seconds(30)));
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  // SIGINT by default kills a process, which QProcess reports as a crash. A normal exit shows that
  // the program caught the signal and finished its own report.
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1);
  const std::string err = p.readAllStandardError().toStdString();
  // How many blocks get through between the third one and the handling of the signal depends on
  // timing. The test therefore takes the emulator's count, demands only 3 to 31, and expects the
  // message to name exactly that number.
  const int written = meter.emulator.requestCount(sim::Command::WriteBlock);
  ASSERT_GE(written, 3);
  ASSERT_LT(written, 32);
  // rfind with position 0 can match at the very start only, so a result of 0 means that the text
  // begins with this message.
  EXPECT_EQ(err.rfind("Операция прервана.\nЗаписано блоков: " + std::to_string(written) + " из 32.", 0), 0u) << err;
  EXPECT_NE(err.find("Резервная копия конфигурации прибора: "), std::string::npos) << err;
  EXPECT_EQ(p.readAllStandardOutput().toStdString().rfind("backup: ", 0), 0u);
}

TEST_F(CliTest, TypicalWithoutTerminalOrYesIsRefused) {
  meter.emulator.applyPreset(sim::Preset::Orb24);
  const std::vector<uint8_t> before = meter.emulator.config();
  const CliRun r = run({"typical"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("Отказано"), std::string::npos) << r.err;
  // Asked once the meter was read: nothing is written.
  EXPECT_EQ(meter.emulator.requestCount(sim::Command::WriteBlock), 0);
  EXPECT_EQ(meter.emulator.config(), before);
}

TEST_F(CliTest, TypicalWithYesWritesTheModelsTemplate) {
  meter.emulator.applyPreset(sim::Preset::Orb24);
  const CliRun r = run({"--yes", "typical"});
  EXPECT_EQ(r.exit, 0) << r.err;
  // The full memory is compared with the template, so typical must put every byte of it into the
  // meter, including those that a plain write leaves alone, such as the serial number.
  EXPECT_EQ(meter.emulator.config(), typical("orb24.rtc"));
}

TEST_F(CliTest, QuestionsAreAskedOnTheTerminalWithAProgressBar) {
  meter.emulator.applyPreset(sim::Preset::Orb26v1);
  const CliRun yes = runOnTerminal({"typical"}, "y\n");
  EXPECT_EQ(yes.exit, 0) << yes.out;
  EXPECT_NE(yes.out.find("Внимание!"), std::string::npos);
  EXPECT_NE(yes.out.find("[################................] 16/32"), std::string::npos) << "bar on the terminal";
  EXPECT_EQ(meter.emulator.config(), typical("orb26-1.rtc"));

  // The question names what the template changes in this meter; No writes nothing.
  EXPECT_NE(yes.out.find("Серийный номер прибора: "), std::string::npos) << yes.out;
  EXPECT_NE(yes.out.find("Калибровка прибора будет заменена калибровкой из файла orb26-1.rtc."), std::string::npos);
  meter.emulator.clearRequestLog();
  const CliRun no = runOnTerminal({"typical"}, "n\n");
  EXPECT_EQ(no.exit, 1) << no.out;
  EXPECT_EQ(meter.emulator.requestCount(sim::Command::WriteBlock), 0);
  EXPECT_EQ(meter.emulator.config(), typical("orb26-1.rtc"));
}

// Counterpart of the terminal test: run() collects standard error through a pipe, so the stream
// has to stay empty on success and a log gets no half-drawn bars.
TEST_F(CliTest, NoProgressBarWhenStandardErrorIsNotATerminal) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  const CliRun r = run({"read", "x.rtc"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.err, "");
}

// The confirmation is given by --yes. The command names its backup twice on standard output, once
// in the message for people and once in the backup: line that the other commands print as well.
TEST_F(CliTest, InitWithEraseChoicesThenReadsBack) {
  meter.emulator.applyPreset(sim::Preset::Nav05k);
  const CliRun r = run({"--yes", "init", "--erase-flow", "--erase-tp"});
  EXPECT_EQ(r.exit, 0) << r.err;
  const QStringList backups = QDir(QString::fromStdString((dir.path() / "Data" / "backups").string())).entryList(QDir::Files);
  ASSERT_EQ(backups.size(), 1);
  const std::string backup = (dir.path() / "Data" / "backups" / backups[0].toStdString()).string();
  EXPECT_EQ(r.out, "Данные записаны успешно.\nРезервная копия конфигурации прибора: " + backup + "\nbackup: " + backup + "\n");
  const std::vector<uint8_t> mem = meter.emulator.config();
  // The first byte is the number of systems, 2, followed by their schemes 5 and 5; the remaining
  // slots are 0. This agrees with the schemes of the nav05 template.
  EXPECT_EQ(std::vector<uint8_t>(mem.begin(), mem.begin() + 7), hex("02 05 05 00 00 00 00"));
  // The two erase options each leave their mark: the words at 0x5C0 and 0x5B8 return to their
  // erased values. 3F800000 is the big-endian float 1.0, a unit gain.
  EXPECT_EQ(std::vector<uint8_t>(mem.begin() + 0x5C0, mem.begin() + 0x5C4), hex("46CCCC00"));
  EXPECT_EQ(std::vector<uint8_t>(mem.begin() + 0x5B8, mem.begin() + 0x5BC), hex("3F800000"));
}

TEST_F(CliTest, ClockSaysItIsDone) {
  const CliRun r = run({"clock"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "Информация успешно записана.\n");
  EXPECT_EQ(meter.emulator.requestCount(sim::Command::WriteAux), 1);
}

// --trace: every frame on standard error as it happens, the retry included;
// standard output is as without it.
TEST_F(CliTest, TracePrintsEveryFrameWithItsRetries) {
  meter.emulator.applyPreset(sim::Preset::Zir26);
  sim::FailureModes f;
  // The emulator lets the first request go unanswered, which forces exactly one retry. The short
  // --tp of 50 ms keeps the wait for it brief, and the value must come back in the row that
  // describes the port.
  f.missFirst = 1;
  meter.emulator.setFailures(f);
  const CliRun r = run({"--trace", "--tp", "50", "identify"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "type: ZIR-26\nmodification: 00000000\nmodel: \n");
  std::vector<std::string> rows;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    // Time first, then the rest: the time is the run's own.
    const size_t tab = line.find('\t');
    // The time is cut off at the first tab. It must be a number but is not compared, since it
    // differs from run to run; what follows is kept for exact comparison.
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_NO_THROW((void)std::stod(line.substr(0, tab))) << line;
    rows.push_back(line.substr(tab + 1));
  }
  // In both requests spelled out in this test the last byte is the inverted low byte of the sum of
  // the others: 55 + 00 + FF + 00 + 00 + 00 = 154 hex, low byte 54, inverted AB.
  const std::string identify = "55 00 FF 00 00 00 AB\tИдентификация\t";
  // One row for opening the port, four for the identification (sent, no answer, sent again,
  // accepted) and two for the auxiliary read: 1 + 4 + 2 = 7. The indexes used below rely on this
  // count.
  ASSERT_EQ(rows.size(), 7u) << r.err;
  // The opening of the port starts the operation and its times.
  EXPECT_TRUE(rows[0].starts_with("·\t\tПорт ")) << rows[0];
  EXPECT_TRUE(rows[0].ends_with(", 57600 бит/с, Tb 120 мс, Tp 50 мс, N 5\tначало операции")) << rows[0];
  // With the port's row gone, the index counts frames: even rows are the requests, odd rows their
  // outcome.
  rows.erase(rows.begin());
  EXPECT_EQ(rows[0], "→\t" + identify + "попытка 1");
  EXPECT_EQ(rows[1], "←\t\tИдентификация\tнет ответа, попытка 1");
  EXPECT_EQ(rows[2], "→\t" + identify + "попытка 2");
  EXPECT_TRUE(rows[3].starts_with("←\tAA 00 FF ")) << rows[3];
  EXPECT_TRUE(rows[3].ends_with("\tИдентификация\tпринят, попытка 2")) << rows[3];
  EXPECT_EQ(rows[4], "→\t55 00 FF 0F 02 02 80 04 14\tЧтение вспомогательной памяти 0x80, 4 байта\tпопытка 1");
  EXPECT_TRUE(rows[5].ends_with("\tЧтение вспомогательной памяти 0x80, 4 байта\tпринят, попытка 1")) << rows[5];
}

// A meter behind a converter: the emulator's network server on 127.0.0.1.
TEST_F(CliTest, ReadsThroughATcpConverter) {
  meter.emulator.applyPreset(sim::Preset::Orb24);
  std::vector<uint8_t> memory(sim::ConfigSize);
  // The values run through all 256 byte values before they repeat, because 3 is odd. A block that
  // is shifted, or swapped with a near neighbour, therefore shows up as a difference, which an
  // image of mostly zeros would hide.
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(i * 3 + 1);
  meter.emulator.setConfig(memory);
  sim::NetServer server(meter.emulator, {});
  ASSERT_TRUE(server.start());
  const fs::path file = dir.path() / "remote.rtc";
  // The test passes its own --port with the server's address, hence withPort = false. The server
  // is a local object and has to stay alive until the run is over.
  const CliRun r = run({"--port", server.url(), "read", file.string()}, false);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(readBytes(file), meter.emulator.config());
}

// A modem in front of the meter: --trace shows its commands and answers as
// rows of their own, between the frames.
TEST_F(CliTest, DialsTheMetersModemAndTracesTheModemsTalk) {
  // The modem options are given when the emulator is constructed, so the fixture's own meter
  // cannot serve here and a second one is created.
  sim::EmulatorOptions o;
  o.modem.enabled = true;
  o.modem.connectDelayMs = 20;
  EmulatedMeter modem(o, false);
  modem.emulator.applyPreset(sim::Preset::Zir26);
  const CliRun r = run({"--port", modem.portName(), "--phone", "5551234", "--trace", "identify"}, false);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "type: ZIR-26\nmodification: 00000000\nmodel: \n");
  std::vector<std::string> talk;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    const size_t what = line.find("Модем");
    // The search word also matches the start of the label for the other direction, so commands and
    // answers are both collected. The four bytes after the first tab are the arrow, three bytes in
    // UTF-8, and the tab behind it; frames without the word are skipped.
    if (what != std::string::npos) talk.push_back(line.substr(line.find('\t') + 1, 4) + line.substr(what));
  }
  // The order is the point: reset, echo off, dial, wait for CONNECT, and at the end escape to
  // command mode and hang up. Every command waits for its answer before the next one is sent.
  EXPECT_EQ(talk, (std::vector<std::string>{"→\tМодему: ATZ\t", "←\tМодем: OK\t", "→\tМодему: ATE0V1\t",
                                            "←\tМодем: OK\t", "→\tМодему: ATD5551234\t", "←\tМодем: CONNECT 9600\t",
                                            "→\tМодему: +++\t", "←\tМодем: OK\t", "→\tМодему: ATH\t",
                                            "←\tМодем: OK\t"}))
      << r.err;
  // The escape sequence +++ appears in the trace above but not in the emulator's list of commands,
  // which is why this list has four entries against five sent rows.
  EXPECT_EQ(modem.emulator.modemCommands(), (std::vector<std::string>{"ATZ", "ATE0V1", "ATD5551234", "ATH"}));
}

// The meter's type text goes to the terminal with its control characters
// written out; a control character in --phone or --modem-init is refused
// before anything is sent.
TEST_F(CliTest, NoControlCharacterPassesEitherWay) {
  meter.emulator.setDeviceType("ORB-26\x1B]0;owned\x07\r");
  const CliRun id = run({"identify"});
  EXPECT_EQ(id.exit, 0) << id.err;
  EXPECT_EQ(id.out.substr(0, id.out.find('\n')), "type: ORB-26\\x1B]0;owned\\x07\\r");

  sim::EmulatorOptions o;
  o.modem.enabled = true;
  o.modem.connectDelayMs = 20;
  EmulatedMeter modem(o, false);
  for (const auto& [option, value] : {std::pair{"--phone", "5551234\rATH"}, std::pair{"--modem-init", "ATZ\nATD1"}}) {
    const CliRun r = run({"--port", modem.portName(), "--phone", "5551234", option, value, "identify"}, false);
    EXPECT_EQ(r.exit, 2) << option;
    EXPECT_NE(r.err.find(std::string(option) + " must not hold control characters"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(modem.emulator.modemCommands().empty());
}

// The dialling itself works, but the emulator answers with BUSY. The user must see that reason and
// the advice to call later, not a general error about a silent meter.
TEST_F(CliTest, ABusyModemLineIsTheFailure) {
  sim::EmulatorOptions o;
  o.modem.enabled = true;
  o.modem.dialResult = sim::DialResult::Busy;
  o.modem.connectDelayMs = 20;
  EmulatedMeter modem(o, false);
  const CliRun r = run({"--port", modem.portName(), "--phone", "5551234", "identify"}, false);
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("Ошибка соединения с прибором.\nПричина: линия занята (BUSY); повторите звонок позже."),
            std::string::npos)
      << r.err;
}

// The expected text ends with a single line feed directly after the last sentence, and the
// comparison is exact, so blanks at the end of the message would fail. The path points into the
// empty part of the temporary directory.
TEST_F(CliTest, AFailureGivesItsMessageWithoutTrailingBlanks) {
  const CliRun r = run({"--port", (dir.path() / "no-such-port").string(), "clock"}, false);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "Ошибка инициализации COM порта.\nПорт используется другой программой или не существует.\n"
                   "Причина: устройство отсутствует (" +
                       (dir.path() / "no-such-port").string() +
                       "). Проверьте, что адаптер подключён, и выберите порт в настройках связи.\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(CliTest, ARefusedWriteExitsWithOne) {
  meter.emulator.applyPreset(sim::Preset::QebMux);
  QFile::copy(QString::fromStdString((dir.path() / "configs" / "orb26.rtc").string()),
              QString::fromStdString((dir.path() / "a.rtc").string()));
  const CliRun r = run({"write", "a.rtc"});
  EXPECT_EQ(r.exit, 1);
  // The type is one the program reads: said so, on lines of their own.
  EXPECT_EQ(r.err, "Неизвестный тип прибора.\nПричина: прибор «QEB-MUX» программа читает, но не записывает.\nЕго "
                   "конфигурацию можно прочитать и сохранить в файл; записать её в этот прибор программа не может.\n");
}

TEST_F(CliTest, ADamagedFileIsNamed) {
  QFile f(QString::fromStdString((dir.path() / "short.rtc").string()));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // A configuration file has 2048 bytes. With 1000 the file must be rejected by its size and named
  // with its full path, although the command line gave a relative one.
  f.write(QByteArray(1000, 0));
  f.close();
  const CliRun r = run({"show", "short.rtc"}, false);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "Файл " + (dir.path() / "short.rtc").string() + " повреждён\n");
}

TEST_F(CliTest, PortAndTimingComeFromSettingsBesideTheExecutable) {
  meter.emulator.applyPreset(sim::Preset::Zir26);
  QFile ini(QString::fromStdString((dir.path() / "settings.ini").string()));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(("[Settings]\nPort=" + meter.portName() + "\nNr=2\n").c_str());
  ini.close();
  const CliRun r = run({"identify"}, false);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "type: ZIR-26\nmodification: 00000000\nmodel: \n");

  // Nr=2 from the file: a silent meter gets two frames for the identification.
  sim::FailureModes f;
  f.silent = true;
  meter.emulator.setFailures(f);
  meter.emulator.clearRequestLog();
  const CliRun s = run({"identify"}, false);
  EXPECT_EQ(s.exit, 1);
  EXPECT_EQ(meter.emulator.requestCount(sim::Command::Identify), 2);
  // The cause names the attempts and the speed of the settings in effect.
  EXPECT_EQ(s.err, "Ошибка чтения из прибора [MODIF1].\nПричина: прибор не ответил ни на один из 2 запросов.\nПроверьте "
                   "кабель, скорость обмена (сейчас 57600 бит/с), сетевой адрес и питание прибора.\n");
}

// The fixture's layout, with the executable in a folder the user can write, makes the program
// portable. All of its paths then lie beside the executable and none in the home directory.
TEST_F(CliTest, VersionAndThePathsOfAPortableFolder) {
  const CliRun v = run({"--version"}, false);
  EXPECT_EQ(v.exit, 0);
  EXPECT_EQ(v.out, "orbis-cli 4.33\n");

  const std::string d = dir.path().string();
  const CliRun r = run({"paths"}, false);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "mode: portable\nsettings: " + d + "/settings.ini\ndata: " + d + "/Data\nbackups: " + d +
                       "/Data/backups\ntypical: " + d + "/configs\n");
}

// The program as a package installs it, under usr/ of the test's directory.
class InstalledCliTest : public CliTest {
 protected:
  void SetUp() override {
    // Has to run first: it fills the temporary directory with the executable and the templates
    // that are copied from there below, and it sets the home directory.
    CliTest::SetUp();
    fs::create_directories(usr() / "bin");
    // fs::copy creates the last folder of its target but not the ones above it, so the parent has
    // to exist beforehand.
    fs::create_directories(usr() / "share" / "orbis-config");
    fs::copy(dir.path() / "configs", usr() / "share" / "orbis-config" / "configs");
    // From here on run() starts the copy under usr/bin. The portable copy stays in the temporary
    // directory and is used only as a source.
    m_cli = usr() / "bin" / "orbis-cli";
    fs::copy_file(dir.path() / "orbis-cli", m_cli);
  }
  fs::path usr() const { return dir.path() / "usr"; }
  fs::path documents() const { return home() / "Documents" / "orbis-config"; }
};

// The list names the places where the program looks, not the ones that exist: the fixture creates
// no configs folder under usr/bin, and it is printed all the same. The order shows that the shared
// folder comes first.
TEST_F(InstalledCliTest, PathsArePerUserAndTheTypicalOnesInstalled) {
  const CliRun r = run({"paths"}, false);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "mode: installed\nsettings: " + (home() / ".config/orbis-config/settings.ini").string() +
                       "\ndata: " + (documents() / "Data").string() + "\nbackups: " +
                       (documents() / "Data/backups").string() + "\ntypical: " +
                       (usr() / "share/orbis-config/configs").string() + "\ntypical: " +
                       (usr() / "bin/configs").string() + "\n");
}

TEST_F(InstalledCliTest, SettingsBackupsAndTemplatesLiveWhereThePathsSay) {
  meter.emulator.applyPreset(sim::Preset::Orb24);
  // The home directory does not exist yet, as the fixture only names it. The settings file could
  // not be created without its folders.
  fs::create_directories(home() / ".config/orbis-config");
  QFile ini(QString::fromStdString((home() / ".config/orbis-config/settings.ini").string()));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(("[Settings]\nPort=" + meter.portName() + "\n").c_str());
  ini.close();

  const CliRun t = run({"--yes", "typical"}, false);
  EXPECT_EQ(t.exit, 0) << t.err;
  EXPECT_EQ(meter.emulator.config(), readBytes(usr() / "share/orbis-config/configs/orb24.rtc"));

  QFile::copy(QString::fromStdString((usr() / "share/orbis-config/configs/orb24.rtc").string()),
              QString::fromStdString((dir.path() / "edited.rtc").string()));
  const CliRun w = run({"write", "edited.rtc"}, false);
  EXPECT_EQ(w.exit, 0) << w.err;
  const QStringList backups =
      QDir(QString::fromStdString((documents() / "Data/backups").string())).entryList(QDir::Files);
  // One made before the typical configuration, one before the write, both in the user's documents.
  ASSERT_EQ(backups.size(), 2);
  // At the second backup the meter already holds the template written by the first command, so one
  // of the two files must equal it. Either may do so, as the test does not rely on how the names
  // sort.
  const auto written = readBytes(usr() / "share/orbis-config/configs/orb24.rtc");
  EXPECT_TRUE(readBytes(documents() / "Data/backups" / backups[0].toStdString()) == written ||
              readBytes(documents() / "Data/backups" / backups[1].toStdString()) == written)
      << "the meter's configuration before the write";
  EXPECT_NE(w.out.find("backup: " + (documents() / "Data/backups").string()), std::string::npos) << w.out;
  // Folders such as usr/bin belong to the package and are usually not writable for the user, so an
  // installed program may leave neither data nor settings beside its executable.
  EXPECT_FALSE(fs::exists(usr() / "bin" / "Data"));
  EXPECT_FALSE(fs::exists(usr() / "bin" / "settings.ini"));
}

// One row of the table: whether a settings.ini lies beside the executable, and which mode the
// program must then report.
struct ReadOnlyCase {
  const char* name;
  bool settingsBeside;
  const char* mode;
};
// GoogleTest finds this overload by its name and uses it for failure messages; otherwise it would
// print the raw bytes of the structure.
void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyFolderCliTest : public CliTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

// As nobody, for whom the permissions hold (root writes through them).
TEST_P(ReadOnlyFolderCliTest, ModeOfAProgramInAFolderTheUserCannotWrite) {
  // The program is put into a subfolder so that write permission can be taken from that folder
  // alone, while the temporary directory around it stays usable for the test.
  const fs::path folder = dir.path() / "program";
  fs::create_directories(folder);
  fs::copy_file(dir.path() / "orbis-cli", folder / "orbis-cli");
  // An empty file is enough, since its presence is what counts. The temporary QFile closes it at
  // the end of the statement, before the folder becomes read-only.
  if (GetParam().settingsBeside) QFile(QString::fromStdString((folder / "settings.ini").string())).open(QIODevice::WriteOnly);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0555);
  m_cli = folder / "orbis-cli";
  // The other user must be able to pass through the temporary directory to reach the program,
  // which is why that directory was opened to 0755 above.
  asNobody = true;
  const CliRun r = run({"paths"}, false);
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(r.exit, 0) << r.err;
  // Only the first line is compared, as the paths after it depend on the mode and are covered by
  // the tests of the portable and the installed layout.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("mode: ") + GetParam().mode) << r.out;
}

// A folder that cannot be written makes the program count as installed, but a settings.ini beside
// the executable takes precedence and keeps it portable. The generator at the end turns the case
// names into test names, so they may contain letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, ReadOnlyFolderCliTest,
                         ::testing::Values(ReadOnlyCase{"Installed", false, "installed"},
                                           ReadOnlyCase{"SettingsBesideKeepItPortable", true, "portable"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CliUsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsageTest, WrongUsageExitsWithTwoAndTheUsage) {
  // The arguments go to the program exactly as listed. A --port put in front would change cases
  // such as the one without any argument.
  const CliRun r = run(GetParam().args, false);
  // Exit code 2 is kept for wrong usage, so that a script can tell it from the 1 of a failed or
  // refused operation. The request count shows that the command line is checked before the meter
  // is touched.
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.err.find("orbis-cli [--port NAME] [--baud RATE]"), std::string::npos) << r.err;
  EXPECT_EQ(meter.emulator.requestsReceived(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, CliUsageTest,
                         ::testing::Values(UsageCase{"NoCommand", {}}, UsageCase{"UnknownCommand", {"frob"}},
                                           UsageCase{"UnknownOption", {"--fast", "clock"}},
                                           UsageCase{"ReadWithoutFile", {"read"}},
                                           UsageCase{"ClockWithArgument", {"clock", "now"}},
                                           UsageCase{"BadBaud", {"--baud", "1200", "clock"}},
                                           UsageCase{"BadTb", {"--tb", "fast", "clock"}},
                                           UsageCase{"TbAboveItsRange", {"--tb", "1001", "clock"}},
                                           UsageCase{"TpAboveItsRange", {"--tp", "999999999", "clock"}},
                                           UsageCase{"NoAttempts", {"--nr", "0", "clock"}},
                                           UsageCase{"NetGapZero", {"--net-gap", "0", "clock"}},
                                           UsageCase{"NoBackupOfARead", {"--no-backup", "read", "a.rtc"}},
                                           UsageCase{"PortWithoutName", {"clock", "--port"}},
                                           UsageCase{"EraseWithoutInit", {"--erase-flow", "typical"}},
                                           UsageCase{"DiffWithOneSide", {"diff", "a.rtc"}},
                                           UsageCase{"BytesWithoutDiff", {"--bytes", "show", "a.rtc"}},
                                           UsageCase{"ReportWithoutOutput", {"report", "a.rtc"}},
                                           UsageCase{"ReportToOtherSuffix", {"report", "a.rtc", "out.txt"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- diff -------------------------------------------------------------------------

class CliDiffTest : public CliTest {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it. The file is closed when
  // f goes out of scope, so it is complete before the caller starts the program.
  void writeFile(const char* name, const std::vector<uint8_t>& bytes) {
    QFile f(QString::fromStdString((dir.path() / name).string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  // Overwrites bytes in place, and the image must be long enough, as std::copy does not extend it.
  // Numbers are given high byte first, for example 42480000 for the float 50: exponent 84 hex
  // stands for 2^5 = 32, and 32 * 1.5625 = 50.
  static void poke(std::vector<uint8_t>& image, int offset, const std::string& bytes) {
    const std::vector<uint8_t> b = hex(bytes);
    std::copy(b.begin(), b.end(), image.begin() + offset);
  }
};

TEST_F(CliDiffTest, TwoFilesThatDifferInOneFieldOfEachKindNameExactlyThoseFields) {
  std::vector<uint8_t> a = typical("orb26.rtc"), b = a;
  // The test needs this byte to differ from the 5A poked in below, and the expected output names
  // 00 as its old value.
  ASSERT_EQ(a[0x300], 0x00);
  poke(b, 0x002, "01");           // system 2: scheme 7 -> 1
  poke(b, 0x13C, "42480000");     // flow channel 3: Gmax 16 -> 50
  poke(b, 0x028, "42960000");     // temperature channel 2: Tprog 80 -> 75
  poke(b, 0x09A, "3DCCCCCD");     // pressure channel 1: Pmin 0 -> 0.1
  poke(b, 0x152, "0000012D");     // serial number 0 -> 301
  poke(b, 0x300, "5A");           // a byte no field covers
  writeFile("a.rtc", a);
  writeFile("b.rtc", b);

  const CliRun r = run({"diff", "a.rtc", "b.rtc"}, false);
  // As with the usual diff tools, 1 means that differences were found and is not an error; a side
  // that cannot be read gives 3.
  EXPECT_EQ(r.exit, 1) << r.err;
  // The lines are ordered by subject and not by offset: the flow channel at 0x13C comes before the
  // temperature channel at 0x028. Bytes that belong to no field come last. The whole text is
  // compared, so a field reported in excess fails as well.
  EXPECT_EQ(r.out,
            "Система 2: схема \"ГВС циркуляц.\" → \"Обратка\"\n"
            "Канал расхода 3: Gв 16.00 → 50.00 м3/ч\n"
            "Канал температуры 2: Программируемая температура 80.00 → 75.00 °C\n"
            "Канал давления 1: Pmin 0.000 → 0.100 МПа\n"
            "Серийный номер прибора: 0 → 301\n"
            "Прочие байты 0x300: 00 → 5A\n");

  // The sides are exchanged here, so old and new must change places: the first argument is always
  // the old side. --bytes adds the offset and the raw bytes of both sides.
  const CliRun bytes = run({"diff", "--bytes", "b.rtc", "a.rtc"}, false);
  EXPECT_EQ(bytes.exit, 1);
  EXPECT_NE(bytes.out.find("Канал расхода 3: Gв 50.00 → 16.00 м3/ч  [0x13C: 42 48 00 00 → 41 80 00 00]\n"),
            std::string::npos)
      << bytes.out;
}

TEST_F(CliDiffTest, EqualConfigurationsSaySoAndExitWithZero) {
  writeFile("a.rtc", typical("nav05.rtc"));
  const CliRun r = run({"diff", "a.rtc", "configs/nav05.rtc"}, false);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "Конфигурации совпадают\n");
}

TEST_F(CliDiffTest, TheMeterIsReadAsReadDoes) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  std::vector<uint8_t> image = typical("orb26.rtc");
  writeFile("a.rtc", image);
  poke(image, 0x152, "0000012C");
  meter.emulator.setConfig(image);
  // The word meter takes the place of a file name. As it stands first, its serial number 300 (12C
  // hex) is the old value and the file's 0 the new one.
  const CliRun r = run({"diff", "meter", "a.rtc"});
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_EQ(r.out, "Серийный номер прибора: 300 → 0\n");
  EXPECT_EQ(meter.emulator.requestCount(sim::Command::ReadBlock), 33) << "the model bytes and 32 blocks";
}

TEST_F(CliDiffTest, ASideThatCannotBeReadExitsWithThreeAndSaysWhy) {
  writeFile("a.rtc", typical("orb26.rtc"));
  const CliRun missing = run({"diff", "a.rtc", "missing.rtc"}, false);
  // A code of its own keeps an unreadable side apart from the 1 for differences; otherwise a
  // script would take a wrong file name for a changed configuration. Nothing is printed on
  // standard output in that case.
  EXPECT_EQ(missing.exit, 3);
  EXPECT_NE(missing.err.find("missing.rtc"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");

  const CliRun noMeter = run({"--port", (dir.path() / "no-such-port").string(), "diff", "meter", "a.rtc"}, false);
  EXPECT_EQ(noMeter.exit, 3);
  EXPECT_EQ(noMeter.err, "Ошибка инициализации COM порта.\nПорт используется другой программой или не существует.\n"
                         "Причина: устройство отсутствует (" +
                             (dir.path() / "no-such-port").string() +
                             "). Проверьте, что адаптер подключён, и выберите порт в настройках связи.\n");
}

// Right after a write, the one check a script needs says equal: for every
// shipped typical configuration and for a file read from a meter. The plain
// diff of a template and the meter it was written to shows only what a write
// leaves to the meter (its serial number, model codes, calibration, the
// entries of systems beyond the count).
TEST_F(CliDiffTest, AfterAWriteTheWrittenFieldsCompareEqual) {
  // Two template files share the ZIR-26 preset, so seven files are checked with six kinds of
  // meter.
  const std::pair<const char*, sim::Preset> cases[] = {
      {"orb24.rtc", sim::Preset::Orb24},     {"orb26.rtc", sim::Preset::Orb26},   {"orb26-1.rtc", sim::Preset::Orb26v1},
      {"orb26-2.rtc", sim::Preset::Orb26v2}, {"zir26200.rtc", sim::Preset::Zir26}, {"zir26300.rtc", sim::Preset::Zir26},
      {"nav05.rtc", sim::Preset::Nav05k}};
  for (const auto& [name, preset] : cases) {
    meter.emulator.applyPreset(preset);
    const std::string file = std::string("configs/") + name;
    // run() puts the emulator's port in front of each command here, as write needs the meter and
    // diff reads it as one of the two sides.
    const CliRun w = run({"write", file});
    ASSERT_EQ(w.exit, 0) << name << ": " << w.err;
    const CliRun d = run({"diff", "--written", file, "meter"});
    EXPECT_EQ(d.exit, 0) << name << ": " << d.out << d.err;
    EXPECT_EQ(d.out, "Конфигурации совпадают\n") << name;
    // The plain comparison may list fields that a write leaves to the meter, so its exit code is
    // not checked. The three texts stand for things that a write does put there and that must
    // therefore never show up.
    const CliRun plain = run({"diff", file, "meter"});
    for (const char* written : {"Используемые каналы расхода", "Прочие байты 0x01B", "Канал давления"})
      EXPECT_EQ(plain.out.find(written), std::string::npos) << name << ": " << plain.out;
  }
  // A file read from a meter, written back.
  ASSERT_EQ(run({"read", "dump.rtc"}).exit, 0);
  ASSERT_EQ(run({"write", "dump.rtc"}).exit, 0);
  const CliRun d = run({"diff", "--written", "dump.rtc", "meter"});
  EXPECT_EQ(d.exit, 0) << d.out << d.err;
  // Here even the plain comparison must be equal, since the fields that a write skips came from
  // this same meter.
  EXPECT_EQ(run({"diff", "dump.rtc", "meter"}).exit, 0);
}

// What --written leaves out and what it keeps.
TEST_F(CliDiffTest, WrittenComparesOnlyWhatAWritePuts) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  std::vector<uint8_t> image = typical("orb26.rtc");
  // The meter gets the unchanged template, and all later changes go into the file only. Each check
  // below thus depends on the pokes made up to that point.
  meter.emulator.setConfig(image);
  poke(image, 0x152, "0000012C");  // serial number: not written outside service mode
  poke(image, 0x05C, "3FC00000");  // a calibration word: never written
  writeFile("a.rtc", image);
  // Two fields differ at this point, and both are among those a write leaves out, so --written
  // reports equality while the plain diff in the next line finds them.
  EXPECT_EQ(run({"diff", "--written", "a.rtc", "meter"}).exit, 0);
  EXPECT_EQ(run({"diff", "a.rtc", "meter"}).exit, 1);
  poke(image, 0x172, "07");  // the network address is written
  writeFile("a.rtc", image);
  const CliRun r = run({"diff", "--written", "a.rtc", "meter"});
  EXPECT_EQ(r.exit, 1);
  // The exact text shows that the network address alone is reported; the serial number and the
  // calibration word still differ but stay hidden.
  EXPECT_EQ(r.out, "Сетевой адрес: 7 → 1\n");
}

// Two files that differ only in add-to-system links the load would clear.
TEST_F(CliDiffTest, LinksTheLoadWouldClearAreShown) {
  std::vector<uint8_t> a = typical("orb26.rtc"), b = a;
  // The links form an array with one byte per system starting at 0x488, so 0x48A belongs to system
  // 3. A value of 0 means no link, which the output shows as a word instead of a number.
  poke(b, 0x488, "09");  // system 1 onto a system that cannot exist
  poke(b, 0x48A, "01");  // system 3 onto system 1, which does not name it
  writeFile("a.rtc", a);
  writeFile("b.rtc", b);
  // The comparison has to work on the raw bytes. If both files went through the editor's load
  // first, the links would be cleared and the files would look equal.
  const CliRun r = run({"diff", "a.rtc", "b.rtc"}, false);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out,
            "Система 1: Связь с системой нет → 9 (будет сброшено при загрузке)\n"
            "Система 3: Связь с системой нет → 1 (будет сброшено при загрузке)\n");
  const CliRun bytes = run({"diff", "--bytes", "a.rtc", "b.rtc"}, false);
  EXPECT_NE(bytes.out.find("[0x488: 00 → 09]"), std::string::npos) << bytes.out;
  EXPECT_NE(bytes.out.find("[0x48A: 00 → 01]"), std::string::npos) << bytes.out;
}

TEST_F(CliDiffTest, FormatsForScripts) {
  std::vector<uint8_t> a = typical("orb26.rtc"), b = a;
  poke(b, 0x13C, "42480000");  // flow channel 3: Gmax 16 -> 50
  poke(b, 0x172, "07");        // network address 1 -> 7
  writeFile("a.rtc", a);
  writeFile("b.rtc", b);
  const CliRun tsv = run({"diff", "--format", "tsv", "a.rtc", "b.rtc"}, false);
  EXPECT_EQ(tsv.exit, 1);
  // The columns are field, offset, old value, new value and unit. A field without a unit keeps its
  // last tab, so that every row has the same number of columns.
  EXPECT_EQ(tsv.out,
            "Канал расхода 3: Gв\t0x13C\t16.00\t50.00\tм3/ч\n"
            "Сетевой адрес\t0x172\t1\t7\t\n");
  // The option is accepted with an equals sign as well as with a separate value. Offsets are
  // decimal here, since JSON has no hexadecimal numbers: 0x13C is 316 and 0x172 is 370.
  const CliRun json = run({"diff", "--format=json", "a.rtc", "b.rtc"}, false);
  EXPECT_EQ(json.exit, 1);
  EXPECT_EQ(json.out,
            "{\"equal\": false, \"differences\": [\n"
            "  {\"field\": \"Канал расхода 3: Gв\", \"group\": \"Канал расхода 3\", \"name\": \"Gв\", \"offset\": 316, "
            "\"size\": 4, \"old\": \"16.00\", \"new\": \"50.00\", \"unit\": \"м3/ч\", \"oldBytes\": \"41 80 00 00\", "
            "\"newBytes\": \"42 48 00 00\"},\n"
            "  {\"field\": \"Сетевой адрес\", \"group\": \"\", \"name\": \"Сетевой адрес\", \"offset\": 370, \"size\": 1, "
            "\"old\": \"1\", \"new\": \"7\", \"unit\": \"\", \"oldBytes\": \"01\", \"newBytes\": \"07\"}\n"
            "]}\n");
  const CliRun same = run({"diff", "--format", "json", "a.rtc", "a.rtc"}, false);
  EXPECT_EQ(same.exit, 0);
  EXPECT_EQ(same.out, "{\"equal\": true, \"differences\": []}\n");
  // Equal sides give no rows at all in this format, whereas JSON still prints a complete object.
  // An unknown format counts as wrong usage.
  EXPECT_EQ(run({"diff", "--format", "tsv", "a.rtc", "a.rtc"}, false).out, "");
  EXPECT_EQ(run({"diff", "--format", "xml", "a.rtc", "b.rtc"}, false).exit, 2);
}

// --- report -----------------------------------------------------------------------

std::string tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput().toStdString();
}

// Runs of blanks and line ends as one blank, so that a wrapped cell reads as one text.
std::string words(const std::string& text) {
  return QString::fromStdString(text).simplified().toStdString();
}

std::string unescapeHtml(std::string text) {
  // The ampersand has to come last. If it were replaced first, the text &amp;lt; would become &lt;
  // and then be turned into a sign that was never meant.
  const std::pair<std::string, std::string> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

// Every value the report must hold: the device options and, for each
// configured system, its scheme and the fields of its channels and its own.
std::vector<std::string> expectedValues(const TConfigImage& image) {
  Workspace ws;
  // The load works on the workspace's copy and fills in the slots and systems from it. The texts
  // are taken from the parameter, which keeps the bytes as they were in the file.
  ws.ConfigImage = image;
  ws.LoadSystems();
  std::vector<std::string> values;
  for (const FieldItem& it : fieldItems()) {
    if (!it.def->described) continue;
    if (it.def->group == FieldGroup::Device) values.push_back(itemName(it) + " " + itemTextWithUnit(it, image));
  }
  for (int n = 1; n <= kSystems; ++n) {
    // Slots without a system have no scheme to look up, so the check must come before the table is
    // indexed.
    if (ws.SlotFree[n] != kFalse) continue;
    const SchemeRow& scheme = SchemeTable[static_cast<size_t>(ws.SlotScheme[n])];
    values.push_back("Система " + std::to_string(n) + ": схема " + std::to_string(ws.SlotScheme[n]) + " «" +
                     scheme.caption + "»");
    values.push_back(scheme.formula);
    const TSystemRec& sys = ws.Systems[n];
    // Finds the fields of each channel that the system uses. The channel list and the loop both
    // start at 1, and the count comes from the scheme, so entries beyond it are not looked at.
    auto channels = [&](FieldGroup group, const Array1<int32_t, 3>& chans, int count) {
      for (int i = 1; i <= count; ++i)
        for (const FieldItem& it : fieldItems())
          if (it.def->group == group && it.n == chans[i] && it.def->described) values.push_back(itemText(it, image));
    };
    channels(FieldGroup::FlowChannel, sys.GChan, scheme.GCount);
    channels(FieldGroup::TempChannel, sys.TChan, scheme.TCount);
    channels(FieldGroup::PresChannel, sys.PChan, scheme.TCount);
    for (const FieldItem& it : fieldItems())
      if (it.def->group == FieldGroup::System && it.n == n && it.def->described)
        values.push_back(itemName(it) + " " + itemTextWithUnit(it, image));
  }
  return values;
}

// Counts the occupied slots after a load. The report tests derive the expected number of pages and
// drawings from it.
int configuredSystems(const TConfigImage& image) {
  Workspace ws;
  ws.ConfigImage = image;
  ws.LoadSystems();
  int n = 0;
  for (int i = 1; i <= kSystems; ++i) n += ws.SlotFree[i] == kFalse;
  return n;
}

class CliReportTest : public CliDiffTest {
 protected:
  std::string path(const char* name) const { return (dir.path() / name).string(); }
  QString qpath(const char* name) const { return QString::fromStdString(path(name)); }
  // Takes the number from pdfinfo's output. A result without that line gives -1, which no expected
  // page count can equal.
  int pages(const char* pdf) {
    const QString info = QString::fromStdString(tool("pdfinfo", {qpath(pdf)}));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }
};

TEST_F(CliReportTest, ThePdfHoldsEveryValueOnAsManyPagesAsSystemsWithFontsEmbedded) {
  std::vector<uint8_t> bytes = typical("orb26.rtc");
  poke(bytes, 0x152, "0000012C");  // serial number 300
  // The value is chosen for the text search: 42B0B852 is the float 88.36, which is unlikely to
  // appear elsewhere on the page, unlike the template's 16.00.
  poke(bytes, 0x134, "42B0B852");  // flow channel 1: Gmax 88.36
  writeFile("conf.rtc", bytes);
  const CliRun r = run({"report", "conf.rtc", "conf.pdf"}, false);
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, path("conf.pdf") + "\n");

  const TConfigImage image = imageOf(bytes);
  EXPECT_EQ(pages("conf.pdf"), 3);
  // Table cells may wrap, so both the extracted text and each expected value are reduced to single
  // blanks before they are compared.
  const std::string text = words(tool("pdftotext", {"-raw", qpath("conf.pdf"), "-"}));
  for (const std::string& v : expectedValues(image)) EXPECT_NE(text.find(words(v)), std::string::npos) << v;
  for (const char* v : {"Серийный номер прибора 300", "88.36", "Источник файл conf.rtc", "Страница 1 из 3", "Страница 3 из 3",
                        "Конфигурирование приборов ЗИР/ОРБИС-2X v4.33"})
    EXPECT_NE(text.find(v), std::string::npos) << v << "\n" << text;

  // Every font is embedded, so that Cyrillic survives on a machine without it.
  const QStringList fonts = QString::fromStdString(tool("pdffonts", {qpath("conf.pdf")})).split('\n').mid(2);
  int listed = 0;
  for (const QString& line : fonts) {
    if (line.trimmed().isEmpty()) continue;
    ++listed;
    // The pattern is anchored at the end of the line because font names and types vary in length.
    // Before the two object numbers stand three yes or no columns, and the first of them, which
    // tells whether the font is embedded, must be yes.
    EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("\\byes\\s+(yes|no)\\s+(yes|no)\\s+\\d+\\s+\\d+\\s*$"))))
        << line.toStdString();
  }
  // Without this, an empty list would pass, as the loop above would have checked nothing.
  EXPECT_GT(listed, 0);
}

TEST_F(CliReportTest, TheFirstPageShowsTheSchemeDrawingInsideItsFrame) {
  writeFile("conf.rtc", typical("orb26.rtc"));
  ASSERT_EQ(run({"report", "conf.rtc", "conf.pdf"}, false).exit, 0);
  // Only the first page is rendered. With -singlefile the tool writes page.png without adding a
  // page number, which is the name read below.
  tool("pdftoppm", {"-r", "100", "-f", "1", "-l", "1", "-png", "-singlefile", qpath("conf.pdf"), qpath("page")});
  const QImage page(qpath("page.png"));
  ASSERT_FALSE(page.isNull());

  // The frame is the one line in its colour on the page.
  const QColor frame(0x1F, 0x3A, 0x93);
  QRect box;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) {
      const QColor c = page.pixelColor(x, y);
      // The distance is summed over the three colour channels, with some tolerance for edge pixels
      // blended by anti-aliasing. Each match enlarges the box, so it ends up as the rectangle
      // around the whole frame.
      if (std::abs(c.red() - frame.red()) + std::abs(c.green() - frame.green()) + std::abs(c.blue() - frame.blue()) < 30)
        box |= QRect(x, y, 1, 1);
    }
  // 52 x 39 mm at 100 dots per inch.
  EXPECT_NEAR(box.width(), 205, 4);
  // The numbers follow from the resolution: 52 / 25.4 * 100 = 204.7 and 39 / 25.4 * 100 = 153.5
  // pixels. Four pixels either way allow for the line width and rounding.
  EXPECT_NEAR(box.height(), 154, 4);

  int drawn = 0;
  // Shrunk by four pixels on each side so that the frame line itself does not count as part of the
  // drawing.
  const QRect inside = box.adjusted(4, 4, -4, -4);
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) drawn += page.pixelColor(x, y).lightness() < 200;
  // Asks for one pixel in twenty to be dark. For an inside of 197 x 146 pixels that is about 1438,
  // which an empty frame or a single stray line would not reach.
  EXPECT_GT(drawn, inside.width() * inside.height() / 20) << "the drawing covers part of its frame";
}

TEST_F(CliReportTest, TheHtmlPageHoldsTheSameValuesAndNeedsNothingBesideIt) {
  std::vector<uint8_t> bytes = typical("orb24.rtc");
  poke(bytes, 0x152, "0000012C");
  writeFile("conf.rtc", bytes);
  const CliRun r = run({"report", "conf.rtc", "conf.html"}, false);
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::vector<uint8_t> raw = readBytes(dir.path() / "conf.html");
  const std::string html(raw.begin(), raw.end());
  // The tags are removed before the entities are decoded; the other way round, a decoded angle
  // bracket in the text could be taken for a tag. Each tag becomes a blank, so that neighbouring
  // cells do not run together.
  const std::string text = words(unescapeHtml(QString::fromStdString(html)
                                                  .replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral(" "))
                                                  .toStdString()));
  for (const std::string& v : expectedValues(imageOf(bytes))) EXPECT_NE(text.find(words(v)), std::string::npos) << v;
  size_t drawings = 0;
  for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) ++drawings;
  EXPECT_EQ(drawings, static_cast<size_t>(configuredSystems(imageOf(bytes))));
  // These are the ways in which a page can load another file. None may occur, so that the report
  // can be sent or stored as a single file.
  for (const char* external : {"src=", "href=", "url(", "@import"})
    EXPECT_EQ(html.find(external), std::string::npos) << external;
}

// The box of the first scheme frame on a page: the line in the frame's colour nearest the top.
QRect firstFrame(const QImage& page) {
  const QColor frame(0x1F, 0x3A, 0x93);
  auto isFrame = [&](int x, int y) {
    const QColor c = page.pixelColor(x, y);
    return std::abs(c.red() - frame.red()) + std::abs(c.green() - frame.green()) + std::abs(c.blue() - frame.blue()) < 30;
  };
  int top = -1;
  for (int y = 0; y < page.height() && top < 0; ++y)
    for (int x = 0; x < page.width() && top < 0; ++x)
      if (isFrame(x, y)) top = y;
  QRect box;
  if (top < 0) return box;
  // The frame's own height is well below 400 pixels at the scales used here.
  for (int y = top; y < std::min(page.height(), top + 400); ++y)
    for (int x = 0; x < page.width(); ++x)
      if (isFrame(x, y)) box |= QRect(x, y, 1, 1);
  return box;
}

// The drawing inside a frame, scaled to 200 x 150 grey levels.
QImage drawingIn(const QImage& page, const QRect& area) {
  return page.copy(area).scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_Grayscale8);
}

// The share of a's dark pixels with no dark pixel of b within two pixels:
// a line of one drawing that the other lacks.
double unmatchedDark(const QImage& a, const QImage& b) {
  auto dark = [](const QImage& i, int x, int y) { return qGray(i.pixel(x, y)) < 128; };
  int total = 0, unmatched = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      if (!dark(a, x, y)) continue;
      ++total;
      bool near = false;
      for (int dy = -2; dy <= 2 && !near; ++dy)
        for (int dx = -2; dx <= 2 && !near; ++dx) {
          const int u = x + dx, v = y + dy;
          // Positions outside b count as not dark, so the search window may reach over the edge
          // without reading invalid pixels.
          near = u >= 0 && v >= 0 && u < b.width() && v < b.height() && dark(b, u, v);
        }
      unmatched += !near;
    }
  // An image without any dark pixel gives 1.0, the worst result, so that a drawing that failed to
  // render cannot pass as a perfect match.
  return total == 0 ? 1.0 : double(unmatched) / total;
}

// The HTML page as a browser shows it: its scheme drawing is the PDF's drawing
// (an SVG whose inner sizes were rewritten draws its boxes over the whole frame).
TEST_F(CliReportTest, TheHtmlDrawingInABrowserIsThePdfsDrawing) {
  const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  // A machine without the browser skips the test instead of failing it, as the program under test
  // does not need a browser.
  if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
  writeFile("conf.rtc", typical("orb26.rtc"));
  ASSERT_EQ(run({"report", "conf.rtc", "conf.html"}, false).exit, 0);
  ASSERT_EQ(run({"report", "conf.rtc", "conf.pdf"}, false).exit, 0);

  QProcess browser;
  // Chromium refuses to start as root with its sandbox on, hence the option. The profile goes into
  // the temporary directory, so the user's own profile is neither read nor changed.
  browser.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                           QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                           QStringLiteral("--disable-sync"), QStringLiteral("--no-first-run"),
                           QStringLiteral("--user-data-dir=") + qpath("browser-profile"), QStringLiteral("--hide-scrollbars"),
                           QStringLiteral("--window-size=900,1200"), QStringLiteral("--screenshot=") + qpath("html.png"),
                           QUrl::fromLocalFile(qpath("conf.html")).toString()});
  ASSERT_TRUE(browser.waitForFinished(60000));
  const QImage shot(qpath("html.png"));
  ASSERT_FALSE(shot.isNull()) << browser.readAllStandardError().toStdString();
  tool("pdftoppm", {"-r", "100", "-f", "1", "-l", "1", "-png", "-singlefile", qpath("conf.pdf"), qpath("page")});
  const QImage page(qpath("page.png"));
  ASSERT_FALSE(page.isNull());

  // The HTML frame has a 1-pixel border and 8 pixels of padding; the PDF's drawing keeps 4 % of the width clear.
  const QRect htmlFrame = firstFrame(shot), pdfFrame = firstFrame(page);
  // A frame that was not found has no width. Stopping here gives a clear failure before the
  // rectangles are shrunk and copied.
  ASSERT_GT(htmlFrame.width(), 100);
  ASSERT_GT(pdfFrame.width(), 100);
  // The clear border follows the frame's size: at a width of 205 pixels, 4 % is 8.2 and rounds to
  // 8.
  const int pad = qRound(pdfFrame.width() * 0.04);
  // Nine pixels are the border of 1 and the padding of 8. Both drawings must be cut at their own
  // edges, as a margin left on one side would shift all lines after scaling.
  const QImage html = drawingIn(shot, htmlFrame.adjusted(9, 9, -9, -9));
  const QImage pdf = drawingIn(page, pdfFrame.adjusted(pad, pad, -pad, -pad));
  // Anti-aliasing and scaling move a line by a pixel or so; a missing or moved box edge stays unmatched.
  EXPECT_LT(unmatchedDark(html, pdf), 0.03) << "lines of the browser's drawing that the PDF's lacks";
  // Together with the check before it this covers both directions: the first finds lines that the
  // browser adds, this one lines that it lost.
  EXPECT_LT(unmatchedDark(pdf, html), 0.03) << "lines of the PDF's drawing that the browser's lacks";
}

// A report made from a file names that file as its source; one made from the meter must give the
// model and the time of reading instead. The time is checked by its form only, since it is that of
// the run.
TEST_F(CliReportTest, AReportOfTheMeterNamesItsModelAndTheTimeOfReading) {
  meter.emulator.applyPreset(sim::Preset::Orb26v1);
  meter.emulator.setConfig(typical("orb26-1.rtc"));
  const CliRun r = run({"report", "meter", "m.pdf"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string text = words(tool("pdftotext", {"-raw", qpath("m.pdf"), "-"}));
  EXPECT_NE(text.find("Модель ОРБИС-26-1 (ORB26-1)"), std::string::npos) << text;
  EXPECT_TRUE(QString::fromStdString(text).contains(
      QRegularExpression(QStringLiteral("Источник прибор, прочитано \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d"))))
      << text;
}

// Where every word of a PDF sits: its page, outside the running head and foot.
struct PdfWord {
  int page;
  std::string text;
};
// Picks the words and their vertical positions out of the XML-like output of pdftotext -bbox.
// Words in the running head and foot are left out, because they stand on every page and would make
// a blank page look filled.
std::vector<PdfWord> bodyWords(const QString& bbox, int* pageCount) {
  const QRegularExpression pageRe(QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\">"));
  const QRegularExpression wordRe(
      QStringLiteral("<word xMin=\"[\\d.]+\" yMin=\"([\\d.]+)\" xMax=\"[\\d.]+\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
  std::vector<PdfWord> words;
  // The text before the first page tag becomes piece 0, so the pages are the pieces from 1 on and
  // their number is one less than the size. The split also removes the tag's start, which is put
  // back before matching.
  const QStringList pages = bbox.split(QStringLiteral("<page "));
  *pageCount = static_cast<int>(pages.size()) - 1;
  for (int p = 1; p < pages.size(); ++p) {
    const QRegularExpressionMatch size = pageRe.match(QStringLiteral("<page ") + pages[p]);
    // Positions are in points, 1/72 inch, counted from the top of the page. The limit of 15 + 8 mm
    // is 23 / 25.4 * 72 = 65.2 points from either edge.
    const double height = size.captured(2).toDouble();
    // 15 mm margins; the head and the foot take about 10 mm each inside them.
    const double top = (15 + 8) / 25.4 * 72, bottom = height - (15 + 8) / 25.4 * 72;
    for (auto it = wordRe.globalMatch(pages[p]); it.hasNext();) {
      const QRegularExpressionMatch w = it.next();
      // A word has to lie wholly between the two limits: its top below the head and its bottom
      // above the foot.
      if (w.captured(1).toDouble() > top && w.captured(2).toDouble() < bottom)
        words.push_back({p, unescapeHtml(w.captured(3).toStdString())});
    }
  }
  return words;
}

// A system's heading, formula, drawing and tables on one page; every page
// holds something besides its head and foot; one page per system, the first
// sharing the first page with the header. Over the shipped typical
// configurations, and over each model's configuration read from the emulator
// (the model line of a meter's report is one more line on the first page).
TEST_F(CliReportTest, NoTableIsSplitAndNoPageIsBlank) {
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::vector<uint8_t> image;
  };
  std::vector<Case> cases;
  for (const char* name : {"orb24.rtc", "orb26.rtc", "orb26-1.rtc", "orb26-2.rtc", "zir26200.rtc", "zir26300.rtc", "nav05.rtc"})
    cases.push_back({name, {"report", (dir.path() / "configs" / name).string(), "t.pdf"}, typical(name)});
  for (const sim::Preset preset : {sim::Preset::Orb24, sim::Preset::Orb26, sim::Preset::Orb26v1, sim::Preset::Orb26v2,
                                   sim::Preset::Zir26, sim::Preset::Nav05k}) {
    meter.emulator.applyPreset(preset);
    cases.push_back({"meter " + std::to_string(static_cast<int>(preset)),
                     {"--port", meter.portName(), "report", "meter", "t.pdf"},
                     meter.emulator.config()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliRun r = run(c.args, false);
    ASSERT_EQ(r.exit, 0) << r.err;
    int pageCount = 0;
    const std::vector<PdfWord> words = bodyWords(QString::fromStdString(tool("pdftotext", {"-bbox", qpath("t.pdf"), "-"})), &pageCount);
    const int systems = configuredSystems(imageOf(c.image));
    // A configuration without systems still gives one page, the one with the header and the device
    // options.
    EXPECT_EQ(pageCount, std::max(1, systems));
    for (int p = 1; p <= pageCount; ++p)
      EXPECT_TRUE(std::any_of(words.begin(), words.end(), [&](const PdfWord& w) { return w.page == p; }))
          << "page " << p << " is blank";
    // From each system's heading to the next heading (or the totals): one page.
    std::vector<size_t> starts;
    // A heading consists of the word for system, its number and the word for scheme. Testing the
    // first and third word keeps other mentions of a system from being taken for a heading. The
    // limit i + 2 keeps the access within the list.
    for (size_t i = 0; i + 2 < words.size(); ++i)
      if (words[i].text == "Система" && words[i + 2].text == "схема") starts.push_back(i);
    for (size_t i = 0; i < words.size(); ++i)
      if (words[i].text == "Измерит.") starts.push_back(i);
    // One more than the systems, because the totals after the last one also count as a start. That
    // entry closes the last system's block and is not checked as a block itself.
    EXPECT_EQ(starts.size(), static_cast<size_t>(systems) + 1);
    for (size_t s = 0; s + 1 < starts.size(); ++s)
      for (size_t i = starts[s]; i < starts[s + 1]; ++i)
        ASSERT_EQ(words[i].page, words[starts[s]].page)
            << words[starts[s]].text << " " << words[starts[s] + 1].text << " split at " << words[i].text;
    // The header and the device options before the first system, on the first page.
    for (size_t i = 0; i < (starts.empty() ? 0 : starts[0]); ++i) ASSERT_EQ(words[i].page, 1) << words[i].text;
  }
}

// Each shipped typical configuration: a page per system and no word outside
// the printable area of an A4 page with 15 mm margins.
TEST_F(CliReportTest, EveryTypicalConfigurationRendersWithoutClippedText) {
  for (const char* name : {"orb24.rtc", "orb26.rtc", "orb26-1.rtc", "orb26-2.rtc", "zir26200.rtc", "zir26300.rtc", "nav05.rtc"}) {
    SCOPED_TRACE(name);
    const CliRun r = run({"report", (dir.path() / "configs" / name).string(), "t.pdf"}, false);
    ASSERT_EQ(r.exit, 0) << r.err;
    // Tells a page break inside a system, or a blank page at the end, from the clipping that is
    // checked below.
    EXPECT_EQ(pages("t.pdf"), std::max(1, configuredSystems(imageOf(typical(name)))));
    const QString boxes = QString::fromStdString(tool("pdftotext", {"-bbox", qpath("t.pdf"), "-"}));
    const QRegularExpression pageRe(QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\""));
    const QRegularExpression wordRe(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    const QRegularExpressionMatch p = pageRe.match(boxes);
    ASSERT_TRUE(p.hasMatch());
    // 15 mm are 42.5 points; one point is taken off so that rounding in the tool's output does not
    // count as clipping.
    const double margin = 15 / 25.4 * 72 - 1;
    // The rectangle takes a width and a height, not a second corner, hence the margin is
    // subtracted twice. The size of the first page serves for the words of all pages, since
    // positions start anew on each page.
    const QRectF printable(margin, margin, p.captured(1).toDouble() - 2 * margin, p.captured(2).toDouble() - 2 * margin);
    int count = 0;
    for (auto it = wordRe.globalMatch(boxes); it.hasNext();) {
      const QRegularExpressionMatch w = it.next();
      ++count;
      const QRectF box(QPointF(w.captured(1).toDouble(), w.captured(2).toDouble()),
                       QPointF(w.captured(3).toDouble(), w.captured(4).toDouble()));
      EXPECT_TRUE(printable.contains(box)) << w.captured(5).toStdString();
    }
    // Guards against a pattern that no longer fits the tool's output: without any words the loop
    // would check nothing and the test would pass.
    EXPECT_GT(count, 100);
  }
}

// --- files another user or a damaged installation could turn against the user -----

// The user's view of another user's files: a folder everyone may write, with
// the sticky bit, like /tmp, and in it a link that user planted.
class CliFileSafetyTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    shared = dir.path() / "shared";
    fs::create_directories(shared);
    victim = dir.path() / "victim";
    std::ofstream(victim) << "root's own";
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  }
  void plantOthersLink(const fs::path& at, const fs::path& target) {
    fs::create_symlink(target, at);
    ASSERT_EQ(::lchown(at.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  }
  std::string victimBytes() const {
    std::ifstream in(victim);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path shared, victim;
};

struct WriterCase {
  const char* name;
  std::vector<std::string> args;  // "OUT" stands for the planted link
};
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class CliLinkWriterTest : public CliFileSafetyTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(CliLinkWriterTest, NeverWritesThroughAnotherUsersLinkInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's takes root to make (lchown)";
  meter.emulator.applyPreset(sim::Preset::Orb26);
  fs::copy_file(dir.path() / "configs" / "orb26.rtc", dir.path() / "a.rtc");
  std::vector<std::string> args = GetParam().args;
  const std::string suffix = args.front() == "read" ? ".rtc" : args.back();
  const fs::path out = shared / ("out" + suffix);
  for (std::string& a : args)
    if (a == "OUT" || a == ".html" || a == ".pdf") a = out.string();
  plantOthersLink(out, victim);
  const CliRun r = run(args);
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find("Ошибка записи в файл " + out.string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("путь ведёт через символическую ссылку " + out.string() +
                       ", которую создал другой пользователь (uid 65534) в общей папке " + shared.string()),
            std::string::npos)
      << r.err;
  EXPECT_EQ(victimBytes(), "root's own");
  EXPECT_TRUE(fs::is_symlink(out));
}

INSTANTIATE_TEST_SUITE_P(Table, CliLinkWriterTest,
                         ::testing::Values(WriterCase{"Read", {"read", "OUT"}},
                                           WriterCase{"ReportHtml", {"report", "a.rtc", ".html"}},
                                           WriterCase{"ReportPdf", {"report", "a.rtc", ".pdf"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A dangling link planted where the output will be: nothing is made where it points.
TEST_F(CliFileSafetyTest, ADanglingLinkOfAnotherUserMakesNoFileWhereItPoints) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's takes root to make (lchown)";
  meter.emulator.applyPreset(sim::Preset::Orb26);
  const fs::path out = shared / "out.rtc", pointed = dir.path() / "pointed";
  plantOthersLink(out, pointed);
  const CliRun r = run({"read", out.string()});
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_FALSE(fs::exists(pointed));
  // The user's own link to another disk keeps working.
  const fs::path own = shared / "own.rtc", target = dir.path() / "own-target.rtc";
  fs::create_symlink(target, own);
  const CliRun mine = run({"read", own.string()});
  EXPECT_EQ(mine.exit, 0) << mine.err;
  EXPECT_EQ(readBytes(target), meter.emulator.config());
}

struct BackupCase {
  const char* name;
  std::vector<std::string> args;
  sim::Preset preset;
};
void PrintTo(const BackupCase& c, std::ostream* os) { *os << c.name; }

class CliNoBackupTest : public CliFileSafetyTest, public ::testing::WithParamInterface<BackupCase> {};

// --yes answers the operation's question, never the one about writing
// without a backup: a backup that cannot be saved stops the operation before
// the meter is touched, unless --no-backup says to go on.
TEST_P(CliNoBackupTest, YesNeverAnswersTheQuestionAboutWritingWithoutABackup) {
  const BackupCase& c = GetParam();
  meter.emulator.applyPreset(c.preset);
  fs::copy_file(dir.path() / "configs" / "orb26-1.rtc", dir.path() / "edited.rtc");
  // A backups folder that cannot be made: a file holds its name.
  fs::create_directories(dir.path() / "Data");
  std::ofstream(dir.path() / "Data" / "backups") << "not a folder";
  const std::vector<uint8_t> before = meter.emulator.config();
  std::vector<std::string> args = {"--yes"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const CliRun refused = run(args);
  EXPECT_EQ(refused.exit, 1) << refused.err;
  EXPECT_NE(refused.err.find("Записать конфигурацию в прибор без резервной копии?\nОтказано: --yes на этот вопрос не "
                             "отвечает; записать без резервной копии позволяет --no-backup."),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(meter.emulator.requestCount(sim::Command::WriteBlock), 0);
  EXPECT_EQ(meter.emulator.config(), before);
  EXPECT_EQ(refused.out.find("backup:"), std::string::npos);

  args.insert(args.begin(), "--no-backup");
  const CliRun written = run(args);
  EXPECT_EQ(written.exit, 0) << written.err;
  EXPECT_NE(written.err.find("без резервной копии?\n--no-backup: да"), std::string::npos) << written.err;
  EXPECT_GT(meter.emulator.requestCount(sim::Command::WriteBlock), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, CliNoBackupTest,
                         ::testing::Values(BackupCase{"Write", {"write", "edited.rtc"}, sim::Preset::Orb26},
                                           BackupCase{"Init", {"init"}, sim::Preset::Orb26},
                                           BackupCase{"Typical", {"typical"}, sim::Preset::Orb24}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two runs in the same second on meters of the same serial number: each
// backup is a file of its own, the message naming the one it made.
TEST_F(CliFileSafetyTest, BackupsInTheSameSecondNeverReplaceOneAnother) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  fs::copy_file(dir.path() / "configs" / "orb26-1.rtc", dir.path() / "edited.rtc");
  const std::vector<uint8_t> first = meter.emulator.config();
  // Every name the backup may take in the next minute is taken already, by
  // an earlier backup or by a dangling link.
  const fs::path backups = dir.path() / "Data" / "backups";
  fs::create_directories(backups);
  const QDateTime now = QDateTime::currentDateTime();
  const uint32_t serial = uint32_t(first[0x152]) << 24 | uint32_t(first[0x153]) << 16 | uint32_t(first[0x154]) << 8 |
                          first[0x155];
  for (int s = -1; s < 60; ++s) {
    const std::string stem =
        std::to_string(serial) + "-" + now.addSecs(s).toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    std::ofstream(backups / (stem + ".rtc")) << "an earlier backup";
    fs::create_symlink(dir.path() / ("pointed" + std::to_string(s + 1)), backups / (stem + "-2.rtc"));
  }
  const CliRun r = run({"--yes", "write", "edited.rtc"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::smatch m = [&] {
    std::smatch found;
    static const std::regex backupLine("backup: (.*)\n");
    std::regex_search(r.out, found, backupLine);
    return found;
  }();
  ASSERT_FALSE(m.empty()) << r.out;
  const fs::path made = m[1].str();
  EXPECT_EQ(made.filename().string().substr(made.filename().string().size() - 6), "-3.rtc") << made;
  EXPECT_EQ(readBytes(made), first) << "the message names the file that holds the backup";
  for (const auto& e : fs::directory_iterator(backups)) {
    if (e.path() == made || fs::is_symlink(e.symlink_status())) continue;
    EXPECT_EQ(readBytes(e.path()), std::vector<uint8_t>({'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'b', 'a',
                                                           'c', 'k', 'u', 'p'}))
        << e.path();
  }
  for (int s = 0; s <= 60; ++s) EXPECT_FALSE(fs::exists(dir.path() / ("pointed" + std::to_string(s))));
}

struct FifoCase {
  const char* name;
  std::vector<std::string> args;  // "FIFO" stands for the FIFO
  int exit;
};
void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

class CliFifoInputTest : public CliFileSafetyTest, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(CliFifoInputTest, AFifoGivenAsAConfigurationIsNamedWithoutWaiting) {
  fs::copy_file(dir.path() / "configs" / "orb26.rtc", dir.path() / "a.rtc");
  const fs::path fifo = dir.path() / "line.rtc";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::vector<std::string> args = GetParam().args;
  for (std::string& a : args)
    if (a == "FIFO") a = fifo.string();
  const CliRun r = run(args, false);
  EXPECT_EQ(r.exit, GetParam().exit) << r.err;
  // The report's drawing platform may say something of its own first.
  const std::string said = "Не удаётся открыть файл \"" + fifo.string() + "\": это канал (FIFO), а не файл\n";
  EXPECT_TRUE(r.err.size() >= said.size() && r.err.compare(r.err.size() - said.size(), said.size(), said) == 0)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, CliFifoInputTest,
                         ::testing::Values(FifoCase{"Show", {"show", "FIFO"}, 1},
                                           FifoCase{"Write", {"write", "FIFO"}, 1},
                                           FifoCase{"DiffFirst", {"diff", "FIFO", "a.rtc"}, 3},
                                           FifoCase{"DiffSecond", {"diff", "a.rtc", "FIFO"}, 3},
                                           FifoCase{"Report", {"report", "FIFO", "out.html"}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// settings.ini is taken only as a regular file of at most 64 KiB, and never
// waited on: anything else is said, naming it, and the defaults are used.
struct SettingsCase {
  const char* name;
  const char* what;
};
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class CliSettingsFileTest : public CliFileSafetyTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(CliSettingsFileTest, ASettingsFileThatIsNoSaneFileIsNamedAndTheDefaultsUsed) {
  const std::string kind = GetParam().name;
  const fs::path ini = dir.path() / "settings.ini";
  if (kind == "Fifo") {
    ASSERT_EQ(::mkfifo(ini.c_str(), 0644), 0);
  } else if (kind == "LinkToDevZero") {
    fs::create_symlink("/dev/zero", ini);
  } else {
    std::ofstream(ini) << "[Settings]\nTb=300\n" << std::string(70000, ';');
  }
  const CliRun r = run({"paths"}, false);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "Файл настроек " + ini.string() + " не прочитан: " + GetParam().what +
                       ". Используются настройки по умолчанию.\n");
  EXPECT_NE(r.out.find("settings: " + ini.string()), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Table, CliSettingsFileTest,
                         ::testing::Values(SettingsCase{"Fifo", "это канал (FIFO), а не файл"},
                                           SettingsCase{"LinkToDevZero", "это символьное устройство, а не файл"},
                                           SettingsCase{"Huge", "файл слишком велик (70018 байт, допускается не "
                                                                "больше 65536)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A NUL in settings.ini's port name once took the port's lock into an endless
// recursion; it is refused where it is read, and the run goes on with COMn.
TEST_F(CliFileSafetyTest, ANulInTheSettingsPortNameIsRefusedAtLoad) {
  const fs::path ini = dir.path() / "settings.ini";
  static const char text[] = "[Settings]\nComIndex=997\nPort=/dev/tty\0S0\nNr=1\n";
  std::ofstream(ini, std::ios::binary).write(text, sizeof text - 1);
  const CliRun r = run({"identify"}, false);
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_EQ(r.err.rfind("В файле настроек " + ini.string() +
                            " имя порта (Port) содержит управляющие символы; используется порт COM998. Выберите "
                            "порт в настройках связи.\n",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("устройство отсутствует (/dev/ttyS997)"), std::string::npos) << r.err;
}

TEST_F(CliFileSafetyTest, AUrlsUserNameAndPasswordAreNeverEchoed) {
  const CliRun r = run({"--port", "tcp://engineer:s3cret@127.0.0.1:1", "--trace", "identify"}, false);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tcp://***@127.0.0.1:1"), std::string::npos) << r.err;
}

// --- many meters -------------------------------------------------------------

// A fleet of emulated meters, each behind a network server of its own on
// 127.0.0.1, and the audit's list of them.
class FleetTest : public CliTest {
 protected:
  struct Station {
    std::unique_ptr<sim::Emulator> emulator;
    std::unique_ptr<sim::NetServer> server;
  };

  // A meter with serial number serial whose configuration is orb26.rtc; with
  // differs its system 2 has another scheme than its commissioning file.
  std::vector<uint8_t> imageOfSerial(uint32_t serial, bool differs) {
    std::vector<uint8_t> image = typical("orb26.rtc");
    for (int i = 0; i < 4; ++i) image[0x152 + i] = uint8_t(serial >> (24 - 8 * i));
    if (differs) image[0x002] = 1;
    return image;
  }
  Station& station(sim::NetOptions net = {}) {
    Station s;
    s.emulator = std::make_unique<sim::Emulator>();
    EXPECT_TRUE(s.emulator->start());
    s.emulator->applyPreset(sim::Preset::Orb26);
    s.server = std::make_unique<sim::NetServer>(*s.emulator, net);
    EXPECT_TRUE(s.server->start());
    stations.push_back(std::move(s));
    return stations.back();
  }
  // The commissioning file of a meter: its image as commissioned, with
  // serial number 0 (a write keeps the meter's own number).
  std::string commissioning(const std::string& name, uint32_t serial, uint8_t busAddress = 1) {
    fs::create_directories(dir.path() / "commissioning");
    const fs::path file = dir.path() / "commissioning" / (name + ".rtc");
    std::vector<uint8_t> image = imageOfSerial(serial, false);
    if (serial % 3 == 0) std::fill_n(image.begin() + 0x152, 4, 0);
    image[0x172] = busAddress;
    QFile f(QString::fromStdString(file.string()));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(image.data()), qint64(image.size()));
    return "commissioning/" + name + ".rtc";
  }
  void writeList(const std::string& name, const std::vector<std::string>& rows) {
    std::string text = "name;port;address;file\n";
    for (const std::string& r : rows) text += r + "\n";
    QFile f(QString::fromStdString((dir.path() / name).string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), qint64(text.size()));
  }
  // The archive's files for a serial number, by name.
  QStringList archived(uint32_t serial) const {
    return QDir(QString::fromStdString((dir.path() / "Data" / "archive" / std::to_string(serial)).string()))
        .entryList(QDir::Files, QDir::Name);
  }
  int writesTo(sim::Emulator& e) {
    return e.requestCount(sim::Command::WriteBlock) + e.requestCount(sim::Command::WriteAux) +
           e.requestCount(sim::Command::F1);
  }

  std::vector<Station> stations;
};

// 30 meters over TCP: 24 on converters of their own (4 of them differing
// from their files), 2 whose converter refuses the connection, 2 that never
// answer, and a bus of two behind one converter (one differing).
TEST_F(FleetTest, AuditOfThirtyMetersGivesTheSummaryTheArchiveAndTheExitStatus) {
  struct Row {
    std::string name;
    uint32_t serial;  // 0: none read
    std::string status;
  };
  std::vector<std::string> rows;
  std::vector<Row> want;
  std::vector<sim::Emulator*> meters;
  for (uint32_t i = 1; i <= 24; ++i) {
    const bool differs = i % 5 == 0;
    Station& s = station();
    const uint32_t serial = 7000 + i;
    s.emulator->setConfig(imageOfSerial(serial, differs));
    const std::string name = "Котельная " + std::to_string(i);
    rows.push_back(name + ";" + s.server->url() + ";;" + commissioning(name, serial));
    want.push_back({name, serial, differs ? "отличается" : "совпадает"});
    meters.push_back(s.emulator.get());
  }
  for (int i = 1; i <= 2; ++i) {
    std::string url;
    {
      // A port nobody listens on any more.
      sim::Emulator e;
      ASSERT_TRUE(e.start());
      sim::NetServer gone(e, {});
      ASSERT_TRUE(gone.start());
      url = gone.url();
    }
    const std::string name = "Нет связи " + std::to_string(i);
    rows.push_back(name + ";" + url + ";;" + commissioning(name, 1));
    want.push_back({name, 0, "не проверен"});
  }
  for (int i = 1; i <= 2; ++i) {
    Station& s = station();
    sim::FailureModes silent;
    silent.silent = true;
    s.emulator->setFailures(silent);
    const std::string name = "Молчит " + std::to_string(i);
    rows.push_back(name + ";" + s.server->url() + ";;" + commissioning(name, 1));
    want.push_back({name, 0, "не проверен"});
    meters.push_back(s.emulator.get());
  }
  {
    Station& s = station();
    auto bus = std::make_unique<sim::Bus>();
    for (uint8_t a : {1, 2}) {
      sim::Meter& m = bus->add(a);
      const std::vector<uint8_t> image = imageOfSerial(8000 + a, a == 2);
      std::copy(image.begin(), image.end(), m.config.begin());
      m.config[0x172] = a;
      m.applyPreset(sim::Preset::Orb26);
    }
    s.emulator->setBus(std::move(bus));
    for (uint8_t a : {1, 2}) {
      const std::string name = "Шина " + std::to_string(a);
      std::string file = commissioning(name, 8000 + a, a);
      rows.push_back(name + ";" + s.server->url() + ";" + std::to_string(a) + ";" + file);
      want.push_back({name, 8000u + a, a == 2 ? "отличается" : "совпадает"});
    }
    meters.push_back(s.emulator.get());
  }
  ASSERT_EQ(want.size(), 30u);
  writeList("fleet.csv", rows);

  const CliRun r = run({"--net-reply", "400", "--nr", "2", "audit", "fleet.csv"}, false);
  EXPECT_EQ(r.exit, 3) << r.err;
  for (const Row& w : want) {
    const size_t at = r.out.find(w.name + " (");
    ASSERT_NE(at, std::string::npos) << w.name << "\n" << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find("): " + w.status), std::string::npos) << line;
    if (w.serial) {
      EXPECT_NE(line.find("№ " + std::to_string(w.serial)), std::string::npos) << line;
    }
  }
  EXPECT_NE(r.out.find("  Система 2: схема \"ГВС циркуляц.\" → \"Обратка\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Приборов: 30; совпадают: 21, отличаются: 5, не проверены: 4.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Нет связи 1 (tcp://127.0.0.1:"), std::string::npos);
  EXPECT_NE(r.out.find("Ошибка соединения с прибором."), std::string::npos) << r.out;
  // Every meter read is kept once, byte for byte; nothing is written to any meter.
  for (size_t i = 0; i < 24; ++i) {
    const QStringList files = archived(7001 + uint32_t(i));
    ASSERT_EQ(files.size(), 1) << i;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}\\.rtc$")).match(files[0]).hasMatch()) << files[0].toStdString();
    EXPECT_EQ(readBytes(dir.path() / "Data" / "archive" / std::to_string(7001 + i) / files[0].toStdString()),
              meters[i]->config());
  }
  EXPECT_EQ(archived(8001).size(), 1);
  EXPECT_EQ(archived(8002).size(), 1);
  EXPECT_EQ(QDir(QString::fromStdString((dir.path() / "Data" / "archive").string())).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 26);
  for (sim::Emulator* m : meters) EXPECT_EQ(writesTo(*m), 0);
  EXPECT_EQ(stations.back().emulator->withBus([](sim::Bus& bus) {
    return bus.meter(1)->requestCount(sim::Command::WriteBlock) + bus.meter(2)->requestCount(sim::Command::WriteBlock);
  }), 0);

  // Again, for a script: the same meters, a second read of each beside the first.
  const CliRun j = run({"--net-reply", "400", "--nr", "2", "audit", "--format", "json", "fleet.csv"}, false);
  EXPECT_EQ(j.exit, 3);
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(j.out)).object();
  EXPECT_EQ(o.value("total").toInt(), 30) << j.out;
  EXPECT_EQ(o.value("equal").toInt(), 21);
  EXPECT_EQ(o.value("differs").toInt(), 5);
  EXPECT_EQ(o.value("unreached").toInt(), 4);
  const QJsonArray list = o.value("meters").toArray();
  ASSERT_EQ(list.size(), 30);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(list[i].toObject().value("name").toString().toStdString(), want[size_t(i)].name);
  EXPECT_EQ(list[4].toObject().value("status").toString(), "differs");
  EXPECT_EQ(list[4].toObject().value("differences").toArray().size(), 1);
  EXPECT_EQ(list[24].toObject().value("serial"), QJsonValue());
  EXPECT_EQ(archived(7001).size(), 2);
  EXPECT_EQ(archived(8002).size(), 2);

  // The exit status of lists that hold only equal, or also differing, meters.
  writeList("equal.csv", {rows[0], rows[1], rows[28]});
  EXPECT_EQ(run({"audit", "equal.csv"}, false).exit, 0);
  writeList("differs.csv", {rows[0], rows[4], rows[29]});
  const CliRun d = run({"audit", "--format", "tsv", "differs.csv"}, false);
  EXPECT_EQ(d.exit, 1);
  const QStringList tsv = QString::fromStdString(d.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(tsv.size(), 3) << d.out;
  EXPECT_EQ(tsv[1].split(QLatin1Char('\t')).value(4), "differs");
  EXPECT_EQ(tsv[2].split(QLatin1Char('\t')).value(2), "2");
}

// Ctrl+C in the middle: the meters being read are finished, no other is
// started, and the summary says which were not come to.
TEST_F(FleetTest, CtrlCStopsAfterTheMetersInProgressAndStillWritesTheSummary) {
  std::vector<std::string> rows;
  sim::NetOptions slow;
  slow.delayMs = 20;
  for (uint32_t i = 1; i <= 12; ++i) {
    Station& s = station(slow);
    s.emulator->setConfig(imageOfSerial(6000 + i, false));
    const std::string name = "Узел " + std::to_string(i);
    rows.push_back(name + ";" + s.server->url() + ";;" + commissioning(name, 6000 + i));
  }
  writeList("fleet.csv", rows);
  QProcess p;
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(QString::fromStdString(dir.path().string()));
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(QString::fromStdString(m_cli.string()), {"audit", "--jobs", "2", "fleet.csv"});
  std::string err;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (err.find("[1/12]") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    p.waitForReadyRead(200);
    err += p.readAllStandardError().toStdString();
  }
  ASSERT_NE(err.find("[1/12]"), std::string::npos) << err;
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);

  ASSERT_TRUE(p.waitForFinished(60000));
  err += p.readAllStandardError().toStdString();
  const std::string out = p.readAllStandardOutput().toStdString();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 3) << out << err;
  const size_t stopAt = err.find("Аудит останавливается");
  ASSERT_NE(stopAt, std::string::npos) << err;
  // The meters finished when the audit was told to stop.
  int before = 0;
  for (int k = 1; k <= 12; ++k)
    if (err.find("[" + std::to_string(k) + "/12]") < stopAt) before = k;
  EXPECT_GE(before, 1) << err;
  int equal = 0, stopped = 0;
  for (size_t at = 0; (at = out.find(": совпадает", at)) != std::string::npos; ++at) ++equal;
  for (size_t at = 0; (at = out.find(": не проверен: аудит остановлен до этого прибора", at)) != std::string::npos; ++at) ++stopped;
  // Those finished when the signal came and the two being read then, at most.
  EXPECT_GE(equal, before) << out;
  EXPECT_LE(equal, before + 2) << out;
  EXPECT_LT(equal, 12) << out;
  EXPECT_EQ(equal + stopped, 12) << out;
  EXPECT_EQ(out.find("чтение прервано"), std::string::npos) << out;
  int kept = 0;
  for (uint32_t i = 1; i <= 12; ++i) kept += int(archived(6000 + i).size());
  EXPECT_EQ(kept, equal);
  EXPECT_NE(out.find("Приборов: 12; совпадают: " + std::to_string(equal)), std::string::npos) << out;
}

// A list that cannot be used is refused before any meter is asked, naming
// the line and what is wrong.
TEST_F(FleetTest, AListThatCannotBeUsedIsRefusedNamingTheLine) {
  Station& s = station();
  writeList("bad.csv", {"Первый;" + s.server->url() + ";;a.rtc", "Второй;" + s.server->url() + ";100;b.rtc"});
  const CliRun r = run({"audit", "bad.csv"}, false);
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.err.find("bad.csv: строка 3: адрес «100»: число от 0 до 99"), std::string::npos) << r.err;
  EXPECT_EQ(s.emulator->requestsReceived(), 0u);
  EXPECT_EQ(s.server->connections(), 0);
}

// The audit's report: every meter in a table, each difference of a differing
// one; names from the list are text, never markup.
TEST_F(FleetTest, TheReportListsEveryMeterAndTheDifferences) {
  std::vector<std::string> rows;
  for (uint32_t i = 1; i <= 2; ++i) {
    Station& s = station();
    s.emulator->setConfig(imageOfSerial(9000 + i, i == 2));
    const std::string name = i == 1 ? "<b>Котельная</b> & Ко" : "ТП 2";
    rows.push_back("\"" + name + "\";" + s.server->url() + ";;" + commissioning("m" + std::to_string(i), 9000 + i));
  }
  Station& silent = station();
  sim::FailureModes quiet;
  quiet.silent = true;
  silent.emulator->setFailures(quiet);
  rows.push_back("Молчит;" + silent.server->url() + ";;" + commissioning("m3", 1));
  writeList("fleet.csv", rows);

  const CliRun html = run({"--net-reply", "300", "--nr", "2", "audit", "--report", "audit.html", "fleet.csv"}, false);
  EXPECT_EQ(html.exit, 3) << html.err;
  QFile page(QString::fromStdString((dir.path() / "audit.html").string()));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(page.readAll());
  for (const char* part : {"Аудит приборов", "Приборов: 3; совпадают: 1, отличаются: 1, не проверены: 1.",
                           "&lt;b&gt;Котельная&lt;/b&gt; &amp; Ко", "<td>9001</td>", "ТП 2 (", "№ 9002: отличается",
                           "<td>Система 2: схема</td><td>&quot;ГВС циркуляц.&quot;</td><td>&quot;Обратка&quot;</td>",
                           "не проверен: Ошибка чтения из прибора [MODIF1]."})
    EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << "\n" << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("<b>Котельная")));

  const CliRun pdf = run({"--net-reply", "300", "--nr", "2", "audit", "--report", "audit.pdf", "fleet.csv"}, false);
  EXPECT_EQ(pdf.exit, 3) << pdf.err;
  const std::vector<uint8_t> bytes = readBytes(dir.path() / "audit.pdf");
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "%PDF-");
  EXPECT_EQ(run({"audit", "--report", "audit.txt", "fleet.csv"}, false).exit, 2);
}

// scan and --address on a bus of three meters on the emulator's pty.
TEST_F(CliTest, ScanListsTheBusAndAddressPicksItsMeter) {
  auto bus = std::make_unique<sim::Bus>();
  for (const auto& [address, preset] : {std::pair{3, sim::Preset::Orb26v1}, {7, sim::Preset::Orb24}, {12, sim::Preset::Zir26}}) {
    sim::Meter& m = bus->add(uint8_t(address));
    for (int i = 0; i < 4; ++i) m.config[0x152 + i] = uint8_t((address * 1001) >> (24 - 8 * i));
    m.applyPreset(preset);
  }
  meter.emulator.setBus(std::move(bus));

  const CliRun scan = run({"scan", "--to", "15"});
  EXPECT_EQ(scan.exit, 0) << scan.err;
  EXPECT_EQ(scan.out,
            "Адрес  Тип прибора   Исполнение  Серийный номер\n"
            "    3  ORB-26        ORB26-1     3003\n"
            "    7  ORB-24        ORB24       7007\n"
            "   12  ZIR-26        -           12012\n"
            "Приборов на линии: 3\n");
  const CliRun tsv = run({"scan", "--from", "5", "--to", "9", "--format", "tsv"});
  EXPECT_EQ(tsv.exit, 0);
  EXPECT_EQ(tsv.out, "7\tORB-24\tORB24\t7007\n");
  const CliRun none = run({"scan", "--from", "20", "--to", "22"});
  EXPECT_EQ(none.exit, 1);
  EXPECT_NE(none.out.find("Приборов на линии не найдено (адреса 20..22)."), std::string::npos) << none.out;

  const CliRun seven = run({"--address", "7", "identify"});
  EXPECT_EQ(seven.exit, 0) << seven.err;
  EXPECT_EQ(seven.out, "type: ORB-24\nmodification: 86550300\nmodel: ORB24\n");
  const CliRun zero = run({"--nr", "2", "identify"});
  EXPECT_EQ(zero.exit, 1);
  EXPECT_NE(zero.err.find("Причина: на линии несколько приборов: укажите адрес."), std::string::npos) << zero.err;

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--address", "100", "identify"}, {"--address", "x", "identify"}, {"scan", "--from", "9", "--to", "3"},
           {"--from", "3", "identify"}, {"--jobs", "4", "scan"}})
    EXPECT_EQ(run(bad).exit, 2) << bad[0] << " " << bad[1];
}

}  // namespace
}  // namespace orbis::test
