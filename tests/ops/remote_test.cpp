// The device operations through the transports: TCP to the emulator's network
// server on 127.0.0.1 (a port picked at run time), a modem in front of the
// meter on its pty. Everything above the link is the same as on a cable.
#include <QDir>
#include <QFile>
#include <optional>

#include "layouts.h"
#include "opsfixture.h"
#include "ops/linkcause.h"
#include "sim/netserver.h"

namespace orbis::test {
namespace {

class RemoteTest : public OpsTest {
 protected:
  void serve(sim::NetOptions options) {
    server.emplace(emulator(), options);
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
    settings.setPortName(server->url());
  }
  std::optional<sim::NetServer> server;
};

TEST_F(RemoteTest, ReadsOverTcpAndOverRfc2217) {
  for (bool rfc2217 : {false, true}) {
    server.reset();
    const TConfigImage memory = layoutImage({2, 7, 5});
    emulator().setConfig(bytesOf(memory));
    emulator().applyPreset(sim::Preset::Orb26);
    sim::NetOptions options;
    options.rfc2217 = rfc2217;
    serve(options);
    ws.ConfigImage = TConfigImage{};
    host.log.clear();
    ASSERT_EQ(ops().mxFSB_ReadRTCClick(), OpResult::Done) << testing::PrintToString(host.log);
    EXPECT_EQ(ws.ConfigImage, meterImage());
    EXPECT_TRUE(host.messages().empty());
    // The connection is waited for with the progress panel (and its cancel button) shown.
    ASSERT_GE(host.log.size(), 2u);
    EXPECT_EQ(host.log[0], "show 32 Ждите, идёт соединение с прибором");
    if (rfc2217) {
      EXPECT_EQ(server->speedsAsked(), std::vector<uint32_t>{settings.baudRate()});
    }
  }
}

// The clock and the initialisation run over TCP as
// over a cable; the panel shown while connecting never stays behind.
TEST_F(RemoteTest, ClockAndInitialisationRunOverTcp) {
  emulator().applyPreset(sim::Preset::Orb26);
  emulator().setConfig(bytesOf(layoutImage({2, 7})));
  serve({});
  EXPECT_EQ(ops().mxFSB_SetDateTimeClick(), OpResult::Done);
  EXPECT_EQ(emulator().requestCount(sim::Command::WriteAux), 1);
  EXPECT_FALSE(host.progressVisible());

  host.confirm = true;
  EXPECT_EQ(ops().mxFSB_InitClick(), OpResult::Done) << testing::PrintToString(host.log);
  EXPECT_FALSE(blockWrites(emulator().requestLog()).empty());
  EXPECT_EQ(host.entries("error ").size(), 0u);
  EXPECT_FALSE(host.progressVisible());
  EXPECT_EQ(ws.ConfigImage, meterImage());
}

TEST_F(RemoteTest, ARefusedConnectionSaysWhyAndWhatToCheck) {
  serve({});
  const std::string url = server->url();
  server.reset();  // nothing listens there any more
  EXPECT_EQ(ops().mxFSB_ReadRTCClick(), OpResult::Failed);
  EXPECT_EQ(host.messages(),
            std::vector<std::string>{"error Ошибка|Ошибка соединения с прибором.     \rПричина: соединение отклонено (" +
                                     url +
                                     "). Проверьте адрес и порт в настройках связи, питание преобразователя и его "
                                     "связь с сетью."});
  EXPECT_FALSE(host.progressVisible());
  EXPECT_FALSE(link().PortOpen);
}

TEST_F(RemoteTest, CancelWhileConnectingStopsWithoutAMessage) {
  sim::NetOptions options;
  options.rfc2217 = true;
  serve(options);
  host.cancelAtCheck = 1;
  EXPECT_EQ(ops().mxFSB_ReadRTCClick(), OpResult::Cancelled);
  EXPECT_TRUE(host.messages().empty());
  EXPECT_FALSE(host.progressVisible());
  EXPECT_EQ(emulator().requestsReceived(), 0u);
}

// "Отмена" in the middle of an attempt over a network that gets no answer
// ends the operation there, as a cancel between two exchanges does: in the
// identification and in the middle of the blocks.
TEST_F(RemoteTest, CancelDuringAnAttemptStopsThereWithoutAMessage) {
  for (const int silentFrom : {-1, 2}) {
    sim::FailureModes f;
    f.silent = silentFrom < 0;
    f.stopAtReadBlock = silentFrom;
    emulator().setFailures(f);
    emulator().clearRequestLog();
    serve({});
    settings.NetReply = 2000;
    link().ResetCounters();
    const size_t before = emulator().requestsReceived();
    host.log.clear();
    // Once the request that gets no answer has gone.
    const auto unanswered = [&] {
      if (silentFrom < 0) return emulator().requestsReceived() > before;
      for (const std::vector<uint8_t>& r : emulator().requestLog())
        if (r.size() > 8 && r[3] == 0x0F && r[4] == 0x01 && (r[6] << 8 | r[7]) == 64 * silentFrom) return true;
      return false;
    };
    host.cancelWhen = unanswered;
    EXPECT_EQ(ops().mxFSB_ReadRTCClick(), OpResult::Cancelled) << silentFrom;
    EXPECT_TRUE(host.messages().empty()) << silentFrom;
    EXPECT_FALSE(host.progressVisible()) << silentFrom;
    EXPECT_FALSE(link().PortOpen) << silentFrom;
    const int sent = link().SentCount.load();
    EXPECT_EQ(emulator().requestsReceived() - before, size_t(sent)) << silentFrom;
    const auto& log = emulator().requestLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(std::count(log.begin(), log.end(), log.back()), 1) << "no attempt after the stop";
    EXPECT_TRUE(unanswered()) << silentFrom;
  }
}

// A read over a network or a modem that fails with the connection up says
// what its attempts got: no answer at all, or a stream of bytes.
TEST_F(RemoteTest, AFailedReadNamesTheCauseTheLinkSaw) {
  struct Case {
    const char* name;
    bool modem;
    sim::FailureModes failures;
    std::string cause;
  };
  sim::FailureModes silent;
  silent.silent = true;
  sim::FailureModes streaming;
  streaming.strayBytes.assign(400, 0x00);
  const Case cases[] = {
      {"silent", false, silent,
       "Причина: соединение с преобразователем есть, но прибор не ответил ни на одну попытку. Проверьте линию от "
       "преобразователя к прибору, скорость порта преобразователя и питание прибора."},
      {"silentCall", true, silent,
       "Причина: модем прибора на связи, но прибор не ответил ни на одну попытку: связь могла пропасть без "
       "сообщения NO CARRIER. Повторите звонок; если это повторится, проверьте прибор и его модем."},
      {"stream", false, streaming,
       "Причина: от преобразователя идёт непрерывный поток байтов, а не ответы прибора: на линии другое "
       "устройство, или преобразователь настроен не на тот порт."},
  };
  for (const Case& c : cases) {
    sim::EmulatorOptions o;
    o.modem.enabled = c.modem;
    o.modem.connectDelayMs = 20;
    o.modem.guardMs = 100;
    EmulatedMeter remote(o, false);
    remote.emulator.setFailures(c.failures);
    std::optional<sim::NetServer> net;
    if (c.modem) {
      settings.setPortName(remote.portName());
      settings.Phone = "5551234";
    } else {
      net.emplace(remote.emulator, sim::NetOptions{});
      ASSERT_TRUE(net->start());
      settings.setPortName(net->url());
      settings.Phone.clear();
    }
    settings.NetReply = 300;
    settings.NetGap = 200;
    settings.Nr = 1;
    settings.Tp = 0;
    host.log.clear();
    EXPECT_EQ(Operations(remote.link, ws, settings, paths, host, &blockPauses).mxFSB_ReadRTCClick(), OpResult::Failed)
        << c.name;
    const std::vector<std::string> messages = host.messages();
    ASSERT_EQ(messages.size(), 1u) << c.name;
    const size_t cr = messages[0].rfind('\r');
    EXPECT_EQ(cr == std::string::npos ? std::string() : messages[0].substr(cr + 1), c.cause) << c.name << ": " << messages[0];
  }
  settings.Phone.clear();
}

// Replies that came after the reply time-out: how late they came, how many
// of the operation's replies, and what the time-out should be raised to (in
// whole half seconds, half a second of room above the lateness seen); the
// same for a modem's call. A cable's causes keep their own lines.
TEST(FailureCauseLines, BehindANetworkSayHowLateTheRepliesCameAndWhatToSet) {
  const struct {
    int64_t lateMs;
    uint32_t netReply;
    const char* port;
    const char* phone;
    const char* text;
  } cases[] = {
      {900, 300, "tcp://192.0.2.1:4001", "",
       "Причина: ответы прибора приходят с опозданием до 0,9 с (3 из 7 ответов), а программа ждёт первый байт ответа "
       "0,3 с. Увеличьте время ожидания ответа (NetReply) в настройках связи хотя бы до 1500 мс."},
      {2100, 2000, "rfc2217://192.0.2.1:4001", "",
       "Причина: ответы прибора приходят с опозданием до 2,1 с (3 из 7 ответов), а программа ждёт первый байт ответа "
       "2,0 с. Увеличьте время ожидания ответа (NetReply) в настройках связи хотя бы до 3000 мс."},
      {2100, 2000, "COM3", "5551234",
       "Причина: ответы прибора приходят с опозданием до 2,1 с (3 из 7 ответов), а программа ждёт первый байт ответа "
       "2,0 с. Увеличьте время ожидания ответа (NetReply) в настройках связи хотя бы до 3000 мс."},
  };
  for (const auto& c : cases) {
    Settings s;
    s.setPortName(c.port);
    s.Phone = c.phone;
    s.NetReply = c.netReply;
    LinkFailure f;
    f.cause = LinkFailure::Cause::Late;
    f.late = 1;
    f.firstByteMs = c.netReply;
    LinkTally t;
    t.late = 3;
    t.replies = 7;
    t.latestByMs = c.lateMs;
    EXPECT_EQ(failureCauseLines(f, t, s, 120), c.text) << c.port;
  }
  Settings cable;
  cable.setPortName("COM3");
  LinkFailure checksum;
  checksum.cause = LinkFailure::Cause::BadChecksum;
  checksum.badChecksum = 2;
  LinkTally t;
  t.badChecksum = 2;
  t.replies = 9;
  EXPECT_EQ(failureCauseLines(checksum, t, cable, 120).substr(0, 90), "Причина: ошибка контрольной суммы в 2 из 9 ответов.");
}

// The connection drops after the fifth block write: the operation ends at
// once with the write's message, the count of blocks written and the backup,
// and the reason, as when a USB adapter is pulled out.
TEST_F(RemoteTest, AConnectionDroppedMidWriteEndsTheWriteWithTheBackup) {
  emulator().setConfig(bytesOf(patternImage(11)));
  emulator().applyPreset(sim::Preset::Orb26);
  loadEditor(layoutImage({2, 7, 5}));
  sim::NetOptions options;
  // Read-back: identification, F1, 32 reads, word; the write: F1, then five block writes.
  options.dropAfter = 35 + 1 + 5;
  serve(options);
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Failed);
  ASSERT_EQ(backups().size(), 1);
  EXPECT_EQ(host.messages(),
            std::vector<std::string>{afterWritesText(msg::kWriteError, 5, 32) + "\rПричина: соединение разорвано (" +
                                     server->url() +
                                     "). Проверьте адрес и порт в настройках связи, питание преобразователя и его "
                                     "связь с сетью."});
  EXPECT_EQ(blockWrites(emulator().requestLog()).size(), 5u);
  // The sixth write goes out unless the link has already seen the connection
  // close while it took the bytes waiting before it; nothing goes after it.
  EXPECT_GE(link().SentCount.load(), 36 + 5);
  EXPECT_LE(link().SentCount.load(), 36 + 6);
  EXPECT_EQ(host.log.back(), "hide");
  EXPECT_FALSE(link().PortOpen);
}

class ModemOpsTest : public RemoteTest {};

TEST_F(ModemOpsTest, ABusyLineIsSaidInRussian) {
  sim::FailureModes none;
  emulator().setFailures(none);
  // A modem in front of the meter, answering BUSY.
  sim::EmulatorOptions o;
  o.modem.enabled = true;
  o.modem.dialResult = sim::DialResult::Busy;
  o.modem.connectDelayMs = 50;
  EmulatedMeter modemMeter(o, false);
  settings.setPortName(modemMeter.portName());
  settings.Phone = "89001234567";
  EXPECT_EQ(Operations(modemMeter.link, ws, settings, paths, host, &blockPauses).mxFSB_ReadRTCClick(),
            OpResult::Failed);
  EXPECT_EQ(host.messages(), std::vector<std::string>{"error Ошибка|Ошибка соединения с прибором.     \rПричина: "
                                                      "линия занята (BUSY); повторите звонок позже."});
  EXPECT_EQ(modemMeter.emulator.modemCommands(), (std::vector<std::string>{"ATZ", "ATE0V1", "ATD89001234567"}));
  EXPECT_FALSE(host.progressVisible());
}

// The write's read-back, the blocks and the verification share one call; so
// do a typical configuration's phases. A refusal between the phases still
// hangs up.
TEST_F(ModemOpsTest, AnOperationIsOneCall) {
  struct Case {
    const char* name;
    bool typical;
    bool refuseBackup;  // the backup cannot be saved, and writing without one is refused
    std::vector<std::string> commands;
  };
  const std::vector<std::string> oneCall{"ATZ", "ATE0V1", "ATD89001234567", "ATH"};
  for (const Case& c : {Case{"write", false, false, oneCall}, Case{"typical", true, false, oneCall},
                        Case{"refused", false, true, oneCall}}) {
    sim::EmulatorOptions o;
    o.modem.enabled = true;
    o.modem.connectDelayMs = 50;
    o.modem.guardMs = 150;
    EmulatedMeter modemMeter(o, false);
    modemMeter.emulator.setConfig(bytesOf(patternImage(11)));
    modemMeter.emulator.applyPreset(sim::Preset::Orb26);
    loadEditor(layoutImage({2, 7, 5}));
    settings.setPortName(modemMeter.portName());
    settings.Phone = "89001234567";
    // The typical configuration's question; the write's about going on without a backup.
    host.answers = {!c.refuseBackup};
    if (c.typical) {
      QDir().mkpath(paths.configsDir());
      QFile f(paths.configsDir() + "/orb26.rtc");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      const std::vector<uint8_t> bytes = bytesOf(layoutImage({3, 1}));
      f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    if (c.refuseBackup) {  // the last row: backups stay blocked
      QDir(paths.backupsDir()).removeRecursively();
      blockBackups();
    }
    Operations op(modemMeter.link, ws, settings, paths, host, &blockPauses);
    const OpResult r = c.typical ? op.mxFSB_TypCfgClick() : op.mxFSB_WriteClick();
    EXPECT_EQ(r, c.refuseBackup ? OpResult::Refused : OpResult::Done) << c.name;
    EXPECT_EQ(modemMeter.emulator.modemCommands(), c.commands) << c.name;
    EXPECT_FALSE(modemMeter.emulator.modemOnline()) << c.name;
    EXPECT_FALSE(modemMeter.link.PortOpen) << c.name;
    host.log.clear();
  }
}

}  // namespace
}  // namespace orbis::test
