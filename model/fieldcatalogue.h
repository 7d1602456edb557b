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

// Whether and how the write puts a field into the meter.
enum class Written {
  No,           // the meter keeps its own bytes
  ByStore,      // stored from the editor's records
  Kept,         // a device option of the edited image, put over the meter's own
  ServiceMode,  // as Kept, in service mode only (the serial number)
};

// The text of element n of a field, without its unit.
using FieldText = std::string (*)(const FieldDef& def, const TConfigImage& image, int n);

// How a number the dialogs edit is held in the image.
enum class NumberCodec {
  None,       // not a number the dialogs edit
  Real,       // f32be, a single
  Whole,      // nearest whole number, ties to even; low bits of the element
  Truncated,  // whole number toward zero; low bits of the element
  Steps,      // whole steps of the field's step, nearest, ties to even, up to its cap
};

struct FieldDef {
  FieldGroup group;
  const char* key;   // the code's name of the field, "Gmax"
  const char* name;  // as the windows show it, "Gв"
  const char* unit;  // "м3/ч", or "" for none
  int offset;
  int count;         // elements: systems or channels 1..count, or 1 for a device field
  int elemSize;      // bytes per element; 0 for a bitmask holding bit n-1 for element n
  int decimals;      // of a number shown with a fixed number of decimals
  Written written;
  bool described;    // listed in a description of the configuration (show, report)
  FieldText text;
  NumberCodec number = NumberCodec::None;
  int cap = 0;       // Steps and Whole: the largest whole number held (0: the element's range)
};

// One element of a field: the bytes (and, in a bitmask, the bits) it occupies.
struct FieldItem {
  const FieldDef* def;
  int n;           // 1..def->count
  int offset;
  int size;        // bytes
  uint8_t bits;    // bits of the single byte that belong to it, 0xFF for whole bytes
};

// "Системы не настроены": a configuration with no system placed.
extern const char* const kNoSystems;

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
// Whether a write puts the field into the meter.
bool isWritten(const FieldDef& def, bool serviceMode);

// Group and name for a message: "Канал расхода 2: Gв", "Серийный номер прибора".
std::string itemLabel(const FieldItem& item);
// The value as a person reads it, without the unit: "88.36", "\"Подача\"", "1, 3".
std::string itemText(const FieldItem& item, const TConfigImage& image);
// The value with every digit it holds ("16.001" for a real shown as "16.00"),
// or, where a text has no more digits to give, the text with the raw bytes:
// "нет (0x3F)". For a difference whose two texts would read the same.
std::string itemExactText(const FieldItem& item, const TConfigImage& image);
// The value followed by the unit when there is one: "88.36 м3/ч".
std::string itemTextWithUnit(const FieldItem& item, const TConfigImage& image);
// The item of field key, element n; nullptr when there is none.
const FieldItem* findItem(const char* key, int n = 1);

// --- numbers as the dialogs edit them ----------------------------------------------

// The field named key (its code name, "Pdog"); nullptr when there is none.
const FieldDef* findField(const char* key);
// The step of a Steps field in this image (0.1 MPa, 0.05 % or 0.25 %), 1 for
// other whole numbers, 0 for reals.
long double numberStep(const FieldDef& def, const TConfigImage& image);
// Element n of a number field as a number.
double decodeNumber(const FieldDef& def, const TConfigImage& image, int n);
// Stores value into element n as the store and the dialogs do: a single;
// whole numbers and steps rounded, held within 0 .. the cap.
void encodeNumber(const FieldDef& def, TConfigImage& image, int n, double value);
// What element n holds once value is stored there: what a dialog field shows
// after it took a value.
double heldNumber(const FieldDef& def, const TConfigImage& image, int n, double value);

// The model in words, from the model and modification codes of an image:
// "ОРБИС-24", "ОРБИС-26-1", "НАВ-05", "ЗИР-26".
std::string modelNameOf(const TConfigImage& image);

// Texts of a few enumerations that also fill the windows' lists.
std::string irangeText(int value);
std::string ioutParamText(int value);
std::string impsOutText(int value);
std::string tspTypeText(int value);

// A number with a fixed count of decimals and '.', whatever the locale.
std::string fixedText(double value, int decimals);
// The shortest text that reads back as the same single: "16.001", "0.1".
std::string exactText(float value);

// The bytes of an image at offset, as "42 B0 B8 52".
std::string hexBytes(const TConfigImage& image, int offset, int size);

}  // namespace orbis
