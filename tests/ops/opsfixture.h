// The device operations against the emulator on a pty, through the real link,
// with a recording host and a workspace of their own.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include "app/settings.h"
#include "ops/operations.h"
#include "tests/support/recordinghost.h"
#include "tests/support/emulatorfixture.h"
#include "tests/support/imagebytes.h"
#include "tests/support/operationsrig.h"

namespace orbis::test {

// A recognisable image: every byte a function of its offset and the seed.
inline TConfigImage patternImage(uint8_t seed) {
  TConfigImage img;
  for (int i = 0; i < kImageSize; ++i) img.setU8(i, static_cast<uint8_t>(i * 7 + seed));
  return img;
}

// The WriteBlock requests of a request log: (address, data).
struct BlockWrite {
  int address;
  std::vector<uint8_t> data;
  bool operator==(const BlockWrite&) const = default;
};

inline std::vector<BlockWrite> blockWrites(const std::vector<std::vector<uint8_t>>& log) {
  std::vector<BlockWrite> out;
  for (const auto& f : log)
    if (f.size() >= 9 && f[3] == 0x0F && f[4] == 0x81)
      out.push_back({f[6] << 8 | f[7], std::vector<uint8_t>(f.begin() + 8, f.end() - 1)});
  return out;
}

// The ReadBlock requests of a request log: their addresses.
inline std::vector<int> blockReads(const std::vector<std::vector<uint8_t>>& log) {
  std::vector<int> out;
  for (const auto& f : log)
    if (f.size() == 10 && f[3] == 0x0F && f[4] == 0x01) out.push_back(f[6] << 8 | f[7]);
  return out;
}

// The host's entries for reading `blocks` blocks when `before` exchanges went first.
inline std::vector<std::string> blockSteps(int blocks, int before) {
  std::vector<std::string> v;
  for (int k = 1; k <= blocks; ++k) {
    v.push_back("text Ждите, идет чтение конфигурации");
    v.push_back("pos " + std::to_string(k));
    v.push_back("counters S:" + std::to_string(before + k) + " R:" + std::to_string(before + k) + " E:0");
  }
  return v;
}

// A meter that answers later than the reply budget (35 ms at Tb 20, 175 ms at
// Tb 120): the from-th reply and every n-th after it leave lateMs after their
// request.
// The lines after "Неизвестный тип прибора." for a meter the program reads
// but does not write to, and after a failed exchange with a silent meter.
inline const std::string kReadOnlyType = "\rПричина: прибор «QEB-MUX» программа читает, но не записывает.\rЕго конфигурацию можно прочитать и сохранить в файл; записать её в этот прибор программа не может.";
inline const std::string kNoAnswer =
    "\rПричина: прибор не ответил ни на один из 5 запросов.\rПроверьте кабель, скорость обмена (сейчас 57600 бит/с), "
    "сетевой адрес и питание прибора.";

struct LateReplies {
  uint32_t tb, tp, nr;
  int lateMs, every, from;
};

class OpsTest : public ::testing::Test, public OperationsRig {
 protected:
  // The pauses between attempts are real here: they decide what a late reply meets.
  void arrangeLateReplies(const LateReplies& c) {
    sim::FailureModes f;
    f.lateReplyMs = c.lateMs;
    f.lateReplyEvery = c.every;
    f.lateReplyFrom = c.from;
    emulator().setFailures(f);
    link().SetTb(c.tb);
    link().SetTp(c.tp);
    link().SetNr(c.nr);
    meter.sleeper.realSleep = true;
  }

  // Backup files, oldest name first, and one's contents.
  QStringList backups() const { return QDir(paths.backupsDir()).entryList(QDir::Files, QDir::Name); }
  TConfigImage backup(const QString& name) const {
    QFile f(paths.backupsDir() + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_EQ(bytes.size(), kImageSize);
    return imageOf(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  // The line of a message that names the backup file.
  std::string backupLine(const QString& name) const {
    return msg::kBackupLine + QDir::toNativeSeparators(paths.backupsDir() + "/" + name).toStdString();
  }
  // The error box of an operation that stopped (head) after `done` of
  // `total` block writes, with the one backup it made.
  std::string afterWritesText(const std::string& head, int done, int total) const {
    return "error Ошибка|" + head + "\rЗаписано блоков: " + std::to_string(done) + " из " + std::to_string(total) +
           ". Конфигурация прибора может быть неполной.\r" + backupLine(backups().value(0)) +
           "\rЧтобы восстановить её, откройте этот файл и запишите его в прибор.";
  }
  // The one question after a failed backup, No by default; the text of the question.
  std::string backupQuestion() const {
    const auto questions = host.entries("question ");
    EXPECT_EQ(questions.size(), 1u);
    if (questions.empty()) return {};
    EXPECT_NE(questions.back().find("Записать конфигурацию в прибор без резервной копии?|No"), std::string::npos);
    return questions.back();
  }
  // Makes every backup fail: a file where the backups directory should be.
  void blockBackups() {
    QDir().mkpath(paths.dataDir());
    QFile blocker(paths.backupsDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
  }
};

}  // namespace orbis::test
