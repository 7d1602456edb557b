/*
 * Turns the text of one INI section into a Settings value and writes single keys of it back.
 * Reading is tolerant: an absent or unusable value falls back or is clamped, and read() reports a
 * trouble through its argument. Writing works on the file, not on a Settings object held in
 * memory: each write loads the file afresh, changes its keys and stores the whole text again. The
 * outcome of the last load or store stays in m_lastWrite, which writeError() turns into a message,
 * so it has to be asked before the next write.
 */
#include "settings.h"

#include <QRegularExpression>
#include <algorithm>
#include <QVariant>
#include <limits>

#include "app/inifile.h"
#include "link/controltext.h"
#include "link/frame.h"

namespace orbis {

namespace {

// One constant serves both writeServiceMarker() and serviceMode(), so what the first stores is
// exactly what the second compares with.
constexpr const char* kServiceMarker = ORBIS_SERVICE_MARKER;

const QString kSection = QStringLiteral("Settings");
const QString kComIndex = QStringLiteral("ComIndex");
const QString kPort = QStringLiteral("Port");
const QString kBrIndex = QStringLiteral("BrIndex");
const QString kVerify = QStringLiteral("Verify");
const QString kShowChanges = QStringLiteral("ShowChanges");
const QString kUser = QStringLiteral("User");
const QString kPhone = QStringLiteral("Phone");
const QString kModemInit = QStringLiteral("ModemInit");

// For plain integers with no range of their own. A number too large for 32 bits fails to parse and
// gives the fallback, not a limit; callers handle odd values themselves.
int32_t readInt(const IniText& ini, const QString& key, int32_t fallback) {
  const std::optional<QString> v = ini.value(kSection, key);
  if (!v) return fallback;
  bool ok = false;
  const int32_t n = v->toInt(&ok);
  return ok ? n : fallback;
}

QString keyOf(const SettingRange& range) { return QString::fromLatin1(range.key); }

// A protocol value: outside its range, the nearest limit.
uint32_t readRanged(const IniText& ini, const SettingRange& range, uint32_t fallback) {
  // Parsed as 64 bits so that negative and oversized numbers still reach nearest(): Tb=-5 gives 0
  // and Tb=5000 gives 1000, while Tb=abc gives the fallback.
  const std::optional<QString> v = ini.value(kSection, keyOf(range));
  if (!v) return fallback;
  bool ok = false;
  const qlonglong n = v->toLongLong(&ok);
  return ok ? range.nearest(n) : fallback;
}

// Settings accept exactly the addresses a frame can carry; raising one limit alone stops the
// build.
static_assert(kAddressRange.max == frame::MaxBusAddress);

}  // namespace

std::string SettingRange::usageText() const {
  return std::string(option) + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

std::optional<uint8_t> busAddressOf(const std::string& text) {
  // Two digits at most, checked before std::stoi, keep it from throwing on letters or overflow.
  // "7" and "07" both give 7; "100", "-1" and " 7" give nullopt.
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int n = std::stoi(text);
  if (!kAddressRange.contains(n)) return std::nullopt;
  return static_cast<uint8_t>(n);
}

int32_t comPortNumberOf(const std::string& name) {
  // One to three digits without a leading zero, so 1 to 999. "com12" gives 12; "COM0", "COM01" and
  // "COM1000" give 0, and setPortName() then keeps them as literal names in Port.
  static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]{0,2})$"),
                                      QRegularExpression::CaseInsensitiveOption);
  const auto m = com.match(QString::fromStdString(name));
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

std::string Settings::portName() const {
  if (!Port.empty()) return Port;
  return "COM" + std::to_string(ComPortNumber);
}

void Settings::setPortName(const std::string& name) {
  // Zero doubles as "not a COMn name", which works because the pattern admits no port 0. Port must
  // be cleared here, since portName() prefers it to the number.
  if (const int32_t n = comPortNumberOf(name)) {
    ComPortNumber = n;
    Port.clear();
  } else {
    Port = name;
  }
}

int32_t Settings::effectiveBaudIndex() const {
  // BaudIndex itself stays as read, so an index of 9 runs at the default speed yet is written back
  // as 9 unless a caller changes it. baudRate() relies on this check to stay inside the table.
  return BaudIndex >= 0 && BaudIndex < static_cast<int32_t>(BaudRates.size()) ? BaudIndex : kDefaultBaudIndex;
}

uint32_t Settings::baudRate() const { return BaudRates[static_cast<size_t>(effectiveBaudIndex())]; }

bool Settings::serviceMode() const { return UserMarker == kServiceMarker; }

SettingsFile::SettingsFile(QString path) : m_path(std::move(path)) {}

Settings SettingsFile::read(std::string* problem) const {
  FileOutcome taken;
  const IniText ini = IniText::fromFile(m_path, kMaxSettingsSize, &taken).value_or(IniText());
  Settings s;
  if (problem) problem->clear();
  // A missing file is no trouble: it goes on with an empty IniText, and the lookups below yield
  // the defaults.
  if (!taken.ok() && taken.status != FileOutcome::Status::Missing) {
    if (problem)
      *problem = "Файл настроек " + displayPath(m_path) + " не прочитан: " + taken.why +
                 ". Используются настройки по умолчанию.";
    return s;
  }
  // The port number is ComIndex + 1; the one index that has none reads as
  // the default.
  const int32_t comIndex = readInt(ini, kComIndex, 0);
  // Adding 1 to the largest int32_t would be signed overflow, hence the test before the sum.
  s.ComPortNumber = comIndex < std::numeric_limits<int32_t>::max() ? comIndex + 1 : 1;
  s.BaudIndex = readInt(ini, kBrIndex, kDefaultBaudIndex);
  s.Tb = readRanged(ini, kTbRange, s.Tb);
  s.Tp = readRanged(ini, kTpRange, s.Tp);
  s.Nr = readRanged(ini, kNrRange, s.Nr);
  s.Port = ini.value(kSection, kPort).value_or(QString()).toStdString();
  // A NUL would cut the name short on its way to the system; a line end or
  // an escape would garble every message that names the port.
  if (!controlCharacterIn(s.Port).empty()) {
    s.Port.clear();
    if (problem)
      *problem = "В файле настроек " + displayPath(m_path) + " имя порта (Port) содержит управляющие символы; "
                 "используется порт " + s.portName() + ". Выберите порт в настройках связи.";
  }
  s.Verify = readInt(ini, kVerify, 1) != 0;
  s.ShowChanges = readInt(ini, kShowChanges, 0) != 0;
  // Taken without trimming, unlike Phone and ModemInit, because serviceMode() demands an exact
  // match.
  s.UserMarker = ini.value(kSection, kUser).value_or(QString()).toStdString();
  s.Phone = ini.value(kSection, kPhone).value_or(QString()).trimmed().toStdString();
  s.ModemInit = ini.value(kSection, kModemInit).value_or(QString::fromLatin1(kDefaultModemInit)).trimmed().toStdString();
  s.NetReply = readRanged(ini, kNetReplyRange, s.NetReply);
  s.NetGap = readRanged(ini, kNetGapRange, s.NetGap);
  s.Address = static_cast<uint8_t>(readRanged(ini, kAddressRange, s.Address));
  return s;
}

bool SettingsFile::writeKey(const QString& key, const QVariant& value) {
  // A file that cannot be read is not replaced by one that holds this key only.
  std::optional<IniText> ini = IniText::fromFile(m_path, kMaxSettingsSize, &m_lastWrite);
  if (!ini) return false;
  ini->setValue(kSection, key, value.toString());
  m_lastWrite = writeIniFile(m_path, ini->bytes());
  return m_lastWrite.ok();
}

bool SettingsFile::removeKey(const QString& key) {
  std::optional<IniText> ini = IniText::fromFile(m_path, kMaxSettingsSize, &m_lastWrite);
  if (!ini) return false;
  // A key that is not there counts as success and leaves the file untouched, which spares a
  // rewrite for each default in writeCommunication().
  if (!ini->remove(kSection, key)) return true;
  m_lastWrite = writeIniFile(m_path, ini->bytes());
  return m_lastWrite.ok();
}

bool SettingsFile::writeCommunication(const Settings& s) {
  if (s.Port.empty()) {
    // A Port left in the file would win over the new ComIndex at the next read, so it has to go.
    // The other branch leaves ComIndex alone, as a named port overrides it anyway.
    if (!writeKey(kComIndex, s.ComPortNumber - 1) || !removeKey(kPort)) return false;
  } else if (!writeKey(kPort, QString::fromStdString(s.Port))) {
    return false;
  }
  // Each call rewrites the file, so a failure midway leaves the earlier keys with their new values
  // and the later ones with their old.
  if (!writeKey(kBrIndex, s.BaudIndex) || !writeKey(keyOf(kTbRange), s.Tb) ||
      !writeKey(keyOf(kTpRange), s.Tp) || !writeKey(keyOf(kNrRange), s.Nr))
    return false;
  // The remote keys stay out of the file of whoever uses a cable.
  const auto keep = [&](const QString& key, const QVariant& value, bool isDefault) {
    return isDefault ? removeKey(key) : writeKey(key, value);
  };
  // A default is stored as absence: NetReply 2000 removes the key, 3000 writes it. This holds only
  // while the defaults here equal those read() falls back to.
  return keep(kPhone, QString::fromStdString(s.Phone), s.Phone.empty()) &&
         keep(kModemInit, QString::fromStdString(s.ModemInit), s.ModemInit == kDefaultModemInit) &&
         keep(keyOf(kNetReplyRange), s.NetReply, s.NetReply == kDefaultNetReply) &&
         keep(keyOf(kNetGapRange), s.NetGap, s.NetGap == kDefaultNetGap) &&
         keep(keyOf(kAddressRange), s.Address, s.Address == 0);
}

bool SettingsFile::writeServiceMarker() { return writeKey(kUser, QString::fromLatin1(kServiceMarker)); }

bool SettingsFile::writeVerify(bool on) { return writeKey(kVerify, on ? 1 : 0); }
bool SettingsFile::writeShowChanges(bool on) { return writeKey(kShowChanges, on ? 1 : 0); }

Message SettingsFile::writeError() const {
  Message m{kErrorCaption, "Ошибка записи в файл " + displayPath(m_path) + ".     "};
  // Only a refusal adds its reason; a plain system failure shows the file name alone.
  if (m_lastWrite.status == FileOutcome::Status::Refused) m.text += "\rЗапись отклонена: " + m_lastWrite.why + ".";
  return m;
}

QStringList SettingsFile::readRecentFiles() const {
  const IniText ini = IniText::fromFile(m_path, kMaxSettingsSize).value_or(IniText());
  QStringList files;
  // Gaps are skipped, so Recent1 and Recent3 without Recent2 give a list of two. An unreadable
  // file gives an empty list with no message.
  for (int i = 1; i <= kRecentFiles; ++i)
    if (const std::optional<QString> v = ini.value(kSection, QStringLiteral("Recent%1").arg(i)); v && !v->isEmpty())
      files << *v;
  return files;
}

bool SettingsFile::writeRecentFiles(const QStringList& files) {
  std::optional<IniText> ini = IniText::fromFile(m_path, kMaxSettingsSize, &m_lastWrite);
  if (!ini) return false;
  // All the slots change in one load and one store, unlike writeCommunication(). With three files,
  // Recent1 to Recent3 are set and the stale Recent4 and Recent5 removed; entries past
  // kRecentFiles are dropped.
  for (int i = 1; i <= kRecentFiles; ++i) {
    const QString key = QStringLiteral("Recent%1").arg(i);
    if (i <= files.size())
      ini->setValue(kSection, key, files[i - 1]);
    else
      ini->remove(kSection, key);
  }
  m_lastWrite = writeIniFile(m_path, ini->bytes());
  return m_lastWrite.ok();
}

std::optional<QPoint> SettingsFile::readWindowPos() const {
  const IniText ini = IniText::fromFile(m_path, kMaxSettingsSize).value_or(IniText());
  const std::optional<QString> v = ini.value(kSection, QStringLiteral("WindowPos"));
  if (!v) return std::nullopt;
  const QStringList xy = v->split(QLatin1Char(','));
  bool okX = false, okY = false;
  // Without exactly two parts both flags stay false, so "120" and "1,2,3" give nullopt, while
  // "120, -80" gives (120, -80). Whether the point lies on a screen is not checked here.
  const int x = xy.size() == 2 ? xy[0].trimmed().toInt(&okX) : 0;
  const int y = xy.size() == 2 ? xy[1].trimmed().toInt(&okY) : 0;
  if (!okX || !okY) return std::nullopt;
  return QPoint(x, y);
}

bool SettingsFile::writeWindowPos(QPoint topLeft) {
  return writeKey(QStringLiteral("WindowPos"), QStringLiteral("%1,%2").arg(topLeft.x()).arg(topLeft.y()));
}

}  // namespace orbis
