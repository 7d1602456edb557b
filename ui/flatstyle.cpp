/*
 * Gives the application one flat look and builds two ready-made widgets in it. FlatStyle sits on
 * Qt's Fusion style: it paints buttons, fields, check boxes, combo boxes, spin boxes and progress
 * bars itself, and hands what it does not handle to the base. applyFlatStyle installs it with a
 * matching palette and font, and the painting code takes its colours partly from that palette and
 * partly from the colour functions here. header and speedButton return widgets owned by the parent
 * they are given.
 */
#include "ui/flatstyle.h"

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>

namespace orbis::flat {

QColor windowColor() { return QColor(0xFF, 0xFF, 0xFF); }
QColor buttonFace() { return QColor(0xF0, 0xF0, 0xF0); }
QColor navy() { return QColor(0x00, 0x00, 0x80); }
QColor red() { return QColor(0xFF, 0x00, 0x00); }
QColor headerGreen() { return QColor(0xC0, 0xDC, 0xC0); }
QColor silver() { return QColor(0xC0, 0xC0, 0xC0); }

QFont baseFont() {
  QFont f;
  // DejaVu Sans is as wide as Verdana and covers Cyrillic.
  f.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(11);
  return f;
}

// The families are set before the size because QFontInfo reports the family the system really
// found for them, and the size depends on that answer.
QFont narrowFont() {
  QFont f;
  f.setFamilies({QStringLiteral("Arial Narrow"), QStringLiteral("Liberation Sans Narrow"),
                 QStringLiteral("DejaVu Sans Condensed")});
  f.setStyleHint(QFont::SansSerif);
  // Arial Narrow's 8 pt; the condensed fallback is wider and one pixel smaller.
  f.setPixelSize(QFontInfo(f).family().startsWith(QLatin1String("DejaVu")) ? 10 : 11);
  return f;
}

namespace {

QColor borderColor(const QStyleOption* opt) {
  return (opt->state & QStyle::State_Enabled) ? QColor(Qt::black) : QColor(0xA0, 0xA0, 0xA0);
}

void drawBorder(QPainter* p, const QRect& r, const QColor& c) {
  p->save();
  p->setPen(c);
  p->setBrush(Qt::NoBrush);
  // A one-pixel pen draws a rectangle one pixel wider and higher than its size, hence the -1: for
  // a 20 by 10 area the call gets 19 by 9, and the line stays on the area's outermost pixels.
  p->drawRect(r.adjusted(0, 0, -1, -1));
  p->restore();
}

class FlatStyle : public QProxyStyle {
 public:
  // The proxy style takes ownership of the Fusion style created here.
  FlatStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p,
                     const QWidget* w) const override {
    switch (pe) {
      case PE_PanelButtonCommand:
      case PE_PanelButtonBevel:
      case PE_PanelButtonTool: {
        QColor fill = buttonFace();
        // Pressed or checked wins over hover, so a button held down under the mouse stays dark. A
        // disabled button does not light up under the mouse.
        if (opt->state & (State_Sunken | State_On))
          fill = fill.darker(115);
        else if ((opt->state & State_MouseOver) && (opt->state & State_Enabled))
          fill = QColor(0xFA, 0xFA, 0xFA);
        p->fillRect(opt->rect, fill);
        drawBorder(p, opt->rect, borderColor(opt));
        // The default button (the one Enter presses) has a second line
        // inside its border.
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(opt);
        if (button && (button->features & QStyleOptionButton::DefaultButton))
          drawBorder(p, opt->rect.adjusted(1, 1, -1, -1), borderColor(opt));
        return;
      }
      // Nothing is drawn for these: the button panel above already paints the border and the
      // default button's second line, and the base style would add frames of its own.
      case PE_FrameDefaultButton:
      case PE_FrameButtonBevel:
      case PE_FrameButtonTool:
        return;
      case PE_FrameFocusRect: {
        p->save();
        QPen pen(Qt::black);
        pen.setStyle(Qt::DotLine);
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        p->drawRect(opt->rect.adjusted(0, 0, -1, -1));
        p->restore();
        return;
      }
      case PE_FrameLineEdit:
        drawBorder(p, opt->rect, borderColor(opt));
        return;
      case PE_PanelLineEdit: {
        const auto* f = qstyleoption_cast<const QStyleOptionFrame*>(opt);
        // A disabled field is on the button face, unless it was given a
        // background of its own (the grey of a value not in use).
        QBrush base = opt->palette.base();
        if (!(opt->state & State_Enabled) && base.color() == windowColor()) base = QBrush(buttonFace());
        // The fill stays one pixel inside the area, the ring that the border takes.
        p->fillRect(opt->rect.adjusted(1, 1, -1, -1), base);
        // A field without a frame has a line width of 0 and gets no border, as with an editor
        // placed inside another control that draws its own.
        if (f && f->lineWidth > 0) drawPrimitive(PE_FrameLineEdit, opt, p, w);
        return;
      }
      case PE_IndicatorCheckBox: {
        const QRect r = opt->rect.adjusted(0, 0, -1, -1);
        p->save();
        p->fillRect(r, (opt->state & State_Enabled) ? windowColor() : buttonFace());
        drawBorder(p, opt->rect, borderColor(opt));
        // The partly checked state gets the same tick as the checked one, only in grey.
        if (opt->state & (State_On | State_NoChange)) {
          QPen pen(opt->state & State_NoChange ? QColor(0x80, 0x80, 0x80) : borderColor(opt));
          pen.setWidthF(1.6);
          p->setPen(pen);
          p->setRenderHint(QPainter::Antialiasing);
          // The tick runs from the middle of the left side to the bottom, then to the top right
          // corner. For a 13 by 13 box at 0,0, r is 12 by 12 and c spans 2.5 to 9.5, so the points
          // are (2.5, 6), (5.3, 9.5) and (9.5, 2.5).
          const QRectF c = QRectF(r).adjusted(2.5, 2.5, -2.5, -2.5);
          const QPointF pts[3] = {{c.left(), c.center().y()},
                                  {c.left() + c.width() * 0.4, c.bottom()},
                                  {c.right(), c.top()}};
          p->drawPolyline(pts, 3);
        }
        p->restore();
        return;
      }
      default:
        QProxyStyle::drawPrimitive(pe, opt, p, w);
    }
  }

  void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                          const QWidget* w) const override {
    if (cc == CC_ComboBox) {
      if (const auto* cb = qstyleoption_cast<const QStyleOptionComboBox*>(opt)) {
        const bool enabled = cb->state & State_Enabled;
        p->fillRect(cb->rect, enabled ? cb->palette.base().color() : buttonFace());
        // Asking through proxy() keeps the painted arrow where the style in force places the
        // clickable one.
        const QRect arrow = proxy()->subControlRect(CC_ComboBox, cb, SC_ComboBoxArrow, w);
        p->fillRect(arrow, (cb->activeSubControls & SC_ComboBoxArrow) && (cb->state & State_Sunken)
                               ? buttonFace().darker(115)
                               : buttonFace());
        p->save();
        p->setPen(borderColor(cb));
        p->drawLine(arrow.topLeft(), arrow.bottomLeft());
        p->restore();
        // The border comes after both fills, which reach the edge of the control and would cover
        // it.
        drawBorder(p, cb->rect, borderColor(cb));
        // Copies just the common part of the option (state, palette, rectangle), enough for the
        // arrow, whose rectangle is then narrowed.
        QStyleOption a(*cb);
        a.rect = arrow.adjusted(3, 4, -3, -4);
        proxy()->drawPrimitive(PE_IndicatorArrowDown, &a, p, w);
        // An editable box shows its focus by the cursor in its edit field, so the dotted frame is
        // for the list-only kind.
        if (!cb->editable && (cb->state & State_HasFocus)) {
          QStyleOptionFocusRect fr;
          // The base class assignment copies the common fields but leaves the type and version
          // alone, so fr is still recognised as a focus rectangle option.
          fr.QStyleOption::operator=(*cb);
          fr.rect = proxy()->subControlRect(CC_ComboBox, cb, SC_ComboBoxEditField, w).adjusted(0, 1, 0, -1);
          proxy()->drawPrimitive(PE_FrameFocusRect, &fr, p, w);
        }
        return;
      }
    }
    if (cc == CC_SpinBox) {
      if (const auto* sb = qstyleoption_cast<const QStyleOptionSpinBox*>(opt)) {
        const bool enabled = sb->state & State_Enabled;
        p->fillRect(sb->rect, enabled ? sb->palette.base().color() : buttonFace());
        // With the buttons turned off, the control is painted as a plain field.
        if (sb->buttonSymbols != QAbstractSpinBox::NoButtons) {
          const QRect up = proxy()->subControlRect(CC_SpinBox, sb, SC_SpinBoxUp, w);
          const QRect down = proxy()->subControlRect(CC_SpinBox, sb, SC_SpinBoxDown, w);
          // One rectangle over both buttons gives them a common face and a single dividing line on
          // the left, with no line between up and down.
          const QRect both = up.united(down);
          p->fillRect(both, buttonFace());
          p->save();
          p->setPen(borderColor(sb));
          p->drawLine(both.topLeft(), both.bottomLeft());
          p->restore();
          QStyleOption a(*sb);
          a.rect = up.adjusted(3, 2, -3, -1);
          proxy()->drawPrimitive(PE_IndicatorArrowUp, &a, p, w);
          a.rect = down.adjusted(3, 1, -3, -2);
          proxy()->drawPrimitive(PE_IndicatorArrowDown, &a, p, w);
        }
        if (sb->frame) drawBorder(p, sb->rect, borderColor(sb));
        return;
      }
    }
    QProxyStyle::drawComplexControl(cc, opt, p, w);
  }

  void drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p,
                   const QWidget* w) const override {
    switch (ce) {
      case CE_PushButton:
        if (const auto* b = qstyleoption_cast<const QStyleOptionButton*>(opt)) {
          QStyleOptionButton plain(*b);
          // Focus is removed from the copy so that the base style draws no focus mark of its own;
          // the original option b still holds it for the test below.
          plain.state &= ~State_HasFocus;
          QProxyStyle::drawControl(ce, &plain, p, w);
          // A dotted frame inside the border, once the keyboard has moved
          // the focus (as on Windows): a window used with the mouse keeps
          // its flat look.
          if ((b->state & State_HasFocus) && (b->state & State_KeyboardFocusChange)) {
            QStyleOptionFocusRect f;
            f.QStyleOption::operator=(*b);
            f.rect = b->rect.adjusted(3, 3, -3, -3);
            proxy()->drawPrimitive(PE_FrameFocusRect, &f, p, w);
          }
          return;
        }
        break;
      case CE_ProgressBarGroove:
        p->fillRect(opt->rect, buttonFace());
        drawBorder(p, opt->rect, QColor(0x80, 0x80, 0x80));
        return;
      case CE_ProgressBarContents:
        if (const auto* pb = qstyleoption_cast<const QStyleOptionProgressBar*>(opt)) {
          p->fillRect(filledPart(pb), navy());
          return;
        }
        break;
      case CE_ProgressBarLabel:
        if (const auto* pb = qstyleoption_cast<const QStyleOptionProgressBar*>(opt)) {
          // Black over the empty part, white over the filled part.
          p->save();
          p->setPen(Qt::black);
          p->drawText(pb->rect, Qt::AlignCenter, pb->text);
          // The same text goes to the same place a second time, clipped to the filled part, so a
          // letter crossing the edge changes colour exactly there.
          p->setClipRect(filledPart(pb));
          p->setPen(Qt::white);
          p->drawText(pb->rect, Qt::AlignCenter, pb->text);
          p->restore();
          return;
        }
        break;
      default:
        break;
    }
    QProxyStyle::drawControl(ce, opt, p, w);
  }

  int pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const override {
    switch (m) {
      case PM_ButtonShiftHorizontal:
      case PM_ButtonShiftVertical:
        // A pressed button's caption moves one pixel right and down.
        return 1;
      case PM_DefaultFrameWidth:
        return 1;
      default:
        return QProxyStyle::pixelMetric(m, opt, w);
    }
  }

 private:
  // Width of the bar inside the one-pixel border, in proportion to the progress. With a rectangle
  // 102 wide, a range of 0 to 200 and progress 50, inner is 100 wide and the result 100 * 50 / 200
  // = 25. Progress outside the range is held to its ends, and an empty range, such as 0 to 0,
  // fills nothing. The 64-bit arithmetic keeps a wide range from overflowing.
  static QRect filledPart(const QStyleOptionProgressBar* pb) {
    const QRect inner = pb->rect.adjusted(1, 1, -1, -1);
    const qint64 span = qint64(pb->maximum) - pb->minimum;
    if (span <= 0 || inner.width() <= 0) return QRect();
    const qint64 done = qBound<qint64>(0, qint64(pb->progress) - pb->minimum, span);
    return QRect(inner.left(), inner.top(), int(inner.width() * done / span), inner.height());
  }
};

}  // namespace

void applyFlatStyle(QApplication& app) {
  // The style goes first because the palette below starts from its standard one; the application
  // takes ownership of the object. Colours not set here, such as the disabled highlight, stay as
  // Fusion has them.
  app.setStyle(new FlatStyle);
  QPalette pal = app.style()->standardPalette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    pal.setColor(group, QPalette::Window, buttonFace());
    pal.setColor(group, QPalette::Button, buttonFace());
    pal.setColor(group, QPalette::Base, windowColor());
    pal.setColor(group, QPalette::AlternateBase, buttonFace());
    pal.setColor(group, QPalette::WindowText, Qt::black);
    pal.setColor(group, QPalette::ButtonText, Qt::black);
    pal.setColor(group, QPalette::Text, Qt::black);
    pal.setColor(group, QPalette::Highlight, navy());
    pal.setColor(group, QPalette::HighlightedText, Qt::white);
    pal.setColor(group, QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
    pal.setColor(group, QPalette::ToolTipText, Qt::black);
  }
  pal.setColor(QPalette::Disabled, QPalette::Window, buttonFace());
  pal.setColor(QPalette::Disabled, QPalette::Button, buttonFace());
  pal.setColor(QPalette::Disabled, QPalette::Base, buttonFace());
  pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  pal.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  app.setPalette(pal);
  // Tool tips keep a palette of their own and do not follow the application's.
  QToolTip::setPalette(pal);
  app.setFont(baseFont());
}

QLabel* header(QWidget* parent, const QString& name, const QString& text, const QRect& geometry) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  l->setAlignment(Qt::AlignCenter);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  QPalette p = l->palette();
  p.setColor(QPalette::Window, headerGreen());
  l->setPalette(p);
  // A label does not paint its background by default; without this the green set above would not
  // show.
  l->setAutoFillBackground(true);
  return l;
}

namespace {

// Enter presses the focused speed button, as Space does. The buttons are no
// dialog's default, so Enter in a field never presses one.
class PressOnEnter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // The Enter key of the number pad carries KeypadModifier, so that one is ignored; with Ctrl,
    // Shift or Alt held the key is left to others.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    // The cast holds because speedButton installs this filter on push buttons only. Returning true
    // afterwards ends the key's handling, so the press does not also reach the window.
    static_cast<QPushButton*>(watched)->click();
    return true;
  }
};

}  // namespace

QPushButton* speedButton(QWidget* parent, const QString& name, const QString& caption, const QRect& geometry) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setGeometry(geometry);
  b->setFocusPolicy(Qt::TabFocus);
  // In a dialog a push button is otherwise a candidate for the default button, which Enter in a
  // field would press.
  b->setAutoDefault(false);
  // As a child of the button, the filter is deleted together with it.
  b->installEventFilter(new PressOnEnter(b));
  return b;
}

}  // namespace orbis::flat
