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
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "model/fieldcatalogue.h"
#include "model/workspace.h"
#include "sim/netserver.h"
#include "tests/support/emulatorfixture.h"
#include "tests/support/imagebytes.h"

namespace orbis::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readBytes(const fs::path& p) {
  QFile f(QString::fromStdString(p.string()));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray b = f.readAll();
  return {b.begin(), b.end()};
}

struct CliRun {
  int exit = -1;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  CliTest() : meter(sim::EmulatorOptions{}, false) {}

  void SetUp() override {
    const char* bin = std::getenv("ORBIS_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    // Installed like the program: the executable and configs/ beside it.
    m_cli = dir.path() / "orbis-cli";
    fs::copy_file(fs::path(bin) / "orbis-cli", m_cli);
    fs::copy(fs::path(bin) / "configs", dir.path() / "configs");
    // A home of its own: an installed run keeps its files there.
    env.insert("HOME", QString::fromStdString(home().string()));
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"}) env.remove(xdg);
  }

  fs::path home() const { return dir.path() / "home"; }

  CliRun run(const std::vector<std::string>& args, bool withPort = true) {
    QStringList list;
    if (withPort) list << "--port" << QString::fromStdString(meter.portName());
    for (const auto& a : args) list << QString::fromStdString(a);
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
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
  }

  // Runs the CLI on a terminal, answering its question with answer.
  CliRun runOnTerminal(const std::vector<std::string>& args, const std::string& answer) {
    std::vector<std::string> all = {m_cli.string(), "--port", meter.portName()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    CliRun r;
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{master, POLLIN, 0};
      if (poll(&pfd, 1, 200) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // the child closed the terminal
      r.out.append(buf, static_cast<size_t>(n));
      if (!answered && r.out.find("[y/N]") != std::string::npos) {
        (void)!write(master, answer.data(), answer.size());
        answered = true;
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  std::vector<uint8_t> typical(const char* name) { return readBytes(dir.path() / "configs" / name); }

  EmulatedMeter meter;
  TempDir dir;
  fs::path m_cli;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  bool asNobody = false;
};

TEST_F(CliTest, IdentifyPrintsTypeWordAndModel) {
  meter.emulator.applyPreset(sim::Preset::Orb26v2);
  const CliRun r = run({"identify"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "type: ORB-26\nmodification: 86550300\nmodel: ORB26-2\n");
}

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
  EXPECT_EQ(now[0], 3) << "three systems written";
}

TEST_F(CliTest, WithShowChangesTheWritePrintsTheChangesAndWritesOnlyWhenAgreed) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  std::vector<uint8_t> image = typical("orb26.rtc");
  meter.emulator.setConfig(image);
  image[0x002] = 1;  // system 2: scheme 7 -> 1
  QFile f(QString::fromStdString((dir.path() / "edited.rtc").string()));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
  f.close();
  QFile ini(QString::fromStdString((dir.path() / "settings.ini").string()));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[Settings]\nShowChanges=1\n");
  ini.close();

  const CliRun refused = run({"write", "edited.rtc"});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.out.find("  Система 2: схема \"ГВС циркуляц.\" → \"Обратка\"\n"), std::string::npos) << refused.out;
  EXPECT_NE(refused.err.find("Отказано"), std::string::npos) << refused.err;
  EXPECT_EQ(meter.emulator.requestCount(sim::Command::WriteBlock), 0);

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
  EXPECT_EQ(r.out, "model: ORB26-1\n" + (dir.path() / "dump.rtc").string() + "\n");
}

// What the window's write button refuses, write refuses with the same
// reasons, before the meter is contacted.
TEST_F(CliTest, WriteRefusesAnIncompleteConfigurationWithTheReason) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  // System 1 (scheme 2) without its pressure channels, system 3 (scheme 5)
  // without its temperature channel.
  std::vector<uint8_t> image = typical("orb26.rtc");
  ASSERT_EQ(image[0x001], 2);
  ASSERT_EQ(image[0x001 + 2], 5);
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
            "Ошибка записи в прибор.\nЗаписано блоков: 5 из 32. Конфигурация прибора может быть неполной.\n"
            "Резервная копия конфигурации прибора: " + backup +
            "\nЧтобы восстановить её, откройте этот файл и запишите его в прибор.\n");
}

// Ctrl-C in the middle of a write: the same account as the window's, exit 1.
TEST_F(CliTest, CtrlCDuringAWriteSaysWhatWasWritten) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  QFile::copy(QString::fromStdString((dir.path() / "configs" / "orb26.rtc").string()),
              QString::fromStdString((dir.path() / "edited.rtc").string()));
  QProcess p;
  p.setWorkingDirectory(QString::fromStdString(dir.path().string()));
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(QString::fromStdString(m_cli.string()),
          {"--port", QString::fromStdString(meter.portName()), "write", "edited.rtc"});
  // Identification, F1, 32 reads, the word, F1, then three block writes.
  ASSERT_TRUE(meter.emulator.waitForRequests(36 + 3, std::chrono::seconds(30)));
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1);
  const std::string err = p.readAllStandardError().toStdString();
  const int written = meter.emulator.requestCount(sim::Command::WriteBlock);
  ASSERT_GE(written, 3);
  ASSERT_LT(written, 32);
  EXPECT_EQ(err.rfind("Операция прервана.\nЗаписано блоков: " + std::to_string(written) + " из 32.", 0), 0u) << err;
  EXPECT_NE(err.find("Резервная копия конфигурации прибора: "), std::string::npos) << err;
  EXPECT_EQ(p.readAllStandardOutput().toStdString().rfind("backup: ", 0), 0u);
}

TEST_F(CliTest, TypicalWithoutTerminalOrYesIsRefused) {
  meter.emulator.applyPreset(sim::Preset::Orb24);
  const CliRun r = run({"typical"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("Отказано"), std::string::npos) << r.err;
  EXPECT_EQ(meter.emulator.requestsReceived(), 0u);
}

TEST_F(CliTest, TypicalWithYesWritesTheModelsTemplate) {
  meter.emulator.applyPreset(sim::Preset::Orb24);
  const CliRun r = run({"--yes", "typical"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(meter.emulator.config(), typical("orb24.rtc"));
}

TEST_F(CliTest, QuestionsAreAskedOnTheTerminalWithAProgressBar) {
  meter.emulator.applyPreset(sim::Preset::Orb26v1);
  const CliRun yes = runOnTerminal({"typical"}, "y\n");
  EXPECT_EQ(yes.exit, 0) << yes.out;
  EXPECT_NE(yes.out.find("Внимание!"), std::string::npos);
  EXPECT_NE(yes.out.find("[################................] 16/32"), std::string::npos) << "bar on the terminal";
  EXPECT_EQ(meter.emulator.config(), typical("orb26-1.rtc"));

  meter.emulator.clearRequestLog();
  const CliRun no = runOnTerminal({"typical"}, "n\n");
  EXPECT_EQ(no.exit, 1) << no.out;
  EXPECT_EQ(meter.emulator.requestsReceived(), 0u);
}

TEST_F(CliTest, NoProgressBarWhenStandardErrorIsNotATerminal) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  const CliRun r = run({"read", "x.rtc"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, InitWithEraseChoicesThenReadsBack) {
  meter.emulator.applyPreset(sim::Preset::Nav05k);
  const CliRun r = run({"--yes", "init", "--erase-flow", "--erase-tp"});
  EXPECT_EQ(r.exit, 0) << r.err;
  const QStringList backups = QDir(QString::fromStdString((dir.path() / "Data" / "backups").string())).entryList(QDir::Files);
  ASSERT_EQ(backups.size(), 1);
  const std::string backup = (dir.path() / "Data" / "backups" / backups[0].toStdString()).string();
  EXPECT_EQ(r.out, "Данные записаны успешно.\nРезервная копия конфигурации прибора: " + backup + "\nbackup: " + backup + "\n");
  const std::vector<uint8_t> mem = meter.emulator.config();
  EXPECT_EQ(std::vector<uint8_t>(mem.begin(), mem.begin() + 7), hex("02 05 05 00 00 00 00"));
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
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_NO_THROW((void)std::stod(line.substr(0, tab))) << line;
    rows.push_back(line.substr(tab + 1));
  }
  const std::string identify = "55 00 FF 00 00 00 AB\tИдентификация\t";
  ASSERT_EQ(rows.size(), 7u) << r.err;
  // The opening of the port starts the operation and its times.
  EXPECT_TRUE(rows[0].starts_with("·\t\tПорт ")) << rows[0];
  EXPECT_TRUE(rows[0].ends_with(", 57600 бит/с, Tb 120 мс, Tp 50 мс, N 5\tначало операции")) << rows[0];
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
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(i * 3 + 1);
  meter.emulator.setConfig(memory);
  sim::NetServer server(meter.emulator, {});
  ASSERT_TRUE(server.start());
  const fs::path file = dir.path() / "remote.rtc";
  const CliRun r = run({"--port", server.url(), "read", file.string()}, false);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(readBytes(file), meter.emulator.config());
}

// A modem in front of the meter: --trace shows its commands and answers as
// rows of their own, between the frames.
TEST_F(CliTest, DialsTheMetersModemAndTracesTheModemsTalk) {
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
    if (what != std::string::npos) talk.push_back(line.substr(line.find('\t') + 1, 4) + line.substr(what));
  }
  EXPECT_EQ(talk, (std::vector<std::string>{"→\tМодему: ATZ\t", "←\tМодем: OK\t", "→\tМодему: ATE0V1\t",
                                            "←\tМодем: OK\t", "→\tМодему: ATD5551234\t", "←\tМодем: CONNECT 9600\t",
                                            "→\tМодему: +++\t", "←\tМодем: OK\t", "→\tМодему: ATH\t",
                                            "←\tМодем: OK\t"}))
      << r.err;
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
  EXPECT_EQ(r.err, "Неизвестный тип прибора.\n");
}

TEST_F(CliTest, ADamagedFileIsNamed) {
  QFile f(QString::fromStdString((dir.path() / "short.rtc").string()));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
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
  EXPECT_EQ(s.err, "Ошибка чтения из прибора [MODIF1].\n");
}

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
    CliTest::SetUp();
    fs::create_directories(usr() / "bin");
    fs::create_directories(usr() / "share" / "orbis-config");
    fs::copy(dir.path() / "configs", usr() / "share" / "orbis-config" / "configs");
    m_cli = usr() / "bin" / "orbis-cli";
    fs::copy_file(dir.path() / "orbis-cli", m_cli);
  }
  fs::path usr() const { return dir.path() / "usr"; }
  fs::path documents() const { return home() / "Documents" / "orbis-config"; }
};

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
  const auto written = readBytes(usr() / "share/orbis-config/configs/orb24.rtc");
  EXPECT_TRUE(readBytes(documents() / "Data/backups" / backups[0].toStdString()) == written ||
              readBytes(documents() / "Data/backups" / backups[1].toStdString()) == written)
      << "the meter's configuration before the write";
  EXPECT_NE(w.out.find("backup: " + (documents() / "Data/backups").string()), std::string::npos) << w.out;
  EXPECT_FALSE(fs::exists(usr() / "bin" / "Data"));
  EXPECT_FALSE(fs::exists(usr() / "bin" / "settings.ini"));
}

struct ReadOnlyCase {
  const char* name;
  bool settingsBeside;
  const char* mode;
};
void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyFolderCliTest : public CliTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

// As nobody, for whom the permissions hold (root writes through them).
TEST_P(ReadOnlyFolderCliTest, ModeOfAProgramInAFolderTheUserCannotWrite) {
  const fs::path folder = dir.path() / "program";
  fs::create_directories(folder);
  fs::copy_file(dir.path() / "orbis-cli", folder / "orbis-cli");
  if (GetParam().settingsBeside) QFile(QString::fromStdString((folder / "settings.ini").string())).open(QIODevice::WriteOnly);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0555);
  m_cli = folder / "orbis-cli";
  asNobody = true;
  const CliRun r = run({"paths"}, false);
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("mode: ") + GetParam().mode) << r.out;
}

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
  const CliRun r = run(GetParam().args, false);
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
  void writeFile(const char* name, const std::vector<uint8_t>& bytes) {
    QFile f(QString::fromStdString((dir.path() / name).string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  static void poke(std::vector<uint8_t>& image, int offset, const std::string& bytes) {
    const std::vector<uint8_t> b = hex(bytes);
    std::copy(b.begin(), b.end(), image.begin() + offset);
  }
};

TEST_F(CliDiffTest, TwoFilesThatDifferInOneFieldOfEachKindNameExactlyThoseFields) {
  std::vector<uint8_t> a = typical("orb26.rtc"), b = a;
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
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_EQ(r.out,
            "Система 2: схема \"ГВС циркуляц.\" → \"Обратка\"\n"
            "Канал расхода 3: Gв 16.00 → 50.00 м3/ч\n"
            "Канал температуры 2: Программируемая температура 80.00 → 75.00 °C\n"
            "Канал давления 1: Pmin 0.000 → 0.100 МПа\n"
            "Серийный номер прибора: 0 → 301\n"
            "Прочие байты 0x300: 00 → 5A\n");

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
  const CliRun r = run({"diff", "meter", "a.rtc"});
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_EQ(r.out, "Серийный номер прибора: 300 → 0\n");
  EXPECT_EQ(meter.emulator.requestCount(sim::Command::ReadBlock), 33) << "the model bytes and 32 blocks";
}

TEST_F(CliDiffTest, ASideThatCannotBeReadExitsWithThreeAndSaysWhy) {
  writeFile("a.rtc", typical("orb26.rtc"));
  const CliRun missing = run({"diff", "a.rtc", "missing.rtc"}, false);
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
  const std::pair<const char*, sim::Preset> cases[] = {
      {"orb24.rtc", sim::Preset::Orb24},     {"orb26.rtc", sim::Preset::Orb26},   {"orb26-1.rtc", sim::Preset::Orb26v1},
      {"orb26-2.rtc", sim::Preset::Orb26v2}, {"zir26200.rtc", sim::Preset::Zir26}, {"zir26300.rtc", sim::Preset::Zir26},
      {"nav05.rtc", sim::Preset::Nav05k}};
  for (const auto& [name, preset] : cases) {
    meter.emulator.applyPreset(preset);
    const std::string file = std::string("configs/") + name;
    const CliRun w = run({"write", file});
    ASSERT_EQ(w.exit, 0) << name << ": " << w.err;
    const CliRun d = run({"diff", "--written", file, "meter"});
    EXPECT_EQ(d.exit, 0) << name << ": " << d.out << d.err;
    EXPECT_EQ(d.out, "Конфигурации совпадают\n") << name;
    const CliRun plain = run({"diff", file, "meter"});
    for (const char* written : {"Используемые каналы расхода", "Прочие байты 0x01B", "Канал давления"})
      EXPECT_EQ(plain.out.find(written), std::string::npos) << name << ": " << plain.out;
  }
  // A file read from a meter, written back.
  ASSERT_EQ(run({"read", "dump.rtc"}).exit, 0);
  ASSERT_EQ(run({"write", "dump.rtc"}).exit, 0);
  const CliRun d = run({"diff", "--written", "dump.rtc", "meter"});
  EXPECT_EQ(d.exit, 0) << d.out << d.err;
  EXPECT_EQ(run({"diff", "dump.rtc", "meter"}).exit, 0);
}

// What --written leaves out and what it keeps.
TEST_F(CliDiffTest, WrittenComparesOnlyWhatAWritePuts) {
  meter.emulator.applyPreset(sim::Preset::Orb26);
  std::vector<uint8_t> image = typical("orb26.rtc");
  meter.emulator.setConfig(image);
  poke(image, 0x152, "0000012C");  // serial number: not written outside service mode
  poke(image, 0x05C, "3FC00000");  // a calibration word: never written
  writeFile("a.rtc", image);
  EXPECT_EQ(run({"diff", "--written", "a.rtc", "meter"}).exit, 0);
  EXPECT_EQ(run({"diff", "a.rtc", "meter"}).exit, 1);
  poke(image, 0x172, "07");  // the network address is written
  writeFile("a.rtc", image);
  const CliRun r = run({"diff", "--written", "a.rtc", "meter"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "Сетевой адрес: 7 → 1\n");
}

// Two files that differ only in add-to-system links the load would clear.
TEST_F(CliDiffTest, LinksTheLoadWouldClearAreShown) {
  std::vector<uint8_t> a = typical("orb26.rtc"), b = a;
  poke(b, 0x488, "09");  // system 1 onto a system that cannot exist
  poke(b, 0x48A, "01");  // system 3 onto system 1, which does not name it
  writeFile("a.rtc", a);
  writeFile("b.rtc", b);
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
  EXPECT_EQ(tsv.out,
            "Канал расхода 3: Gв\t0x13C\t16.00\t50.00\tм3/ч\n"
            "Сетевой адрес\t0x172\t1\t7\t\n");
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
  ws.ConfigImage = image;
  ws.LoadSystems();
  std::vector<std::string> values;
  for (const FieldItem& it : fieldItems()) {
    if (!it.def->described) continue;
    if (it.def->group == FieldGroup::Device) values.push_back(itemName(it) + " " + itemTextWithUnit(it, image));
  }
  for (int n = 1; n <= kSystems; ++n) {
    if (ws.SlotFree[n] != kFalse) continue;
    const SchemeRow& scheme = SchemeTable[static_cast<size_t>(ws.SlotScheme[n])];
    values.push_back("Система " + std::to_string(n) + ": схема " + std::to_string(ws.SlotScheme[n]) + " «" +
                     scheme.caption + "»");
    values.push_back(scheme.formula);
    const TSystemRec& sys = ws.Systems[n];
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
  int pages(const char* pdf) {
    const QString info = QString::fromStdString(tool("pdfinfo", {qpath(pdf)}));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }
};

TEST_F(CliReportTest, ThePdfHoldsEveryValueOnAsManyPagesAsSystemsWithFontsEmbedded) {
  std::vector<uint8_t> bytes = typical("orb26.rtc");
  poke(bytes, 0x152, "0000012C");  // serial number 300
  poke(bytes, 0x134, "42B0B852");  // flow channel 1: Gmax 88.36
  writeFile("conf.rtc", bytes);
  const CliRun r = run({"report", "conf.rtc", "conf.pdf"}, false);
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, path("conf.pdf") + "\n");

  const TConfigImage image = imageOf(bytes);
  EXPECT_EQ(pages("conf.pdf"), 3);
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
    EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("\\byes\\s+(yes|no)\\s+(yes|no)\\s+\\d+\\s+\\d+\\s*$"))))
        << line.toStdString();
  }
  EXPECT_GT(listed, 0);
}

TEST_F(CliReportTest, TheFirstPageShowsTheSchemeDrawingInsideItsFrame) {
  writeFile("conf.rtc", typical("orb26.rtc"));
  ASSERT_EQ(run({"report", "conf.rtc", "conf.pdf"}, false).exit, 0);
  tool("pdftoppm", {"-r", "100", "-f", "1", "-l", "1", "-png", "-singlefile", qpath("conf.pdf"), qpath("page")});
  const QImage page(qpath("page.png"));
  ASSERT_FALSE(page.isNull());

  // The frame is the one line in its colour on the page.
  const QColor frame(0x1F, 0x3A, 0x93);
  QRect box;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) {
      const QColor c = page.pixelColor(x, y);
      if (std::abs(c.red() - frame.red()) + std::abs(c.green() - frame.green()) + std::abs(c.blue() - frame.blue()) < 30)
        box |= QRect(x, y, 1, 1);
    }
  // 52 x 39 mm at 100 dots per inch.
  EXPECT_NEAR(box.width(), 205, 4);
  EXPECT_NEAR(box.height(), 154, 4);

  int drawn = 0;
  const QRect inside = box.adjusted(4, 4, -4, -4);
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) drawn += page.pixelColor(x, y).lightness() < 200;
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
  const std::string text = words(unescapeHtml(QString::fromStdString(html)
                                                  .replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral(" "))
                                                  .toStdString()));
  for (const std::string& v : expectedValues(imageOf(bytes))) EXPECT_NE(text.find(words(v)), std::string::npos) << v;
  size_t drawings = 0;
  for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) ++drawings;
  EXPECT_EQ(drawings, static_cast<size_t>(configuredSystems(imageOf(bytes))));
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
          near = u >= 0 && v >= 0 && u < b.width() && v < b.height() && dark(b, u, v);
        }
      unmatched += !near;
    }
  return total == 0 ? 1.0 : double(unmatched) / total;
}

// The HTML page as a browser shows it: its scheme drawing is the PDF's drawing
// (an SVG whose inner sizes were rewritten draws its boxes over the whole frame).
TEST_F(CliReportTest, TheHtmlDrawingInABrowserIsThePdfsDrawing) {
  const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
  writeFile("conf.rtc", typical("orb26.rtc"));
  ASSERT_EQ(run({"report", "conf.rtc", "conf.html"}, false).exit, 0);
  ASSERT_EQ(run({"report", "conf.rtc", "conf.pdf"}, false).exit, 0);

  QProcess browser;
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
  ASSERT_GT(htmlFrame.width(), 100);
  ASSERT_GT(pdfFrame.width(), 100);
  const int pad = qRound(pdfFrame.width() * 0.04);
  const QImage html = drawingIn(shot, htmlFrame.adjusted(9, 9, -9, -9));
  const QImage pdf = drawingIn(page, pdfFrame.adjusted(pad, pad, -pad, -pad));
  // Anti-aliasing and scaling move a line by a pixel or so; a missing or moved box edge stays unmatched.
  EXPECT_LT(unmatchedDark(html, pdf), 0.03) << "lines of the browser's drawing that the PDF's lacks";
  EXPECT_LT(unmatchedDark(pdf, html), 0.03) << "lines of the PDF's drawing that the browser's lacks";
}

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
std::vector<PdfWord> bodyWords(const QString& bbox, int* pageCount) {
  const QRegularExpression pageRe(QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\">"));
  const QRegularExpression wordRe(
      QStringLiteral("<word xMin=\"[\\d.]+\" yMin=\"([\\d.]+)\" xMax=\"[\\d.]+\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
  std::vector<PdfWord> words;
  const QStringList pages = bbox.split(QStringLiteral("<page "));
  *pageCount = static_cast<int>(pages.size()) - 1;
  for (int p = 1; p < pages.size(); ++p) {
    const QRegularExpressionMatch size = pageRe.match(QStringLiteral("<page ") + pages[p]);
    const double height = size.captured(2).toDouble();
    // 15 mm margins; the head and the foot take about 10 mm each inside them.
    const double top = (15 + 8) / 25.4 * 72, bottom = height - (15 + 8) / 25.4 * 72;
    for (auto it = wordRe.globalMatch(pages[p]); it.hasNext();) {
      const QRegularExpressionMatch w = it.next();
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
    EXPECT_EQ(pageCount, std::max(1, systems));
    for (int p = 1; p <= pageCount; ++p)
      EXPECT_TRUE(std::any_of(words.begin(), words.end(), [&](const PdfWord& w) { return w.page == p; }))
          << "page " << p << " is blank";
    // From each system's heading to the next heading (or the totals): one page.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < words.size(); ++i)
      if (words[i].text == "Система" && words[i + 2].text == "схема") starts.push_back(i);
    for (size_t i = 0; i < words.size(); ++i)
      if (words[i].text == "Измерит.") starts.push_back(i);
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
    EXPECT_EQ(pages("t.pdf"), std::max(1, configuredSystems(imageOf(typical(name)))));
    const QString boxes = QString::fromStdString(tool("pdftotext", {"-bbox", qpath("t.pdf"), "-"}));
    const QRegularExpression pageRe(QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\""));
    const QRegularExpression wordRe(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    const QRegularExpressionMatch p = pageRe.match(boxes);
    ASSERT_TRUE(p.hasMatch());
    const double margin = 15 / 25.4 * 72 - 1;
    const QRectF printable(margin, margin, p.captured(1).toDouble() - 2 * margin, p.captured(2).toDouble() - 2 * margin);
    int count = 0;
    for (auto it = wordRe.globalMatch(boxes); it.hasNext();) {
      const QRegularExpressionMatch w = it.next();
      ++count;
      const QRectF box(QPointF(w.captured(1).toDouble(), w.captured(2).toDouble()),
                       QPointF(w.captured(3).toDouble(), w.captured(4).toDouble()));
      EXPECT_TRUE(printable.contains(box)) << w.captured(5).toStdString();
    }
    EXPECT_GT(count, 100);
  }
}

}  // namespace
}  // namespace orbis::test
