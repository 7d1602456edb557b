/*
 * Describes the fields of a configuration image in one static table and turns their bytes into
 * text and numbers, and numbers back into bytes. Each table row carries a pointer to the formatter
 * that reads its element, so itemText only has to call through it. fieldItems expands the rows
 * into single elements that point back into the table, and the naming, labelling and lookup
 * functions work on those elements. The number functions go by the row's codec, and decodeNumber
 * and encodeNumber must agree on the same step. Both lists are built at first use and handed out
 * as const references, so pointers to their entries stay valid.
 */
#include "fieldcatalogue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "schemes.h"

namespace orbis {

namespace {

// Elements count from 1. A field with elemSize 0 is a bitmask whose elements all share the byte at
// d.offset, so n plays no part in its address.
int elementAt(const FieldDef& d, int n) { return d.elemSize == 0 ? d.offset : TConfigImage::at(d.offset, n, d.elemSize); }

// Keeps a value without a caption visible instead of hiding it: 7 reads "? (7)".
std::string unknown(int v) { return "? (" + std::to_string(v) + ")"; }

std::string u8Text(const FieldDef& d, const TConfigImage& img, int n) { return std::to_string(img.u8(elementAt(d, n))); }
std::string u16Text(const FieldDef& d, const TConfigImage& img, int n) {
  return std::to_string(img.u16be(elementAt(d, n)));
}
std::string u32Text(const FieldDef& d, const TConfigImage& img, int n) {
  return std::to_string(img.u32be(elementAt(d, n)));
}
std::string hexU8Text(const FieldDef& d, const TConfigImage& img, int n) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", img.u8(elementAt(d, n)));
  return s;
}
std::string rawText(const FieldDef& d, const TConfigImage& img, int n) { return hexBytes(img, elementAt(d, n), d.elemSize); }
std::string realText(const FieldDef& d, const TConfigImage& img, int n) {
  return fixedText(img.f32be(elementAt(d, n)), d.decimals);
}

// Channel numbers of a bitmask, "1, 3", or "нет".
std::string maskText(const FieldDef& d, const TConfigImage& img, int n) {
  // Bit k-1 stands for channel k, so 0x05 reads "1, 3".
  const uint8_t m = img.u8(elementAt(d, n));
  std::string s;
  for (int k = 1; k <= 8; ++k)
    if ((m >> (k - 1)) & 1) s += (s.empty() ? "" : ", ") + std::to_string(k);
  return s.empty() ? "нет" : s;
}

std::string schemeText(const FieldDef& d, const TConfigImage& img, int n) {
  const int k = img.u8(elementAt(d, n));
  // The range check has to come before the lookup, because the byte can hold up to 255 and the
  // table has twelve rows.
  return IsScheme(k) ? "\"" + std::string(SchemeTable[static_cast<size_t>(k)].caption) + "\"" : unknown(k);
}

// Bits 0..4 take their captions in the order of the errbit constants. The upper three bits have no
// caption and are added as one hex number, so 0x21 reads "G1 < Gmin, 0x20" and "нет" appears only
// when the whole byte is zero.
std::string errMaskText(const FieldDef& d, const TConfigImage& img, int n) {
  static const char* const captions[] = {"G1 < Gmin", "G2 < Gmin", "G1 > Gmax", "G2 > Gmax", "dT < dTmin"};
  const uint8_t m = img.u8(elementAt(d, n));
  std::string s;
  for (int b = 0; b < 5; ++b)
    if ((m >> b) & 1) s += (s.empty() ? "" : ", ") + std::string(captions[b]);
  if (m & 0xE0) {
    char rest[8];
    std::snprintf(rest, sizeof rest, "0x%02X", m & 0xE0);
    s += (s.empty() ? "" : ", ") + std::string(rest);
  }
  return s.empty() ? "нет" : s;
}

// Each side of a link says what it is: the flow meter (scheme 5) is added to
// its partner, the partner has it added.
std::string linkText(const FieldDef& d, const TConfigImage& img, int n) {
  // The byte holds the partner's number, 0 for no link. If neither side has the flow meter scheme,
  // the bare number is shown.
  const int v = img.u8(elementAt(d, n));
  if (v == 0) return "нет";
  auto scheme = [&](int k) { return img.u8(TConfigImage::at(off::SysScheme, k, 1)); };
  if (scheme(n) == kFlowMeterScheme) return "добавлена к системе " + std::to_string(v);
  // v comes straight from the image and may exceed the number of systems, so it is checked before
  // it serves as an index for the scheme lookup.
  if (v <= kSystems && scheme(v) == kFlowMeterScheme) return "к ней добавлена система " + std::to_string(v);
  return std::to_string(v);
}

std::string sysCountText(const FieldDef& d, const TConfigImage& img, int n) {
  const int v = img.u8(elementAt(d, n));
  return v == 0 ? "0 (" + std::string(kNoSystems) + ")" : std::to_string(v);
}

// Takes the field's own offset, not elementAt: the bit for element n is picked inside the byte by
// img.bit.
bool bitOf(const FieldDef& d, const TConfigImage& img, int n) { return img.bit(d.offset, n); }
std::string yesNo(bool b) { return b ? "да" : "нет"; }
// The mask holds a set bit for a system that is on, while the field is named as "off", hence the
// negation.
std::string systemOffText(const FieldDef& d, const TConfigImage& img, int n) { return yesNo(!bitOf(d, img, n)); }
std::string bitYesText(const FieldDef& d, const TConfigImage& img, int n) { return yesNo(bitOf(d, img, n)); }
std::string inputsText(const FieldDef& d, const TConfigImage& img, int n) {
  return bitOf(d, img, n) ? "импульсные" : "частотные";
}
std::string measuredText(const FieldDef& d, const TConfigImage& img, int n) {
  return bitOf(d, img, n) ? "измеряемое" : "программное";
}

// The byte counts steps whose size depends on the image, so the same byte can read differently in
// two images: 30 is "1.50" with a step of 0.05 and "7.50" with 0.25.
std::string gminText(const FieldDef& d, const TConfigImage& img, int n) {
  return fixedText(static_cast<double>(img.u8(elementAt(d, n)) * GminPcntStep(img)), d.decimals);
}
std::string pdogText(const FieldDef& d, const TConfigImage& img, int n) {
  return fixedText(static_cast<double>(img.u8(elementAt(d, n)) * kPdogStep), d.decimals);
}
std::string irangeField(const FieldDef& d, const TConfigImage& img, int n) { return irangeText(img.u8(elementAt(d, n))); }
std::string ioutField(const FieldDef& d, const TConfigImage& img, int n) { return ioutParamText(img.u8(elementAt(d, n))); }
std::string impsField(const FieldDef& d, const TConfigImage& img, int n) { return impsOutText(img.u8(elementAt(d, n))); }
std::string tspField(const FieldDef& d, const TConfigImage& img, int n) { return tspTypeText(img.u8(elementAt(d, n))); }
// Takes the day from img.repDay() and ignores the definition and the element number; they are
// there only to match the FieldText signature.
std::string repDayText(const FieldDef&, const TConfigImage& img, int) {
  const int day = img.repDay();
  return day == 0 ? "нет" : std::to_string(day);
}

using G = FieldGroup;
using W = Written;

}  // namespace

const char* const kNoSystems = "Системы не настроены";

// to_chars without a precision gives the shortest digits that round-trip. 64 characters are enough
// for every finite single in fixed notation, even the smallest ones with their long run of zeros.
// NaN is caught first so that its sign never reaches the text.
std::string exactText(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char s[64];
  const auto r = std::to_chars(s, s + sizeof s, value, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(s, r.ptr) : "?";
}

// A field marked No is refused in both modes; ServiceMode fields pass only when the flag is set.
bool isWritten(const FieldDef& def, bool serviceMode) {
  return def.written == W::ByStore || def.written == W::Kept || (serviceMode && def.written == W::ServiceMode);
}

std::string itemExactText(const FieldItem& item, const TConfigImage& image) {
  // Reals are recognised by their formatter, not by the codec, because the calibration words are
  // shown with realText but have codec None.
  if (item.def->text == realText) return exactText(image.f32be(item.offset));
  std::string raw;
  // A bitmask element shows the whole byte, not just its own bit, so neighbouring bits appear in
  // the hex part too.
  if (item.bits != 0xFF) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", image.u8(item.offset));
    raw = b;
  } else {
    raw = hexBytes(image, item.offset, item.size);
    // A single byte gets the 0x prefix and longer values stay as spaced bytes: a DU of 80 reads
    // "80 (00 50)".
    if (item.size == 1) raw = "0x" + raw;
  }
  return itemText(item, image) + " (" + raw + ")";
}

std::string fixedText(double value, int decimals) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // A double can need over 300 digits in fixed notation. One that does not fit makes to_chars
  // report an error, and the text becomes "?".
  char s[64];
  const auto r = std::to_chars(s, s + sizeof s, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "?";
  std::string t(s, r.ptr);
  // Rounding can leave a sign on nothing but zeros: -0.001 with two decimals comes out as "-0.00"
  // and is cut to "0.00". A text with any other digit keeps its sign.
  if (t.find_first_not_of("-0.") == std::string::npos && t[0] == '-') t.erase(0, 1);  // no "-0.00"
  return t;
}

std::string hexBytes(const TConfigImage& image, int offset, int size) {
  std::string s;
  for (int i = 0; i < size; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", image.u8(offset + i));
    s += (i ? " " : "") + std::string(b);
  }
  return s;
}

std::string irangeText(int v) {
  static const char* const texts[] = {"0-5 mA", "0-20 mA", "4-20 mA"};
  return v >= 0 && v <= 2 ? texts[v] : unknown(v);
}

// One code covers three ranges: 0 is the programmed value, then come the flow channels, then the
// temperature channels. With six flow channels, 6 reads "Канал G6" and 7 reads "Канал T1".
std::string ioutParamText(int v) {
  if (v == 0) return "Прогр.";
  if (v >= 1 && v <= kFlowChannels) return "Канал G" + std::to_string(v);
  if (v > kFlowChannels && v <= kFlowChannels + kTempChannels) return "Канал T" + std::to_string(v - kFlowChannels);
  return unknown(v);
}

std::string impsOutText(int v) {
  if (v == 0) return "не используется";
  // Codes run through all systems for Q, then V, then M. With six systems, 8 gives 7 / 6 = 1, the
  // letter V, and 7 % 6 + 1 = 2, so "интегратор V2"; 19 is the sum. The std::string must come
  // first, since adding a char to a literal would move the pointer.
  if (v >= 1 && v <= 3 * kSystems) return std::string("интегратор ") + "QVM"[(v - 1) / kSystems] + std::to_string((v - 1) % kSystems + 1);
  if (v == 3 * kSystems + 1) return "сумма Q";
  return unknown(v);
}

std::string modelNameOf(const TConfigImage& image) {
  // ModelCode 1 is the four-flow-channel model; ModifCode 0x10..0x12 the
  // six-flow-channel model and its "-1" and "-2" variants, 20 the NAV-05.
  if (image.u8(off::ModelCode) == 1) return "ОРБИС-24";
  // Reached only when the model code is not 1. The last listed code is decimal, unlike the hex
  // ones above it, and every code not listed falls to the default name.
  switch (image.u8(off::ModifCode)) {
    case 0x10: return "ОРБИС-26";
    case 0x11: return "ОРБИС-26-1";
    case 0x12: return "ОРБИС-26-2";
    case 20: return "НАВ-05";
    default: return "ЗИР-26";
  }
}

std::string tspTypeText(int v) { return v == 0 ? "1.391" : v == 1 ? "1.385" : unknown(v); }

const std::vector<FieldDef>& fieldCatalogue() {
  // Names as the setup dialog, the device options dialog and orbis-cli show them.
  static const std::vector<FieldDef> defs{
      {G::System, "SysScheme", "схема", "", off::SysScheme, kSystems, 1, 0, W::ByStore, false, schemeText},
      {G::System, "SysGMask", "каналы расхода", "", off::SysGMask, kSystems, 1, 0, W::ByStore, false, maskText},
      {G::System, "SysTMask", "каналы температуры", "", off::SysTMask, kSystems, 1, 0, W::ByStore, false, maskText},
      {G::System, "SysPMask", "каналы давления", "", off::SysPMask, kSystems, 1, 0, W::ByStore, false, maskText},
      {G::System, "dTmin", "Мин. разность температур", "°C", off::dTmin, kSystems, 4, 2, W::ByStore, true, realText, NumberCodec::Real},
      {G::System, "SysErrMask", "Маска регистрации ошибок", "", off::SysErrMask, kSystems, 1, 0, W::ByStore, true, errMaskText},
      {G::System, "SysLink", "Связь с системой", "", off::SysLink, kSystems, 1, 0, W::ByStore, true, linkText},
      {G::System, "SysOnMask", "Система откл.", "", off::SysOnMask, kSystems, 0, 0, W::Kept, true, systemOffText},
      {G::System, "SysStopMask", "Останов", "", off::SysStopMask, kSystems, 0, 0, W::Kept, true, bitYesText},

      {G::FlowChannel, "DU", "ДУ", "мм", off::DU, kFlowChannels, 2, 0, W::ByStore, true, u16Text, NumberCodec::Truncated},
      {G::FlowChannel, "Gmax", "Gв", "м3/ч", off::Gmax, kFlowChannels, 4, 2, W::ByStore, true, realText, NumberCodec::Real},
      {G::FlowChannel, "Fmax", "Fmax", "Гц", off::Fmax, kFlowChannels, 4, 0, W::ByStore, true, realText, NumberCodec::Real},
      {G::FlowChannel, "Kv", "Kv", "л/имп", off::Kv, kFlowChannels, 4, 3, W::ByStore, true, realText, NumberCodec::Real},
      {G::FlowChannel, "GmaxPcnt", "Gу в", "%", off::GmaxPcnt, kFlowChannels, 1, 0, W::ByStore, true, u8Text, NumberCodec::Steps, 120},
      {G::FlowChannel, "GminPcnt", "Gу н", "%", off::GminPcnt, kFlowChannels, 1, 2, W::ByStore, true, gminText, NumberCodec::Steps, 255},
      {G::FlowChannel, "GPulseMask", "Тип входов", "", off::GPulseMask, kFlowChannels, 0, 0, W::ByStore, true, inputsText},
      {G::FlowChannel, "FlowKept", "служебное слово", "", off::FlowKept, kFlowChannels, 4, 0, W::ByStore, false, rawText},
      {G::FlowChannel, "FlowSpare1", "резервное слово 1", "", off::FlowSpare1, kFlowChannels, 4, 0, W::No, false, rawText},
      {G::FlowChannel, "FlowSpare2", "резервное слово 2", "", off::FlowSpare2, kFlowChannels, 4, 0, W::No, false, rawText},

      {G::TempChannel, "TMeasMask", "Значение", "", off::TMeasMask, kTempChannelsImage, 0, 0, W::ByStore, true, measuredText},
      {G::TempChannel, "Tprog", "Программируемая температура", "°C", off::Tprog, kTempChannelsImage, 4, 2,
       W::ByStore, true, realText, NumberCodec::Real},

      {G::PresChannel, "PMeasMask", "Значение", "", off::PMeasMask, kPresChannels, 0, 0, W::ByStore, true, measuredText},
      {G::PresChannel, "Irange", "Диапазон", "", off::Irange, kPresMeasured, 1, 0, W::ByStore, true, irangeField},
      {G::PresChannel, "Pmin", "Pmin", "МПа", off::Pmin, kPresMeasured, 4, 3, W::ByStore, true, realText, NumberCodec::Real},
      {G::PresChannel, "Pmax", "Pmax", "МПа", off::Pmax, kPresMeasured, 4, 3, W::ByStore, true, realText, NumberCodec::Real},
      {G::PresChannel, "Pprog", "Программируемое давление", "МПа", off::Pprog, kPresChannels, 4, 2, W::ByStore, true, realText, NumberCodec::Real},
      {G::PresChannel, "Pdog", "Договорное давление", "МПа", off::Pdog, kPresMeasured, 1, 2, W::ByStore, true, pdogText, NumberCodec::Steps, 25},

      {G::Device, "DevNum", "Серийный номер прибора", "", off::DevNum, 1, 4, 0, W::ServiceMode, true, u32Text, NumberCodec::Whole},
      {G::Device, "ModelCode", "Код модели", "", off::ModelCode, 1, 1, 0, W::No, true, u8Text},
      {G::Device, "ModifCode", "Код модификации", "", off::ModifCode, 1, 1, 0, W::No, true, hexU8Text},
      {G::Device, "SysCount", "Число систем", "", off::SysCount, 1, 1, 0, W::ByStore, false, sysCountText},
      {G::Device, "GUsedMask", "Используемые каналы расхода", "", off::GUsedMask, 1, 1, 0, W::ByStore, false, maskText},
      {G::Device, "BusAddr", "Сетевой адрес", "", off::BusAddr, 1, 1, 0, W::Kept, true, u8Text, NumberCodec::Whole},
      {G::Device, "TspType", "Тип датчиков ТСП", "", off::TspType, 1, 1, 0, W::Kept, true, tspField},
      {G::Device, "Gclear", "Отсечка G", "", off::Gclear, 1, 4, 4, W::Kept, true, realText, NumberCodec::Real},
      {G::Device, "RepDay", "Отчетный день", "", off::RepDay, 1, 1, 0, W::Kept, true, repDayText},
      {G::Device, "IoutParam", "Токовый выход", "", off::IoutParam, 1, 1, 0, W::Kept, true, ioutField},
      {G::Device, "IoutProg", "Токовый выход, программное значение", "mA", off::IoutProg, 1, 1, 0, W::Kept, true, u8Text, NumberCodec::Truncated},
      {G::Device, "ImpsOut", "Импульсный выход №", "", off::ImpsOut, kPulseOutputs, 1, 0, W::Kept, true, impsField},

      {G::Service, "ZeroOnStoreA", "Служебный байт 0x17B", "", off::ZeroOnStoreA, 1, 1, 0, W::ByStore, false, hexU8Text},
      {G::Service, "ZeroOnStoreA", "Служебный байт 0x17C", "", off::ZeroOnStoreA + 1, 1, 1, 0, W::ByStore, false, hexU8Text},
      {G::Service, "ZeroOnStoreB", "Служебный байт 0x1C0", "", off::ZeroOnStoreB, 1, 1, 0, W::ByStore, false, hexU8Text},
      {G::Service, "ZeroOnStoreC", "Служебный байт 0x3DE", "", off::ZeroOnStoreC, 1, 1, 0, W::ByStore, false, hexU8Text},
      {G::Service, "TPCalib6", "Калибровка T,P (0x05C), слово ", "", off::TPCalib6, 6, 4, 1, W::No, false, realText},
      {G::Service, "TPCalib7", "Калибровка T,P (0x5C0), слово ", "", off::TPCalib7, 7, 4, 1, W::No, false, realText},
  };
  return defs;
}

// For the four channel groups the element number is the outer loop and the rows the inner one;
// rows with fewer elements drop out through d.count. The outer limit, kTempChannelsImage, must not
// be below the largest count in those groups, or their last elements would be missing from the
// list.
const std::vector<FieldItem>& fieldItems() {
  static const std::vector<FieldItem> items = [] {
    std::vector<FieldItem> out;
    auto add = [&](const FieldDef& d, int n) {
      FieldItem it{&d, n, d.offset, d.elemSize, 0xFF};
      if (d.elemSize == 0) {
        it.size = 1;
        // Element 3 gets 0x04. The offset stays that of the shared byte, so items of one mask
        // differ only in n and bits. A count above 8 would shift the bit out of the uint8_t.
        it.bits = static_cast<uint8_t>(1u << (n - 1));
      } else {
        it.offset = TConfigImage::at(d.offset, n, d.elemSize);
      }
      out.push_back(it);
    };
    // Grouped fields element by element, so that a channel's fields stay together.
    for (G g : {G::System, G::FlowChannel, G::TempChannel, G::PresChannel})
      for (int n = 1; n <= kTempChannelsImage; ++n)
        for (const FieldDef& d : fieldCatalogue())
          if (d.group == g && n <= d.count) add(d, n);
    // Here the nesting is reversed: all elements of one field come out together before the next
    // field starts.
    for (G g : {G::Device, G::Service})
      for (const FieldDef& d : fieldCatalogue())
        if (d.group == g)
          for (int n = 1; n <= d.count; ++n) add(d, n);
    return out;
  }();
  return items;
}

// The empty result for device and service fields is what makes itemLabel leave out the "group: "
// part.
std::string groupTitle(FieldGroup group, int n) {
  switch (group) {
    case G::System: return "Система " + std::to_string(n);
    case G::FlowChannel: return "Канал расхода " + std::to_string(n);
    case G::TempChannel: return "Канал температуры " + std::to_string(n);
    case G::PresChannel: return "Канал давления " + std::to_string(n);
    case G::Device:
    case G::Service: break;
  }
  return {};
}

// Channel and system fields have their number in the group title, so only device and service
// arrays get it here. It is appended without a separator, which is why some names in the table end
// in "№" or a space.
std::string itemName(const FieldItem& item) {
  const FieldDef& d = *item.def;
  const bool numbered = (d.group == G::Device || d.group == G::Service) && d.count > 1;
  return numbered ? d.name + std::to_string(item.n) : std::string(d.name);
}

std::string itemLabel(const FieldItem& item) {
  const std::string group = groupTitle(item);
  return group.empty() ? itemName(item) : group + ": " + itemName(item);
}

// The definition is passed along with the call because formatters are shared: the same realText
// serves many rows and finds offset and decimals in it.
std::string itemText(const FieldItem& item, const TConfigImage& image) { return item.def->text(*item.def, image, item.n); }

std::string itemTextWithUnit(const FieldItem& item, const TConfigImage& image) {
  const std::string unit = item.def->unit;
  return itemText(item, image) + (unit.empty() ? "" : " " + unit);
}

// Compares the characters, not the pointers, so any string with the same content matches. key must
// not be null, as a string_view cannot be built from one.
const FieldDef* findField(const char* key) {
  for (const FieldDef& d : fieldCatalogue())
    if (std::string_view(d.key) == key) return &d;
  return nullptr;
}

long double numberStep(const FieldDef& d, const TConfigImage& image) {
  switch (d.number) {
    case NumberCodec::None:
    case NumberCodec::Real: return 0;
    case NumberCodec::Whole:
    case NumberCodec::Truncated: return 1;
    case NumberCodec::Steps:
      // The two fields with a fractional step are told apart by their offset; other Steps fields,
      // such as GmaxPcnt, count in ones.
      if (d.offset == off::GminPcnt) return GminPcntStep(image);
      if (d.offset == off::Pdog) return kPdogStep;
      return 1;
  }
  return 0;
}

namespace {

// The largest whole number element n can hold: the cap, or its bytes' range.
uint64_t wholeCap(const FieldDef& d) {
  if (d.cap > 0) return static_cast<uint64_t>(d.cap);
  return d.elemSize >= 4 ? 0xFFFFFFFFull : (1ull << (8 * d.elemSize)) - 1;
}

uint64_t readWhole(const FieldDef& d, const TConfigImage& img, int n) {
  const int at = elementAt(d, n);
  switch (d.elemSize) {
    case 1: return img.u8(at);
    case 2: return img.u16be(at);
    default: return img.u32be(at);
  }
}

// The casts drop high bits silently, so v has to be within the element's range already;
// encodeNumber clamps it before the call.
void writeWhole(const FieldDef& d, TConfigImage& img, int n, uint64_t v) {
  const int at = elementAt(d, n);
  switch (d.elemSize) {
    case 1: img.setU8(at, static_cast<uint8_t>(v)); break;
    case 2: img.setU16be(at, static_cast<uint16_t>(v)); break;
    default: img.setU32be(at, static_cast<uint32_t>(v)); break;
  }
}

}  // namespace

// The inverse of encodeNumber for the same image. A Pdog byte of 16 at a step of 0.1 gives 1.6.
double decodeNumber(const FieldDef& d, const TConfigImage& img, int n) {
  if (d.number == NumberCodec::Real) return img.f32be(elementAt(d, n));
  if (d.number == NumberCodec::Steps) return static_cast<double>(readWhole(d, img, n) * numberStep(d, img));
  return static_cast<double>(readWhole(d, img, n));
}

void encodeNumber(const FieldDef& d, TConfigImage& img, int n, double value) {
  // Reals skip the rounding and the limits below: negative values and NaN are stored as they are.
  if (d.number == NumberCodec::Real) {
    img.setF32be(elementAt(d, n), static_cast<float>(value));
    return;
  }
  // NaN would pass through the clamp and has no defined conversion to an integer, so it becomes 0
  // first.
  long double v = std::isnan(value) ? 0.0L : static_cast<long double>(value);
  // The division must precede the rounding, which works on whole steps: 1.64 MPa of Pdog becomes
  // 16.4, is stored as 16 and reads back as 1.6.
  if (d.number == NumberCodec::Steps) v /= numberStep(d, img);
  // Default rounding: to the nearest, ties to even.
  v = d.number == NumberCodec::Truncated ? std::trunc(v) : std::nearbyint(v);
  const long double top = static_cast<long double>(wholeCap(d));
  // Clamping comes before the cast, since converting a negative or too large number to uint64_t is
  // undefined. Negative input ends as 0, infinity as the cap: a Pdog of 3.0 is 30 steps and is
  // held at 25.
  writeWhole(d, img, n, static_cast<uint64_t>(std::clamp<long double>(v, 0, top)));
}

// Runs the store and the read on a copy, so img stays unchanged. The copy is of the whole image
// because the step may depend on it.
double heldNumber(const FieldDef& d, const TConfigImage& img, int n, double value) {
  TConfigImage copy = img;
  encodeNumber(d, copy, n, value);
  return decodeNumber(d, copy, n);
}

// Scans the elements in listing order. n starts at 1, so 0 or a number above the field's count
// gives nullptr, just like an unknown key.
const FieldItem* findItem(const char* key, int n) {
  for (const FieldItem& it : fieldItems())
    if (it.n == n && std::string_view(it.def->key) == key) return &it;
  return nullptr;
}

}  // namespace orbis
