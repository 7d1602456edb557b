#include "settings.h"

#include <QRegularExpression>
#include <QVariant>
#include <limits>

#include "app/inifile.h"

namespace orbis {

namespace {

constexpr const char* kServiceMarker = ORBIS_SERVICE_MARKER;

const QString kSection = QStringLiteral("Settings");
const QString kComIndex = QStringLiteral("ComIndex");
const QString kPort = QStringLiteral("Port");
const QString kBrIndex = QStringLiteral("BrIndex");
const QString kTb = QStringLiteral("Tb");
const QString kTp = QStringLiteral("Tp");
const QString kNr = QStringLiteral("Nr");
const QString kVerify = QStringLiteral("Verify");
const QString kShowChanges = QStringLiteral("ShowChanges");
const QString kUser = QStringLiteral("User");
const QString kPhone = QStringLiteral("Phone");
const QString kModemInit = QStringLiteral("ModemInit");
const QString kNetReply = QStringLiteral("NetReply");
const QString kNetGap = QStringLiteral("NetGap");

int32_t readInt(const IniText& ini, const QString& key, int32_t fallback) {
  const std::optional<QString> v = ini.value(kSection, key);
  if (!v) return fallback;
  bool ok = false;
  const int32_t n = v->toInt(&ok);
  return ok ? n : fallback;
}

}  // namespace

int32_t comPortNumberOf(const std::string& name) {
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
  if (const int32_t n = comPortNumberOf(name)) {
    ComPortNumber = n;
    Port.clear();
  } else {
    Port = name;
  }
}

int32_t Settings::effectiveBaudIndex() const {
  return BaudIndex >= 0 && BaudIndex < static_cast<int32_t>(BaudRates.size()) ? BaudIndex : kDefaultBaudIndex;
}

uint32_t Settings::baudRate() const { return BaudRates[static_cast<size_t>(effectiveBaudIndex())]; }

bool Settings::serviceMode() const { return UserMarker == kServiceMarker; }

SettingsFile::SettingsFile(QString path) : m_path(std::move(path)) {}

Settings SettingsFile::read() const {
  const IniText ini = IniText::fromFile(m_path).value_or(IniText());
  Settings s;
  // The port number is ComIndex + 1; the one index that has none reads as
  // the default.
  const int32_t comIndex = readInt(ini, kComIndex, 0);
  s.ComPortNumber = comIndex < std::numeric_limits<int32_t>::max() ? comIndex + 1 : 1;
  s.BaudIndex = readInt(ini, kBrIndex, kDefaultBaudIndex);
  // Negative values are kept as the unsigned numbers they become.
  s.Tb = static_cast<uint32_t>(readInt(ini, kTb, 120));
  s.Tp = static_cast<uint32_t>(readInt(ini, kTp, 250));
  s.Nr = static_cast<uint32_t>(readInt(ini, kNr, 5));
  s.Port = ini.value(kSection, kPort).value_or(QString()).toStdString();
  s.Verify = readInt(ini, kVerify, 1) != 0;
  s.ShowChanges = readInt(ini, kShowChanges, 0) != 0;
  s.UserMarker = ini.value(kSection, kUser).value_or(QString()).toStdString();
  s.Phone = ini.value(kSection, kPhone).value_or(QString()).trimmed().toStdString();
  s.ModemInit = ini.value(kSection, kModemInit).value_or(QString::fromLatin1(kDefaultModemInit)).trimmed().toStdString();
  s.NetReply = static_cast<uint32_t>(readInt(ini, kNetReply, int32_t(kDefaultNetReply)));
  s.NetGap = static_cast<uint32_t>(readInt(ini, kNetGap, int32_t(kDefaultNetGap)));
  return s;
}

bool SettingsFile::writeKey(const QString& key, const QVariant& value) {
  // A file that cannot be read is not replaced by one that holds this key only.
  std::optional<IniText> ini = IniText::fromFile(m_path);
  if (!ini) return false;
  ini->setValue(kSection, key, value.toString());
  return writeIniFile(m_path, ini->bytes());
}

bool SettingsFile::removeKey(const QString& key) {
  std::optional<IniText> ini = IniText::fromFile(m_path);
  if (!ini) return false;
  if (!ini->remove(kSection, key)) return true;
  return writeIniFile(m_path, ini->bytes());
}

bool SettingsFile::writeCommunication(const Settings& s) {
  if (s.Port.empty()) {
    if (!writeKey(kComIndex, s.ComPortNumber - 1) || !removeKey(kPort)) return false;
  } else if (!writeKey(kPort, QString::fromStdString(s.Port))) {
    return false;
  }
  if (!writeKey(kBrIndex, s.BaudIndex) || !writeKey(kTb, s.Tb) || !writeKey(kTp, s.Tp) || !writeKey(kNr, s.Nr))
    return false;
  // The remote keys stay out of the file of whoever uses a cable.
  const auto keep = [&](const QString& key, const QVariant& value, bool isDefault) {
    return isDefault ? removeKey(key) : writeKey(key, value);
  };
  return keep(kPhone, QString::fromStdString(s.Phone), s.Phone.empty()) &&
         keep(kModemInit, QString::fromStdString(s.ModemInit), s.ModemInit == kDefaultModemInit) &&
         keep(kNetReply, s.NetReply, s.NetReply == kDefaultNetReply) &&
         keep(kNetGap, s.NetGap, s.NetGap == kDefaultNetGap);
}

bool SettingsFile::writeServiceMarker() { return writeKey(kUser, QString::fromLatin1(kServiceMarker)); }

bool SettingsFile::writeVerify(bool on) { return writeKey(kVerify, on ? 1 : 0); }
bool SettingsFile::writeShowChanges(bool on) { return writeKey(kShowChanges, on ? 1 : 0); }

Message SettingsFile::writeError() const {
  return {kErrorCaption, "Ошибка записи в файл " + displayPath(m_path) + ".     "};
}

QStringList SettingsFile::readRecentFiles() const {
  const IniText ini = IniText::fromFile(m_path).value_or(IniText());
  QStringList files;
  for (int i = 1; i <= kRecentFiles; ++i)
    if (const std::optional<QString> v = ini.value(kSection, QStringLiteral("Recent%1").arg(i)); v && !v->isEmpty())
      files << *v;
  return files;
}

bool SettingsFile::writeRecentFiles(const QStringList& files) {
  std::optional<IniText> ini = IniText::fromFile(m_path);
  if (!ini) return false;
  for (int i = 1; i <= kRecentFiles; ++i) {
    const QString key = QStringLiteral("Recent%1").arg(i);
    if (i <= files.size())
      ini->setValue(kSection, key, files[i - 1]);
    else
      ini->remove(kSection, key);
  }
  return writeIniFile(m_path, ini->bytes());
}

std::optional<QPoint> SettingsFile::readWindowPos() const {
  const IniText ini = IniText::fromFile(m_path).value_or(IniText());
  const std::optional<QString> v = ini.value(kSection, QStringLiteral("WindowPos"));
  if (!v) return std::nullopt;
  const QStringList xy = v->split(QLatin1Char(','));
  bool okX = false, okY = false;
  const int x = xy.size() == 2 ? xy[0].trimmed().toInt(&okX) : 0;
  const int y = xy.size() == 2 ? xy[1].trimmed().toInt(&okY) : 0;
  if (!okX || !okY) return std::nullopt;
  return QPoint(x, y);
}

bool SettingsFile::writeWindowPos(QPoint topLeft) {
  return writeKey(QStringLiteral("WindowPos"), QStringLiteral("%1,%2").arg(topLeft.x()).arg(topLeft.y()));
}

}  // namespace orbis
