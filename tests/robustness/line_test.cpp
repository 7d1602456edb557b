// Faults on the line, against the emulator on a pty through the real link:
// replies hit by single faults (one flipped bit or one replaced byte in a
// seeded 5 % of them) under many reads and verified writes, and a line that
// streams bytes without ever sending a start byte.
//
// A run that reports success must have moved exactly the meter's bytes; a
// failure must say which step failed; the link's counters must account for
// every frame.
#include <gtest/gtest.h>

#include <algorithm>

#include <QString>
#include <functional>
#include <random>
#include <set>

#include "app/settings.h"
#include "link/frame.h"
#include "ops/operations.h"
#include "ops/verify.h"
#include "tests/robustness/faults.h"
#include "tests/support/operationsrig.h"

namespace orbis::test {
namespace {

constexpr double kReplyFaultRate = 0.05;
constexpr int kReadRuns = 1000;
constexpr int kWriteRuns = 200;
// Two attempts per exchange. With the default five a command fails only when
// five replies in a row are hit (3e-7 at 5 %), so no run would ever fail and
// the failure paths would go untried; with two, a run fails now and then.
constexpr uint32_t kAttempts = 2;

const std::string kError = "error Ошибка|";
const std::string kLabelUnset = "(unset)";

struct LinkCounts {
  int sent = 0;
  int received = 0;
  int errors = 0;
};

LinkCounts countsOf(const Tmod07& link) {
  return {link.SentCount.load(), link.ReceivedCount.load(), link.ErrorCount.load()};
}

// Within one operation no command repeats the request before it, so a
// request equal to its predecessor is an attempt made again.
int repeatedRequests(const std::vector<std::vector<uint8_t>>& log) {
  int n = 0;
  for (size_t i = 1; i < log.size(); ++i) n += log[i] == log[i - 1];
  return n;
}

// The blocks (64-byte reads) and the model bytes (a shorter block read) a
// request log asked for.
struct ReadsAsked {
  std::set<int> blocks;
  bool modelBytes = false;
};
ReadsAsked readsAsked(const std::vector<std::vector<uint8_t>>& log) {
  ReadsAsked asked;
  for (const auto& q : log)
    if (sim::commandOf(q[3], q[4]) == sim::Command::ReadBlock) {
      if (q[8] == kBlockSize)
        asked.blocks.insert(q[6] << 8 | q[7]);
      else
        asked.modelBytes = true;
    }
  return asked;
}

// The message a read gives by the step that failed for the last time. The
// log's last request need not be that step's: a sync request may follow it,
// or the word after the blocks.
std::string readFailureFor(const std::vector<std::vector<uint8_t>>& log) {
  const ReadsAsked asked = readsAsked(log);
  if (!asked.blocks.empty()) return msg::kReadError;
  return asked.modelBytes ? msg::kModif2Error : msg::kModif1Error;
}

// The same for the first phase of a write: identification, F1, the 32
// blocks, then the word. The word's step has begun once a request follows
// the last block's read (a sync request before a block comes before it).
std::string writeReadFailureFor(const std::vector<std::vector<uint8_t>>& log) {
  const auto lastBlock = std::find_if(log.rbegin(), log.rend(), [](const auto& q) {
    return sim::commandOf(q[3], q[4]) == sim::Command::ReadBlock && q[8] == kBlockSize;
  });
  const bool wordStep = lastBlock != log.rend() && lastBlock != log.rbegin() &&
                        ((*lastBlock)[6] << 8 | (*lastBlock)[7]) == (kBlockCount - 1) * kBlockSize;
  return wordStep ? msg::kModif1Error : msg::kReadError;
}

class CorruptedReplies : public ::testing::Test, public OperationsRig {
 protected:
  CorruptedReplies() { meter.link.SetNr(kAttempts); }

  struct Run {
    OpResult result;
    int corrupted;  // replies the emulator hit
    int retries;
    LinkCounts delta;
    std::vector<std::vector<uint8_t>> requests;
  };

  // One operation with every reply exposed to the faults of seed.
  Run run(uint32_t seed, const std::function<OpResult(Operations&)>& operation) {
    sim::FailureModes f;
    f.corruptReplyRate = kReplyFaultRate;
    f.seed = seed;
    emulator().setFailures(f);
    emulator().clearRequestLog();
    host.log.clear();
    host.modif = kLabelUnset;
    meter.sleeper.clear();
    const LinkCounts before = countsOf(meter.link);

    Operations ops(meter.link, ws, settings, paths, host, &blockPauses);
    Run r{operation(ops), 0, 0, {}, {}};
    r.corrupted = emulator().withMeter([](sim::Meter& m) { return m.corruptedReplies(); });
    r.requests = emulator().requestLog();
    r.retries = repeatedRequests(r.requests);
    const LinkCounts after = countsOf(meter.link);
    r.delta = {after.sent - before.sent, after.received - before.received, after.errors - before.errors};

    // Requests are never hit: each one sent reaches the meter and is answered.
    EXPECT_EQ(r.delta.sent, static_cast<int>(r.requests.size()));
    // A single fault always fails its attempt (the checksum, the address pair,
    // the length rule or the silence after a lost start byte catch it), and a
    // reply without one never does.
    EXPECT_EQ(r.delta.errors, r.corrupted);
    // Received counts whole frames, bad checksums included; a reply cut short
    // by a fault in its first six bytes is not received.
    EXPECT_GE(r.delta.received, r.delta.sent - r.delta.errors);
    EXPECT_LE(r.delta.received, r.delta.sent);
    // Every way out closes the port and gives the window back.
    EXPECT_FALSE(meter.link.PortOpen);
    EXPECT_FALSE(host.progressVisible());
    return r;
  }

};

TEST_F(CorruptedReplies, ReadsThatSucceedHoldTheMetersMemoryAndFailuresSayWhere) {
  // Its type text tells the label whether the identification got through.
  emulator().applyPreset(sim::Preset::Nav05k);
  std::mt19937 rng(20240611);
  Figures figures{"reads under corrupted replies"};
  for (int i = 0; i < kReadRuns; ++i) {
    SCOPED_TRACE("read " + std::to_string(i));
    // A memory of its own for every read, so that no block of an earlier one can pass for it.
    const TConfigImage memory = randomMemory(rng);
    emulator().setConfig(bytesOf(memory));
    const TConfigImage editorBefore = ws.ConfigImage;

    const Run r = run(static_cast<uint32_t>(1000 + i), [](Operations& o) { return o.mxFSB_ReadRTCClick(); });
    ++figures.runs;
    figures.corruptedReplies += r.corrupted;
    figures.retries += r.retries;
    // Each attempt made again followed a pause of Tp.
    EXPECT_EQ(meter.sleeper.pauses(), std::vector<uint32_t>(size_t(r.retries), 250u));

    // Failed attempts that were not followed by another ended their command.
    const int lastAttemptsFailed = r.delta.errors - r.retries;
    const bool labelSet = host.modif != kLabelUnset && host.modif != "п300";
    const int identificationFailed = labelSet && host.modif != "N05" ? 1 : 0;
    if (r.result == OpResult::Done) {
      const bool same = ws.ConfigImage == memory;
      figures.silentCorruptions += !same;
      EXPECT_TRUE(same) << "a read that reported success differs from the meter's memory";
      EXPECT_TRUE(host.messages().empty());
      // A read goes on without the type text; nothing else may fail in one that succeeds.
      EXPECT_EQ(lastAttemptsFailed, identificationFailed);
    } else {
      ++figures.failures;
      ASSERT_EQ(r.result, OpResult::Failed);
      ASSERT_FALSE(r.requests.empty());
      EXPECT_EQ(host.messages(), std::vector<std::string>{kError + readFailureFor(r.requests)});
      EXPECT_EQ(ws.ConfigImage, editorBefore) << "a failed read leaves the editor's image alone";
      if (labelSet)
        EXPECT_EQ(lastAttemptsFailed, 1 + identificationFailed);
      else
        EXPECT_TRUE(lastAttemptsFailed == 1 || lastAttemptsFailed == 2) << lastAttemptsFailed;
    }
  }
  figures.print();
  EXPECT_EQ(figures.silentCorruptions, 0);
  // The seeds give both ways out; a change that made every read fail or none would show here.
  EXPECT_GT(figures.failures, 0);
  EXPECT_LT(figures.failures, kReadRuns / 4);
}

TEST_F(CorruptedReplies, NoVerifiedWriteSucceedsUnlessTheMeterHoldsWhatWasWritten) {
  settings.Verify = true;
  emulator().applyPreset(sim::Preset::Orb26);
  std::mt19937 rng(20240612);
  TConfigImage meterOwn = randomMemory(rng);
  meterOwn.setU8(off::ModifCode, 0x10);  // an ORB-26, whose checks the three systems pass
  meterOwn.setU8(off::ModelCode, 0);
  loadEditor(editedImage());
  const TConfigImage editor = ws.ConfigImage;

  // What a write leaves in this meter, from a write on a clean line.
  emulator().setConfig(bytesOf(meterOwn));
  ASSERT_EQ(Operations(meter.link, ws, settings, paths, host, &blockPauses).mxFSB_WriteClick(), OpResult::Done);
  const TConfigImage written = meterImage();
  ASSERT_NE(written, meterOwn);
  ASSERT_NE(written.u8(off::BusAddr), meterOwn.u8(off::BusAddr));

  Figures figures{"verified writes under corrupted replies"};
  for (int i = 0; i < kWriteRuns; ++i) {
    SCOPED_TRACE("write " + std::to_string(i));
    emulator().setConfig(bytesOf(meterOwn));
    loadEditor(editor);

    const Run r = run(static_cast<uint32_t>(5000 + i), [](Operations& o) { return o.mxFSB_WriteClick(); });
    ++figures.runs;
    figures.corruptedReplies += r.corrupted;
    figures.retries += r.retries;
    if (r.result == OpResult::Done) {
      const TConfigImage now = meterImage();
      const std::vector<std::string> differ = differingFields(written, now);
      const bool same = now == written && ws.ConfigImage == written;
      figures.silentCorruptions += !same;
      EXPECT_TRUE(differ.empty()) << "a write reported success while the meter holds other values of "
                                  << (differ.empty() ? std::string() : differ.front());
      EXPECT_TRUE(same) << "a write that reported success left other bytes than a clean one";
      EXPECT_TRUE(host.messages().empty());
    } else {
      ++figures.failures;
      ASSERT_EQ(r.result, OpResult::Failed);
      ASSERT_FALSE(r.requests.empty());
      // A failed read-back says the configuration was written; a failure after
      // some blocks goes on to say how many and where the backup is.
      const bool wrote = std::any_of(r.requests.begin(), r.requests.end(), [](const auto& q) {
        return sim::commandOf(q[3], q[4]) == sim::Command::WriteBlock;
      });
      const auto lastWrite = std::find_if(r.requests.rbegin(), r.requests.rend(), [](const auto& q) {
        return sim::commandOf(q[3], q[4]) == sim::Command::WriteBlock;
      });
      const bool readBack = wrote && std::any_of(r.requests.rbegin(), lastWrite, [](const auto& q) {
        return sim::commandOf(q[3], q[4]) == sim::Command::ReadBlock;
      });
      const std::string want = kError + (readBack ? msg::kVerifyReadError
                                         : wrote  ? msg::kWriteError
                                                  : writeReadFailureFor(r.requests));
      const auto messages = host.messages();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].rfind(want, 0), 0u) << messages[0];
      EXPECT_EQ(ws.ConfigImage, editor) << "a failed write leaves the editor's image alone";
    }
  }
  figures.print();
  EXPECT_EQ(figures.silentCorruptions, 0);
  EXPECT_GT(figures.failures, 0);
  EXPECT_LT(figures.failures, kWriteRuns / 2);
}

// Watches what the link asks of the real port: per request written, the bytes
// taken and the reads that ended on their deadline with nothing.
class WatchedPort : public SerialPort {
 public:
  struct Attempt {
    int bytes = 0;
    int silences = 0;
  };
  explicit WatchedPort(std::unique_ptr<SerialPort> inner) : m_inner(std::move(inner)) {}
  bool open(const std::string& device, uint32_t baud) override { return m_inner->open(device, baud); }
  void close() override { m_inner->close(); }
  bool isOpen() const override { return m_inner->isOpen(); }
  void purge() override { m_inner->purge(); }
  size_t write(const uint8_t* data, size_t count) override {
    attempts.emplace_back();
    return m_inner->write(data, count);
  }
  ReadResult readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) override {
    const ReadResult r = m_inner->readRest(data, count, got, deadline);
    return seen(r, got);
  }
  ReadResult read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) override {
    const ReadResult r = m_inner->read(data, max, count, deadline);
    return seen(r, count);
  }
  ReadResult seen(ReadResult r, size_t count) {
    if (!attempts.empty()) {
      attempts.back().bytes += int(count);
      attempts.back().silences += r == ReadResult::Timeout;
    }
    return r;
  }
  std::vector<Attempt> attempts;

 private:
  std::unique_ptr<SerialPort> m_inner;
};

TEST(StrayBytes, AStreamWithoutAStartByteEndsEveryAttemptAtTheBound) {
  EmulatedMeter meter(sim::EmulatorOptions{}, false);
  // A thousand bytes of seeded noise before every reply, none of them a start byte.
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> noise;
  while (noise.size() < 1000) {
    const auto b = static_cast<uint8_t>(byte(rng));
    if (b != frame::ReplyStart) noise.push_back(b);
  }
  sim::FailureModes f;
  f.strayBytes = noise;
  meter.emulator.setFailures(f);

  auto port = std::make_unique<WatchedPort>(makeQtSerialPort());
  WatchedPort* watched = port.get();
  Tmod07 link(std::move(port));
  RecordingSleeper pauses;
  link.setSleeper(&pauses);
  TempDir programDir;
  RecordingHost host;
  Workspace ws;
  ws.setView(&host);
  Settings settings;
  settings.setPortName(meter.portName());
  const ProgramPaths paths = ProgramPaths::at(QString::fromStdString(programDir.path().string()));

  EXPECT_EQ(Operations(link, ws, settings, paths, host, &pauses).mxFSB_ReadRTCClick(), OpResult::Failed);
  // The identification gets no text and is passed; the modification word then fails.
  EXPECT_EQ(host.messages(), std::vector<std::string>{kError + msg::kModif1Error});
  // A reply is 1013 bytes to the identification, 1011 to the word. An
  // attempt that sends takes 257 of them and gives up at the bound; the next
  // attempts wait for the line to fall quiet first, each dropping at most 334
  // bytes before it counts as failed without sending, until the rest of the
  // reply is gone. Ten attempts in all (Nr 5 for the identification and for
  // the word) send four frames.
  EXPECT_EQ(link.SentCount, 4);
  EXPECT_EQ(link.ReceivedCount, 0);
  EXPECT_EQ(link.ErrorCount, 10);
  EXPECT_EQ(meter.emulator.requestsReceived(), 4u);
  ASSERT_EQ(watched->attempts.size(), 4u);
  EXPECT_EQ(watched->attempts[0].bytes, 1013);
  EXPECT_EQ(watched->attempts[1].bytes, 1013);
  EXPECT_EQ(watched->attempts[2].bytes, 1011);
  EXPECT_EQ(watched->attempts[3].bytes, MaxStrayBytes + 1);
  EXPECT_EQ(watched->attempts[3].silences, 0) << "the last attempt ended at the bound, not after a silence";
  EXPECT_FALSE(link.PortOpen);
}

}  // namespace
}  // namespace orbis::test
