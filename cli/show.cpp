/*
 * Builds a plain-text report in one growing string: a block for each placed system, then the
 * channel totals, then the device options. Which systems exist, their schemes and their channel
 * numbers come from the workspace's arrays, while parameter texts are decoded from its ConfigImage
 * through the field catalogue. fieldsOf picks catalogue items by group and number, channelLine
 * puts the channel number in front of them, and describeConfiguration arranges the lines. The
 * workspace is only read.
 */
#include "show.h"

#include "model/fieldcatalogue.h"

namespace orbis::cli {

namespace {

// Each carriage return becomes a comma and a space, so "A\rB" gives "A, B" on one line; other
// characters, line feeds included, pass unchanged.
std::string joinLines(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? std::string(", ") : std::string(1, c);
  return out;
}

// "ДУ 50 мм; Gв 16.00 м3/ч; ..." for the described fields of one system or channel.
std::string fieldsOf(const TConfigImage& img, FieldGroup group, int n) {
  std::string s;
  for (const FieldItem& it : fieldItems()) {
    if (it.def->group != group || it.n != n || !it.def->described) continue;
    s += (s.empty() ? "" : "; ") + itemName(it) + " " + itemTextWithUnit(it, img);
  }
  return s;
}

// "канал 3; ..." for the channel in slot c of a system's list, or "нет канала".
std::string channelLine(const TConfigImage& img, FieldGroup group, int32_t c, int last) {
  // Channel numbers start at 1, so 0 or a number above last is reported as no channel and never
  // reaches the catalogue lookup.
  if (c < 1 || c > last) return "нет канала";
  const std::string fields = fieldsOf(img, group, c);
  return "канал " + std::to_string(c) + (fields.empty() ? "" : "; " + fields);
}

}  // namespace

std::string describeConfiguration(const Workspace& ws) {
  const TConfigImage& img = ws.ConfigImage;
  std::string s;
  int placed = 0;
  for (int n = 1; n <= kSystems; ++n) {
    // IsScheme must pass before the scheme is used as an index into SchemeTable below.
    if (ws.SlotFree[n] != kFalse || !IsScheme(ws.SlotScheme[n])) continue;
    ++placed;
    const SchemeKind k = ws.SlotScheme[n];
    const SchemeRow& row = SchemeTable[static_cast<size_t>(k)];
    const TSystemRec& sys = ws.Systems[n];
    const Workspace::Summary sum = ws.summaryOf(n);
    s += "Система " + std::to_string(n) + ": схема " + std::to_string(k) + " \"" + row.caption + "\", " + row.formula +
         "\n";
    if (!sum.text.empty()) s += "  " + joinLines(sum.text) + (sum.complete ? "" : " (не полностью)") + "\n";
    for (int i = 1; i <= row.GCount; ++i)
      s += "  G" + std::to_string(i) + ": " + channelLine(img, FieldGroup::FlowChannel, sys.GChan[i], kFlowChannels) + "\n";
    for (int i = 1; i <= row.TCount; ++i)
      s += "  t" + std::to_string(i) + ": " +
           channelLine(img, FieldGroup::TempChannel, sys.TChan[i], kTempChannelsImage) + "\n";
    for (int i = 1; i <= row.TCount; ++i) {
      // Under kTemperatureScheme a pressure channel of 0 drops the line altogether; under other
      // schemes the line stays and says there is no channel.
      if (k == kTemperatureScheme && sys.PChan[i] == 0) continue;
      s += "  P" + std::to_string(i) + ": " + channelLine(img, FieldGroup::PresChannel, sys.PChan[i], kPresChannels) +
           "\n";
    }
    s += "  " + fieldsOf(img, FieldGroup::System, n) + "\n";
  }
  if (placed == 0) s += std::string(kNoSystems) + "\n";

  s += "Каналы расхода: " + std::to_string(ws.FlowChansUsed) + " из " + std::to_string(kFlowChannels) +
       ", температуры: " + std::to_string(ws.TempChansUsed) + " из " + std::to_string(kTempChannels) + "\n";
  for (const FieldItem& it : fieldItems())
    if (it.def->group == FieldGroup::Device && it.def->described)
      s += itemName(it) + ": " + itemTextWithUnit(it, img) + "\n";
  return s;
}

}  // namespace orbis::cli
