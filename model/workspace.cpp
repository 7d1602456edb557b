#include "workspace.h"

#include <algorithm>
#include <cmath>

namespace orbis {

const char* const kReorderCaption = "Выстроить?";
const char* const kReorderText =
    "Системы должны быть заполнены по порядку, без пропуска несконфигурированных.     \r"
    "Выстроить системы по порядку автоматически?";
const char* const kNothingToStoreCaption = "Ошибка";
const char* const kNothingToStoreText = "Отсутствуют данные для записи.     \rНе сконфигурированны системы.";

namespace {

NullSlotView g_nullView;

// Whole steps of a physical value, nearest with ties to even, held in 0..cap.
uint8_t toSteps(long double value, int cap) {
  if (std::isnan(value)) return 0;
  const long double r = std::nearbyint(value);  // default rounding: to nearest, ties to even
  return static_cast<uint8_t>(std::clamp<long double>(r, 0, cap));
}

constexpr int kPdogCap = 25;
constexpr int kGmaxPcntCap = 120;
constexpr int kStepByteCap = 255;

// Bit of channel c in a channel bitmask; channels outside 1..8 add nothing.
uint8_t channelBit(int32_t c) { return (c >= 1 && c <= 8) ? static_cast<uint8_t>(1u << (c - 1)) : 0; }

// Channel numbers from a bitmask, lowest first, at most `count` of them.
void channelsFromMask(uint8_t mask, int bits, int count, Array1<int32_t, 3>& out) {
  int i = 1;
  for (int c = 1; c <= bits; ++c) {
    if (i > count) break;
    if ((mask >> (c - 1)) & 1) out[i++] = c;
  }
}

}  // namespace

Workspace::Workspace() : m_view(&g_nullView) { reset(); }

void Workspace::setView(SlotView* view) { m_view = view ? view : &g_nullView; }

Workspace& AppWorkspace() {
  static Workspace ws;
  return ws;
}

void Workspace::reset() {
  for (int n = 1; n <= kSystems; ++n)
    if (SlotPicture[n] != kNoPicture && m_view) m_view->destroyPicture(SlotPicture[n]);
  ConfigImage.clear();
  Systems.fill(TSystemRec{});
  FlowChans.fill(TFlowChanRec{});
  TempChans.fill(TTempChanRec{});
  PresChans.fill(TPresChanRec{});
  SlotFree.fill(kTrue);
  SlotScheme.fill(kNoScheme);
  SlotPicture.fill(kNoPicture);
  PictureCounter = 0;
  FlowChansUsed = 0;
  TempChansUsed = 0;
  OriginSlot = -1;
  MovedSystem = TSystemRec{};
  WriteEnabled = true;
  SaveEnabled = true;
  WriteBlockers.clear();
}

// --- editor state ------------------------------------------------------------

void Workspace::restore(const EditorState& s) {
  for (int n = 1; n <= kSystems; ++n) {
    if (SlotPicture[n] != kNoPicture) m_view->destroyPicture(SlotPicture[n]);
    SlotPicture[n] = kNoPicture;
  }
  static_cast<EditorState&>(*this) = s;
  OriginSlot = -1;
  MovedSystem = TSystemRec{};

  for (int n = 1; n <= kSystems; ++n) {
    const bool placed = SlotFree[n] == kFalse && IsScheme(SlotScheme[n]);
    m_view->setSlotOccupied(n, placed);
    if (placed) {
      SlotPicture[n] = nextPicture();
      m_view->createPicture(SlotPicture[n], SlotScheme[n], n);
      const Summary sum = summaryOf(n);
      m_view->setSummary(n, sum.text, sum.complete);
      m_view->setFormula(n, SchemeTable[static_cast<size_t>(SlotScheme[n])].formula);
    } else {
      m_view->setSummary(n, "", true);
      m_view->setFormula(n, "---");
    }
    m_view->setSetupEnabled(n, placed);
  }
  m_view->setWriteEnabled(WriteEnabled);
  m_view->setSaveEnabled(SaveEnabled);
  showWriteBlockers();
  ShowChannelTotals();
}

// --- summaries and recount ---------------------------------------------------

Workspace::Summary Workspace::summaryOf(int n) const {
  Summary s;
  if (!validSlot(n) || !IsScheme(SlotScheme[n])) return s;
  const SchemeRow& row = SchemeTable[static_cast<size_t>(SlotScheme[n])];
  const TSystemRec& sys = Systems[n];
  const bool active = sys.Active != kFalse;
  for (int i = 1; i <= row.GCount; ++i) {
    s.text += "G" + std::to_string(i) + " - к";
    const int32_t c = sys.GChan[i];
    if (active && c >= 1 && c <= kFlowChannels) {
      s.text += std::to_string(c) + " ДУ";
      if (FlowChans[c].DU != 0) {
        s.text += std::to_string(FlowChans[c].DU);
      } else {
        s.text += "?";
        s.complete = false;
        s.lacks.push_back("не задан ДУ канала расхода " + std::to_string(c));
      }
    } else {
      s.text += "x";
      s.complete = false;
      s.lacks.push_back("не назначен канал G" + std::to_string(i));
    }
    s.text += '\r';
  }
  for (int i = 1; i <= row.TCount; ++i) {
    s.text += "t" + std::to_string(i) + " - канал ";
    const int32_t c = sys.TChan[i];
    if (active && c != 0) {
      s.text += std::to_string(c);
    } else {
      s.text += "x";
      s.complete = false;
      s.lacks.push_back("не назначен канал t" + std::to_string(i));
    }
    s.text += '\r';
  }
  if (!s.text.empty()) s.text.pop_back();
  return s;
}

void Workspace::ShowSystemInfo(int n, bool preview) {
  if (!validSlot(n) || SlotScheme[n] == kNoScheme) return;
  const SchemeKind k = SlotScheme[n];
  if (preview) {
    if (OriginSlot == -1)
      Systems[n].Active = kFalse;
    else
      Systems[n] = MovedSystem;
  }
  const Summary s = summaryOf(n);
  if (!s.complete) {
    WriteEnabled = false;
    m_view->setWriteEnabled(false);
    for (const std::string& lack : s.lacks) blockWrites(n, lack);
    showWriteBlockers();
  }
  m_view->setSummary(n, s.text, s.complete);
  m_view->setFormula(n, IsScheme(k) ? SchemeTable[static_cast<size_t>(k)].formula : "---");
  m_view->setSetupEnabled(n, true);
  SaveEnabled = WriteEnabled;
  m_view->setSaveEnabled(SaveEnabled);
}

void Workspace::blockWrites(int n, const std::string& lack) {
  const std::string line = "Система " + std::to_string(n) + ": " + lack;
  if (std::find(WriteBlockers.begin(), WriteBlockers.end(), line) == WriteBlockers.end())
    WriteBlockers.push_back(line);
}

void Workspace::showWriteBlockers() {
  std::string hint;
  if (!WriteEnabled)
    for (const std::string& line : WriteBlockers) hint += (hint.empty() ? "" : "\n") + line;
  m_view->setWriteHint(hint);
}

void Workspace::ClearSystemInfo(int n) {
  if (!validSlot(n)) return;
  if (OriginSlot == -1)
    Systems[n].Active = kFalse;
  else
    MovedSystem = Systems[n];
  SlotScheme[n] = kNoScheme;
  m_view->setSummary(n, "", true);
  m_view->setFormula(n, "---");
  m_view->setSetupEnabled(n, false);
}

void Workspace::RecountChannels() {
  for (int c = 1; c <= kFlowChannels; ++c) FlowChans[c].Used = kFalse;
  for (int c = 1; c <= kTempChannels; ++c) TempChans[c].Used = kFalse;
  for (int c = 1; c <= kPresChannels; ++c) PresChans[c].Used = kFalse;
  WriteEnabled = true;
  WriteBlockers.clear();
  m_view->setWriteEnabled(true);

  for (int n = 1; n <= kSystems; ++n) {
    if (!IsScheme(SlotScheme[n]) || Systems[n].Active == kFalse) continue;
    const SchemeKind k = SlotScheme[n];
    const SchemeRow& row = SchemeTable[static_cast<size_t>(k)];
    const TSystemRec& sys = Systems[n];
    for (int i = 1; i <= row.GCount; ++i) {
      const int32_t c = sys.GChan[i];
      if (c >= 1 && c <= kFlowChannels) FlowChans[c].Used = kTrue;
    }
    for (int i = 1; i <= row.TCount; ++i) {
      const int32_t c = sys.TChan[i];  // a channel 8 kept from an image marks no entry
      if (c >= 1 && c <= kTempChannels) TempChans[c].Used = kTrue;
    }
    // A missing pressure channel does not show in the summary but still keeps
    // the configuration from being written. Scheme 9 is exempt: the setup
    // dialog offers it no pressure channel, so a missing one could not be fixed.
    for (int i = 1; i <= row.TCount; ++i) {
      const int32_t c = sys.PChan[i];
      if (c >= 1 && c <= kPresChannels) {
        PresChans[c].Used = kTrue;
      } else if (k != kTemperatureScheme) {
        if (WriteEnabled) m_view->setWriteEnabled(false);
        WriteEnabled = false;
        blockWrites(n, row.TCount > 1 ? "не назначен канал давления P" + std::to_string(i) : "не назначен канал давления");
      }
    }
    ShowSystemInfo(n, false);
  }

  FlowChansUsed = 0;
  for (int c = 1; c <= kFlowChannels; ++c) FlowChansUsed += FlowChans[c].Used != kFalse;
  TempChansUsed = 0;
  for (int c = 1; c <= kTempChannels; ++c) TempChansUsed += TempChans[c].Used != kFalse;

  SaveEnabled = WriteEnabled;
  m_view->setSaveEnabled(SaveEnabled);
  showWriteBlockers();
  ShowChannelTotals();
}

void Workspace::ShowChannelTotals() {
  TotalsText t;
  t.gTotal = std::to_string(kFlowChannels);
  t.tTotal = std::to_string(kTempChannels);
  t.gUsed = std::to_string(FlowChansUsed);
  t.tUsed = std::to_string(TempChansUsed);
  t.gFree = std::to_string(kFlowChannels - FlowChansUsed);
  t.tFree = std::to_string(kTempChannels - TempChansUsed);
  m_view->showTotals(t);
}

// --- image -> model ------------------------------------------------------------

void Workspace::placeLoadedPicture(int n, SchemeKind k) {
  const PictureHandle h = nextPicture();
  m_view->createPicture(h, k, n);
  m_view->setSlotOccupied(n, true);
  SlotPicture[n] = h;
  SlotScheme[n] = k;
  SlotFree[n] = kFalse;
}

void Workspace::LoadSystems() {
  const TConfigImage& img = ConfigImage;
  const int sysCount = std::min<int>(img.u8(off::SysCount), kSystems);

  // 1. Slots and systems.
  for (int n = 1; n <= kSystems; ++n) {
    SlotScheme[n] = kNoScheme;
    if (SlotPicture[n] != kNoPicture) {
      m_view->destroyPicture(SlotPicture[n]);
      SlotPicture[n] = kNoPicture;
    }
    SlotFree[n] = kTrue;
    m_view->setSlotOccupied(n, false);
    ClearSystemInfo(n);

    const int k = img.u8(TConfigImage::at(off::SysScheme, n, 1));
    if (n > sysCount || !IsScheme(k)) continue;

    placeLoadedPicture(n, k);
    const SchemeRow& row = SchemeTable[static_cast<size_t>(k)];
    TSystemRec& sys = Systems[n];
    sys.Active = kTrue;
    sys.GCount = row.GCount;
    sys.TCount = row.TCount;
    sys.ErrMask = img.u8(TConfigImage::at(off::SysErrMask, n, 1));
    // Entries the masks do not fill are cleared, so that no channel of an
    // earlier configuration shows up as this one's.
    sys.GChan.fill(0);
    sys.TChan.fill(0);
    sys.PChan.fill(0);
    channelsFromMask(img.u8(TConfigImage::at(off::SysGMask, n, 1)), kFlowChannels, sys.GCount, sys.GChan);
    channelsFromMask(img.u8(TConfigImage::at(off::SysTMask, n, 1)), kTempChannelsImage, sys.TCount, sys.TChan);
    channelsFromMask(img.u8(TConfigImage::at(off::SysPMask, n, 1)), kPresChannels, sys.TCount, sys.PChan);
    ShowSystemInfo(n, false);
  }

  // 2. Flow-channel input type.
  for (int c = 1; c <= kFlowChannels; ++c) FlowChans[c].PulseInputs = img.bit(off::GPulseMask, c) ? 1 : 0;

  // 3. The nine per-flow-channel arrays.
  const long double gstep = GminPcntStep(img);
  for (const FlowArrayDef& a : kFlowArrays) {
    for (int c = 1; c <= kFlowChannels; ++c) {
      const int at = TConfigImage::at(a.offset, c, a.elemSize);
      TFlowChanRec& ch = FlowChans[c];
      switch (a.array) {
        case FlowArray::DU: ch.DU = img.u16be(at); break;
        case FlowArray::FlowKept: ch.FlowKept = img.raw32(at); break;
        case FlowArray::Gmax: ch.Gmax = img.f32be(at); break;
        case FlowArray::Fmax: ch.Fmax = img.f32be(at); break;
        case FlowArray::Kv: ch.Kv = img.f32be(at); break;
        case FlowArray::FlowSpare1:
        case FlowArray::FlowSpare2: break;  // not held by the model
        case FlowArray::GminPcnt: ch.GminPcnt = static_cast<float>(img.u8(at) * gstep); break;
        case FlowArray::GmaxPcnt: ch.GmaxPcnt = img.u8(at); break;
      }
    }
  }

  // 4. Temperature channels.
  for (int c = 1; c <= kTempChannels; ++c) {
    TempChans[c].TprogFl = ToBool32(!img.bit(off::TMeasMask, c));
    TempChans[c].Tprog = img.f32be(TConfigImage::at(off::Tprog, c, 4));
  }

  // 5. Pressure channels; the flag of 7 and 8 stays as it was.
  for (int c = 1; c <= kPresMeasured; ++c) PresChans[c].PprogFl = ToBool32(!img.bit(off::PMeasMask, c));
  for (int c = 1; c <= kPresChannels; ++c) PresChans[c].Pprog = img.f32be(TConfigImage::at(off::Pprog, c, 4));
  for (int c = 1; c <= kPresMeasured; ++c) {
    TPresChanRec& p = PresChans[c];
    p.Irange = img.u8(TConfigImage::at(off::Irange, c, 1));
    p.Pmin = img.f32be(TConfigImage::at(off::Pmin, c, 4));
    p.Pmax = img.f32be(TConfigImage::at(off::Pmax, c, 4));
    p.Pdog = static_cast<float>(img.u8(TConfigImage::at(off::Pdog, c, 1)) * kPdogStep);
  }

  // 6. dTmin of every system, configured or not.
  for (int n = 1; n <= kSystems; ++n) Systems[n].dTmin = img.f32be(TConfigImage::at(off::dTmin, n, 4));

  // 7. Add-to-system links, validated in order of n in the image itself.
  auto link = [this](int n) -> uint8_t { return ConfigImage.u8(TConfigImage::at(off::SysLink, n, 1)); };
  auto setLink = [this](int n, uint8_t v) { ConfigImage.setU8(TConfigImage::at(off::SysLink, n, 1), v); };
  for (int n = 1; n <= kSystems; ++n) {
    uint8_t l = link(n);
    if (l != 0) {
      if (l > kSystems) l = 0;
      // A system is never its own partner (the store writes no such link either).
      if (l == n) l = 0;
      if (l != 0 && link(l) != n) l = 0;
      if (l != 0 && SlotFree[l] != kFalse) l = 0;
      setLink(n, l);
    }
    if (SlotFree[n] == kFalse) Systems[n].AddToSys = SlotScheme[n] == kFlowMeterScheme ? l : 0;
  }

  // 8.
  RecountChannels();
}

// --- model -> image --------------------------------------------------------------

void Workspace::moveSystemDown(int src, int i) {
  SlotFree[i] = kFalse;
  SlotFree[src] = kTrue;
  SlotPicture[i] = SlotPicture[src];
  SlotPicture[src] = kNoPicture;
  SlotScheme[i] = SlotScheme[src];
  m_view->setSlotOccupied(i, true);
  m_view->movePicture(SlotPicture[i], i);
  m_view->setSlotOccupied(src, false);
  Systems[i] = Systems[src];
  Systems[src].Active = kFalse;
  Systems[src].AddToSys = 0;
  for (int n = 1; n <= kSystems; ++n)
    if (n != i && Systems[n].AddToSys == src) Systems[n].AddToSys = static_cast<uint8_t>(i);
  ClearSystemInfo(src);
  ShowSystemInfo(i, false);
}

bool Workspace::StoreSystems() {
  TConfigImage& img = ConfigImage;

  // 1. Input type, before any check.
  uint8_t pulse = 0;
  for (int c = 1; c <= kFlowChannels; ++c)
    if (FlowChans[c].PulseInputs != 0) pulse |= channelBit(c);
  img.setU8(off::GPulseMask, pulse);

  // 2., 3. Occupied positions.
  int listed[kSystems];
  int count = 0;
  for (int n = 1; n <= kSystems; ++n)
    if (SlotFree[n] == kFalse) listed[count++] = n;
  if (count == 0) {
    m_view->error(kNothingToStoreCaption, kNothingToStoreText);
    return false;
  }

  // 4., 5. Close gaps with the user's consent.
  bool gaps = false;
  for (int i = 1; i <= count; ++i) gaps |= listed[i - 1] != i;
  if (gaps) {
    if (!m_view->question(kReorderCaption, kReorderText)) return false;
    for (int i = 1; i <= count; ++i)
      if (listed[i - 1] != i) moveSystemDown(listed[i - 1], i);
  }

  // 6.
  RecountChannels();
  m_view->processEvents();

  // 7., 8. Systems 1..count; the entries beyond keep their bytes.
  img.setU8(off::SysCount, static_cast<uint8_t>(count));
  uint8_t gUsed = 0;
  for (int i = 1; i <= count; ++i) {
    const TSystemRec& sys = Systems[i];
    img.setU8(TConfigImage::at(off::SysErrMask, i, 1), sys.ErrMask);
    img.setU8(TConfigImage::at(off::SysScheme, i, 1), static_cast<uint8_t>(SlotScheme[i]));
    uint8_t g = 0, t = 0, p = 0;
    for (int j = 1; j <= std::min<int>(sys.GCount, 3); ++j) g |= channelBit(sys.GChan[j]);
    for (int j = 1; j <= std::min<int>(sys.TCount, 3); ++j) t |= channelBit(sys.TChan[j]);
    for (int j = 1; j <= std::min<int>(sys.TCount, 3); ++j) p |= channelBit(sys.PChan[j]);
    img.setU8(TConfigImage::at(off::SysGMask, i, 1), g);
    img.setU8(TConfigImage::at(off::SysTMask, i, 1), t);
    img.setU8(TConfigImage::at(off::SysPMask, i, 1), p);
    gUsed |= g;
  }
  // 9.
  img.setU8(off::GUsedMask, gUsed);

  // 10. The nine per-flow-channel arrays.
  const long double gstep = GminPcntStep(img);
  for (const FlowArrayDef& a : kFlowArrays) {
    for (int c = 1; c <= kFlowChannels; ++c) {
      const int at = TConfigImage::at(a.offset, c, a.elemSize);
      const TFlowChanRec& ch = FlowChans[c];
      switch (a.array) {
        case FlowArray::DU: img.setU16be(at, static_cast<uint16_t>(ch.DU & 0xFFFF)); break;
        case FlowArray::FlowKept: img.setRaw32(at, ch.FlowKept); break;
        case FlowArray::Gmax: img.setF32be(at, ch.Gmax); break;
        case FlowArray::Fmax: img.setF32be(at, ch.Fmax); break;
        case FlowArray::Kv: img.setF32be(at, ch.Kv); break;
        case FlowArray::FlowSpare1:
        case FlowArray::FlowSpare2: break;  // left as the image holds them
        case FlowArray::GminPcnt:
          // The byte holds 0..255 steps; a larger value stores 255 rather than wrap.
          img.setU8(at, toSteps(ch.GminPcnt / gstep, kStepByteCap));
          break;
        case FlowArray::GmaxPcnt: img.setU8(at, toSteps(ch.GmaxPcnt, kGmaxPcntCap)); break;
      }
    }
  }

  // 11. Temperature channels 1..7; the eighth position keeps the image's bytes.
  uint8_t tmeas = img.u8(off::TMeasMask) & 0x80;
  for (int c = 1; c <= kTempChannels; ++c) {
    if (TempChans[c].TprogFl == kFalse) tmeas |= channelBit(c);
    img.setF32be(TConfigImage::at(off::Tprog, c, 4), TempChans[c].Tprog);
  }
  img.setU8(off::TMeasMask, tmeas);

  // 12. Pressure channels.
  uint8_t pmeas = 0;
  for (int c = 1; c <= kPresMeasured; ++c)
    if (PresChans[c].PprogFl == kFalse) pmeas |= channelBit(c);
  img.setU8(off::PMeasMask, pmeas);
  for (int c = 1; c <= kPresChannels; ++c) img.setF32be(TConfigImage::at(off::Pprog, c, 4), PresChans[c].Pprog);
  for (int c = 1; c <= kPresMeasured; ++c) {
    const TPresChanRec& p = PresChans[c];
    img.setU8(TConfigImage::at(off::Pdog, c, 1), toSteps(p.Pdog / kPdogStep, kPdogCap));
    img.setU8(TConfigImage::at(off::Irange, c, 1), static_cast<uint8_t>(p.Irange & 0xFF));
    img.setF32be(TConfigImage::at(off::Pmin, c, 4), p.Pmin);
    img.setF32be(TConfigImage::at(off::Pmax, c, 4), p.Pmax);
  }

  // 13.
  for (int n = 1; n <= kSystems; ++n) img.setF32be(TConfigImage::at(off::dTmin, n, 4), Systems[n].dTmin);

  // 14. Links, rebuilt from the occupied positions alone.
  for (int n = 1; n <= kSystems; ++n) img.setU8(TConfigImage::at(off::SysLink, n, 1), 0);
  for (int n = 1; n <= count; ++n) {
    const int m = Systems[n].AddToSys;
    if (m != 0 && m != n && m <= count) {
      img.setU8(TConfigImage::at(off::SysLink, n, 1), static_cast<uint8_t>(m));
      img.setU8(TConfigImage::at(off::SysLink, m, 1), static_cast<uint8_t>(n));
    }
  }

  // 15.
  img.setU8(off::ZeroOnStoreA, 0);
  img.setU8(off::ZeroOnStoreA + 1, 0);
  img.setU8(off::ZeroOnStoreB, 0);
  img.setU8(off::ZeroOnStoreC, 0);
  return true;
}

}  // namespace orbis
