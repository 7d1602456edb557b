#include "show.h"

#include <QString>

namespace orbis::cli {

namespace {

// Reals always with '.', whatever the locale.
std::string num(double v) { return QString::number(v, 'g', 7).toStdString(); }

const char* const kIrange[] = {"0-5 mA", "0-20 mA", "4-20 mA"};

std::string irangeText(int32_t i) { return i >= 0 && i <= 2 ? kIrange[i] : "? (" + std::to_string(i) + ")"; }

std::string ioutText(uint8_t v) {
  if (v == 0) return "программное значение";
  if (v <= 6) return "G" + std::to_string(v);
  if (v <= 13) return "T" + std::to_string(v - 6);
  return "? (" + std::to_string(v) + ")";
}

std::string impsOutText(uint8_t v) {
  if (v == 0) return "не используется";
  if (v <= 6) return "интегратор Q" + std::to_string(v);
  if (v <= 12) return "интегратор V" + std::to_string(v - 6);
  if (v <= 18) return "интегратор M" + std::to_string(v - 12);
  if (v == 19) return "сумма Q";
  return "? (" + std::to_string(v) + ")";
}

std::string joinLines(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\r')
      out += ", ";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string describeConfiguration(const Workspace& ws) {
  const TConfigImage& img = ws.ConfigImage;
  std::string s;
  int placed = 0;
  for (int n = 1; n <= kSystems; ++n) {
    if (ws.SlotFree[n] != kFalse || !IsScheme(ws.SlotScheme[n])) continue;
    ++placed;
    const SchemeKind k = ws.SlotScheme[n];
    const SchemeRow& row = SchemeTable[static_cast<size_t>(k)];
    const TSystemRec& sys = ws.Systems[n];
    const Workspace::Summary sum = ws.summaryOf(n);
    s += "Система " + std::to_string(n) + ": схема " + std::to_string(k) + " \"" + row.caption + "\", " + row.formula +
         "\n";
    if (!sum.text.empty()) s += "  " + joinLines(sum.text) + (sum.complete ? "" : " (не полностью)") + "\n";
    for (int i = 1; i <= row.GCount; ++i) {
      const int32_t c = sys.GChan[i];
      s += "  G" + std::to_string(i) + ": ";
      if (c < 1 || c > kFlowChannels) {
        s += "нет канала\n";
        continue;
      }
      const TFlowChanRec& f = ws.FlowChans[c];
      s += "канал " + std::to_string(c) + ", ДУ " + std::to_string(f.DU) + " мм, Gв " + num(f.Gmax) + " м3/ч, Fmax " +
           num(f.Fmax) + " Гц, Kv " + num(f.Kv) + " л/имп, Gу н " + num(f.GminPcnt) + " %, Gу в " + num(f.GmaxPcnt) +
           " %, " + (f.PulseInputs ? "импульсные" : "частотные") + "\n";
    }
    for (int i = 1; i <= row.TCount; ++i) {
      const int32_t c = sys.TChan[i];
      s += "  t" + std::to_string(i) + ": ";
      if (c >= 1 && c <= kTempChannels) {
        const TTempChanRec& t = ws.TempChans[c];
        s += "канал " + std::to_string(c) + ", " + (t.TprogFl ? "программное " + num(t.Tprog) + " °C" : "измеряется");
      } else if (c == kTempChannelsImage) {
        s += "канал 8";
      } else {
        s += "нет канала";
      }
      s += "\n";
    }
    for (int i = 1; i <= row.TCount; ++i) {
      const int32_t c = sys.PChan[i];
      if (k == kTemperatureScheme && c == 0) continue;
      s += "  P" + std::to_string(i) + ": ";
      if (c >= 1 && c <= kPresChannels) {
        const TPresChanRec& p = ws.PresChans[c];
        s += "канал " + std::to_string(c) + ", ";
        if (c > kPresMeasured || p.PprogFl)
          s += "программное " + num(p.Pprog) + " МПа";
        else
          s += "измеряется, " + irangeText(p.Irange) + ", " + num(p.Pmin) + ".." + num(p.Pmax) + " МПа";
        if (c <= kPresMeasured) s += ", договорное " + num(p.Pdog) + " МПа";
      } else {
        s += "нет канала";
      }
      s += "\n";
    }
    s += "  dTmin " + num(sys.dTmin) + " °C, маска ошибок 0x" + QString::number(sys.ErrMask, 16).toUpper().toStdString() +
         (img.bit(off::SysOnMask, n) ? ", в работе" : ", выключена") + (img.bit(off::SysStopMask, n) ? ", останов" : "");
    if (sys.AddToSys != 0) s += ", добавлена к системе " + std::to_string(sys.AddToSys);
    s += "\n";
  }
  if (placed == 0) s += "Системы не сконфигурированы\n";

  s += "Каналы расхода: " + std::to_string(ws.FlowChansUsed) + " из " + std::to_string(kFlowChannels) +
       ", температуры: " + std::to_string(ws.TempChansUsed) + " из " + std::to_string(kTempChannels) + "\n";

  const int day = img.repDay();
  s += "Заводской номер: " + std::to_string(img.u32be(off::DevNum)) + "\n";
  s += "Сетевой адрес: " + std::to_string(img.u8(off::BusAddr)) + "\n";
  s += std::string("Термометры: ") + (img.u8(off::TspType) == 0 ? "1.391" : img.u8(off::TspType) == 1 ? "1.385" : "?") +
       "\n";
  s += "Отсечка G: " + num(img.f32be(off::Gclear)) + "\n";
  s += "Отчётный день: " + (day == 0 ? std::string("нет") : std::to_string(day)) + "\n";
  s += "Токовый выход: " + ioutText(img.u8(off::IoutParam));
  if (img.u8(off::IoutParam) == 0) s += ", " + std::to_string(img.u8(off::IoutProg)) + " мА";
  s += "\n";
  for (int i = 1; i <= kPulseOutputs; ++i)
    s += "Импульсный выход " + std::to_string(i) + ": " + impsOutText(img.u8(TConfigImage::at(off::ImpsOut, i, 1))) +
         "\n";
  s += "ModifCode: 0x" + QString::number(img.u8(off::ModifCode), 16).toUpper().rightJustified(2, '0').toStdString() +
       ", ModelCode: " + std::to_string(img.u8(off::ModelCode)) + "\n";
  return s;
}

}  // namespace orbis::cli
