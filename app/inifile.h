// An INI text kept as its lines: "[section]" headers and "key=value" lines.
// Sections and keys are found whatever their letter case, as files written
// on Windows expect; every line not changed stays as it was (comments, other
// sections, the key's own spelling, the line ends).
//
// Values are read as they stand, blanks around them removed; a value in
// double quotes may hold \" and \\, and an unquoted value ends at ";".
// A value is written unquoted unless it needs the quotes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/safefile.h"

namespace orbis {

class IniText {
 public:
  IniText() = default;
  explicit IniText(const QByteArray& bytes);

  // The file's text: empty when there is no file, nullopt when there is
  // one that cannot be read or is no regular file of at most maxSize bytes
  // (*why then says which).
  static std::optional<IniText> fromFile(const QString& path, qint64 maxSize, FileOutcome* why = nullptr);

  // The first value of key in section; nullopt when there is none.
  std::optional<QString> value(const QString& section, const QString& key) const;
  // Changes the key's first line, drops any later one, or adds the key at the
  // end of its section (and the section at the end of the text).
  void setValue(const QString& section, const QString& key, const QString& value);
  // Drops every line of key in section; false when there was none.
  bool remove(const QString& section, const QString& key);

  QByteArray bytes() const;

 private:
  struct Found {
    int line = -1;
    QString value;
  };
  // Lines of key in section, in order.
  QList<Found> find(const QString& section, const QString& key) const;

  QStringList m_lines;
  QString m_eol = QStringLiteral("\n");
  bool m_finalEol = true;
  bool m_bom = false;
};

// Writes bytes over the file at path, making its folder when missing: beside
// it and renamed over it when the folder allows, else into the file itself (a
// writable file in a read-only folder is still updated). Never through
// another user's link in a shared folder (see safefile.h). Not ok when
// nothing could be written; the file then holds what it held.
FileOutcome writeIniFile(const QString& path, const QByteArray& bytes);

}  // namespace orbis
