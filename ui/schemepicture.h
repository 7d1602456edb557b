// A scheme picture: the drawing of one SchemeKind, stretched over the widget.
// The palette holds twelve of them at 50 x 37; a slot holds one at 100 x 75.
#pragma once

#include <QWidget>

class QMouseEvent;
class QPainter;

namespace orbis {

// Registers the icons and pictures compiled into the window library.
void ensureUiResources();

// The keyboard's marks on a picture or a slot of rectangle r.
void paintMark(QPainter& p, const QRect& r, bool focus, bool taken);

class SchemePicture : public QWidget {
  Q_OBJECT

 public:
  SchemePicture(int kind, QWidget* parent);

  // The SchemeKind (Tag) shown.
  int kind() const { return m_kind; }
  // A picture on a slot is opaque and hides the slot's placeholder text; the
  // palette's are drawn on the strip's background.
  void setOpaque(bool opaque);
  bool opaque() const { return m_opaque; }

  // The keyboard's marks: a dotted frame for the focus (of the picture or of
  // the slot it lies on), a navy one for a scheme taken to be put elsewhere.
  enum class Mark { None, Focus, Taken };
  void setMark(Mark mark);
  Mark mark() const { return m_mark; }

  // The drawing of a scheme at a size, for previews and tests.
  static QImage render(int kind, QSize size);

 signals:
  void pressed(orbis::SchemePicture* picture, QMouseEvent* event);
  void moved(orbis::SchemePicture* picture, QMouseEvent* event);
  void released(orbis::SchemePicture* picture, QMouseEvent* event);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int m_kind;
  bool m_opaque = true;
  Mark m_mark = Mark::None;
};

}  // namespace orbis
