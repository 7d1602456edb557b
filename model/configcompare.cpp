/*
 * Lists the differences between two configuration images field by field and renders the list as
 * text, TSV, CSV or JSON. compareImages walks the field catalogue, turns each field whose bits
 * differ into a FieldDifference, then reports differing bits that no visited field covers as runs
 * of raw bytes. writtenDifferences narrows the same comparison to the fields a write covers. The
 * results carry ready-made strings, so formatDifferences only lays them out and needs neither
 * image.
 */
#include "configcompare.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "conversion.h"
#include "fieldcatalogue.h"

namespace orbis {

const char* const kOtherBytes = "Прочие байты";
const char* const kGminStepName = "Шаг Gу н всех каналов расхода";

namespace {

// Pads to three capital hex digits, so 26 gives 0x01A; a larger offset simply takes more digits.
std::string hex3(int offset) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%03X", offset);
  return s;
}

}  // namespace

const char* const kConfigurationsEqual = "Конфигурации совпадают";

// Tabs and line ends inside a value would break the line it sits on.
std::string tsvCell(std::string s) {
  // One space replaces each character, so a CR LF pair becomes two spaces and the original text
  // cannot be recovered from the cell.
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

namespace {

// Quotes only a cell that needs it and doubles the quotes inside: a"b becomes "a""b", while plain
// text passes unchanged.
std::string csvCell(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

std::string jsonString(const std::string& s) {
  std::string q = "\"";
  // The bytes are taken as unsigned: with a signed char, the bytes of Cyrillic UTF-8 text would be
  // negative, fall below 0x20 and be escaped as control characters. As it is, they pass through
  // unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04X", c);
      q += e;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}


// An empty list gives a sentence in Text, nothing in TSV, the header alone in CSV and an empty
// array with "equal" true in JSON. withBytes has no effect on JSON, whose objects carry the bytes
// in either case.
std::string formatDifferences(const std::vector<FieldDifference>& ds, DiffFormat format, bool withBytes) {
  std::string out;
  switch (format) {
    case DiffFormat::Text:
      for (const FieldDifference& d : ds) out += (withBytes ? d.lineWithBytes() : d.line()) + "\n";
      if (ds.empty()) out = std::string(kConfigurationsEqual) + "\n";
      break;
    case DiffFormat::Tsv:
      for (const FieldDifference& d : ds) {
        out += tsvCell(d.label()) + "\t" + hex3(d.offset) + "\t" + tsvCell(d.here) + "\t" + tsvCell(d.there) + "\t" +
               d.unit;
        if (withBytes) out += "\t" + d.hereBytes + "\t" + d.thereBytes;
        out += "\n";
      }
      break;
    case DiffFormat::Csv:
      out = withBytes ? "Поле,Адрес,Было,Стало,Ед.,Байты было,Байты стало\n" : "Поле,Адрес,Было,Стало,Ед.\n";
      for (const FieldDifference& d : ds) {
        out += csvCell(d.label()) + "," + hex3(d.offset) + "," + csvCell(d.here) + "," + csvCell(d.there) + "," +
               csvCell(d.unit);
        if (withBytes) out += "," + d.hereBytes + "," + d.thereBytes;
        out += "\n";
      }
      break;
    case DiffFormat::Json:
      out = std::string("{\"equal\": ") + (ds.empty() ? "true" : "false") + ", \"differences\": [";
      for (size_t i = 0; i < ds.size(); ++i) {
        const FieldDifference& d = ds[i];
        out += std::string(i ? "," : "") + "\n  " + differenceJson(d);
      }
      out += ds.empty() ? "]}\n" : "\n]}\n";
      break;
  }
  return out;
}

// The offset is a decimal number here, unlike the hex text of the other formats: 0x01A appears as
// 26.
std::string differenceJson(const FieldDifference& d) {
  return "{\"field\": " + jsonString(d.label()) + ", \"group\": " + jsonString(d.group) + ", \"name\": " +
         jsonString(d.name) + ", \"offset\": " + std::to_string(d.offset) + ", \"size\": " + std::to_string(d.size) +
         ", \"old\": " + jsonString(d.here) + ", \"new\": " + jsonString(d.there) + ", \"unit\": " +
         jsonString(d.unit) + ", \"oldBytes\": " + jsonString(d.hereBytes) + ", \"newBytes\": " +
         jsonString(d.thereBytes) + "}";
}

// The image to write is the "here" side and the meter the "there" side. An empty list means that
// no written field, and no other bit in the bytes those fields occupy, would change.
std::vector<FieldDifference> writtenDifferences(const TConfigImage& file, const TConfigImage& meter, bool serviceMode) {
  return compareImages(imageToWrite(meter, file, recordsFromImage(file), serviceMode), meter, {true, serviceMode});
}

const char* const kClearedByLoad = " (будет сброшено при загрузке)";

TConfigImage storedImage(const Workspace& ws) { return imageFromRecords(ws.records(), ws.ConfigImage); }

std::string FieldDifference::label() const { return group.empty() ? name : group + ": " + name; }

// The colon moves with the group: "group: name 1 → 2 %" with one, "name: 1 → 2 %" without.
std::string FieldDifference::line() const {
  const std::string change = here + " → " + there + (unit.empty() ? "" : " " + unit);
  return group.empty() ? name + ": " + change : group + ": " + name + " " + change;
}

std::string FieldDifference::lineWithBytes() const {
  return line() + "  [" + hex3(offset) + ": " + hereBytes + " → " + thereBytes + "]";
}

std::vector<FieldDifference> compareImages(const TConfigImage& here, const TConfigImage& there, CompareScope scope) {
  std::vector<FieldDifference> out;
  // covered gathers the bits that visited fields own in each byte; touched marks the bytes they
  // lie in. Both are indexed unchecked, so every catalogue item must lie inside the image.
  std::array<uint8_t, kImageSize> covered{};
  std::array<bool, kImageSize> touched{};
  const std::vector<ClearedLink> clearedHere = linksClearedByLoad(here), clearedThere = linksClearedByLoad(there);
  // A link that loading would clear is shown by its raw number with the note, matched by item
  // number; other links get their usual text.
  auto linkText = [](const FieldItem& it, const TConfigImage& img, const std::vector<ClearedLink>& cleared) {
    for (const ClearedLink& c : cleared)
      if (c.n == it.n) return std::to_string(c.raw) + kClearedByLoad;
    return itemText(it, img);
  };
  const bool modifStepChanged = GminPcntStep(here) != GminPcntStep(there);

  for (const FieldItem& it : fieldItems()) {
    // Skipped before its bits are marked, so an unwritten field that shares a byte with a written
    // one shows up among the other bytes below.
    if (scope.writtenOnly && !isWritten(*it.def, scope.serviceMode)) continue;
    bool differs = false;
    for (int i = 0; i < it.size; ++i) {
      const int at = it.offset + i;
      covered[static_cast<size_t>(at)] |= it.bits;
      touched[static_cast<size_t>(at)] = true;
      // Only the field's own bits count: 0x15 against 0x11 differs in 0x04, so a field with bits
      // 0x03 is equal and one with bits 0x04 is not.
      differs |= ((here.u8(at) ^ there.u8(at)) & it.bits) != 0;
    }
    const std::string_view key = it.def->key;
    if (differs) {
      std::string a = itemText(it, here), b = itemText(it, there);
      if (key == "SysLink") {
        a = linkText(it, here, clearedHere);
        b = linkText(it, there, clearedThere);
      }
      // The bits differ but the usual texts read the same; the exact texts keep the row from
      // showing the same value twice.
      if (a == b) {
        a = itemExactText(it, here);
        b = itemExactText(it, there);
      }
      out.push_back({groupTitle(it), itemName(it), it.def->unit, a, b, it.offset, it.size,
                     hexBytes(here, it.offset, it.size), hexBytes(there, it.offset, it.size)});
    }
    // Every channel's "Gу н" is counted in steps whose size the modification code sets.
    if (key == "ModifCode" && modifStepChanged && !scope.writtenOnly)
      out.push_back({"", kGminStepName, "%", fixedText(static_cast<double>(GminPcntStep(here)), 2),
                     fixedText(static_cast<double>(GminPcntStep(there)), 2), it.offset, it.size,
                     hexBytes(here, it.offset, it.size), hexBytes(there, it.offset, it.size)});
  }
  // Runs of neighbouring bytes that differ in bits no field covers; for a
  // check after a write, only the bytes a written field shares (a byte is
  // written whole).
  auto strayAt = [&](int at) {
    // Without this, a written-only comparison would report every skipped field's bytes as stray.
    if (scope.writtenOnly && !touched[static_cast<size_t>(at)]) return false;
    return ((here.u8(at) ^ there.u8(at)) & ~covered[static_cast<size_t>(at)] & 0xFF) != 0;
  };
  for (int at = 0; at < kImageSize;) {
    if (!strayAt(at)) {
      ++at;
      continue;
    }
    int end = at + 1;
    while (end < kImageSize && strayAt(end)) ++end;
    const int size = end - at;
    // end is one past the run, so three bytes from 16 read 0x010..0x012.
    const std::string where = size == 1 ? hex3(at) : hex3(at) + ".." + hex3(end - 1);
    const std::string a = hexBytes(here, at, size), b = hexBytes(there, at, size);
    // With no field to interpret them, the raw bytes serve as the values too.
    out.push_back({"", std::string(kOtherBytes) + " " + where, "", a, b, at, size, a, b});
    at = end;
  }
  return out;
}

}  // namespace orbis
