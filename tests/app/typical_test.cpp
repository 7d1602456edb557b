#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "app/configfile.h"
#include "testutil.h"

namespace orbis {
namespace {

struct Shipped {
  const char* file;
  uint8_t modifCode;
  uint8_t modelCode;
  std::vector<SchemeKind> schemes;
};

// Each file: the model bytes of its model and the default systems of its family.
const Shipped kShipped[] = {
    {"orb24.rtc", 0x00, 1, {0, 0, 5, 5}},   {"orb26.rtc", 0x10, 0, {2, 7, 5}},    {"orb26-1.rtc", 0x11, 0, {2, 7, 5}},
    {"orb26-2.rtc", 0x12, 0, {2, 7, 5}},    {"zir26200.rtc", 0x00, 0, {2, 7, 5}}, {"zir26300.rtc", 0x00, 0, {2, 7, 5}},
    {"nav05.rtc", 0x14, 0, {5, 5}},
};

TEST(TypicalConfigs, EachModelHasAValidCompleteConfiguration) {
  for (const Shipped& s : kShipped) {
    SCOPED_TRACE(s.file);
    const QString path = QStringLiteral(ORBIS_CONFIGS_DIR "/") + QLatin1String(s.file);
    ASSERT_EQ(test::fileBytes(path).size(), 2048);
    Workspace ws;
    ASSERT_FALSE(openConfigFile(ws, path).has_value());
    EXPECT_EQ(ws.ConfigImage.u8(off::ModifCode), s.modifCode);
    EXPECT_EQ(ws.ConfigImage.u8(off::ModelCode), s.modelCode);
    for (int n = 1; n <= kSystems; ++n) {
      // Slots count from 1 and the list from 0. Slots past the end of the list must be empty: with
      // {5, 5}, slot 3 wants kNoScheme.
      const SchemeKind want = n <= static_cast<int>(s.schemes.size()) ? s.schemes[n - 1] : kNoScheme;
      EXPECT_EQ(ws.SlotScheme[n], want) << "slot " << n;
    }
    EXPECT_TRUE(ws.WriteEnabled) << "every system has its channels";
    // Each system registers the errors its scheme offers.
    EXPECT_EQ(ws.Systems[1].ErrMask, s.schemes[0] == 0 ? 0x15 : s.schemes[0] == 2 ? 0x1F : 0x05);
    EXPECT_EQ(ws.ConfigImage.u8(off::BusAddr), 1);
    // Calibration as an erase leaves it: unit gains, erased T,P words.
    EXPECT_EQ(ws.ConfigImage.u32be(off::FlowCalibGain), 0x3F800000u);
    EXPECT_EQ(ws.ConfigImage.u32be(off::TPCalib6), 0x46CCCC00u);
  }
}

}  // namespace
}  // namespace orbis
