// The manual pages against the programs' --help: every command, preset and
// option the program names has its entry in the page, and the page has no
// entry the program does not know. An entry is a .TP paragraph whose first
// word is the command or preset; an option counts on any macro line.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <set>
#include <string>

namespace {

using Names = std::set<std::string>;

void addOptions(const QString& text, Names& names) {
  static const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z0-9-]*"));
  for (auto it = option.globalMatch(text); it.hasNext();) names.insert(it.next().captured().toStdString());
}

// Commands or presets: lines of two blanks and a lower-case word; options anywhere.
Names namesInHelp(const QString& help) {
  Names names;
  addOptions(help, names);
  static const QRegularExpression item(QStringLiteral("^  ([a-z][a-z0-9-]*)(?: |$)"),
                                       QRegularExpression::MultilineOption);
  for (auto it = item.globalMatch(help); it.hasNext();) names.insert(it.next().captured(1).toStdString());
  return names;
}

Names namesInPage(QString page) {
  page.replace(QStringLiteral("\\-"), QStringLiteral("-"));
  Names names;
  // Options set in type by a macro line; examples and prose name other programs' too.
  for (const QString& line : page.split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1Char('.'))) addOptions(line, names);
  static const QRegularExpression entry(QStringLiteral("^\\.TP\\n\\.[BIR]+ \"?([a-z][a-z0-9-]*)"),
                                        QRegularExpression::MultilineOption);
  for (auto it = entry.globalMatch(page); it.hasNext();) names.insert(it.next().captured(1).toStdString());
  return names;
}

// Options that begin a line of their own in --help ("  --tb MS  silence ...", "  -h, --help ..."):
// the ones the usage describes, not only names in its synopsis.
Names describedInHelp(const QString& help) {
  Names names;
  static const QRegularExpression line(QStringLiteral("^  (?:-[a-zA-Z?], )?(--[a-z][a-z0-9-]*)"),
                                       QRegularExpression::MultilineOption);
  for (auto it = line.globalMatch(help); it.hasNext();) names.insert(it.next().captured(1).toStdString());
  return names;
}

// Options that head a paragraph of their own in the page: .TP, then the option first on the macro line.
Names entriesInPage(QString page) {
  page.replace(QStringLiteral("\\-"), QStringLiteral("-"));
  Names names;
  static const QRegularExpression entry(QStringLiteral("^\\.TP\\n\\.[BIR]+ (?:-[a-zA-Z?] \", \" )?(--[a-z][a-z0-9-]*)"),
                                        QRegularExpression::MultilineOption);
  for (auto it = entry.globalMatch(page); it.hasNext();) names.insert(it.next().captured(1).toStdString());
  return names;
}

std::string help(const char* program) {
  QProcess p;
  p.start(QString::fromLocal8Bit(std::getenv("ORBIS_BIN_DIR")) + "/" + program, {QStringLiteral("--help")});
  EXPECT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0);
  return p.readAllStandardOutput().toStdString();
}

QString page(const char* name) {
  QFile f(QStringLiteral(ORBIS_MAN_DIR "/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return QString::fromUtf8(f.readAll());
}

struct PageCase {
  const char* program;
  const char* page;
  std::set<std::string> some;  // names that must be among them: the parsing finds what it should
};

TEST(ManualPages, NameWhatTheProgramsHelpNames) {
  const PageCase cases[] = {
      {"orbis-cli", "orbis-cli.1", {"read", "paths", "--port", "--baud", "--nr", "--erase-tp", "--format", "--version"}},
      {"orbis-config", "orbis-config.1", {"--version", "--help"}},
      {"orbis-sim", "orbis-sim.1", {"orb26-1", "qeb-mux", "--preset", "--reply-address", "--help-all"}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.program);
    const Names inHelp = namesInHelp(QString::fromStdString(help(c.program)));
    const Names inPage = namesInPage(page(c.page));
    for (const std::string& n : c.some) EXPECT_TRUE(inHelp.count(n)) << n;
    Names missing, unknown;
    for (const std::string& n : inHelp)
      if (!inPage.count(n)) missing.insert(n);
    for (const std::string& n : inPage)
      if (!inHelp.count(n)) unknown.insert(n);
    EXPECT_EQ(missing, Names{}) << "named by --help, not in " << c.page;
    EXPECT_EQ(unknown, Names{}) << "in " << c.page << ", unknown to --help";
    // Every option is described, in --help and in the page, not only named in a synopsis.
    const Names described = describedInHelp(QString::fromStdString(help(c.program)));
    const Names entries = entriesInPage(page(c.page));
    Names undescribed, withoutEntry;
    for (const std::string& n : inHelp) {
      if (n.rfind("--", 0) != 0) continue;
      if (!described.count(n)) undescribed.insert(n);
      if (!entries.count(n)) withoutEntry.insert(n);
    }
    EXPECT_EQ(undescribed, Names{}) << "named by --help but not described there";
    EXPECT_EQ(withoutEntry, Names{}) << "named by --help but without an entry of its own in " << c.page;
  }
}

// The README shows orbis-cli's usage: every option the program describes is in it.
TEST(ManualPages, TheReadmeNamesEveryOptionOfTheCli) {
  QFile f(QStringLiteral(ORBIS_README));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  Names inReadme;
  addOptions(QString::fromUtf8(f.readAll()), inReadme);
  const Names described = describedInHelp(QString::fromStdString(help("orbis-cli")));
  EXPECT_TRUE(described.count("--net-gap"));
  Names missing;
  for (const std::string& n : described)
    if (!inReadme.count(n)) missing.insert(n);
  EXPECT_EQ(missing, Names{});
}

}  // namespace
