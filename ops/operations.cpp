#include "operations.h"

#include "ops/linkcause.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <thread>

#include "app/configfile.h"
#include "link/frame.h"
#include "link/transport.h"
#include "model/configcompare.h"
#include "model/fieldcatalogue.h"
#include "ops/initscript.h"
#include "ops/verify.h"

namespace orbis {

namespace msg {
const char* const kPortError =
    "Ошибка инициализации COM порта.\rПорт используется другой программой или не существует.     ";
const char* const kUnknownType = "Неизвестный тип прибора.     ";
const char* const kReadError = "Ошибка чтения из прибора.     ";
const char* const kModif1Error = "Ошибка чтения из прибора [MODIF1].     ";
const char* const kModif2Error = "Ошибка чтения из прибора [MODIF2].     ";
const char* const kWriteError = "Ошибка записи в прибор.     ";
const char* const kOnlyOrb24 = "Данную конфигурацию можно записать только в ОРБИС-24.     ";
const char* const kNotNav05 = "Данную конфигурацию невозможно записать в НАВ-05.     ";
const char* const kOrb24FlowChannels =
    "Данную конфигурацию (больше 4 каналов расхода) невозможно записать в ОРБИС-24.     ";
const char* const kTypicalQuestion =
    "Вы действительно хотите продолжить?    \rКонфигурационные данные прибора будут перезаписаны.";
const char* const kTypicalCaption = "Внимание!";
const char* const kInitDone = "Данные записаны успешно.     ";
const char* const kInfoCaption = "Информация";
const char* const kClockDone = "Информация успешно записана.";
const char* const kSearching = "Ждите, идёт поиск прибора";
const char* const kInitWriting = "Ждите, идёт запись в прибор";
const char* const kReading = "Ждите, идет чтение конфигурации";
const char* const kWriting = "Ждите, идет запись конфигурации";
const char* const kVerifying = "Ждите, идет проверка конфигурации";
const char* const kBackupCaption = "Внимание!";
const char* const kNoChanges =
    "Конфигурация прибора совпадает с записываемой.     \rЗапись не выполнялась, прибор не изменён.";
const char* const kVerifyReadError =
    "Конфигурация записана, но проверить её не удалось: ошибка чтения из прибора.     ";
const char* const kInterrupted = "Операция прервана.     ";
const char* const kNotChanged = "Операция прервана. Конфигурация прибора не изменена.     ";
const char* const kBackupLine = "Резервная копия конфигурации прибора: ";
const char* const kWrittenAndVerified = "Записано и проверено";
const char* const kWritten = "Записано";
const char* const kConnectError = "Ошибка соединения с прибором.     ";
const char* const kConnecting = "Ждите, идёт соединение с прибором";
const char* const kSeveralMeters =
    "Причина: на линии несколько приборов: укажите адрес. Адрес прибора задаётся в настройках связи "
    "(orbis-cli --address N), приборы на линии находит «Найти приборы на линии…» (orbis-cli scan).";
const char* const kScanning = "Ждите, идёт поиск приборов на линии";
const char* const kOutOfStep =
    "Причина: на линии ответы не на те запросы (ответ повторён, пришёл не по порядку или без запроса). "
    "Проверьте, что к линии подключён только этот прибор, и повторите.";
const char* const kInitVerifyError = "Ошибка проверки записи: прибор хранит другие данные в блоках ";
}  // namespace msg

namespace {

constexpr uint8_t kAuxModificationWord = 128;  // auxiliary memory, 4 bytes, big-endian
constexpr uint8_t kModelCodeFourFlow = 1;
constexpr uint8_t kModifVariant1 = 0x11;
constexpr uint8_t kModifVariant2 = 0x12;
constexpr uint8_t kModifNav05 = 20;
constexpr SchemeKind kFirstOrb24OnlyScheme = 10;  // schemes 10 and 11
constexpr int32_t kOrb24FlowChannelCount = 4;
constexpr int kBlockPauseMs = 40;  // after every block write, before the next request
// Passes read again after the line showed replies the fault model does not
// allow, before the operation gives up as out of step.
constexpr int kSealedPasses = 3;

// Matched as substrings of the upper-cased type text, so entries must be in capitals, and extra
// characters around the name do no harm. QEB-MUX is in the reading list alone: such a device can
// be read and identified but is refused by the operations that check against the writing list.
const char* const kReadingTypes[] = {"QEB-MUX", "ZIR-26", "ORB-26", "ORB-24", "NAV05K"};
const char* const kWritingTypes[] = {"ZIR-26", "ORB-26", "ORB-24", "NAV05K"};

// Closes the port at a way out, unless disarmed.
struct PortCloser {
  Tmod07& link;
  bool armed = true;
  ~PortCloser() {
    if (armed) link.ClosePort();
  }
};

bool contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// Taking the array by reference lets the compiler deduce N, so the lists can grow without a
// separate length to keep in step.
template <size_t N>
bool containsAny(const std::string& text, const char* const (&list)[N]) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* s) { return contains(text, s); });
}

// Puts a comma and a space before a name once the result has text: "A" and "B" give "A, B", and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

}  // namespace

std::string portProblemText(const PortProblem& p) {
  switch (p.kind) {
    case PortProblem::Kind::None:
      return {};
    case PortProblem::Kind::Missing:
      return "Причина: устройство отсутствует (" + p.device +
             "). Проверьте, что адаптер подключён, и выберите порт в настройках связи." +
             (p.brailleService ? " Если адаптер пропадает через секунду после подключения, его забирает служба "
                                 "brltty (дисплеи Брайля): sudo apt remove brltty."
                               : "");
    case PortProblem::Kind::Denied: {
      std::string text = "Причина: нет прав на доступ к " + p.device + ".";
      if (!p.group.empty())
        text += " Добавьте пользователя в группу " + p.group + ": sudo usermod -aG " + p.group + " " +
                (p.user.empty() ? std::string("USER") : p.user) + ", затем войдите в систему заново.";
      else if (!p.owner.empty())
        text += " Устройство открыто только его владельцу (" + p.owner +
                "). Попросите администратора добавить правило udev, которое отдаёт его группе dialout.";
      return text;
    }
    case PortProblem::Kind::Busy:
      if (p.holder.empty()) return "Причина: порт занят другой программой. Закройте её и повторите.";
      if (p.holderGuessed)
        return "Причина: порт занят другой программой, вероятно ModemManager (PID " + std::to_string(p.holderPid) +
               "), которая захватывает новые USB-порты. Остановите её: sudo systemctl stop ModemManager.";
      if (p.holder == "ModemManager")
        return "Причина: порт занят программой ModemManager (PID " + std::to_string(p.holderPid) +
               "), которая захватывает новые USB-порты. Остановите её: sudo systemctl stop ModemManager.";
      return "Причина: порт занят программой " + p.holder + " (PID " + std::to_string(p.holderPid) +
             "). Закройте её и повторите.";
    case PortProblem::Kind::Shared:
      return "Причина: порт " + p.device +
             " читает ещё одна программа (терминал, ModemManager), и ответы прибора пропадают. Закройте её и "
             "повторите.";
    case PortProblem::Kind::NoUart:
      return "Причина: за портом " + p.device +
             " нет микросхемы порта (UART): система оставляет это имя про запас. Выберите в настройках связи порт, "
             "к которому подключён кабель.";
    case PortProblem::Kind::NotSerial:
      return "Причина: " + p.device + " — не последовательный порт, а " + p.systemText +
             ". Выберите порт прибора в настройках связи.";
    case PortProblem::Kind::Other:
      return "Причина: " + (p.systemText.empty() ? std::string("система не сообщила подробностей") : p.systemText) + ".";
    case PortProblem::Kind::Network:
      return "Причина: " + p.systemText + " (" + p.device +
             "). Проверьте адрес и порт в настройках связи, питание преобразователя и его связь с сетью.";
    case PortProblem::Kind::Modem:
      return "Причина: " + p.systemText + ".";
    case PortProblem::Kind::Cancelled:
      return {};
  }
  return {};
}

std::string upperLatin(std::string text) {
  // Works on bytes and changes just a..z, so the bytes of multi-byte UTF-8 characters pass through
  // untouched and the result does not depend on the locale: "orb-24" becomes "ORB-24".
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// ModelCode and ModifCode count only under the marker word kModelWord. ModelCode 1 gives "ORB24"
// whatever ModifCode holds; any other ModelCode with ModifCode 0x11 gives "ORB26-1". Without the
// marker word the label stays empty, unless the type text names NAV05K, which is tested last and
// overrides the rest.
std::string modifLabelOf(const Identification& id) {
  std::string label;
  if (id.modificationWord == kModelWord) {
    if (id.modelCode == kModelCodeFourFlow) {
      label = "ORB24";
    } else {
      label = "ORB26";
      if (id.modifCode == kModifVariant1) label += "-1";
      if (id.modifCode == kModifVariant2) label += "-2";
    }
  }
  if (contains(id.typeText, "NAV05K")) label = "N05";
  return label;
}

// Follows the same decisions as modifLabelOf, so a new model has to be added to both. A meter
// without the marker word gets the ZIR-26 template, and NAV05K again overrides whatever the word
// and codes chose.
std::string templateNameOf(const Identification& id) {
  std::string name = "zir26200.rtc";
  if (id.modificationWord == kModelWord) {
    if (id.modelCode == kModelCodeFourFlow)
      name = "orb24.rtc";
    else if (id.modifCode == kModifVariant1)
      name = "orb26-1.rtc";
    else if (id.modifCode == kModifVariant2)
      name = "orb26-2.rtc";
    else
      name = "orb26.rtc";
  }
  if (contains(id.typeText, "NAV05K")) name = "nav05.rtc";
  return name;
}

Operations::Operations(Tmod07& link, Workspace& ws, const Settings& settings, const ProgramPaths& paths,
                       OperationHost& host, Sleeper* sleeper)
    : m_link(link), m_ws(ws), m_settings(settings), m_paths(paths), m_host(host), m_sleeper(sleeper) {}

// --- shared steps -------------------------------------------------------------

bool Operations::slowOpen() const {
  return isRemotePortName(m_settings.portName()) || !m_settings.Phone.empty();
}

bool Operations::overModem() const { return !isRemotePortName(m_settings.portName()) && !m_settings.Phone.empty(); }

void Operations::betweenPhases() {
  // Over a modem the call stays up from the first phase to the last: one
  // call per operation, however long the questions in between take.
  if (!overModem()) m_link.ClosePort();
}

OpResult Operations::openPort(uint32_t netReply) {
  const std::string port = m_settings.portName();
  m_collisionsAtStart = m_link.collisions();
  TransportOptions transport;
  const uint32_t firstByte = netReply ? std::min(netReply, m_settings.NetReply) : m_settings.NetReply;
  transport.network = {std::chrono::milliseconds(firstByte), std::chrono::milliseconds(m_settings.NetGap)};
  transport.phone = m_settings.Phone;
  transport.modemInit = m_settings.ModemInit;
  m_link.setTransport(transport);
  // A connection or a dial takes seconds: the progress panel and its cancel
  // button are there meanwhile.
  const bool slow = slowOpen();
  if (slow) m_host.showProgress(kBlockCount, msg::kConnecting);
  if (m_link.OpenPort(port, m_settings.baudRate(), [this] { return m_host.cancelled(); })) return OpResult::Done;
  if (m_link.portProblem().kind == PortProblem::Kind::Cancelled) return stopped();
  if (slow) m_host.hideProgress();
  switch (m_link.portProblem().kind) {
    case PortProblem::Kind::Network:
    case PortProblem::Kind::Modem:
      m_host.errorMessage(kErrorCaption, withReason(msg::kConnectError));
      return OpResult::Failed;
    default:
      m_host.errorMessage(kErrorCaption, withReason(msg::kPortError));
      return OpResult::Failed;
  }
}

// The common way out once the port is open: it releases the link and the panel, then returns the
// given result so that callers can write it as one return statement.
OpResult Operations::abandon(OpResult r) {
  m_link.ClosePort();
  m_host.hideProgress();
  return r;
}

std::string Operations::withReason(const char* text) const {
  const std::string reason = portProblemText(m_link.portProblem());
  return reason.empty() ? std::string(text) : std::string(text) + "\r" + reason;
}

OpResult Operations::fail(const char* text) {
  // A stop asked in the middle of an exchange ends it at once, as a stop between two.
  if (m_link.portProblem().kind == PortProblem::Kind::Cancelled) return stopped();
  // A port lost on the way (an adapter pulled out) is named after the step's message.
  // So is a port that another program reads too.
  const bool named = m_link.LinkStatus == link::PortGone || m_link.portProblem().kind == PortProblem::Kind::Shared;
  // Several meters answering address 0 at once is the one cause to name then;
  // else what the attempts got tells the cause.
  std::string shown;
  if (named)
    shown = withReason(text);
  else if (severalAnswered())
    shown = std::string(text) + "\r" + msg::kSeveralMeters;
  else
    shown = withCause(text);
  // Stopped while the link listened for late replies.
  if (m_link.portProblem().kind == PortProblem::Kind::Cancelled) return stopped();
  m_host.errorMessage(kErrorCaption, shown);
  return abandon(OpResult::Failed);
}

std::string Operations::withCause(const std::string& text) {
  if (m_link.LinkStatus == link::Ok) return text;
  m_link.awaitLateReplies();
  const std::string cause = failureCauseLines(m_link.failure(), m_link.tally(), m_settings, m_link.Tb);
  if (cause.empty()) return text;
  // Right after the step's own line, before what was written and the backup.
  const size_t firstLine = text.find('\r');
  if (firstLine == std::string::npos) return text + "\r" + cause;
  return text.substr(0, firstLine) + "\r" + cause + text.substr(firstLine);
}

void Operations::announceTransfer() {
  // Best effort: a meter that does not answer it still gets the blocks, and a
  // line that is really down fails at the first block command, which is checked.
  (void)m_link.CommandF1(m_settings.Address);
}

bool Operations::severalAnswered() const {
  return m_settings.Address == 0 && m_link.collisions() > m_collisionsAtStart;
}

bool Operations::stopRequested() {
  if (!m_host.cancelled()) return false;
  if (m_writes.done == 0 || m_writes.done >= m_writes.total) return true;
  std::string text = "Прервать запись?     \rЗаписано блоков: " + std::to_string(m_writes.done) + " из " +
                     std::to_string(m_writes.total) + ". Если прервать сейчас, конфигурация прибора останется неполной.";
  return m_host.confirmStop(withBackupLine(text.c_str()));
}

std::string Operations::withBackupLine(const char* head) const {
  std::string text = head;
  if (!m_lastBackup.isEmpty()) text += std::string("\r") + msg::kBackupLine + displayPath(m_lastBackup);
  return text;
}

// Three outcomes: with no block written the head is returned alone; with 5 of 32 written it adds
// "5 из 32" and warns that the configuration may be incomplete; with all of them written it says
// the data are there but unchecked, which is what a stop during the verification reports. The last
// two also get the restore hint.
std::string Operations::afterWrites(const char* head) const {
  std::string text = head;
  if (m_writes.done == 0) return text;
  if (m_writes.done < m_writes.total)
    text += "\rЗаписано блоков: " + std::to_string(m_writes.done) + " из " + std::to_string(m_writes.total) +
            ". Конфигурация прибора может быть неполной.";
  else
    text += "\rКонфигурация записана в прибор, но не проверена.";
  return withRestoreHint(text.c_str());
}

std::string Operations::withRestoreHint(const char* head) const {
  if (m_lastBackup.isEmpty()) return head;
  return withBackupLine(head) + "\rЧтобы восстановить её, откройте этот файл и запишите его в прибор.";
}

// Speaks only for operations that planned writes. A stopped read ends silently, since the meter
// was not changed.
OpResult Operations::stopped() {
  if (m_writes.planned) {
    if (m_writes.done == 0)
      m_host.infoMessage(msg::kInfoCaption, msg::kNotChanged);
    else
      m_host.errorMessage(kErrorCaption, afterWrites(msg::kInterrupted));
  }
  return abandon(OpResult::Cancelled);
}

void Operations::counters() {
  m_host.showPacketCounters(m_link.SentCount.load(), m_link.ReceivedCount.load(), m_link.ErrorCount.load());
}

void Operations::pause40() {
  if (m_sleeper)
    m_sleeper->sleepMs(kBlockPauseMs);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(kBlockPauseMs));
}

OpResult Operations::identification(Accept accept, const char* progressText, Identification& id) {
  m_link.startTally();
  if (const OpResult opened = openPort(); opened != OpResult::Done) return opened;
  m_host.showProgress(kBlockCount, progressText);
  return identifyStep(accept, id);
}

OpResult Operations::identifyStep(Accept accept, Identification& id) {
  for (int n = 1;; ++n) {
    if (stopRequested()) return stopped();
    const uint64_t mark = m_link.irregularities();
    id = {};
    id.rawTypeText = m_link.Identify(m_settings.Address);
    id.typeText = upperLatin(id.rawTypeText);
    // An empty type text passes; the next command tells whether a meter is there.
    const bool known = accept == Accept::Reading ? containsAny(id.typeText, kReadingTypes)
                                                 : containsAny(id.typeText, kWritingTypes);
    if (id.typeText.empty() || known) return OpResult::Done;
    // The identification's reply has no length of its own: a frame nobody
    // asked for, taken for it, reads as an unknown type, and the meter's own
    // answer then comes with nothing owed. Asked again once the line is quiet.
    if (m_link.LinkStatus == link::Ok && m_link.awaitQuietLine() && m_link.irregularities() != mark) {
      if (n < kSealedPasses) continue;
      m_host.errorMessage(kErrorCaption, std::string(msg::kUnknownType) + "\r" + msg::kOutOfStep);
      return abandon(OpResult::Failed);
    }
    // A type the read takes, refused by a write: said so.
    if (accept != Accept::Reading && containsAny(id.typeText, kReadingTypes)) {
      m_host.errorMessage(kErrorCaption, std::string(msg::kUnknownType) + "\r" + readOnlyTypeLine(id.rawTypeText));
      return abandon(OpResult::Failed);
    }
    return fail(msg::kUnknownType);
  }
}

OpResult Operations::seal(const char* error) {
  if (stopRequested()) return stopped();
  uint8_t w[4] = {};
  if (m_link.ReadAux(m_settings.Address, kAuxModificationWord, sizeof w, w) != link::Ok) return fail(error);
  return OpResult::Done;
}

OpResult Operations::identifiedPasses(Accept accept, Identification& id, const std::function<OpResult()>& pass,
                                      const char* error) {
  bool first = true;
  return sealedPasses(
      [&] {
        // The identification made before the first pass belongs to it.
        if (!first)
          if (const OpResult p = identifyStep(accept, id); p != OpResult::Done) return p;
        first = false;
        return pass();
      },
      error);
}

OpResult Operations::readBackPass(TConfigImage& back, const std::string& error) {
  return sealedPasses(
      [&] {
        const OpResult p = readBlocks(back, msg::kVerifying, error.c_str());
        return p != OpResult::Done ? p : seal(error.c_str());
      },
      error.c_str());
}

OpResult Operations::sealedPasses(const std::function<OpResult()>& pass, const char* error) {
  for (int n = 1;; ++n) {
    const uint64_t mark = m_link.irregularities();
    if (const OpResult r = pass(); r != OpResult::Done) return r;
    if (m_link.irregularities() == mark) return OpResult::Done;
    // What was taken since the pass began may be shifted: read again once
    // the line is quiet.
    if (n == kSealedPasses || !m_link.awaitQuietLine()) {
      m_host.errorMessage(kErrorCaption, std::string(error) + "\r" + msg::kOutOfStep);
      return abandon(OpResult::Failed);
    }
  }
}

OpResult Operations::readModelWord(Identification& id) {
  if (stopRequested()) return stopped();
  uint8_t w[4] = {};
  if (m_link.ReadAux(m_settings.Address, kAuxModificationWord, sizeof w, w) != link::Ok) return fail(msg::kModif1Error);
  id.wordRead = true;
  id.modificationWord = (uint32_t{w[0]} << 24) | (uint32_t{w[1]} << 16) | (uint32_t{w[2]} << 8) | w[3];
  return OpResult::Done;
}

OpResult Operations::readModelBytes(Identification& id) {
  static_assert(off::ModelCode > off::ModifCode && off::ModelCode - off::ModifCode < 4);
  if (stopRequested()) return stopped();
  uint8_t b[4] = {};
  if (m_link.ReadBlock(m_settings.Address, off::ModifCode, sizeof b, b) != link::Ok) return fail(msg::kModif2Error);
  id.modelRead = true;
  id.modifCode = b[0];
  id.modelCode = b[off::ModelCode - off::ModifCode];
  return OpResult::Done;
}

OpResult Operations::readBlocks(TConfigImage& image, const char* text, const char* error) {
  for (int k = 0; k < kBlockCount; ++k) {
    if (stopRequested()) return stopped();
    if (m_link.ReadBlock(m_settings.Address, static_cast<uint16_t>(k * kBlockSize), kBlockSize, image.block(k)) != link::Ok)
      return fail(error);
    m_host.setProgressText(text);
    m_host.setProgress(k + 1);
    counters();
  }
  return OpResult::Done;
}

OpResult Operations::writeBlocks(const TConfigImage& image) {
  m_writes.total = kBlockCount;
  for (int k = 0; k < kBlockCount; ++k) {
    if (stopRequested()) return stopped();
    // The meter's reply data land in this copy, never in the image being written.
    uint8_t block[kBlockSize];
    std::copy_n(image.block(k), kBlockSize, block);
    if (m_link.WriteBlock(m_settings.Address, static_cast<uint16_t>(k * kBlockSize), kBlockSize, block) != link::Ok)
      return fail(afterWrites(msg::kWriteError));
    ++m_writes.done;
    pause40();
    m_host.setProgressText(msg::kWriting);
    m_host.setProgress(k + 1);
    counters();
  }
  return OpResult::Done;
}

OpResult Operations::verifyWritten(const TConfigImage& expected, const std::vector<bool>& written) {
  if (!m_settings.Verify) return OpResult::Done;
  TConfigImage back;
  const std::string readError = withRestoreHint(msg::kVerifyReadError);
  m_writtenUnverified = true;
  if (const OpResult r = readBackPass(back, readError); r != OpResult::Done) return r;
  const std::vector<int> differ = differingBlocks(expected, back, written);
  if (!differ.empty()) {
    std::string list;
    for (const int b : differ) list += (list.empty() ? "" : ", ") + std::to_string(b);
    return fail(afterWrites((msg::kInitVerifyError + list + ".     ").c_str()));
  }
  m_writtenUnverified = false;
  return OpResult::Done;
}

// --- reading ----------------------------------------------------------------------

OpResult Operations::mxFSB_ReadRTCClick() {
  m_writes = {};
  Identification id;
  OpResult r = identification(Accept::Reading, msg::kSearching, id);
  if (r != OpResult::Done) return r;
  TConfigImage image;
  r = identifiedPasses(
      Accept::Reading, id,
      [&] {
        OpResult p = OpResult::Done;
        if ((p = readModelWord(id)) != OpResult::Done) return p;
        if (id.modificationWord == kModelWord) {
          m_host.setModifLabel("п300");
          if ((p = readModelBytes(id)) != OpResult::Done) return p;
        }
        m_host.setModifLabel(modifLabelOf(id));
        if ((p = readBlocks(image, msg::kReading)) != OpResult::Done) return p;
        return seal(msg::kReadError);
      },
      msg::kReadError);
  if (r != OpResult::Done) return r;
  m_lastRead = image;
  m_link.ClosePort();
  m_host.hideProgress();
  m_host.onEditor("LoadSystems", [&] {
    m_ws.ConfigImage = image;
    m_ws.LoadSystems();
  });
  return OpResult::Done;
}

OpResult Operations::identify(Identification& id) {
  m_writes = {};
  OpResult r = identification(Accept::Reading, msg::kSearching, id);
  if (r != OpResult::Done) return r;
  // The word is the last read of a pass unless the model bytes follow it.
  r = identifiedPasses(
      Accept::Reading, id,
      [&] {
        OpResult p = OpResult::Done;
        if ((p = readModelWord(id)) != OpResult::Done) return p;
        if (id.modificationWord != kModelWord) return p;
        if ((p = readModelBytes(id)) != OpResult::Done) return p;
        return seal(msg::kModif1Error);
      },
      msg::kReadError);
  if (r != OpResult::Done) return r;
  m_link.ClosePort();
  m_host.hideProgress();
  return OpResult::Done;
}

// --- writing ----------------------------------------------------------------------

bool Operations::saveBackup(const TConfigImage& meter) {
  QDir().mkpath(m_paths.backupsDir());
  const QString stem = m_paths.backupsDir() + QLatin1Char('/') + QString::number(meter.u32be(off::DevNum)) +
                       QLatin1Char('-') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  // Created, never replaced: a second backup within the same second (another
  // meter with the same serial number, another run) takes the next suffix.
  QString path;
  const FileOutcome r = createNumberedFile(
      stem, QStringLiteral(".rtc"), QByteArray(reinterpret_cast<const char*>(meter.data()), kImageSize), &path);
  if (!r.ok()) {
    std::string text = "Не удалось сохранить конфигурацию прибора в файл " + displayPath(stem + QStringLiteral(".rtc")) +
                       ".     \rЗаписать конфигурацию в прибор без резервной копии?";
    if (r.status == FileOutcome::Status::Refused)
      text.insert(text.find('\r'), "\rЗапись отклонена: " + r.why + ".");
    return m_host.writeWithoutBackup(msg::kBackupCaption, text);
  }
  m_lastBackup = path;
  return true;
}

OpResult Operations::mxFSB_WriteClick() {
  m_writes = {true, kBlockCount, 0};
  m_writtenUnverified = false;
  m_lastBackup.clear();
  // The image as the program holds it: the device-wide fields edited here.
  TConfigImage edited;
  m_host.onEditor("image", [&] { edited = m_ws.ConfigImage; });

  Identification id;
  OpResult r = identification(Accept::Writing, msg::kSearching, id);
  if (r != OpResult::Done) return r;
  // The meter's own image, into a buffer of its own, and its model: the
  // word, 4 bytes, ends the pass.
  TConfigImage meter;
  r = identifiedPasses(
      Accept::Writing, id,
      [&] {
        OpResult p = OpResult::Done;
        if (stopRequested()) return stopped();
        announceTransfer();
        if ((p = readBlocks(meter, msg::kReading)) != OpResult::Done) return p;
        return readModelWord(id);
      },
      msg::kReadError);
  if (r != OpResult::Done) return r;
  betweenPhases();
  m_host.hideProgress();
  // A call kept up goes at any way out before the write.
  PortCloser call{m_link};

  // The model's limits against the editor's systems.
  Array1<Bool32, kSystems> slotFree;
  Array1<SchemeKind, kSystems> slotScheme;
  int32_t flowChansUsed = 0;
  m_host.onEditor("checks", [&] {
    slotFree = m_ws.SlotFree;
    slotScheme = m_ws.SlotScheme;
    flowChansUsed = m_ws.FlowChansUsed;
  });
  const bool orb24 = id.modificationWord == kModelWord && meter.u8(off::ModelCode) == kModelCodeFourFlow;
  auto refuse = [&](const char* text) {
    m_host.errorMessage(kErrorCaption, text);
    return OpResult::Refused;
  };
  if (!orb24)
    for (int n = 1; n <= kSystems; ++n)
      if (slotFree[n] == kFalse && slotScheme[n] >= kFirstOrb24OnlyScheme) return refuse(msg::kOnlyOrb24);
  if (meter.u8(off::ModifCode) == kModifNav05)
    for (int n = 1; n <= kSystems; ++n)
      if (slotFree[n] == kFalse && (slotScheme[n] != kFlowMeterScheme || n > 2)) return refuse(msg::kNotNav05);
  if (orb24 && flowChansUsed > kOrb24FlowChannelCount) return refuse(msg::kOrb24FlowChannels);

  // The edited device-wide fields over the meter's image, the systems stored
  // into it; the editor's own image is left alone.
  bool stored = false;
  TConfigImage image;
  m_host.onEditor("StoreSystems", [&] {
    stored = m_ws.readyToStore();
    // Systems closed up by the store took their on and stop bits along.
    edited = m_ws.ConfigImage;
    if (stored) image = imageToWrite(meter, edited, m_ws.records(), m_settings.serviceMode());
  });
  if (!stored) return OpResult::Refused;

  // The changes shown first and written only when agreed to.
  if (m_settings.ShowChanges) {
    const std::vector<FieldDifference> changes = compareImages(meter, image);
    if (changes.empty()) {
      m_host.infoMessage(msg::kInfoCaption, msg::kNoChanges);
      return OpResult::Done;
    }
    if (!m_host.confirmChanges(changes)) return OpResult::Refused;
  }

  // Before anything is written, the meter's configuration goes to a backup file.
  if (!saveBackup(meter)) return OpResult::Refused;

  call.armed = false;
  if (const OpResult opened = openPort(); opened != OpResult::Done) return opened;
  m_host.showProgress(kBlockCount, msg::kSearching);
  if (stopRequested()) return stopped();
  announceTransfer();
  if ((r = writeBlocks(image)) != OpResult::Done) return r;

  // The meter must now hold every field the program wrote.
  if (m_settings.Verify) {
    TConfigImage back;
    // A failure here comes after every block was written: the backup is the way back.
    const std::string readError = withRestoreHint(msg::kVerifyReadError);
    m_writtenUnverified = true;
    if ((r = readBackPass(back, readError)) != OpResult::Done) return r;
    const std::vector<std::string> differ = differingFields(image, back);
    if (!differ.empty()) {
      const std::string text =
          "Ошибка проверки записи: прибор хранит другие значения полей " + joined(differ) + ".     ";
      return fail(withRestoreHint(text.c_str()));
    }
    m_writtenUnverified = false;
  }

  // Written (and checked): the editor takes the image the meter holds.
  m_writes = {};
  m_link.ClosePort();
  m_host.hideProgress();
  m_host.onEditor("replace", [&] { m_ws.ConfigImage = image; });
  m_host.showDone(m_settings.Verify ? msg::kWrittenAndVerified : msg::kWritten,
                  m_lastBackup.isEmpty() ? std::string() : msg::kBackupLine + displayPath(m_lastBackup));
  return OpResult::Done;
}

// --- initialisation -----------------------------------------------------------------

OpResult Operations::mxFSB_InitClick() {
  bool eraseFlow = false, eraseTP = false;
  if (!m_host.confirmInit(eraseFlow, eraseTP)) return OpResult::Refused;
  m_writes = {true, 0, 0};
  m_lastBackup.clear();

  m_writtenUnverified = false;
  Identification id;
  OpResult r = identification(Accept::Writing, msg::kInitWriting, id);
  if (r != OpResult::Done) return r;
  // The initialisation may erase calibration: the meter's configuration is kept first.
  TConfigImage meter;
  r = identifiedPasses(
      Accept::Writing, id,
      [&] {
        OpResult p = OpResult::Done;
        if ((p = readBlocks(meter, msg::kReading)) != OpResult::Done) return p;
        return seal(msg::kReadError);
      },
      msg::kReadError);
  if (r != OpResult::Done) return r;
  if (!saveBackup(meter)) return abandon(OpResult::Refused);
  m_host.showProgress(kBlockCount, msg::kInitWriting);
  if (stopRequested()) return stopped();
  announceTransfer();

  const std::vector<InitStep> script = initScript(initFamilyOf(id.typeText), eraseFlow, eraseTP);
  m_writes.total = static_cast<int>(std::count_if(script.begin(), script.end(), [](const InitStep& s) { return !s.bytes.empty(); }));
  int position = 0;
  for (const InitStep& step : script) {
    if (!step.bytes.empty()) {
      if (stopRequested()) return stopped();
      // Every step sends its own bytes; what the meter replies lands in this copy.
      std::vector<uint8_t> buffer = step.bytes;
      if (m_link.WriteBlock(m_settings.Address, static_cast<uint16_t>(step.address), static_cast<uint8_t>(buffer.size()),
                            buffer.data()) != link::Ok)
        return fail(afterWrites(msg::kWriteError));
      ++m_writes.done;
    }
    if (step.advance != 0) {
      position = std::min(position + step.advance, kBlockCount);
      m_host.setProgress(position);
      counters();
    }
  }
  // The meter must hold every byte the steps sent, the last step's where two wrote one.
  TConfigImage expected = meter;
  applyInitScript(script, expected);
  std::vector<bool> written(kImageSize, false);
  for (const InitStep& step : script)
    for (size_t i = 0; i < step.bytes.size() && step.address + int(i) < kImageSize; ++i)
      written[size_t(step.address) + i] = true;
  m_writes.total = m_writes.done;
  if ((r = verifyWritten(expected, written)) != OpResult::Done) return r;
  m_writes = {};
  betweenPhases();
  m_host.hideProgress();
  m_host.infoMessage(msg::kInfoCaption, withBackupLine(msg::kInitDone));
  return mxFSB_ReadRTCClick();
}

// --- typical configuration ------------------------------------------------------------

std::string typicalQuestionText(const TConfigImage& meter, const TConfigImage& typical, const std::string& file) {
  std::string text = msg::kTypicalQuestion;
  for (const char* key : {"DevNum", "BusAddr"}) {
    const FieldItem& item = *findItem(key);
    text += "\r" + itemLabel(item) + ": " + itemText(item, meter) + " → " + itemText(item, typical);
  }
  return text + "\rКалибровка прибора будет заменена калибровкой из файла " + file + ".";
}

OpResult Operations::mxFSB_TypCfgClick() {
  m_writes = {true, kBlockCount, 0};
  m_lastBackup.clear();
  m_writtenUnverified = false;
  Identification id;
  OpResult r = identification(Accept::Writing, msg::kSearching, id);
  if (r != OpResult::Done) return r;
  // The template replaces the meter's serial number and calibration: its own configuration is kept first.
  TConfigImage meter;
  r = identifiedPasses(
      Accept::Writing, id,
      [&] {
        OpResult p = OpResult::Done;
        if ((p = readModelWord(id)) != OpResult::Done) return p;
        if (id.modificationWord == kModelWord && (p = readModelBytes(id)) != OpResult::Done) return p;
        if ((p = readBlocks(meter, msg::kReading)) != OpResult::Done) return p;
        return seal(msg::kReadError);
      },
      msg::kReadError);
  if (r != OpResult::Done) return r;
  // The template is chosen by the model read.
  const QString name = QString::fromStdString(templateNameOf(id));
  betweenPhases();
  m_host.hideProgress();
  PortCloser call{m_link};
  // The template, into a buffer of its own.
  // A portable folder gets its configs/ back; an installed one is not ours to change.
  if (m_paths.mode == ProgramPaths::Mode::Portable) QDir().mkpath(m_paths.configsDir());
  const QString path = m_paths.typicalConfigFile(name);
  if (!QFileInfo::exists(path)) {
    m_host.errorMessage(kErrorCaption, "Файл " + displayPath(path) + " не найден.     ");
    return OpResult::Failed;
  }
  TConfigImage image;
  try {
    if (!readConfigFile(path, image)) {
      const Message m = damagedFileMessage(path);
      m_host.errorMessage(m.caption, m.text);
      return OpResult::Failed;
    }
  } catch (const FileSystemError& e) {
    const Message m = generalErrorMessage(e);
    m_host.errorMessage(m.caption, m.text);
    return OpResult::Failed;
  }
  // Asked once it is known what the template changes in this meter; nothing is written before.
  if (!m_host.question(msg::kTypicalCaption, typicalQuestionText(meter, image, name.toStdString()), false))
    return OpResult::Refused;
  if (!saveBackup(meter)) return OpResult::Refused;
  call.armed = false;
  if (const OpResult opened = openPort(); opened != OpResult::Done) return opened;
  m_host.showProgress(kBlockCount, msg::kSearching);
  if (stopRequested()) return stopped();
  announceTransfer();
  if ((r = writeBlocks(image)) != OpResult::Done) return r;
  if ((r = verifyWritten(image, std::vector<bool>(kImageSize, true))) != OpResult::Done) return r;
  m_writes = {};
  betweenPhases();
  m_host.hideProgress();
  if (!m_lastBackup.isEmpty()) m_host.infoMessage(msg::kInfoCaption, withBackupLine(msg::kInitDone));
  return mxFSB_ReadRTCClick();
}

// --- clock ------------------------------------------------------------------------------

OpResult Operations::mxFSB_SetDateTimeClick() {
  m_link.startTally();
  if (const OpResult opened = openPort(); opened != OpResult::Done) return opened;
  // The clock is one exchange: the panel shown while connecting goes.
  if (slowOpen()) m_host.hideProgress();
  // Its acknowledgement is known for the clock's own once the word after it
  // came as its answer, with nothing on the line the fault model does not allow.
  bool ok = false;
  for (int pass = 0; pass < 3; ++pass) {
    if (pass > 0 && !m_link.awaitQuietLine()) break;
    const uint64_t mark = m_link.irregularities();
    uint8_t w[4];
    ok = m_link.SetClock(m_settings.Address) == link::Ok &&
         m_link.ReadAux(m_settings.Address, kAuxModificationWord, sizeof w, w) == link::Ok;
    if (!ok || m_link.irregularities() == mark) break;
    ok = false;
  }
  if (!ok) {
    const std::string text = withCause(msg::kWriteError);
    // Stopped while the link listened for late replies.
    if (m_link.portProblem().kind == PortProblem::Kind::Cancelled) return stopped();
    m_host.errorMessage(kErrorCaption, text);
  }
  m_link.ClosePort();
  if (ok) m_host.infoMessage(kAppTitle, msg::kClockDone);
  return ok ? OpResult::Done : OpResult::Failed;
}

}  // namespace orbis
