/*
 * Keeps the six system slots, their channel records, the configuration image and what the window
 * shows of them in step. LoadSystems turns the image into records and pictures; StoreSystems goes
 * the other way once readyToStore has closed gaps through moveSystemDown. RecountChannels switches
 * writing on and then lets each placed system veto it, while ShowSystemInfo can only switch it
 * off, so a slot that has become complete needs a recount. OriginSlot decides what ShowSystemInfo
 * and ClearSystemInfo do with a slot's record, so it must be right before either is called.
 */
#include "workspace.h"

#include <algorithm>
#include <cmath>

namespace orbis {

// These four constants have external linkage only because workspace.h declares them extern; a
// const at namespace scope is otherwise local to its file.
const char* const kReorderCaption = "Выстроить?";
const char* const kReorderText =
    "Системы должны быть заполнены по порядку, без пропуска несконфигурированных.     \r"
    "Выстроить системы по порядку автоматически?";
const char* const kNothingToStoreCaption = "Ошибка";
const char* const kNothingToStoreText = "Отсутствуют данные для записи.     \rНе сконфигурированны системы.";

namespace {

// Takes the place of a missing view, so m_view can be called without a null check. It holds no
// state, so all workspaces can share it.
NullSlotView g_nullView;

}  // namespace

Workspace::Workspace() : m_view(&g_nullView) { reset(); }

// Nothing is drawn here: a new view shows the slots after the next restore or LoadSystems. The
// view is not owned and must outlive its use by the workspace.
void Workspace::setView(SlotView* view) { m_view = view ? view : &g_nullView; }

Workspace& AppWorkspace() {
  static Workspace ws;
  return ws;
}

void Workspace::reset() {
  // Must come before SlotPicture is filled below, which forgets the handles. The view gets no
  // other call here, so slot fills and texts stay as they are.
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
  // Replaces the EditorState part alone; SlotPicture and PictureCounter lie outside it, so picture
  // numbers go on counting instead of starting again.
  static_cast<EditorState&>(*this) = s;
  OriginSlot = -1;
  MovedSystem = TSystemRec{};

  for (int n = 1; n <= kSystems; ++n) {
    const bool placed = SlotFree[n] == kFalse && IsScheme(SlotScheme[n]);
    m_view->setSlotOccupied(n, placed);
    if (placed) {
      SlotPicture[n] = nextPicture();
      m_view->createPicture(SlotPicture[n], SlotScheme[n], n);
      // Uses summaryOf rather than ShowSystemInfo, which could change the WriteEnabled and
      // WriteBlockers just restored.
      const Summary sum = summaryOf(n);
      m_view->setSummary(n, sum.text, sum.complete);
      m_view->setFormula(n, SchemeTable[static_cast<size_t>(SlotScheme[n])].formula);
      const SystemBits bits = systemBitsOf(ConfigImage, n);
      m_view->setSystemMark(n, !bits.on, bits.stop);
    } else {
      m_view->setSummary(n, "", true);
      m_view->setFormula(n, "---");
      m_view->setSystemMark(n, false, false);
    }
    m_view->setSetupEnabled(n, placed);
  }
  m_view->setWriteEnabled(WriteEnabled);
  m_view->setSaveEnabled(SaveEnabled);
  showWriteBlockers();
  ShowChannelTotals();
}

// --- summaries and recount ---------------------------------------------------

void Workspace::ShowSystemInfo(int n, bool preview) {
  if (!validSlot(n) || SlotScheme[n] == kNoScheme) return;
  const SchemeKind k = SlotScheme[n];
  if (preview) {
    // A preview first puts the record to be shown into the slot: an inactive one for a new
    // picture, the lifted system's own for a move. The summary below is built from it.
    if (OriginSlot == -1)
      Systems[n].Active = kFalse;
    else
      Systems[n] = MovedSystem;
  }
  const Summary s = summaryOf(n);
  if (!s.complete) {
    // Writing is never switched back on here, since another slot may be the one that blocks it.
    WriteEnabled = false;
    m_view->setWriteEnabled(false);
    for (const std::string& lack : s.lacks) blockWrites(n, lack);
    showWriteBlockers();
  }
  m_view->setSummary(n, s.text, s.complete);
  m_view->setFormula(n, IsScheme(k) ? SchemeTable[static_cast<size_t>(k)].formula : "---");
  // A preview shows the bits the system will arrive with: a lifted one its own,
  // a new one a free position's.
  const SystemBits bits = !preview           ? systemBitsOf(ConfigImage, n)
                          : OriginSlot != -1 ? systemBitsOf(ConfigImage, OriginSlot)
                                             : kFreeSlotBits;
  m_view->setSystemMark(n, !bits.on, bits.stop);
  m_view->setSetupEnabled(n, true);
  SaveEnabled = WriteEnabled;
  m_view->setSaveEnabled(SaveEnabled);
}

void Workspace::blockWrites(int n, const std::string& lack) {
  const std::string line = "Система " + std::to_string(n) + ": " + lack;
  // The same slot can be shown several times between two recounts; the search keeps its line from
  // being listed twice.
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
  // Outside a drag the record is marked inactive. While a system is lifted it is copied to
  // MovedSystem, from where ShowSystemInfo puts it into the slot under the picture. SlotFree is
  // left to the caller.
  if (OriginSlot == -1)
    Systems[n].Active = kFalse;
  else
    MovedSystem = Systems[n];
  SlotScheme[n] = kNoScheme;
  m_view->setSummary(n, "", true);
  m_view->setFormula(n, "---");
  m_view->setSystemMark(n, false, false);
  m_view->setSetupEnabled(n, false);
}

void Workspace::RecountChannels() {
  const ChannelUse use = countChannelUse(*this);
  // Starts from "allowed" with an empty list; the loop below then collects what each active system
  // lacks.
  WriteEnabled = true;
  WriteBlockers.clear();
  m_view->setWriteEnabled(true);

  for (int n = 1; n <= kSystems; ++n) {
    if (!IsScheme(SlotScheme[n]) || Systems[n].Active == kFalse) continue;
    const SchemeKind k = SlotScheme[n];
    const SchemeRow& row = SchemeTable[static_cast<size_t>(k)];
    // A missing pressure channel does not show in the summary but still keeps
    // the configuration from being written. Scheme 9 is exempt: the setup
    // dialog offers it no pressure channel, so a missing one could not be fixed.
    for (int i = 1; i <= row.TCount; ++i) {
      // Channels are numbered from 1, so 0 counts as not assigned, just like a number above
      // kPresChannels.
      const int32_t c = Systems[n].PChan[i];
      if ((c < 1 || c > kPresChannels) && k != kTemperatureScheme) {
        if (WriteEnabled) m_view->setWriteEnabled(false);
        WriteEnabled = false;
        blockWrites(n, row.TCount > 1 ? "не назначен канал давления P" + std::to_string(i) : "не назначен канал давления");
      }
    }
    // Adds the lacks found by the summary. WriteEnabled stays false if a pressure channel has
    // already cleared it.
    ShowSystemInfo(n, false);
  }

  FlowChansUsed = use.flow;
  TempChansUsed = use.temp;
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

void Workspace::LoadSystems() {
  // The pictures of the previous state go first.
  for (int n = 1; n <= kSystems; ++n) {
    SlotScheme[n] = kNoScheme;
    if (SlotPicture[n] != kNoPicture) {
      m_view->destroyPicture(SlotPicture[n]);
      SlotPicture[n] = kNoPicture;
    }
    SlotFree[n] = kTrue;
    m_view->setSlotOccupied(n, false);
    ClearSystemInfo(n);
  }

  // Invalid links are cleared in the image itself.
  ConfigImage = withLinksChecked(ConfigImage);
  // Assigns the ConfigRecords part alone, so the image checked above stays in place.
  static_cast<ConfigRecords&>(*this) = recordsFromImage(ConfigImage, records());

  for (int n = 1; n <= kSystems; ++n) {
    if (!placed(n)) continue;
    const PictureHandle h = nextPicture();
    m_view->createPicture(h, SlotScheme[n], n);
    m_view->setSlotOccupied(n, true);
    SlotPicture[n] = h;
    ShowSystemInfo(n, false);
  }
  // Runs after all systems are shown, because it clears the blockers gathered so far and sets the
  // buttons and totals from the complete model.
  RecountChannels();
}

// --- model -> image --------------------------------------------------------------

void Workspace::moveSystemDown(int src, int i) {
  // The records and the image move first; clearing src and showing slot i afterwards then read the
  // new state.
  moveSystem(*this, ConfigImage, src, i);
  SlotPicture[i] = SlotPicture[src];
  SlotPicture[src] = kNoPicture;
  m_view->setSlotOccupied(i, true);
  m_view->movePicture(SlotPicture[i], i);
  m_view->setSlotOccupied(src, false);
  ClearSystemInfo(src);
  ShowSystemInfo(i, false);
}

bool Workspace::readyToStore() {
  const int count = placedCount();
  if (count == 0) {
    m_view->error(kNothingToStoreCaption, kNothingToStoreText);
    return false;
  }
  if (hasGaps(*this)) {
    if (!m_view->question(kReorderCaption, kReorderText)) return false;
    // i counts the occupied slots met so far, so the target is free or already vacated. With
    // systems on 2 and 5, slot 2 moves to 1, then 5 moves to the emptied 2.
    int i = 0;
    for (int n = 1; n <= kSystems; ++n) {
      if (SlotFree[n] != kFalse) continue;
      if (n != ++i) moveSystemDown(n, i);
    }
  }
  RecountChannels();
  m_view->processEvents();
  return true;
}

bool Workspace::StoreSystems() {
  // The input type goes into the image before any check, also when the store then refuses.
  ConfigImage.setU8(off::GPulseMask, pulseMaskOf(*this));
  if (!readyToStore()) return false;
  // Built on the current image, which already holds the pulse mask and any moves made in
  // readyToStore.
  ConfigImage = imageFromRecords(*this, ConfigImage);
  return true;
}

}  // namespace orbis
