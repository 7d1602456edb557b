// orbis-sim: a meter on a pseudo-terminal. Prints the port to open as its
// first line and answers until SIGINT, SIGTERM or SIGHUP.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "app/safefile.h"
#include "link/telnet.h"
#include "sim/emulator.h"
#include "sim/netserver.h"

namespace {

using orbis::sim::ConfigSize;

// Ends the process with status 2, which keeps bad arguments and failed starts apart from the
// status 1 that main returns when a memory file cannot be saved. std::exit does not unwind main,
// so the destructors of its local objects do not run.
[[noreturn]] void fail(const QString& message) {
  std::cerr << "orbis-sim: " << message.toStdString() << "\n";
  std::exit(2);
}

// Base 0 takes the notation from the prefix: 0x20 is 32, and a leading zero means octal, so 010 is
// 8. The default max is the full 32-bit range, and the test against max comes before the cast, so
// the cast cannot cut off bits.
uint32_t number(const QCommandLineParser& args, const QString& name, uint32_t max = UINT32_MAX) {
  bool ok = false;
  const qulonglong v = args.value(name).toULongLong(&ok, 0);
  if (!ok || v > max) fail(QStringLiteral("--%1: not a number up to %2: %3").arg(name).arg(max).arg(args.value(name)));
  return uint32_t(v);
}

// Spaces go first, so that the digits can be counted against the bytes: "00 13" becomes 0013, two
// bytes for four digits. An odd count is refused, since fromHex makes two bytes out of "123", and
// twice two is not three. Empty text is refused too.
std::vector<uint8_t> hexBytes(const QString& option, const QString& text) {
  QString digits = text;
  digits.remove(QLatin1Char(' '));
  const QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
  if (digits.isEmpty() || bytes.size() * 2 != digits.size())
    fail(QStringLiteral("--%1: not hex bytes: %2").arg(option, text));
  return {bytes.begin(), bytes.end()};
}

// Two upper-case digits a byte, high nibble first, with a space between bytes: 0x10 0x0A becomes
// "10 0A". No bytes give an empty line.
std::string hexLine(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string line;
  for (uint8_t b : bytes) {
    if (!line.empty()) line += ' ';
    line += digits[b >> 4];
    line += digits[b & 15];
  }
  return line;
}

// The first 2048 bytes of the file; nullopt when it does not exist. Only a
// regular file is read: a FIFO or a device would stall or never end.
std::optional<std::vector<uint8_t>> loadMemory(const std::string& path) {
  QByteArray bytes;
  const QString name = QString::fromStdString(path);
  const orbis::FileOutcome r = orbis::readRegularFile(name, bytes, -1, qint64(ConfigSize));
  // Must be asked before ok(): a missing file is a normal first start, which the callers meet with
  // a note on stderr and empty memory, while other read failures end the program.
  if (r.status == orbis::FileOutcome::Status::Missing) return std::nullopt;
  if (!r.ok()) fail(QStringLiteral("cannot read %1: %2").arg(name, QString::fromStdString(r.why)));
  // A short file is refused, not padded, so a caller that gets bytes has a complete configuration
  // memory.
  if (size_t(bytes.size()) < ConfigSize) fail(QStringLiteral("%1 holds fewer than 2048 bytes").arg(name));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// All or nothing, beside the file under a name nobody can foresee, and never
// through another user's link in a shared folder.
bool saveMemory(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
  // The reason is copied out on success as well, so why must not be null, and main can pass the
  // same string for several files without clearing it.
  const orbis::FileOutcome r = orbis::writeFileSafely(
      QString::fromStdString(path), QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
  *why = r.why;
  return r.ok();
}

}  // namespace

// Options are read and checked first, then the emulator is set up, started and left to its threads
// until a signal comes; only after the orderly stop are the memory files written. A call to fail()
// on the way skips that last step, so a refused start leaves the memory files as they were.
int main(int argc, char** argv) {
  using namespace orbis::sim;
  // Blocked before any thread starts, so that only sigwait below sees them:
  // one that comes early waits there instead of ending the process unsaved.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  // New threads inherit this mask. A thread created above this line would still have the signals
  // open and could take the default action, which ends the process.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Only for the argument list and the program name in --help; no event loop runs.
  QCoreApplication app(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();

  // Built from the table that presetByName searches, so the help text cannot name a preset that
  // the program does not know. The names are passed with their length because a view need not end
  // in a zero byte; the width of -8 pads them on the right to line up the columns.
  QString presetNames;
  for (const auto& p : presets())
    presetNames += QStringLiteral("\n  %1  \"%2\", %3")
                       .arg(QString::fromLatin1(p.name.data(), qsizetype(p.name.size())), -8)
                       .arg(QString::fromLatin1(p.deviceType.data(), qsizetype(p.deviceType.size())))
                       .arg(QString::fromLatin1(p.description.data(), qsizetype(p.description.size())));

  QCommandLineParser args;
  args.setApplicationDescription(
      QStringLiteral("A heat meter on a pseudo-terminal, for tests, demos and training. Prints the port\n"
                     "to open as its first line, answers until SIGINT, SIGTERM or SIGHUP.\n\nPresets:") +
      presetNames);
  args.addHelpOption();
  // The third argument decides the kind of option: with it the option takes a value, and the text
  // is the placeholder shown in the help; without it the option is a plain flag.
  const auto opt = [&](const char* name, const char* text, const char* value = nullptr) {
    args.addOption(value ? QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(text), QString::fromLatin1(value))
                         : QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(text)));
  };
  opt("preset", "Identity of the meter (see Presets).", "name");
  opt("type", "Device-type text returned by identification.", "text");
  opt("word", "Modification word at auxiliary address 128, e.g. 0x86550300.", "word");
  opt("modif-code", "Configuration byte 0x020 (ModifCode).", "n");
  opt("model-code", "Configuration byte 0x023 (ModelCode).", "n");
  opt("memory", "Configuration memory: the first 2048 bytes of the file are loaded at start and saved "
                "back (2048 bytes) at exit; a missing file starts empty.", "file");
  opt("log", "Writes every request received as one line of hex.", "file");
  opt("link", "Keeps a symbolic link here that points at the current pty (absent while hung up).", "path");
  opt("unpaced", "Writes each reply at once instead of at the line speed.");
  opt("baud", "Line speed for pacing, bit/s (default: the speed the program set).", "n");
  opt("turnaround", "Paced: silence before each reply, ms (default 5).", "ms");
  opt("write-reply", "Reply to block and auxiliary writes: none (default) or echo.", "none|echo");
  opt("silent", "Failure: answers nothing.");
  opt("silent-identify", "Failure: answers everything but identification.");
  opt("miss-first", "Failure: ignores the first k requests.", "k");
  opt("bad-checksum", "Failure: every reply has a wrong checksum.");
  opt("bad-address", "Failure: reply byte 2 is not the inverse of byte 1.");
  opt("length-byte", "Failure: every reply announces and sends n data bytes (71 and more are overlong).", "n");
  opt("stray", "Failure: these bytes precede every reply, e.g. \"00 13\".", "hex");
  opt("stop-read-at", "Failure: stops answering at the read of block k (0..31).", "k");
  opt("stop-write-at", "Failure: stops answering at the write of block k (0..31).", "k");
  opt("hang-up-at", "Failure: closes the pty when the k-th request arrives.", "k");
  opt("come-back-after", "After --hang-up-at, opens a new pty after this long, ms (default: stays down).", "ms");
  opt("corrupt", "Failure: corrupts each reply byte with this probability.", "rate");
  opt("seed", "Seed of --corrupt (default 1).", "n");
  opt("keep-different", "Failure: a write to configuration address ADDR stores VALUE instead.", "addr=value");
  opt("wrong-length", "Failure: the next k read replies carry one data byte fewer than asked.", "k");
  opt("truncate", "Failure: sends only the first n bytes of every reply.", "n");
  opt("reply-address", "Replies as this device address.", "n");
  opt("late", "Failure: replies leave this long after their request, ms.", "ms");
  opt("late-from", "With --late: the first late reply is the k-th (default 1).", "k");
  opt("late-every", "With --late: of the replies from there on, only every n-th is late (default 1).", "n");
  opt("byte-gap", "Failure: each reply byte leaves this long after the one before, ms.", "ms");
  opt("bus", "Several meters on the line, each answering its own address 1..99 (address 0: all at once, "
             "their replies colliding): ADDR[:PRESET[:FILE]],... with FILE its configuration memory as "
             "--memory has it. Failure modes apply to every meter.", "list");
  opt("tcp", "Serves the meter over TCP on 127.0.0.1 at this port (0: any free one) as a converter in "
             "TCP server mode would; prints tcp://127.0.0.1:PORT as its first line.", "port");
  opt("rfc2217", "With --tcp: speaks the telnet com-port option (RFC 2217) and sets the speed asked; "
                 "prints rfc2217://127.0.0.1:PORT.");
  opt("net-delay", "With --tcp: each reply leaves this long after the meter sent it, ms.", "ms");
  opt("net-jitter", "With --tcp: up to this much more delay, and replies split into pieces up to this far apart, ms.", "ms");
  opt("refuse-com-port", "With --rfc2217: refuses the com-port option (answers DONT).");
  opt("refuse-binary", "With --rfc2217: refuses binary mode both ways (a converter keeping telnet's text rule).");
  opt("confirm-data-size", "With --rfc2217: confirms this character size, whatever was asked; never: no "
                           "confirmation at all.", "5..8|never");
  opt("confirm-parity", "With --rfc2217: confirms this parity, whatever was asked; never: no confirmation.",
      "none|odd|even|mark|space|never");
  opt("confirm-stop-bits", "With --rfc2217: confirms these stop bits, whatever was asked; never: no confirmation.",
      "1|2|1.5|never");
  opt("stale-reply", "With --tcp: these bytes go to each client as it connects, before anything it asks, as a "
                     "reply left in a converter from a cut session, e.g. \"FF 00 ...\".", "hex");
  opt("stale-after", "With --stale-reply: the bytes leave this long after the connection, ms (default 0).", "ms");
  opt("drop-after", "With --tcp: closes the connection after n replies; with --modem: loses the carrier after n replies.", "n");
  opt("modem", "Puts a modem in front of the meter: AT commands, ATD answers CONNECT 9600 (see --dial-result), "
               "\"+++\" between guard times and ATH hang up.");
  opt("dial-result", "With --modem: the answer to ATD: connect (default), busy, no-carrier, no-answer or no-dialtone.", "answer");
  opt("dial-delay", "With --modem: from ATD to its answer, ms (default 200).", "ms");
  opt("guard-time", "With --modem: silence before and after \"+++\", ms (default 1000).", "ms");

  // parse() only reports errors, where process() would print them and exit by itself; this way a
  // bad option ends with status 2 like the other refusals. Errors come before the help, so --help
  // next to an unknown option still fails.
  if (!args.parse(arguments)) fail(args.errorText());
  if (args.isSet(QStringLiteral("help"))) {
    std::cout << args.helpText().toStdString();
    return 0;
  }
  if (!args.positionalArguments().isEmpty()) fail(QStringLiteral("unexpected argument: ") + args.positionalArguments().first());
  const auto has = [&](const char* name) { return args.isSet(QString::fromLatin1(name)); };
  const auto num = [&](const char* name, uint32_t max = UINT32_MAX) { return number(args, QString::fromLatin1(name), max); };

  EmulatorOptions options;
  // Flags are assigned outright, but options with a value are stored only when given, so that the
  // defaults stay in the option structs.
  options.paced = !has("unpaced");
  if (has("baud")) options.baud = num("baud");
  if (has("turnaround")) options.turnaroundMs = num("turnaround", 60000);
  if (has("link")) options.linkPath = args.value(QStringLiteral("link")).toStdString();
  options.modem.enabled = has("modem");
  if (has("dial-result")) {
    const QString r = args.value(QStringLiteral("dial-result"));
    if (r == QLatin1String("connect")) options.modem.dialResult = DialResult::Connect;
    else if (r == QLatin1String("busy")) options.modem.dialResult = DialResult::Busy;
    else if (r == QLatin1String("no-carrier")) options.modem.dialResult = DialResult::NoCarrier;
    else if (r == QLatin1String("no-answer")) options.modem.dialResult = DialResult::NoAnswer;
    else if (r == QLatin1String("no-dialtone")) options.modem.dialResult = DialResult::NoDialtone;
    else fail(QStringLiteral("--dial-result: connect, busy, no-carrier, no-answer or no-dialtone"));
  }
  if (has("dial-delay")) options.modem.connectDelayMs = num("dial-delay", 600000);
  if (has("guard-time")) options.modem.guardMs = num("guard-time", 60000);
  NetOptions net;
  // Kept apart from the port number, because port 0 is a valid request for any free port and
  // cannot stand for "no TCP".
  const bool overTcp = has("tcp");
  if (overTcp) net.port = uint16_t(num("tcp", 65535));
  net.rfc2217 = has("rfc2217");
  if (has("net-delay")) net.delayMs = num("net-delay", 600000);
  if (has("net-jitter")) net.jitterMs = num("net-jitter", 600000);
  // The limit of INT32_MAX here and below keeps the conversion to int from turning a large count
  // negative. The same count goes to the TCP side and to the modem.
  if (has("drop-after")) {
    net.dropAfter = int(num("drop-after", INT32_MAX));
    options.modem.dropAfter = net.dropAfter;
  }
  net.refuseComPort = has("refuse-com-port");
  net.refuseBinary = has("refuse-binary");
  // The value a converter confirms: -1 what was asked, -2 nothing, else the
  // com-port option's code for it.
  const auto confirmed = [&](const char* name, const std::vector<std::pair<const char*, int>>& codes) {
    // "--confirm-data-size 7" gives 7 and "never" gives -2. "never" is not in the code lists,
    // which is why the message adds it by hand. -1 is not returned from here: without the option
    // this is not called, and the field keeps its default.
    const QString value = args.value(QString::fromLatin1(name));
    if (value == QLatin1String("never")) return -2;
    QStringList names;
    for (const auto& [text, code] : codes) {
      if (value == QLatin1String(text)) return code;
      names << QString::fromLatin1(text);
    }
    fail(QStringLiteral("--%1: %2 or never").arg(QString::fromLatin1(name), names.join(QStringLiteral(", "))));
  };
  using namespace orbis::telnet;
  if (has("confirm-data-size")) net.confirmDataSize = confirmed("confirm-data-size", {{"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}});
  if (has("confirm-parity"))
    net.confirmParity = confirmed("confirm-parity", {{"none", ParityNone}, {"odd", ParityOdd}, {"even", ParityEven},
                                                     {"mark", ParityMark}, {"space", ParitySpace}});
  if (has("confirm-stop-bits"))
    net.confirmStopSize = confirmed("confirm-stop-bits", {{"1", StopOne}, {"2", StopTwo}, {"1.5", StopOneAndHalf}});
  if (has("stale-reply")) net.staleReply = hexBytes(QStringLiteral("stale-reply"), args.value(QStringLiteral("stale-reply")));
  if (has("stale-after")) net.staleAfterMs = num("stale-after", 600000);
  // Options that would do nothing without --tcp end the program instead of being ignored. Their
  // values have been read by now, so a malformed value is reported before a wrong combination.
  if (!overTcp && (net.rfc2217 || has("net-delay") || has("net-jitter") || has("stale-reply") || has("stale-after")))
    fail(QStringLiteral("--rfc2217, --net-delay, --net-jitter and --stale-reply go with --tcp"));
  if (has("stale-after") && !has("stale-reply")) fail(QStringLiteral("--stale-after goes with --stale-reply"));
  // Testing for --rfc2217 is enough, as --rfc2217 without --tcp has already been refused above.
  if (!net.rfc2217 && (net.refuseComPort || net.refuseBinary || has("confirm-data-size") || has("confirm-parity") ||
                       has("confirm-stop-bits")))
    fail(QStringLiteral("--refuse-com-port, --refuse-binary and --confirm-... go with --rfc2217"));
  if (!overTcp && !options.modem.enabled && has("drop-after")) fail(QStringLiteral("--drop-after goes with --tcp or --modem"));

  // One set of modes for the whole run: it goes to the emulator and, with --bus, to each meter on
  // the line.
  FailureModes failures;
  failures.silent = has("silent");
  failures.silentToIdentify = has("silent-identify");
  if (has("miss-first")) failures.missFirst = int(num("miss-first", INT32_MAX));
  failures.badChecksum = has("bad-checksum");
  failures.badInvertedAddress = has("bad-address");
  // 0 is a real setting here, a reply without data; Meter takes a negative value as "off". The
  // same holds for --truncate and --reply-address.
  if (has("length-byte")) failures.lengthByte = int(num("length-byte", 255));
  if (has("stray")) failures.strayBytes = hexBytes(QStringLiteral("stray"), args.value(QStringLiteral("stray")));
  // Block k starts at address k * 64, so 31 is the last one: 31 * 64 = 1984, and 64 bytes more
  // reach 2048.
  if (has("stop-read-at")) failures.stopAtReadBlock = int(num("stop-read-at", 31));
  if (has("stop-write-at")) failures.stopAtWriteBlock = int(num("stop-write-at", 31));
  // Meter tests for a count above 0, so --hang-up-at 0 never hangs up.
  if (has("hang-up-at")) failures.hangUpAt = int(num("hang-up-at", INT32_MAX));
  if (has("come-back-after")) failures.comeBackAfterMs = int(num("come-back-after", INT32_MAX));
  if (has("corrupt")) {
    bool ok = false;
    failures.corruptRate = args.value(QStringLiteral("corrupt")).toDouble(&ok);
    if (!ok || failures.corruptRate < 0 || failures.corruptRate > 1) fail(QStringLiteral("--corrupt: a rate from 0 to 1"));
  }
  if (has("seed")) failures.seed = num("seed");
  if (has("keep-different")) {
    // Anything but exactly two parts leaves both flags false, so the one test below catches a
    // missing "=", a second one and bad numbers alike. Base 0 again: "0x20=5" stores 5 at address
    // 32.
    const QStringList parts = args.value(QStringLiteral("keep-different")).split(QLatin1Char('='));
    bool okA = false, okV = false;
    const uint a = parts.size() == 2 ? parts[0].toUInt(&okA, 0) : 0;
    const uint v = parts.size() == 2 ? parts[1].toUInt(&okV, 0) : 0;
    if (!okA || !okV || a >= ConfigSize || v > 255) fail(QStringLiteral("--keep-different: ADDR=VALUE, ADDR < 2048, VALUE < 256"));
    failures.keepDifferentAddress = int(a);
    failures.keepDifferentValue = uint8_t(v);
  }
  if (has("wrong-length")) failures.wrongLengthReplies = int(num("wrong-length", INT32_MAX));
  if (has("truncate")) failures.truncateReplyAt = int(num("truncate", 255));
  if (has("reply-address")) failures.replyAddress = int(num("reply-address", 255));
  if (has("late")) failures.lateReplyMs = int(num("late", 60000));
  // 0 has the same effect as 1, since Meter raises it to 1. --late-every 0, in contrast, makes no
  // reply late.
  if (has("late-from")) failures.lateReplyFrom = int(num("late-from", INT32_MAX));
  if (has("late-every")) failures.lateReplyEvery = int(num("late-every", INT32_MAX));
  if (has("byte-gap")) failures.replyByteGapMs = int(num("byte-gap", 60000));

  // --bus: address, preset, memory file of each meter.
  struct BusMeter {
    uint8_t address;
    std::optional<Preset> preset;
    // Empty when the item names no file; that meter is then neither loaded at the start nor saved
    // at the end.
    std::string file;
  };
  // Needed until the end of main, where it tells which meters have a file to save.
  std::vector<BusMeter> busMeters;
  if (has("bus")) {
    // Both options describe a single meter and would leave open which one on the line they mean.
    if (has("memory") || has("preset")) fail(QStringLiteral("--bus names each meter's preset and memory itself"));
    // values() returns every occurrence, so --bus may be repeated and the lists add up. Empty
    // items, as after a trailing comma, are skipped.
    for (const QString& list : args.values(QStringLiteral("bus")))
      for (const QString& item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // "5:orb24:/tmp/a:b" gives address 5, preset orb24 and file /tmp/a:b: the last section has
        // no end index and so keeps further colons. "5::/tmp/a" names a file without a preset.
        const QString address = item.section(QLatin1Char(':'), 0, 0);
        const QString preset = item.section(QLatin1Char(':'), 1, 1);
        const QString file = item.section(QLatin1Char(':'), 2);
        bool ok = false;
        // Decimal only, unlike the numeric options above: 0x05 is refused here.
        const uint a = address.toUInt(&ok);
        if (!ok || a < 1 || a > 99) fail(QStringLiteral("--bus: an address from 1 to 99: ") + item);
        // Compares numbers, not text, so "7" and "07" count as the same address.
        for (const BusMeter& m : busMeters)
          if (m.address == a) fail(QStringLiteral("--bus: address %1 given twice").arg(a));
        BusMeter m{uint8_t(a), std::nullopt, file.toStdString()};
        if (!preset.isEmpty()) {
          m.preset = presetByName(preset.toStdString());
          if (!m.preset) fail(QStringLiteral("unknown preset: ") + preset);
        }
        busMeters.push_back(std::move(m));
      }
    // "--bus ," reaches this point with no item. Without the test, the empty list would be taken
    // below as if --bus had not been given, and a single meter would start.
    if (busMeters.empty()) fail(QStringLiteral("--bus: no meter given"));
  }

  // Also decides whether to save at exit. It is set even when the file does not exist yet, so the
  // first run creates it.
  std::string memoryPath;
  std::optional<std::vector<uint8_t>> memory;
  if (has("memory")) {
    memoryPath = args.value(QStringLiteral("memory")).toStdString();
    memory = loadMemory(memoryPath);
    if (!memory) std::cerr << "orbis-sim: " << memoryPath << " does not exist; starting with empty memory\n";
  }

  // Declared before the emulator and so destroyed after it, because the request observer holds a
  // reference to this stream.
  std::ofstream log;
  if (has("log")) {
    log.open(args.value(QStringLiteral("log")).toStdString(), std::ios::trunc);
    if (!log) fail(QStringLiteral("cannot write ") + args.value(QStringLiteral("log")));
  }

  Emulator emulator(options);
  // Later steps win: the loaded memory comes first, then the preset, which may overwrite its two
  // code bytes, then the single options. With --preset orb26-1 --modif-code 0x12 the preset puts
  // 0x11 into the ModifCode byte and the option replaces it with 0x12.
  if (memory) emulator.setConfig(*memory);
  if (has("preset")) {
    const auto preset = presetByName(args.value(QStringLiteral("preset")).toStdString());
    if (!preset) fail(QStringLiteral("unknown preset: ") + args.value(QStringLiteral("preset")));
    emulator.applyPreset(*preset);
  }
  if (has("type")) emulator.setDeviceType(args.value(QStringLiteral("type")).toLatin1().toStdString());
  if (has("word")) emulator.setModificationWord(num("word"));
  if (has("modif-code")) emulator.setConfig(std::vector<uint8_t>{uint8_t(num("modif-code", 255))}, ModifCodeAddress);
  if (has("model-code")) emulator.setConfig(std::vector<uint8_t>{uint8_t(num("model-code", 255))}, ModelCodeAddress);
  if (has("write-reply")) {
    const QString reply = args.value(QStringLiteral("write-reply"));
    if (reply != QLatin1String("none") && reply != QLatin1String("echo")) fail(QStringLiteral("--write-reply: none or echo"));
    emulator.setWriteReply(reply == QLatin1String("echo") ? WriteReply::Echo : WriteReply::NoData);
  }
  emulator.setFailures(failures);
  if (!busMeters.empty()) {
    // Filled completely before setBus takes ownership; from then on the meters are reached through
    // withBus.
    auto bus = std::make_unique<Bus>();
    for (const BusMeter& m : busMeters) {
      Meter& meter = bus->add(m.address);
      if (!m.file.empty()) {
        if (const auto bytes = loadMemory(m.file)) std::copy(bytes->begin(), bytes->end(), meter.config.begin());
        else std::cerr << "orbis-sim: " << m.file << " does not exist; meter " << int(m.address) << " starts empty\n";
        // The meter's address is what it answers to, whatever its memory says.
        meter.config[BusAddrAddress] = m.address;
      }
      // After the memory, as for a single meter, so the codes of the preset replace the loaded
      // ones.
      if (m.preset) meter.applyPreset(*m.preset);
      // Takes the setting back from the emulator's own meter, where --write-reply was checked and
      // stored above, instead of reading the option a second time.
      if (has("write-reply")) meter.writeReply = emulator.withMeter([](Meter& one) { return one.writeReply; });
      // Each meter copies the modes and counts for itself, so --miss-first 2 makes every meter
      // ignore two requests of its own.
      meter.setFailures(failures);
    }
    emulator.setBus(std::move(bus));
  }
  // Set before start(), so that the first request is logged too. endl flushes after each line,
  // which lets the log be followed while the program runs.
  if (log.is_open())
    emulator.setRequestObserver([&log](std::span<const uint8_t> request) { log << hexLine(request) << std::endl; });

  std::string error;
  if (!emulator.start(&error)) fail(QString::fromStdString(error));
  std::optional<NetServer> server;
  if (overTcp) {
    // Built after the emulator it serves, and so destroyed before it.
    server.emplace(emulator, net);
    if (!server->start(&error)) fail(QString::fromStdString(error));
    // Printed only once start() has succeeded, and flushed: stdout into a pipe is buffered, and a
    // program waiting for this first line would otherwise hang.
    std::cout << server->url() << std::endl;
  } else {
    std::cout << emulator.portName() << std::endl;
  }

  // Tells on stderr when the line goes down and comes back.
  std::atomic<bool> stopping{false};
  // Assumes that the line is up at the start, so the first thing it can report is a loss.
  std::thread watcher([&] {
    bool up = true;
    while (!stopping) {
      // Waits for the state opposite to the last one reported. When 200 ms pass without it, the
      // loop looks at stopping again, which bounds how long the join below can take.
      if (!emulator.waitForConnected(!up, std::chrono::milliseconds(200))) continue;
      up = !up;
      if (up)
        std::cerr << "orbis-sim: line up on " << emulator.slavePath() << std::endl;
      else
        std::cerr << "orbis-sim: line down" << std::endl;
    }
  });

  int signal = 0;
  // Blocks the main thread until one of the three signals arrives, or returns at once if one is
  // already pending. Which one it was makes no difference.
  sigwait(&stopSignals, &signal);
  stopping = true;
  // Joined before anything is stopped, so the watcher no longer calls into the emulator during the
  // shutdown. The server goes next, ahead of the emulator behind it.
  watcher.join();
  if (server) server->stop();
  emulator.stop();

  int status = 0;
  std::string why;
  // Read after stop(), so the file gets the state the meter ended with. A failure sets the exit
  // status but does not keep the bus meters below from being saved.
  if (!memoryPath.empty() && !saveMemory(memoryPath, emulator.config(), &why)) {
    std::cerr << "orbis-sim: cannot save " << memoryPath << (why.empty() ? "" : ": " + why) << "\n";
    status = 1;
  }
  for (const BusMeter& m : busMeters) {
    if (m.file.empty()) continue;
    // Copies the bytes inside the callback and writes the file outside it. The lookup finds its
    // meter because the bus was filled from this same list.
    const std::vector<uint8_t> bytes =
        emulator.withBus([&](Bus& bus) { return std::vector<uint8_t>(bus.meter(m.address)->config.begin(), bus.meter(m.address)->config.end()); });
    if (!saveMemory(m.file, bytes, &why)) {
      std::cerr << "orbis-sim: cannot save " << m.file << (why.empty() ? "" : ": " + why) << "\n";
      status = 1;
    }
  }
  return status;
}
