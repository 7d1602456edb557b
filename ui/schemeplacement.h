// Placing, moving and removing systems by dragging scheme pictures: the
// press/move/release state machine over the six slot rectangles and the
// workspace. No widgets: the main window turns mouse events into calls here
// and moves its picture widgets as told through PlacementView.
#pragma once

#include <array>

#include "model/workspace.h"

namespace orbis {

struct PanelPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PanelPoint&) const = default;
};

// A drop area in the main panel's coordinates.
struct SlotRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  // Edges included: a centre on the right or bottom edge is inside.
  bool holds(PanelPoint p) const {
    return left <= p.x && p.x <= left + width && top <= p.y && p.y <= top + height;
  }
};

struct PlacementGeometry {
  std::array<SlotRect, kSystems> areas;  // S_System1..6
  int pictureWidth = 100;                // drop area less 2
  int pictureHeight = 75;
  int paletteBottom = 50;  // a picture let go with its top above this is removed

  const SlotRect& slot(int n) const { return areas[static_cast<size_t>(n - 1)]; }
  PanelPoint slotOrigin(int n) const { return {slot(n).left + 1, slot(n).top + 1}; }
  // The main window's layout.
  static PlacementGeometry mainWindow();
};

// What the gesture needs of the window beyond the slot view of the model.
class PlacementView {
 public:
  virtual ~PlacementView() = default;
  // A new picture of scheme `kind` named after h at topLeft, in front of
  // everything, that receives the rest of the gesture.
  virtual void createDragPicture(PictureHandle h, int kind, PanelPoint topLeft) = 0;
  virtual void setPicturePosition(PictureHandle h, PanelPoint topLeft) = 0;
  virtual void raisePicture(PictureHandle h) = 0;
  // The gesture ended on picture h (it may have been destroyed already).
  virtual void gestureEnded(PictureHandle /*h*/) {}
};

class SchemePlacement {
 public:
  enum class Button { Left, Other };

  SchemePlacement(Workspace& ws, PlacementView& view, PlacementGeometry geometry = PlacementGeometry::mainWindow());

  // Image7MouseDown: press on the palette picture of scheme `kind` whose
  // top-left is pictureTopLeft; mouse in panel coordinates.
  void pressPalette(Button b, int kind, PanelPoint pictureTopLeft, PanelPoint mouse);
  // ImageMouseDown: press on picture h of scheme `kind` lying at pictureTopLeft.
  void pressPicture(Button b, PictureHandle h, int kind, PanelPoint pictureTopLeft, PanelPoint mouse);
  // ImageMouseMove.
  void move(PanelPoint mouse);
  // ImageMouseUp.
  void release(Button b);
  // Ends a gesture whose release will never come (a box or menu took the
  // mouse, the window lost activation) as a release outside every slot: a
  // new picture disappears, a lifted one goes back to its slot.
  void cancel();

  bool dragging() const { return m_dragging; }
  bool snapped() const { return m_snapped; }
  int targetSlot() const { return m_targetSlot; }
  PictureHandle picture() const { return m_picture; }
  PanelPoint picturePosition() const { return m_position; }
  const PlacementGeometry& geometry() const { return m_geo; }

 private:
  PanelPoint centre() const;
  void showPreview(int n);
  void withdrawPreview(int n);
  void assignChannels(int t);

  void removePicture();
  void place(int t);
  void putBack(int o);

  Workspace& m_ws;
  PlacementView& m_view;
  PlacementGeometry m_geo;

  bool m_dragging = false;
  bool m_snapped = false;
  int m_targetSlot = -1;
  PanelPoint m_grabOffset;
  PanelPoint m_pressPosition;
  PictureHandle m_picture = kNoPicture;
  int m_kind = kNoScheme;
  PanelPoint m_position;
};

}  // namespace orbis
