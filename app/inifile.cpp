/*
 * Edits INI text as a list of lines, so that a change touches one key's lines and leaves the
 * others in place. The constructor takes a byte order mark and the line ends off the text and
 * remembers them for bytes() to put back. Reading, setting and removing a key all start from
 * find(), which runs parse() over the lines and returns indexes that hold only until m_lines
 * changes. decode() and encode() are two halves of one value syntax and must change together.
 */
#include "app/inifile.h"

#include <QDir>
#include <QFileInfo>

namespace orbis {

namespace {

const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

// One line as the reader sees it.
struct Parsed {
  enum Kind { Other, Section, Key } kind = Other;
  QString name;  // the section, or the key
  QString raw;   // the value as written, blanks around it removed
};

// A header without "]", a line without "=" and one that starts with "=" come back as Other, so
// lookups pass over them. The first "=" splits: "a=b=c" is key a with value "b=c".
Parsed parse(const QString& line) {
  const QString t = line.trimmed();
  if (t.startsWith(u'[')) {
    const qsizetype end = t.indexOf(u']');
    if (end > 0) return {Parsed::Section, t.mid(1, end - 1).trimmed(), {}};
    return {};
  }
  if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#')) return {};
  const qsizetype eq = t.indexOf(u'=');
  if (eq <= 0) return {};
  return {Parsed::Key, t.left(eq).trimmed(), t.mid(eq + 1).trimmed()};
}

// Unquoted, "12 ; note" gives "12"; in quotes the ";" is ordinary text, and whatever follows the
// closing quote is dropped.
QString decode(const QString& raw) {
  if (!raw.startsWith(u'"')) {
    const qsizetype comment = raw.indexOf(u';');
    return comment < 0 ? raw : raw.left(comment).trimmed();
  }
  QString v;
  for (qsizetype i = 1; i < raw.size(); ++i) {
    const QChar c = raw[i];
    if (c == u'"') break;
    // A backslash that ends the value has nothing to escape and is kept as it is.
    if (c == u'\\' && i + 1 < raw.size()) {
      const QChar e = raw[++i];
      v += e == u'n' ? QChar(u'\n') : e == u'r' ? QChar(u'\r') : e == u't' ? QChar(u'\t') : e;
    } else {
      v += c;
    }
  }
  return v;
}

QString encode(const QString& value) {
  // Quotes are needed where decode() would otherwise lose outer blanks, cut at ";" or take a
  // leading quote for its own.
  bool quote = value != value.trimmed() || value.startsWith(u'"');
  for (QChar c : value) quote = quote || c == u';' || c == u'\\' || c.unicode() < 0x20;
  if (!quote) return value;
  QString v = QStringLiteral("\"");
  for (QChar c : value) {
    switch (c.unicode()) {
      case u'"': v += QStringLiteral("\\\""); break;
      case u'\\': v += QStringLiteral("\\\\"); break;
      case u'\n': v += QStringLiteral("\\n"); break;
      case u'\r': v += QStringLiteral("\\r"); break;
      case u'\t': v += QStringLiteral("\\t"); break;
      default: v += c;
    }
  }
  return v + u'"';
}

bool same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

IniText::IniText(const QByteArray& bytes) {
  QByteArray body = bytes;
  if (body.startsWith(kBom)) {
    m_bom = true;
    body.remove(0, kBom.size());
  }
  if (body.contains("\r\n")) m_eol = QStringLiteral("\r\n");
  const QString text = QString::fromUtf8(body);
  if (text.isEmpty()) return;
  m_lines = text.split(u'\n');
  m_finalEol = text.endsWith(u'\n');
  // "a\nb\n" splits into "a", "b" and ""; the last is no line, and m_finalEol stands for it.
  if (m_finalEol) m_lines.removeLast();
  for (QString& line : m_lines)
    if (line.endsWith(u'\r')) line.chop(1);
}

std::optional<IniText> IniText::fromFile(const QString& path, qint64 maxSize, FileOutcome* why) {
  QByteArray bytes;
  const FileOutcome r = readRegularFile(path, bytes, maxSize);
  if (why) *why = r;
  if (r.status == FileOutcome::Status::Missing) return IniText();
  if (!r.ok()) return std::nullopt;
  return IniText(bytes);
}

QList<IniText::Found> IniText::find(const QString& section, const QString& key) const {
  QList<Found> found;
  // Keys above the first header match no section, and a section that appears twice is searched in
  // both places.
  bool inSection = false;
  for (int i = 0; i < m_lines.size(); ++i) {
    const Parsed p = parse(m_lines[i]);
    if (p.kind == Parsed::Section) inSection = same(p.name, section);
    if (inSection && p.kind == Parsed::Key && same(p.name, key)) found.append({i, decode(p.raw)});
  }
  return found;
}

std::optional<QString> IniText::value(const QString& section, const QString& key) const {
  const QList<Found> found = find(section, key);
  if (found.isEmpty()) return std::nullopt;
  return found.first().value;
}

void IniText::setValue(const QString& section, const QString& key, const QString& value) {
  const QList<Found> found = find(section, key);
  if (!found.isEmpty()) {
    // From the last down, so that the indexes still to be used stay valid.
    for (qsizetype i = found.size() - 1; i > 0; --i) m_lines.removeAt(found[i].line);
    QString& line = m_lines[found.first().line];
    line = parse(line).name + u'=' + encode(value);
    return;
  }
  // After the last key of the section's first header.
  int at = -1;
  bool inSection = false;
  for (int i = 0; i < m_lines.size(); ++i) {
    const Parsed p = parse(m_lines[i]);
    if (p.kind == Parsed::Section) {
      if (inSection) break;
      inSection = same(p.name, section);
      // The header itself is the first candidate, so a section without keys gets the new one
      // directly below it.
      if (inSection) at = i;
    } else if (inSection && p.kind == Parsed::Key) {
      at = i;
    }
  }
  const QString line = key + u'=' + encode(value);
  if (at >= 0) {
    m_lines.insert(at + 1, line);
    return;
  }
  if (!m_lines.isEmpty() && !m_lines.last().trimmed().isEmpty()) m_lines.append(QString());
  m_lines.append(u'[' + section + u']');
  m_lines.append(line);
  m_finalEol = true;
}

bool IniText::remove(const QString& section, const QString& key) {
  const QList<Found> found = find(section, key);
  for (qsizetype i = found.size() - 1; i >= 0; --i) m_lines.removeAt(found[i].line);
  return !found.isEmpty();
}

QByteArray IniText::bytes() const {
  QString text = m_lines.join(m_eol);
  if (m_finalEol && !m_lines.isEmpty()) text += m_eol;
  return (m_bom ? kBom : QByteArray()) + text.toUtf8();
}

FileOutcome writeIniFile(const QString& path, const QByteArray& bytes) {
  // A per-user folder comes into being with the first key written into it.
  QDir().mkpath(QFileInfo(path).absolutePath());
  return writeFileSafely(path, bytes, WriteMode::ReplaceOrInPlace);
}

}  // namespace orbis
