// Where the program keeps its files: the mode chosen from the program folder,
// and the folders each mode gives.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <vector>

#include "app/appframe.h"
#include "app/configfile.h"
#include "app/settings.h"
#include "ops/initscript.h"
#include "testutil.h"

namespace orbis {
namespace {

using Mode = ProgramPaths::Mode;

// One row describes a tree to build under the temporary root and the mode that tree must give. The
// executable itself is not needed, since the decision is made from its folder and what lies around
// it.
struct LayoutCase {
  const char* name;
  const char* executableDir;  // under the temporary root
  std::vector<const char*> folders;
  std::vector<const char*> files;
  bool readOnly;  // the executable's folder, decided as nobody
  Mode mode;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; a failing row then prints its name instead of raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Neighbouring rows differ in one condition. usr/bin with usr/share/orbis-config gives Installed,
// and adding usr/bin/settings.ini to the same tree turns it into Portable; the same pair of
// outcomes is repeated for a folder that cannot be written.
const LayoutCase kLayouts[] = {
    {"AFolderOfItsOwn", "orbis", {}, {}, false, Mode::Portable},
    {"InstalledLayoutThatRootCanWrite", "usr/bin", {"usr/share/orbis-config"}, {}, false, Mode::Installed},
    {"RelocatedInstall", "opt/orbis/bin", {"opt/orbis/share/orbis-config/configs"}, {}, false, Mode::Installed},
    {"BinWithoutOurDataFolder", "usr/bin", {"usr/share/another-program"}, {}, false, Mode::Portable},
    {"OurDataFolderBesideAFolderNotCalledBin", "usr/tools", {"usr/share/orbis-config"}, {}, false, Mode::Portable},
    {"SettingsBesideAnInstalledLayout", "usr/bin", {"usr/share/orbis-config"}, {"usr/bin/settings.ini"}, false,
     Mode::Portable},
#ifndef _WIN32  // POSIX rights: a Windows folder marked read-only is still written into
    {"ReadOnlyFolder", "ro", {}, {}, true, Mode::Installed},
    {"SettingsBesideInAReadOnlyFolder", "ro", {}, {"ro/settings.ini"}, true, Mode::Portable},
#endif
};

class ProgramPathsTest : public ::testing::Test {
 protected:
  // QTemporaryDir creates its folder for the owner alone. The wider 0755 lets the rows decided
  // without root still reach the folders below it.
  void SetUp() override {
    ASSERT_TRUE(m_root.isValid());
    ::chmod(m_root.path().toLocal8Bit().constData(), 0755);
  }
  QString at(const QString& relative) const { return m_root.path() + QLatin1Char('/') + relative; }
  // These are paths only. Nothing creates home here, so its later absence or presence shows
  // whether the code under test made it.
  ProgramPaths::UserFolders user() const { return {at("home/.config"), at("home/Documents")}; }

  QTemporaryDir m_root;
};

class LayoutTest : public ProgramPathsTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, DecidesTheModeAndItsFolders) {
  const LayoutCase& c = GetParam();
  const QString exe = at(c.executableDir);
  // The executable's folder comes first because a row's settings.ini is written into it.
  ASSERT_TRUE(QDir().mkpath(exe));
  for (const char* f : c.folders) ASSERT_TRUE(QDir().mkpath(at(f)));
  for (const char* f : c.files) test::writeFile(at(f), "[Settings]\n");
  ProgramPaths paths;
#ifndef _WIN32
  // Rights are taken away after the files are in place, otherwise settings.ini could not be laid
  // in the folder by an ordinary user.
  if (c.readOnly) test::makeReadOnly(exe, true);
  {
    // Root passes over permission bits, so a read-only row has to be decided without it. The
    // optional makes the drop conditional, and the closing brace ends it before the checks and the
    // final chmod.
    std::optional<test::WithoutRoot> nobody;
    if (c.readOnly) nobody.emplace();
    paths = ProgramPaths::forExecutableIn(exe, user());
  }
#else
  paths = ProgramPaths::forExecutableIn(exe, user());
#endif
  EXPECT_EQ(paths.mode, c.mode);
  // programDir carries a trailing slash, unlike the folders compared below.
  EXPECT_EQ(paths.programDir, exe + "/");
  if (c.mode == Mode::Portable) {
    EXPECT_EQ(paths.settingsFile(), exe + "/settings.ini");
    EXPECT_EQ(paths.dataDir(), exe + "/Data");
    EXPECT_EQ(paths.backupsDir(), exe + "/Data/backups");
    EXPECT_EQ(paths.typicalDirs, QStringList{exe + "/configs"});
  } else {
    EXPECT_EQ(paths.settingsFile(), at("home/.config/orbis-config/settings.ini"));
    EXPECT_EQ(paths.dataDir(), at("home/Documents/orbis-config/Data"));
    EXPECT_EQ(paths.backupsDir(), at("home/Documents/orbis-config/Data/backups"));
    // Order matters, as the lookup tries the shared folder first. For the row in ro the first
    // entry is share/orbis-config/configs directly under the root, listed although nobody created
    // it.
    EXPECT_EQ(paths.typicalDirs,
              (QStringList{QDir::cleanPath(exe + "/../share/orbis-config/configs"), exe + "/configs"}));
  }
  // Deciding writes nothing anywhere.
  EXPECT_EQ(QDir(exe).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
            static_cast<qsizetype>(c.files.size()));
  EXPECT_FALSE(QFileInfo::exists(at("home")));
  ::chmod(exe.toLocal8Bit().constData(), 0755);
}

// GoogleTest accepts letters, digits and underscores in these names and needs them unique, which
// is why the rows are named in one word.
INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

struct TypicalCase {
  const char* name;
  // These choose which of the two folders receives an orb26.rtc; the folders themselves exist in
  // all four rows.
  bool inShare, besideExecutable;
  const char* found;  // relative to the root
};
void PrintTo(const TypicalCase& c, std::ostream* os) { *os << c.name; }

class TypicalLookupTest : public ProgramPathsTest, public ::testing::WithParamInterface<TypicalCase> {};

TEST_P(TypicalLookupTest, InstalledDataFolderFirstThenBesideTheExecutable) {
  const TypicalCase& c = GetParam();
  // Besides holding the file, this folder beside bin is what makes the mode Installed.
  ASSERT_TRUE(QDir().mkpath(at("usr/share/orbis-config/configs")));
  ASSERT_TRUE(QDir().mkpath(at("usr/bin/configs")));
  if (c.inShare) test::writeFile(at("usr/share/orbis-config/configs/orb26.rtc"), "s");
  if (c.besideExecutable) test::writeFile(at("usr/bin/configs/orb26.rtc"), "b");
  const ProgramPaths paths = ProgramPaths::forExecutableIn(at("usr/bin"), user());
  ASSERT_EQ(paths.mode, Mode::Installed);
  // With the file in neither place the result is still a path, the one in the installed folder, so
  // a caller must not take it as proof that the file exists.
  EXPECT_EQ(paths.typicalConfigFile("orb26.rtc"), at(c.found));
}

const TypicalCase kTypical[] = {
    {"OnlyInstalled", true, false, "usr/share/orbis-config/configs/orb26.rtc"},
    {"OnlyBesideTheExecutable", false, true, "usr/bin/configs/orb26.rtc"},
    {"InBothTheInstalledOneWins", true, true, "usr/share/orbis-config/configs/orb26.rtc"},
    {"NowhereNamedInTheInstalledFolder", false, false, "usr/share/orbis-config/configs/orb26.rtc"},
};
INSTANTIATE_TEST_SUITE_P(Typical, TypicalLookupTest, ::testing::ValuesIn(kTypical),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramPathsTest, PortableLooksOnlyBesideTheExecutable) {
  ASSERT_TRUE(QDir().mkpath(at("orbis/configs")));
  const ProgramPaths paths = ProgramPaths::forExecutableIn(at("orbis"), user());
  ASSERT_EQ(paths.mode, Mode::Portable);
  // The file is not created here: the path comes back whether or not it exists.
  EXPECT_EQ(paths.typicalConfigFile("orb24.rtc"), at("orbis/configs/orb24.rtc"));
}

// The user's folders do not exist before the first write into them.
TEST_F(ProgramPathsTest, InstalledFilesGoIntoFoldersMadeWhenFirstNeeded) {
  ASSERT_TRUE(QDir().mkpath(at("usr/share/orbis-config")));
  ASSERT_TRUE(QDir().mkpath(at("usr/bin")));
  const ProgramPaths paths = ProgramPaths::forExecutableIn(at("usr/bin"), user());
  ASSERT_EQ(paths.mode, Mode::Installed);
  SettingsFile ini(paths.settingsFile());
  ASSERT_TRUE(ini.writeVerify(false));
  // Verify defaults to true, so false can only have come from the file, and the path spelled out
  // by hand proves where it was written.
  EXPECT_FALSE(SettingsFile(at("home/.config/orbis-config/settings.ini")).read().Verify);

  Workspace ws;
  test::RecordingView view;
  ws.setView(&view);
  applyInitScript(initScript(InitFamily::Default, false, false), ws.ConfigImage);
  // The device number becomes the file name: 300 here gives 300.rtc below.
  ws.ConfigImage.setU32be(off::DevNum, 300);
  ws.LoadSystems();
  const auto target = prepareSave(ws, paths);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(*target, at("home/Documents/orbis-config/Data/300.rtc"));
  // An empty optional means the save succeeded; a value would describe the error.
  EXPECT_FALSE(saveConfigFile(ws.ConfigImage, *target).has_value());
  EXPECT_TRUE(QFileInfo::exists(*target));
  // An installed program's own folder must stay untouched by both the settings and the saved
  // configuration.
  EXPECT_TRUE(QDir(at("usr/bin")).isEmpty());
}

TEST(AppTitle, EndsWithTheVersion) {
  EXPECT_EQ(std::string(kAppTitle), std::string("Конфигурирование приборов ЗИР/ОРБИС-2X  v") + kVersion);
  EXPECT_STREQ(kVersion, "4.33");
}

}  // namespace
}  // namespace orbis
