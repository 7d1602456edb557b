// The differences between two configuration images, field by field in the
// terms of the field catalogue, then the bytes no field covers, so that no
// difference goes unnamed.
#pragma once

#include <string>
#include <vector>

#include "configimage.h"
#include "workspace.h"

namespace orbis {

struct FieldDifference {
  std::string group;  // "Система 2", "Канал расхода 3", empty for device options and other bytes
  std::string name;   // "схема", "Заводской номер", "Прочие байты 0x300..0x303"
  std::string unit;
  std::string here, there;  // value texts without the unit
  int offset = 0;
  int size = 0;
  std::string hereBytes, thereBytes;  // "42 B0 B8 52"

  // "Канал расхода 3: Gв 88.36 → 50.00 м3/ч", "Заводской номер: 300 → 301".
  std::string line() const;
  // The same followed by the offset and the raw bytes.
  std::string lineWithBytes() const;
  // "Канал расхода 3: Gв" or "Заводской номер".
  std::string label() const;
};

// Caption of a run of bytes that no catalogue field covers.
extern const char* const kOtherBytes;  // "Прочие байты"
// The consequence of a changed modification code.
extern const char* const kGminStepName;  // "Шаг Gу н всех каналов расхода"

// What a compare takes in.
struct CompareScope {
  // Only the fields a write puts into the meter (and the other bits of the
  // bytes they share): what a check right after a write looks at.
  bool writtenOnly = false;
  // With writtenOnly: the serial number counts as written.
  bool serviceMode = false;
};

// Every difference, in catalogue order; a pair of values whose texts would
// read the same shows every digit or the raw bytes. An add-to-system link
// that the load would clear is marked so ("будет сброшено при загрузке"); a
// changed modification code is followed by what it does to the step of every
// flow channel's "Gу н".
std::vector<FieldDifference> compareImages(const TConfigImage& here, const TConfigImage& there,
                                           CompareScope scope = {});

// " (будет сброшено при загрузке)"
extern const char* const kClearedByLoad;

// The differences as a script or a spreadsheet takes them.
enum class DiffFormat {
  Text,  // one line() each ("Конфигурации совпадают" when there are none)
  Tsv,   // field, offset, old, new, unit: one tab-separated line each
  Csv,   // the same with a header line, comma-separated, quoted where needed
  Json,  // {"equal": ..., "differences": [{"field", "offset", "old", "new", "unit", ...}]}
};
// withBytes adds the raw bytes: to each text line, as two more columns, or
// (always in JSON) as "oldBytes" and "newBytes".
std::string formatDifferences(const std::vector<FieldDifference>& differences, DiffFormat format, bool withBytes);
// "Конфигурации совпадают"
extern const char* const kConfigurationsEqual;

// A text as one tab-separated field (tabs and line ends become blanks), and as
// a JSON string literal.
std::string tsvCell(std::string s);
std::string jsonString(const std::string& s);
// One difference as formatDifferences gives it in JSON.
std::string differenceJson(const FieldDifference& d);

// What a write of `file` puts into a meter that holds `meter`, against what
// the meter holds: only the fields a write puts (diff --written FILE meter).
std::vector<FieldDifference> writtenDifferences(const TConfigImage& file, const TConfigImage& meter, bool serviceMode);

// The image the save would store from the editor (gaps between the systems
// closed), without asking anybody and without touching the workspace. With no
// system placed it stores as such: SysCount 0.
TConfigImage storedImage(const Workspace& ws);

}  // namespace orbis
