/*
 * Checks the texts a configuration compare gives, from images built out of raw bytes at literal
 * addresses. Each test pokes bytes into a default image, runs compareImages on two of them and
 * matches the whole list of Russian lines, so a surplus difference fails as surely as a missing
 * one. One table covers the kinds of field and the bytes outside them; further tests cover equal
 * images, every single bit, the order of the lines and the form with raw bytes. The last test
 * reads catalogue items directly, without a compare.
 */
#include <gtest/gtest.h>

#include <vector>

#include "model/configcompare.h"
#include "model/fieldcatalogue.h"

using namespace orbis;

namespace {

struct Poke {
  int offset;
  // Written from offset upwards, so a multi-byte value is listed high byte first, as the image
  // holds it.
  std::vector<uint8_t> bytes;
};

// Takes the image by value, so the caller's copy stays as it was. Pokes apply in order, and a
// later one wins where two overlap.
TConfigImage with(TConfigImage img, const std::vector<Poke>& pokes) {
  for (const Poke& p : pokes)
    for (size_t i = 0; i < p.bytes.size(); ++i) img.setU8(p.offset + static_cast<int>(i), p.bytes[i]);
  return img;
}

std::vector<std::string> lines(const std::vector<FieldDifference>& ds, bool withBytes = false) {
  std::vector<std::string> out;
  for (const FieldDifference& d : ds) out.push_back(withBytes ? d.lineWithBytes() : d.line());
  return out;
}

// One field of each kind changed between two images, as raw bytes; the line names it in the meter's terms.
struct ChangeCase {
  const char* what;
  // here gives the text left of the arrow, there the text right of it. A byte that only sets the
  // context, such as 0x020 = 20 for the 0.25 % step, must stand in both, or it becomes a
  // difference of its own.
  std::vector<Poke> here, there;
  const char* line;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChangeCase.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }

class CompareOneField : public testing::TestWithParam<ChangeCase> {};

TEST_P(CompareOneField, NamesExactlyThatField) {
  const ChangeCase& c = GetParam();
  const std::vector<FieldDifference> ds = compareImages(with({}, c.here), with({}, c.there));
  EXPECT_EQ(lines(ds), std::vector<std::string>{c.line});
}

// Addresses select the channel: 0x2F0 is the second 16-bit element from 0x2EE, hence channel 2.
// Raw 5 reads 0.25 in steps of 0.05 %, but 1.25 in steps of 0.25 %. Mask 0x05 has bits 0 and 2
// set, hence channels 1 and 3. In the last case 0x6FE is equal on both sides, so the run starts at
// 0x6FF.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CompareOneField,
    testing::Values(
        ChangeCase{"scheme", {{0x002, {1}}}, {{0x002, {0}}}, "Система 2: схема \"Обратка\" → \"Подача\""},
        ChangeCase{"scheme number outside the table", {{0x001, {3}}}, {{0x001, {12}}},
                   "Система 1: схема \"Р-Обратка\" → ? (12)"},
        ChangeCase{"real", {{0x13C, {0x42, 0xB0, 0xB8, 0x52}}}, {{0x13C, {0x42, 0x48, 0x00, 0x00}}},
                   "Канал расхода 3: Gв 88.36 → 50.00 м3/ч"},
        ChangeCase{"u32", {{0x152, {0, 0, 0x01, 0x2C}}}, {{0x152, {0, 0, 0x01, 0x2D}}}, "Серийный номер прибора: 300 → 301"},
        ChangeCase{"u16", {{0x2F0, {0x00, 0x32}}}, {{0x2F0, {0x00, 0x50}}}, "Канал расхода 2: ДУ 50 → 80 мм"},
        ChangeCase{"steps of 0.05 %", {{0x4BE, {5}}}, {{0x4BE, {10}}}, "Канал расхода 1: Gу н 0.25 → 0.50 %"},
        ChangeCase{"steps of 0.25 % on the NAV-05", {{0x020, {20}}, {0x4BE, {5}}}, {{0x020, {20}}, {0x4BE, {10}}},
                   "Канал расхода 1: Gу н 1.25 → 2.50 %"},
        ChangeCase{"steps of 0.1 MPa", {{0x1D3, {5}}}, {{0x1D3, {16}}},
                   "Канал давления 4: Договорное давление 0.50 → 1.60 МПа"},
        ChangeCase{"BCD", {{0x17E, {0x15}}}, {{0x17E, {0x29}}}, "Отчетный день: 15 → нет"},
        ChangeCase{"channel mask", {{0x008, {0x05}}}, {{0x008, {0x02}}}, "Система 2: каналы расхода 1, 3 → 2"},
        ChangeCase{"error mask", {{0x1BA, {0x11}}}, {{0x1BA, {0x04}}},
                   "Система 1: Маска регистрации ошибок G1 < Gmin, dT < dTmin → G1 > Gmax"},
        ChangeCase{"system bit", {{0x1C1, {0x3F}}}, {{0x1C1, {0x3B}}}, "Система 3: Система откл. нет → да"},
        ChangeCase{"channel bit", {{0x01E, {0x00}}}, {{0x01E, {0x20}}},
                   "Канал расхода 6: Тип входов частотные → импульсные"},
        ChangeCase{"measured bit", {{0x01A, {0x80}}}, {{0x01A, {0x00}}},
                   "Канал температуры 8: Значение измеряемое → программное"},
        ChangeCase{"range", {{0x095, {2}}}, {{0x095, {0}}}, "Канал давления 2: Диапазон 4-20 mA → 0-5 mA"},
        ChangeCase{"pulse output", {{0x4BD, {7}}}, {{0x4BD, {19}}},
                   "Импульсный выход №3: интегратор V1 → сумма Q"},
        ChangeCase{"current output", {{0x021, {0}}}, {{0x021, {8}}}, "Токовый выход: Прогр. → Канал T2"},
        ChangeCase{"byte no field covers", {{0x300, {0}}}, {{0x300, {1}}}, "Прочие байты 0x300: 00 → 01"},
        ChangeCase{"bit no field covers", {{0x1C1, {0x01}}}, {{0x1C1, {0x81}}}, "Прочие байты 0x1C1: 01 → 81"},
        ChangeCase{"run of bytes", {{0x6FE, {1, 2, 3}}}, {{0x6FE, {1, 9, 9}}},
                   "Прочие байты 0x6FF..0x700: 02 03 → 09 09"}),
    [](const auto& info) {
      std::string n;
      // GoogleTest accepts only letters, digits and underscores here, and the names must stay
      // distinct after the replacement. The cast is needed because isalnum is undefined for
      // negative char values.
      for (char ch : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST(Compare, EqualImagesHaveNoDifference) {
  TConfigImage a = with({}, {{0x000, {3, 2, 7, 5}}, {0x134, {0x42, 0xB0, 0xB8, 0x52}}, {0x5B0, {1, 2, 3, 4}}});
  EXPECT_TRUE(compareImages(a, a).empty());
}

// Every bit of the image is named by exactly one difference when it alone
// changes: a compare never hides a difference and never counts one twice.
TEST(Compare, EveryBitOfTheImageIsNamedOnce) {
  const TConfigImage zero;
  for (int at = 0; at < kImageSize; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      TConfigImage other = zero;
      other.setU8(at, static_cast<uint8_t>(1u << bit));
      const std::vector<FieldDifference> ds = compareImages(zero, other);
      // Must be an ASSERT: the next lines index ds[0], which an empty list does not have.
      ASSERT_EQ(ds.size(), 1u) << "offset " << at << " bit " << bit;
      // Together with the next check: offset <= at < offset + size, so the one difference really
      // spans the changed byte.
      EXPECT_LE(ds[0].offset, at);
      EXPECT_GT(ds[0].offset + ds[0].size, at);
    }
  }
}

TEST(Compare, DifferencesComeGroupedBySystemChannelAndDeviceThenOtherBytes) {
  // The pressure value at 0x0B2 lies below the flow value at 0x134 but is expected after it, so
  // output sorted purely by address would fail.
  const TConfigImage a = with({}, {{0x7F0, {1}}, {0x152, {0, 0, 0, 1}}, {0x0B2, {0x40, 0x20, 0, 0}}, {0x134, {0x40, 0x40, 0, 0}},
                                   {0x006, {4}}, {0x002, {1}}});
  const std::vector<std::string> got = lines(compareImages(a, {}));
  EXPECT_EQ(got, (std::vector<std::string>{"Система 2: схема \"Обратка\" → \"Подача\"",
                                            "Система 6: схема \"Открытая\" → \"Подача\"",
                                            "Канал расхода 1: Gв 3.00 → 0.00 м3/ч",
                                            "Канал давления 1: Pmax 2.500 → 0.000 МПа", "Серийный номер прибора: 1 → 0",
                                            "Прочие байты 0x7F0: 01 → 00"}));
}

TEST(Compare, WithBytesAddsTheOffsetAndTheRawBytes) {
  const std::vector<FieldDifference> ds =
      compareImages(with({}, {{0x13C, {0x42, 0xB0, 0xB8, 0x52}}}), with({}, {{0x13C, {0x42, 0x48, 0x00, 0x00}}}));
  // The bracket shows all four bytes of the field on both sides, beginning at its first byte:
  // 0x13C is 0x134 plus two 4-byte elements, channel 3.
  EXPECT_EQ(lines(ds, true), std::vector<std::string>{
                                 "Канал расхода 3: Gв 88.36 → 50.00 м3/ч  [0x13C: 42 B0 B8 52 → 42 48 00 00]"});
}

// The decodings read by every listing, against known bytes.
TEST(FieldCatalogue, KnownTexts) {
  // 0x1A is no BCD day, as A is not a decimal digit, so the day reads as none. The bytes at 0x11C
  // would be a NaN as a float and are expected as plain hex. ImpsOut 2 and SysLink 4 are not poked
  // and show the texts for an untouched image.
  const TConfigImage img = with({}, {{0x024, {0x42, 0x70, 0, 0}}, {0x17E, {0x1A}}, {0x180, {0x3E, 0x80, 0, 0}},
                                     {0x020, {0x11}}, {0x01F, {1}}, {0x11C, {0x7F, 0xC0, 0, 1}}});
  const struct {
    const char* key;
    // Counts from 1; items that exist once for the whole device are looked up with 1 as well.
    int n;
    const char* label;
    const char* text;
  } cases[] = {
      {"Tprog", 1, "Канал температуры 1: Программируемая температура", "60.00 °C"},
      {"RepDay", 1, "Отчетный день", "нет"},
      {"Gclear", 1, "Отсечка G", "0.2500"},
      {"ModifCode", 1, "Код модификации", "0x11"},
      {"TspType", 1, "Тип датчиков ТСП", "1.385"},
      {"FlowKept", 1, "Канал расхода 1: служебное слово", "7F C0 00 01"},
      {"ImpsOut", 2, "Импульсный выход №2", "не используется"},
      {"SysLink", 4, "Система 4: Связь с системой", "нет"},
  };
  for (const auto& c : cases) {
    const FieldItem* it = findItem(c.key, c.n);
    // Stops the test before the pointer is dereferenced below, and names the key that was not
    // found.
    ASSERT_NE(it, nullptr) << c.key;
    EXPECT_EQ(itemLabel(*it), c.label);
    EXPECT_EQ(itemTextWithUnit(*it, img), c.text);
  }
}

}  // namespace
