// The pure conversion between image and records, against the workspace's
// load and store that wrap it, and what the compare makes of the images it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "fakeview.h"
#include "model/configcompare.h"
#include "model/conversion.h"
#include "model/fieldcatalogue.h"
#include "model/workspace.h"

using namespace orbis;
using orbis::test::FakeSlotView;

namespace {

// An image with up to six systems of random schemes, random masks and links,
// and every other byte random.
TConfigImage randomImage(std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  TConfigImage img;
  for (int i = 0; i < kImageSize; ++i) img.setU8(i, static_cast<uint8_t>(byte(rng)));
  img.setU8(off::SysCount, static_cast<uint8_t>(byte(rng) % 8));
  for (int n = 1; n <= kSystems; ++n) {
    img.setU8(TConfigImage::at(off::SysScheme, n, 1), static_cast<uint8_t>(byte(rng) % 14));
    img.setU8(TConfigImage::at(off::SysLink, n, 1), static_cast<uint8_t>(byte(rng) % 9));
  }
  // Records holding a NaN never compare equal, not even to themselves.
  for (const FieldItem& it : fieldItems())
    if (it.size == 4 && std::isnan(img.f32be(it.offset))) img.setF32be(it.offset, 0.5f);
  return img;
}

std::vector<std::string> lines(const std::vector<FieldDifference>& ds) {
  std::vector<std::string> out;
  for (const FieldDifference& d : ds) out.push_back(d.line());
  return out;
}

TConfigImage threeSystems() {
  TConfigImage img;
  img.setU8(off::SysCount, 3);
  const uint8_t schemes[] = {0, 1, 5};
  for (int n = 1; n <= 3; ++n) {
    img.setU8(TConfigImage::at(off::SysScheme, n, 1), schemes[n - 1]);
    img.setU8(TConfigImage::at(off::SysGMask, n, 1), static_cast<uint8_t>(1u << (n - 1)));
    img.setU8(TConfigImage::at(off::SysTMask, n, 1), static_cast<uint8_t>(1u << (n - 1)));
    img.setU8(TConfigImage::at(off::SysPMask, n, 1), static_cast<uint8_t>(1u << (n - 1)));
  }
  return img;
}

}  // namespace

// The workspace's load and store are the pure functions plus the view: the
// same records and the same bytes, from any earlier state.
TEST(Conversion, LoadAndStoreAreThePureFunctions) {
  std::mt19937 rng(2026121520);
  for (int run = 0; run < 500; ++run) {
    const TConfigImage earlier = randomImage(rng), image = randomImage(rng);
    Workspace ws;
    FakeSlotView view;
    view.answer = true;
    ws.setView(&view);
    ws.ConfigImage = earlier;
    ws.LoadSystems();
    const ConfigRecords before = ws.records();

    ws.ConfigImage = image;
    ws.LoadSystems();
    ASSERT_EQ(ws.records(), recordsFromImage(image, before)) << "run " << run;
    ASSERT_EQ(ws.ConfigImage, withLinksChecked(image)) << "run " << run;

    // Some systems taken off, so that the store has gaps to close.
    for (int n = 1; n <= kSystems; ++n)
      if (rng() % 3 == 0) ws.SlotFree[n] = kTrue, ws.SlotScheme[n] = kNoScheme;
    const ConfigRecords edited = ws.records();
    const TConfigImage pure = imageFromRecords(edited, ws.ConfigImage);
    if (edited.placedCount() == 0) {
      EXPECT_EQ(pure.u8(off::SysCount), 0) << "run " << run;
      EXPECT_FALSE(ws.StoreSystems());
      continue;
    }
    ASSERT_TRUE(ws.StoreSystems());
    ASSERT_EQ(ws.ConfigImage, pure) << "run " << run;
    ASSERT_EQ(ws.records().Systems, withGapsClosed(edited).Systems) << "run " << run;
  }
}

// Every system removed from the editor: the image the save would store says
// so, and the compare names it, instead of falling back to the loaded image.
TEST(Conversion, NoSystemPlacedStoresAsSuch) {
  Workspace ws;
  ws.ConfigImage = threeSystems();
  ws.LoadSystems();
  const TConfigImage loaded = ws.ConfigImage;
  for (int n = 1; n <= 3; ++n) {
    ws.SlotFree[n] = kTrue;
    ws.ClearSystemInfo(n);
  }
  const TConfigImage stored = storedImage(ws);
  EXPECT_EQ(stored.u8(off::SysCount), 0);
  const std::vector<std::string> got = lines(compareImages(loaded, stored));
  ASSERT_FALSE(got.empty());
  EXPECT_NE(std::find(got.begin(), got.end(), "Число систем: 3 → 0 (Системы не настроены)"), got.end())
      << testing::PrintToString(got);
}

// A value applied in a dialog is shown as the image will hold it.
TEST(Conversion, HeldRecordsAreWhatTheImageHolds) {
  ConfigRecords r = recordsFromImage(threeSystems());
  r.PresChans[1].Pdog = 0.55f;     // steps of 0.1 MPa, ties to even: 6
  r.PresChans[2].Pdog = 3.0f;      // at most 25 steps
  r.FlowChans[1].GmaxPcnt = 200;   // at most 120 %
  r.FlowChans[2].GminPcnt = 0.33f; // steps of 0.05 %: 7
  r.FlowChans[3].DU = 70000;       // 16 bits: at most 65535 rather than wrapped
  TConfigImage base;
  const ConfigRecords held = heldRecords(r, base);
  EXPECT_FLOAT_EQ(held.PresChans[1].Pdog, 0.6f);
  EXPECT_FLOAT_EQ(held.PresChans[2].Pdog, 2.5f);
  EXPECT_FLOAT_EQ(held.FlowChans[1].GmaxPcnt, 120);
  EXPECT_FLOAT_EQ(held.FlowChans[2].GminPcnt, 0.35f);
  EXPECT_EQ(held.FlowChans[3].DU, 65535);
  // The NAV-05's steps are 0.25 %.
  base.setU8(off::ModifCode, 20);
  EXPECT_FLOAT_EQ(heldRecords(r, base).FlowChans[2].GminPcnt, 0.25f);
  // The positions stay as the editor has them, also with gaps.
  r.SlotFree[1] = kTrue;
  r.SlotScheme[1] = kNoScheme;
  const ConfigRecords gapped = heldRecords(r, TConfigImage{});
  EXPECT_EQ(gapped.SlotFree, r.SlotFree);
  EXPECT_EQ(gapped.Systems, r.Systems);
}

// The links: each side named for what it is, links the load would clear
// shown with their raw value.
TEST(Conversion, CompareNamesLinksFromEachSideAndThoseTheLoadClears) {
  TConfigImage a;
  a.setU8(off::SysCount, 6);
  for (int n = 1; n <= 6; ++n) a.setU8(TConfigImage::at(off::SysScheme, n, 1), n == 6 ? 5 : 0);
  TConfigImage b = a;
  b.setU8(TConfigImage::at(off::SysLink, 3, 1), 6);
  b.setU8(TConfigImage::at(off::SysLink, 6, 1), 3);
  EXPECT_EQ(lines(compareImages(a, b)),
            (std::vector<std::string>{"Система 3: Связь с системой нет → к ней добавлена система 6",
                                      "Система 6: Связь с системой нет → добавлена к системе 3"}));

  // Two files that differ only in links the load clears: not mutual, beyond 6, onto a free position.
  const struct {
    const char* what;
    int n, value;
    const char* line;
  } cases[] = {
      {"not mutual", 2, 4, "Система 2: Связь с системой нет → 4 (будет сброшено при загрузке)"},
      {"beyond six", 4, 9, "Система 4: Связь с системой нет → 9 (будет сброшено при загрузке)"},
      {"own position", 1, 1, "Система 1: Связь с системой нет → 1 (будет сброшено при загрузке)"},
  };
  for (const auto& c : cases) {
    TConfigImage x = a;
    x.setU8(TConfigImage::at(off::SysLink, c.n, 1), static_cast<uint8_t>(c.value));
    EXPECT_EQ(lines(compareImages(a, x)), std::vector<std::string>{c.line}) << c.what;
  }
  TConfigImage freeTarget = a;
  freeTarget.setU8(off::SysCount, 2);
  TConfigImage linked = freeTarget;
  linked.setU8(TConfigImage::at(off::SysLink, 1, 1), 4);
  linked.setU8(TConfigImage::at(off::SysLink, 4, 1), 1);
  EXPECT_EQ(lines(compareImages(freeTarget, linked)),
            (std::vector<std::string>{"Система 1: Связь с системой нет → 4 (будет сброшено при загрузке)",
                                      "Система 4: Связь с системой нет → 1 (будет сброшено при загрузке)"}));
}

// Two values whose texts would read the same show every digit, or the raw byte.
TEST(Conversion, CompareMakesEveryDifferenceVisible) {
  TConfigImage a, b;
  a.setF32be(TConfigImage::at(off::Gmax, 1, 4), 16.0f);
  b.setF32be(TConfigImage::at(off::Gmax, 1, 4), 16.001f);
  a.setU8(off::RepDay, 0x00);
  b.setU8(off::RepDay, 0x35);  // no day either
  EXPECT_EQ(lines(compareImages(a, b)),
            (std::vector<std::string>{"Канал расхода 1: Gв 16 → 16.001 м3/ч", "Отчетный день: нет (0x00) → нет (0x35)"}));
}

// A changed modification code changes the step of every channel's "Gу н".
TEST(Conversion, CompareNamesTheGminStepOfAChangedModificationCode) {
  TConfigImage a, b;
  a.setU8(off::ModifCode, 0x11);
  b.setU8(off::ModifCode, 20);
  EXPECT_EQ(lines(compareImages(a, b)), (std::vector<std::string>{"Код модификации: 0x11 → 0x14",
                                                                  "Шаг Gу н всех каналов расхода: 0.05 → 0.25 %"}));
  b.setU8(off::ModifCode, 0x12);  // same step
  EXPECT_EQ(lines(compareImages(a, b)), std::vector<std::string>{"Код модификации: 0x11 → 0x12"});
}

// Only what a write puts: no serial number outside service mode, no
// calibration, no model codes; the pressure mask's upper bits are named.
TEST(Conversion, WrittenOnlyCompare) {
  TConfigImage a, b;
  b.setU32be(off::DevNum, 4711);
  b.setF32be(off::TPCalib6, 1.5f);
  b.setU8(off::ModifCode, 0x11);
  b.setU8(0x300, 7);
  EXPECT_TRUE(compareImages(a, b, {true, false}).empty());
  EXPECT_EQ(lines(compareImages(a, b, {true, true})), std::vector<std::string>{"Серийный номер прибора: 0 → 4711"});
  b.setU8(off::PMeasMask, 0xC0);
  EXPECT_EQ(lines(compareImages(a, b, {true, false})),
            (std::vector<std::string>{"Канал давления 7: Значение программное → измеряемое",
                                      "Канал давления 8: Значение программное → измеряемое"}));
}

// What a write stores: the meter's image, the edited device options over it,
// the records; a second write of the same gives the same bytes.
TEST(Conversion, ImageToWriteKeepsTheMetersOwnBytes) {
  std::mt19937 rng(151220);
  const TConfigImage meter = randomImage(rng), edited = threeSystems();
  const ConfigRecords r = recordsFromImage(edited);
  const TConfigImage written = imageToWrite(meter, edited, r, false);
  EXPECT_EQ(written.u32be(off::DevNum), meter.u32be(off::DevNum));
  EXPECT_EQ(written.u8(off::BusAddr), edited.u8(off::BusAddr));
  EXPECT_EQ(written.u32be(off::FlowSpare1), meter.u32be(off::FlowSpare1));
  EXPECT_EQ(imageToWrite(meter, edited, r, true).u32be(off::DevNum), edited.u32be(off::DevNum));
  EXPECT_TRUE(compareImages(imageToWrite(written, edited, r, false), written, {true, false}).empty());
}
