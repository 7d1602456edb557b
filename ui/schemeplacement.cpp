/*
 * Turns a drag into changes of the workspace's slots, system records and stored settings. A press
 * picks up a new or a placed picture, move() snaps it to a free slot and previews the system
 * there, and release() or cancel() settles the result. OriginSlot in the workspace carries the
 * main distinction through the gesture: -1 for a new picture, otherwise the slot it was lifted
 * from. Calls that come outside a gesture are ignored by the m_dragging checks.
 */
#include "ui/schemeplacement.h"

namespace orbis {

PlacementGeometry PlacementGeometry::mainWindow() {
  PlacementGeometry g;
  // Slots run down the left column, then down the right: slot 5 gives index 4, so 4 / 3 = 1 picks
  // left 484 and 4 % 3 = 1 picks top 217.
  constexpr int lefts[2] = {134, 484};
  constexpr int tops[3] = {99, 217, 335};
  for (int n = 1; n <= kSystems; ++n)
    g.areas[static_cast<size_t>(n - 1)] = SlotRect{lefts[(n - 1) / 3], tops[(n - 1) % 3], 102, 77};
  return g;
}

SchemePlacement::SchemePlacement(Workspace& ws, PlacementView& view, PlacementGeometry geometry)
    : m_ws(ws), m_view(view), m_geo(geometry) {}

PanelPoint SchemePlacement::centre() const {
  return {m_position.x + m_geo.pictureWidth / 2, m_position.y + m_geo.pictureHeight / 2};
}

// --- press -------------------------------------------------------------------

void SchemePlacement::pressPalette(Button b, int kind, PanelPoint pictureTopLeft, PanelPoint mouse) {
  if (b != Button::Left || m_dragging || !IsScheme(kind)) return;
  m_dragging = true;
  m_pressPosition = pictureTopLeft;
  m_grabOffset = {mouse.x - pictureTopLeft.x, mouse.y - pictureTopLeft.y};
  m_ws.OriginSlot = -1;
  m_snapped = false;

  m_picture = m_ws.nextPicture();
  m_kind = kind;
  m_position = {0, 0};
  // The picture has to exist before move() positions it by its handle; move() then brings it from
  // the corner to the mouse and may snap it at once.
  m_view.createDragPicture(m_picture, kind, m_position);
  move(mouse);
}

void SchemePlacement::pressPicture(Button b, PictureHandle h, int kind, PanelPoint pictureTopLeft,
                                   PanelPoint mouse) {
  if (b != Button::Left || m_dragging) return;
  m_dragging = true;
  m_pressPosition = pictureTopLeft;
  m_grabOffset = {mouse.x - pictureTopLeft.x, mouse.y - pictureTopLeft.y};
  m_picture = h;
  m_kind = kind;
  m_position = pictureTopLeft;

  // Freeing the slot lets move() find it again as a target. Starting out snapped to it means that
  // a click without movement ends in place() on the same slot, which leaves the stored settings
  // alone.
  for (int n = 1; n <= kSystems; ++n) {
    if (m_ws.SlotPicture[n] != h) continue;
    // The slot shows the lifted scheme as a preview; SlotScheme and the
    // system record stay as they are.
    m_ws.SlotFree[n] = kTrue;
    m_ws.SlotPicture[n] = kNoPicture;
    m_ws.view().setSlotOccupied(n, false);
    m_ws.OriginSlot = n;
    m_view.raisePicture(h);
    m_targetSlot = n;
    m_snapped = true;
    return;
  }
  m_ws.OriginSlot = -1;
  m_snapped = false;
}

// --- move --------------------------------------------------------------------

void SchemePlacement::showPreview(int n) {
  m_ws.view().setFormula(n, SchemeTable[static_cast<size_t>(m_kind)].formula);
  m_ws.SlotScheme[n] = m_kind;
  m_ws.ShowSystemInfo(n, true);
}

void SchemePlacement::withdrawPreview(int n) {
  m_ws.view().setFormula(n, "---");
  m_ws.ClearSystemInfo(n);
}

void SchemePlacement::move(PanelPoint mouse) {
  if (!m_dragging) return;
  // The position is worked out afresh from the mouse, not from the snapped place, so a snapped
  // picture comes loose once the mouse has carried its centre out. For slot 1 (left 134, width
  // 102) the centre holds from x 134 to 236, that is, for an unsnapped left edge from 84 to 186.
  m_position = {mouse.x - m_grabOffset.x, mouse.y - m_grabOffset.y};
  const PanelPoint c = centre();
  const bool wasSnapped = m_snapped;
  const int wasTarget = m_targetSlot;

  int found = -1;
  for (int n = 1; n <= kSystems && found < 0; ++n)
    if (m_ws.SlotFree[n] != kFalse && m_geo.slot(n).holds(c)) found = n;

  if (found > 0) {
    m_position = m_geo.slotOrigin(found);
    m_snapped = true;
    m_targetSlot = found;
    m_view.setPicturePosition(m_picture, m_position);
    const bool restingHere = wasSnapped && wasTarget == found;
    // A fast mouse can jump from one slot to another in a single call, so the old preview is
    // withdrawn here before the new one is shown. Resting in the same slot redraws nothing.
    if (wasSnapped && wasTarget != found) withdrawPreview(wasTarget);
    if (!restingHere) showPreview(found);
    return;
  }

  m_view.setPicturePosition(m_picture, m_position);
  m_snapped = false;
  if (wasSnapped) withdrawPreview(wasTarget);
  m_targetSlot = -1;
}

// --- release -------------------------------------------------------------------

void SchemePlacement::assignChannels(int t) {
  m_ws.RecountChannels();
  const SchemeRow& row = SchemeTable[static_cast<size_t>(m_kind)];
  TSystemRec& s = m_ws.Systems[t];
  s.Active = kTrue;
  s.GCount = row.GCount;
  s.TCount = row.TCount;
  s.ErrMask = row.errBits;
  s.GChan.fill(0);
  s.TChan.fill(0);
  s.PChan.fill(0);

  // Lowest-numbered free channel of each kind, recounting after each one.
  auto take = [this](auto& table, int count, Array1<int32_t, 3>& into, int entries) {
    for (int i = 1; i <= entries; ++i) {
      int free = 0;
      for (int c = 1; c <= count && free == 0; ++c)
        if (table[c].Used == kFalse) free = c;
      // With no channel left, the remaining entries keep the 0 set above: two wanted and only
      // channel 3 free gives 3, 0.
      if (free == 0) return;
      into[i] = free;
      m_ws.RecountChannels();
    }
  };
  take(m_ws.FlowChans, kFlowChannels, s.GChan, s.GCount);
  take(m_ws.TempChans, kTempChannels, s.TChan, s.TCount);
  take(m_ws.PresChans, kPresChannels, s.PChan, s.TCount);
}

void SchemePlacement::removePicture() {
  const int o = m_ws.OriginSlot;
  // A picture fresh from the palette has no settings stored yet; a lifted one takes those of its
  // origin slot with it.
  if (o != -1) removeSystemSettings(m_ws, m_ws.ConfigImage, o);
  m_ws.view().destroyPicture(m_picture);
  m_ws.RecountChannels();
}

void SchemePlacement::place(int t) {
  m_ws.SlotFree[t] = kFalse;
  m_ws.SlotPicture[t] = m_picture;
  m_ws.SlotScheme[t] = m_kind;
  m_ws.view().setSlotOccupied(t, true);

  const int o = m_ws.OriginSlot;
  // Three cases: a new picture gets new settings, one dropped back on its own slot needs no
  // change, and one moved elsewhere takes its settings along before the origin's record is
  // cleared.
  if (o == -1) {
    newSystemSettings(m_ws, m_ws.ConfigImage, t);
  } else if (o != t) {
    // The record arrived with the preview; its link and bits follow it here.
    moveSystemSettings(m_ws, m_ws.ConfigImage, o, t);
    clearSystemRecord(m_ws.Systems[o]);
  }
  // A record that is already active keeps its channels; assigning again would replace them.
  if (m_ws.Systems[t].Active == kFalse) assignChannels(t);

  m_ws.RecountChannels();
  m_ws.ShowSystemInfo(t, false);
  m_targetSlot = -1;
}

void SchemePlacement::putBack(int o) {
  m_position = m_pressPosition;
  m_view.setPicturePosition(m_picture, m_position);
  m_ws.SlotFree[o] = kFalse;
  m_ws.SlotPicture[o] = m_picture;
  m_ws.view().setSlotOccupied(o, true);
  // The preview was withdrawn from this slot when the picture left it, so the formula and system
  // information have to be shown again.
  showPreview(o);
  m_ws.OriginSlot = -1;
}

void SchemePlacement::release(Button b) {
  if (b != Button::Left || !m_dragging) return;
  m_dragging = false;
  const PictureHandle h = m_picture;
  // The palette test comes first, so a lifted picture let go with its top at 49 is removed, while
  // at 50 and outside every slot it goes back.
  if (m_position.y < m_geo.paletteBottom || (m_ws.OriginSlot == -1 && !m_snapped))
    removePicture();
  else if (m_snapped)
    place(m_targetSlot);
  else
    putBack(m_ws.OriginSlot);
  m_picture = kNoPicture;
  m_view.gestureEnded(h);
}

void SchemePlacement::cancel() {
  if (!m_dragging) return;
  m_dragging = false;
  const PictureHandle h = m_picture;
  // The preview goes first, since a cancelled gesture never places the picture, even when it is
  // snapped to a slot.
  if (m_snapped) withdrawPreview(m_targetSlot);
  m_snapped = false;
  m_targetSlot = -1;
  if (m_ws.OriginSlot == -1)
    removePicture();
  else
    putBack(m_ws.OriginSlot);
  m_picture = kNoPicture;
  m_view.gestureEnded(h);
}

}  // namespace orbis
