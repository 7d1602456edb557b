// The catalogue of the image's fields: where each lives, its name as the
// windows show it, its unit and how its bytes read as text. orbis-cli show,
// the verification after a write, the compare and the report all take names
// and value texts from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "configimage.h"

namespace orbis {

// Whose field it is; the order is the order of every listing.
enum class FieldGroup { System, FlowChannel, TempChannel, PresChannel, Device, Service };

struct FieldDef;

// The text of element n of a field, without its unit.
using FieldText = std::string (*)(const FieldDef& def, const TConfigImage& image, int n);

struct FieldDef {
  FieldGroup group;
  const char* key;   // the code's name of the field, "Gmax"
  const char* name;  // as the windows show it, "Gв"
  const char* unit;  // "м3/ч", or "" for none
  int offset;
  int count;         // elements: systems or channels 1..count, or 1 for a device field
  int elemSize;      // bytes per element; 0 for a bitmask holding bit n-1 for element n
  int decimals;      // of a number shown with a fixed number of decimals
  bool written;      // the write puts it into the meter from the program
  bool described;    // listed in a description of the configuration (show, report)
  FieldText text;
};

// One element of a field: the bytes (and, in a bitmask, the bits) it occupies.
struct FieldItem {
  const FieldDef* def;
  int n;           // 1..def->count
  int offset;
  int size;        // bytes
  uint8_t bits;    // bits of the single byte that belong to it, 0xFF for whole bytes
};

const std::vector<FieldDef>& fieldCatalogue();
// Every element of every field, grouped: systems, flow, temperature and pressure
// channels (each by number), device options, service words.
const std::vector<FieldItem>& fieldItems();

// "Система 2", "Канал расхода 3", "Канал температуры 1", "Канал давления 4";
// empty for device options and service words.
std::string groupTitle(FieldGroup group, int n);
inline std::string groupTitle(const FieldItem& item) { return groupTitle(item.def->group, item.n); }
// The element's own name: "Gв", "схема"; a device array's name carries its number,
// "Импульсный выход №2".
std::string itemName(const FieldItem& item);
// Group and name for a message: "Канал расхода 2: Gв", "Заводской номер".
std::string itemLabel(const FieldItem& item);
// The value as a person reads it, without the unit: "88.36", "\"Подача\"", "1, 3".
std::string itemText(const FieldItem& item, const TConfigImage& image);
// The value followed by the unit when there is one: "88.36 м3/ч".
std::string itemTextWithUnit(const FieldItem& item, const TConfigImage& image);
// The item of field key, element n; nullptr when there is none.
const FieldItem* findItem(const char* key, int n = 1);

// Texts of a few enumerations that also fill the windows' lists.
std::string irangeText(int value);
std::string ioutParamText(int value);
std::string impsOutText(int value);
std::string tspTypeText(int value);

// A number with a fixed count of decimals and '.', whatever the locale.
std::string fixedText(double value, int decimals);

// The bytes of an image at offset, as "42 B0 B8 52".
std::string hexBytes(const TConfigImage& image, int offset, int size);

}  // namespace orbis
