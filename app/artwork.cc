/*
 * Paints the start screen, its hover images, the splash screen and the two about pictures with
 * QPainter, loading no image files. Small helpers (sky, skyline, emblem, map card, buttons,
 * strips) draw onto a painter passed to them, and the Draw... functions that return a QImage
 * combine them at fixed pixel positions. The kLabels table ties the names used by callers to
 * rectangles, captions and drawing indexes. The public functions at the end draw a picture on
 * first request, keep it in a static and convert it to a QPixmap on each call. Fonts are looked up
 * along the way, so the QGuiApplication must already exist.
 */
#include "app/artwork.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace zor::app {

namespace {

// Colours of the whole set.
const QColor kNightTop(9, 27, 52);
const QColor kNightMid(22, 58, 102);
const QColor kNightLow(40, 92, 146);
// The golds run from light to dark: the emblem ring uses all three as gradient stops, and the
// compass points pair the light one with the dark one.
const QColor kGoldLight(255, 224, 138);
const QColor kGold(236, 178, 58);
const QColor kGoldDark(160, 104, 20);
const QColor kText(244, 247, 251);
const QColor kTextSoft(185, 205, 230);
// Dark ink for icons and captions on a lit button, whose gold fill is too bright for kText.
const QColor kInk(16, 36, 66);

// One named area of the start screen. The position of an entry in kLabels matters as much as its
// fields, because the drawing code picks entries by index.
struct TLabelInfo {
  // Key that callers pass to HoverImage() and HotAreaRect(); it is compared exactly, including
  // case.
  const char* name;
  // In pixels of the 612x428 start screen picture. For the first eight entries it is also the size
  // of the hover image.
  QRect rect;
  // UTF-8, so it is decoded with fromUtf8 before drawing. It is null from index 6 on, where the
  // entries are not buttons.
  const char* caption;  // drawn button text; '\n' breaks the line
};

// The hot areas of the main window; the first eight have hover images.
const TLabelInfo kLabels[] = {
    {"lblQuery", QRect(478, 77, 118, 46), "Поиск\nорганизаций"},
    {"lblMap", QRect(478, 127, 118, 46), "Карты\nи схемы"},
    {"lblFoto", QRect(478, 177, 118, 46), "Фотоальбом"},
    {"lblPhCod", QRect(478, 227, 118, 46), "Справочная\nинформация"},
    {"lblSetup", QRect(478, 316, 118, 46), "Установки"},
    {"lblExit", QRect(478, 366, 118, 46), "Выход"},
    {"lblZor", QRect(171, 394, 301, 24), nullptr},
    {"lblVantor", QRect(0, 394, 171, 24), nullptr},
    {"lblAbout", QRect(13, 10, 158, 226), nullptr},
};
// Entries 0 to 5 are buttons, 6 is the product strip, 7 the maker strip and 8 the emblem area,
// which has no hover image. These numbers also appear directly in DrawMainBase,
// DrawMainBackground, DrawHover, DrawIcon and ButtonFont, so inserting or reordering a row means
// changing them all.
constexpr int kHoverCount = 8;

// Returns a pointer into the static table, which the caller must not free, or null for an unknown
// name. HotAreaRect turns that null into an empty rectangle.
const TLabelInfo* FindLabel(const QString& name) {
  for (const TLabelInfo& info : kLabels) {
    if (name == QLatin1String(info.name)) return &info;
  }
  return nullptr;
}

// A family that has Cyrillic glyphs: DejaVu Sans when installed.
QString Family() {
  // Looked up once and kept, since every Font() call needs it. The first call fixes the family for
  // the rest of the run, so fonts installed or registered later are not picked up.
  static const QString family = [] {
    const QStringList cyrillic = QFontDatabase::families(QFontDatabase::Cyrillic);
    if (cyrillic.contains(QStringLiteral("DejaVu Sans"))) return QStringLiteral("DejaVu Sans");
    // Without DejaVu Sans the first family reported for Cyrillic is used, and if there is none at
    // all, the application's default font.
    return cyrillic.isEmpty() ? QFont().family() : cyrillic.first();
  }();
  return family;
}

// Sizes are in pixels, not points, because the layouts use fixed pixel coordinates and the text
// must not grow with the screen's DPI.
QFont Font(int pixelSize, int weight = QFont::Normal, bool condensed = false) {
  QFont font(Family());
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  if (condensed) font.setStretch(QFont::SemiCondensed);
  // Without hinting the glyphs keep their designed shapes and are not snapped to the pixel grid,
  // which suits text that is also turned into outlines by DrawGoldText.
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

// The largest pixel size up to maxSize at which every line fits maxWidth.
QFont FitFont(const QStringList& lines, int maxSize, qreal maxWidth, int weight,
              bool condensed = false, qreal spacing = 0) {
  // Steps down one pixel at a time and stops at the first size that fits, so the widest line
  // decides for all. With maxSize 13 it tries 13, 12 and so on down to 7.
  for (int size = maxSize; size > 6; --size) {
    QFont font = Font(size, weight, condensed);
    // Spacing has to be set before measuring, because it adds to the width of every line.
    if (spacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    const QFontMetricsF metrics(font);
    bool fits = true;
    for (const QString& line : lines) fits = fits && metrics.horizontalAdvance(line) <= maxWidth;
    if (fits) return font;
  }
  // Size 6 is the floor and is returned without measuring, so a very long line can still be wider
  // than maxWidth.
  return Font(6, weight, condensed);
}

// Deterministic pseudo-random numbers for the skyline and the map.
class TLcg {
 public:
  // The same seed always gives the same sequence, so a picture looks the same on every run.
  explicit TLcg(std::uint32_t seed) : state_(seed) {}
  std::uint32_t Next() {
    // The unsigned arithmetic wraps modulo 2^32, which is well defined and is part of the
    // generator.
    state_ = state_ * 1664525u + 1013904223u;
    // Drops the lowest eight bits, which repeat with short periods in a generator of this kind,
    // and leaves a 24-bit number.
    return state_ >> 8;
  }
  // Both ends are included: Range(0, 9) takes the remainder by 10 and gives 0 to 9. hi must not be
  // below lo, since hi = lo - 1 would divide by zero.
  int Range(int lo, int hi) { return lo + static_cast<int>(Next() % (hi - lo + 1)); }

 private:
  std::uint32_t state_;
};

// A new QImage holds uninitialised memory, so it is cleared before anything is blended onto it.
// Pixels that are never painted stay transparent, such as the corners of the rounded about
// picture.
QImage NewImage(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// Render hints belong to a painter and not to an image, so each function that opens its own
// QPainter calls this before drawing.
void Prepare(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// Night sky: a vertical gradient, a soft glow and a faint map grid.
void DrawSky(QPainter& p, const QRectF& area, const QPointF& glowCentre, qreal glowRadius) {
  // The gradient follows the area's own height, so the same three stops suit the start screen, the
  // splash and the about picture.
  QLinearGradient sky(area.topLeft(), area.bottomLeft());
  sky.setColorAt(0.0, kNightTop);
  sky.setColorAt(0.55, kNightMid);
  sky.setColorAt(1.0, kNightLow);
  p.fillRect(area, sky);

  // Past glowRadius the gradient keeps its last stop, which has zero alpha, so filling the whole
  // area changes only the pixels inside the circle.
  QRadialGradient glow(glowCentre, glowRadius);
  glow.setColorAt(0.0, QColor(120, 170, 230, 70));
  glow.setColorAt(1.0, QColor(120, 170, 230, 0));
  p.fillRect(area, glow);

  p.save();
  p.setPen(QPen(QColor(255, 255, 255, 14), 1));
  // Lines lie 24 pixels apart, starting 12 in from the edge. For a width of 612 they run from x =
  // 12 to x = 588, and the next one, at 612, fails the test.
  for (int i = 0; area.left() + 12 + 24 * i < area.right(); ++i) {
    const qreal x = area.left() + 12 + 24 * i;
    // The half pixel puts a one-pixel line on the centre of a pixel column; on a whole coordinate
    // antialiasing would smear it over two.
    p.drawLine(QPointF(x + 0.5, area.top()), QPointF(x + 0.5, area.bottom()));
  }
  for (int i = 0; area.top() + 12 + 24 * i < area.bottom(); ++i) {
    const qreal y = area.top() + 12 + 24 * i;
    p.drawLine(QPointF(area.left(), y + 0.5), QPointF(area.right(), y + 0.5));
  }
  p.restore();
}

// A city panorama: buildings of several heights with lit windows, two rows
// for depth.
void DrawSkyline(QPainter& p, const QRectF& area, std::uint32_t seed) {
  // Start and end colour of each row's buildings. Row 0 is the far, lighter one and is painted
  // first, so that the darker near row covers it.
  const QColor layers[2][2] = {{QColor(28, 62, 104), QColor(20, 48, 84)},
                               {QColor(12, 30, 56), QColor(8, 21, 40)}};
  for (int layer = 0; layer < 2; ++layer) {
    // Each row gets its own sequence. The picture depends on the exact order of the Range calls
    // below, so adding, removing or moving one redraws everything after it.
    TLcg rnd(seed + layer * 7919u);
    // In an area 100 high the far row is 45 to 100 tall and the near row 25 to 75, so far roofs
    // show above near ones.
    const qreal minH = area.height() * (layer == 0 ? 0.45 : 0.25);
    const qreal maxH = area.height() * (layer == 0 ? 1.0 : 0.75);
    // Starts up to 12 pixels left of the area, so that the first building may be cut by the edge
    // instead of always beginning flush with it.
    qreal x = area.left() - rnd.Range(0, 12);
    while (x < area.right()) {
      const qreal w = rnd.Range(layer == 0 ? 12 : 16, layer == 0 ? 26 : 38);
      // Scales a whole number from 0 to 100 into the height range: 50 gives the middle, 72.5 for
      // the far row in an area 100 high.
      const qreal h = minH + (maxH - minH) * (rnd.Range(0, 100) / 100.0);
      const QRectF body(x, area.bottom() - h, w, h);
      QLinearGradient shade(body.topLeft(), body.topRight());
      shade.setColorAt(0.0, layers[layer][0]);
      shade.setColorAt(1.0, layers[layer][1]);
      QPainterPath shape;
      shape.addRect(body);
      // One draw in ten gives a spire, two a stepped top, one an antenna and the other six a flat
      // roof. Roof parts stand on top of the body, so they can rise above the area.
      const int roof = rnd.Range(0, 9);
      if (roof == 0) {  // spire
        shape.moveTo(body.center().x() - 2, body.top());
        shape.lineTo(body.center().x(), body.top() - h * 0.25);
        shape.lineTo(body.center().x() + 2, body.top());
        shape.closeSubpath();
      } else if (roof <= 2) {  // stepped top
        shape.addRect(QRectF(body.left() + w * 0.2, body.top() - 6, w * 0.6, 6));
      } else if (roof == 3) {  // antenna
        shape.addRect(QRectF(body.center().x() - 0.5, body.top() - 10, 1, 10));
      }
      // Body and roof part are merged into one outline, so a single fill with the side-to-side
      // shading covers both.
      p.fillPath(shape.simplified(), shade);

      // Only the near row has windows. They sit on a grid of 5 by 6 pixels measured from the
      // building's own corner, and the loop limits keep them off its right and bottom edges.
      if (layer == 1) {
        for (int row = 0; body.top() + 5 + 6 * row < body.bottom() - 4; ++row) {
          const qreal wy = body.top() + 5 + 6 * row;
          for (int col = 0; body.left() + 3 + 5 * col < body.right() - 3; ++col) {
            const qreal wx = body.left() + 3 + 5 * col;
            const int lit = rnd.Range(0, 99);
            // About 28 of 100 windows are lit. The brightness is drawn only for those, so the
            // number of lit windows also shifts the random sequence for later buildings.
            if (lit < 28) {
              const int alpha = 120 + rnd.Range(0, 120);
              p.fillRect(QRectF(wx, wy, 2, 3), QColor(255, 214, 120, alpha));
            }
          }
        }
      }
      // The width is at least 12, so x always moves on and the loop ends. Gaps are up to 6 pixels
      // in the far row and up to 2 in the near one.
      x += w + rnd.Range(0, layer == 0 ? 6 : 2);
    }
  }
}

// A round emblem: a gold ring around a compass rose on a blue disc.
void DrawEmblem(QPainter& p, const QPointF& c, qreal r) {
  // Layers go from back to front: shadow, ring, disc, scale, compass, hub, gloss. Each size is a
  // fraction of r, so the same code draws the large emblem of radius 68 and the strip icon of
  // radius 7.5.
  p.save();
  p.setPen(Qt::NoPen);
  QRadialGradient shadow(c + QPointF(0, r * 0.08), r * 1.12);
  // The ellipse is filled with the first stop up to 0.8 of the gradient radius and fades from
  // there. The ring covers most of the dark part, leaving a soft rim that is slightly heavier
  // below.
  shadow.setColorAt(0.8, QColor(0, 0, 0, 90));
  shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
  p.setBrush(shadow);
  p.drawEllipse(c + QPointF(0, r * 0.08), r * 1.12, r * 1.12);

  QLinearGradient ring(c - QPointF(r, r), c + QPointF(r, r));
  ring.setColorAt(0.0, kGoldLight);
  ring.setColorAt(0.5, kGold);
  ring.setColorAt(1.0, kGoldDark);
  p.setBrush(ring);
  p.drawEllipse(c, r, r);

  QRadialGradient disc(c - QPointF(r * 0.3, r * 0.35), r * 1.1);
  disc.setColorAt(0.0, QColor(58, 118, 182));
  disc.setColorAt(1.0, QColor(12, 36, 68));
  p.setBrush(disc);
  p.drawEllipse(c, r * 0.86, r * 0.86);

  // The line grows with the emblem but never gets thinner than one pixel: r = 68 gives about 1.13,
  // while r = 7.5 would give 0.125 and is raised to 1.
  p.setPen(QPen(QColor(255, 224, 138, 150), std::max<qreal>(1.0, r / 60)));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, r * 0.74, r * 0.74);
  // 72 marks are 5 degrees apart. Every ninth one, at each multiple of 45 degrees, starts further
  // in and so is longer, in line with the eight compass points.
  for (int i = 0; i < 72; ++i) {
    const qreal a = i * M_PI / 36;
    const qreal inner = r * (i % 9 == 0 ? 0.66 : 0.70);
    p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * inner,
               c + QPointF(std::cos(a), std::sin(a)) * (r * 0.74));
  }

  // Compass rose: each point of two halves, light and dark.
  p.setPen(Qt::NoPen);
  // Draws one point as two triangles that share the line from centre to tip; one takes the light
  // colour and the other the dark one, which makes it look folded.
  auto point = [&](qreal angle, qreal length, qreal width, const QColor& light,
                   const QColor& dark) {
    const QPointF dir(std::cos(angle), std::sin(angle));
    // The direction turned by a right angle; adding or subtracting it gives the two base corners
    // on either side of the centre.
    const QPointF side(-dir.y(), dir.x());
    const QPointF tip = c + dir * length;
    QPainterPath a;
    a.moveTo(c);
    a.lineTo(tip);
    a.lineTo(c + side * width);
    a.closeSubpath();
    QPainterPath b;
    b.moveTo(c);
    b.lineTo(tip);
    b.lineTo(c - side * width);
    b.closeSubpath();
    p.fillPath(a, light);
    p.fillPath(b, dark);
  };
  // The short diagonal points come first, so that the four long ones cover their bases at the
  // centre.
  for (int i = 0; i < 4; ++i) {
    point(M_PI / 4 + i * M_PI / 2, r * 0.42, r * 0.08, QColor(205, 222, 242),
          QColor(120, 150, 190));
  }
  for (int i = 0; i < 4; ++i) {
    // Angles grow clockwise because y points down. For i = 3 the angle is 270 degrees, the sine is
    // -1 and the point faces up, so the red one is at the top.
    const QColor light = i == 3 ? QColor(255, 120, 96) : kGoldLight;
    const QColor dark = i == 3 ? QColor(178, 52, 40) : kGoldDark;
    point(i * M_PI / 2, r * 0.64, r * 0.12, light, dark);
  }
  QRadialGradient hub(c - QPointF(r * 0.03, r * 0.03), r * 0.09);
  hub.setColorAt(0.0, Qt::white);
  hub.setColorAt(1.0, kGold);
  p.setBrush(hub);
  p.drawEllipse(c, r * 0.07, r * 0.07);

  // Gloss on the upper half.
  QLinearGradient gloss(c - QPointF(0, r), c);
  // The gloss has faded to nothing at the height of the centre, so the lower edge of its ellipse,
  // a little below the centre, cannot be seen.
  gloss.setColorAt(0.0, QColor(255, 255, 255, 60));
  gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.setBrush(gloss);
  p.drawEllipse(QRectF(c.x() - r * 0.76, c.y() - r * 0.84, r * 1.52, r * 0.98));
  p.restore();
}

// Text filled with the gold gradient, outlined and shadowed.
void DrawGoldText(QPainter& p, const QPointF& baseline, const QFont& font, const QString& text,
                  qreal shadow = 2.5) {
  // The text becomes a path so that it can be filled and outlined as a shape. baseline is the left
  // start of the text, so callers who want it centred subtract half the measured width.
  QPainterPath path;
  path.addText(baseline, font, text);
  const QRectF box = path.boundingRect();
  p.save();
  p.setPen(Qt::NoPen);
  p.fillPath(path.translated(shadow * 0.6, shadow), QColor(0, 0, 0, 120));
  // The gradient spans the real bounds of the glyphs, not the font's line height, so its full
  // range from pale to dark gold falls on the letters. The close stops at 0.45 and 0.55 give a
  // near-sharp change across the middle.
  QLinearGradient fill(box.topLeft(), box.bottomLeft());
  fill.setColorAt(0.0, QColor(255, 244, 196));
  fill.setColorAt(0.45, kGoldLight);
  fill.setColorAt(0.55, kGold);
  fill.setColorAt(1.0, QColor(196, 128, 28));
  p.fillPath(path, fill);
  p.strokePath(path, QPen(QColor(110, 70, 10, 160), 0.8));
  p.restore();
}

// Plain text with a one-pixel shadow, centred on x.
void DrawCentredText(QPainter& p, qreal centreX, qreal baseline, const QFont& font,
                     const QString& text, const QColor& colour, bool shadow = true) {
  // Letter spacing also follows the last letter and counts in this width, so spaced text looks
  // shifted left by half the spacing unless the caller adds that to centreX.
  const qreal width = QFontMetricsF(font).horizontalAdvance(text);
  // Font and pen are not saved here, so the painter keeps the ones set by this call. Callers set
  // their own pen again before drawing lines.
  p.setFont(font);
  if (shadow) {
    p.setPen(QColor(0, 0, 0, 110));
    p.drawText(QPointF(centreX - width / 2 + 1, baseline + 1), text);
  }
  p.setPen(colour);
  p.drawText(QPointF(centreX - width / 2, baseline), text);
}

// A map pin with its tip at tip.
void DrawPin(QPainter& p, const QPointF& tip, qreal size, const QColor& colour) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 60));
  p.drawEllipse(tip + QPointF(size * 0.25, 0), size * 0.35, size * 0.14);
  QPainterPath pin;
  // The head is a circle of diameter size, centred 1.05 sizes above the tip. For size 18 that is
  // 18.9 pixels up, and the pin reaches 27.9 above the point it marks.
  const QPointF head = tip - QPointF(0, size * 1.05);
  pin.moveTo(tip);
  pin.cubicTo(tip + QPointF(-size * 0.2, -size * 0.35), head + QPointF(-size * 0.5, size * 0.2),
              head + QPointF(-size * 0.5, 0));
  // Starts at the left of the head and sweeps 180 degrees clockwise over the top to the right
  // side, where the last curve leads back to the tip.
  pin.arcTo(QRectF(head.x() - size * 0.5, head.y() - size * 0.5, size, size), 180, -180);
  pin.cubicTo(head + QPointF(size * 0.5, size * 0.2), tip + QPointF(size * 0.2, -size * 0.35), tip);
  QRadialGradient fill(head - QPointF(size * 0.15, size * 0.15), size * 0.7);
  fill.setColorAt(0.0, colour.lighter(150));
  fill.setColorAt(1.0, colour.darker(130));
  p.setBrush(fill);
  p.setPen(QPen(colour.darker(170), 0.8));
  p.drawPath(pin);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(head, size * 0.18, size * 0.18);
  p.restore();
}

// A card with a stylised city plan: blocks, streets, an avenue, a river,
// parks, pins and the circle of a radius search.
void DrawMapCard(QPainter& p, const QRectF& card) {
  p.save();
  // Builds a soft shadow from six faint rounded rectangles, largest first. They overlap most next
  // to the card, so the shadow is darkest there and fades outwards.
  for (int i = 6; i > 0; --i) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 14));
    p.drawRoundedRect(card.translated(0, 3).adjusted(-i, -i + 2, i, i), 10 + i, 10 + i);
  }
  QPainterPath frame;
  frame.addRoundedRect(card, 10, 10);
  // From here on everything is cut to the rounded card, which lets blocks, river and streets be
  // drawn past its edges.
  p.setClipPath(frame);
  p.fillRect(card, QColor(243, 239, 228));

  // A fixed seed with one draw for each block, so a card of a given size always shows the same
  // plan.
  TLcg rnd(2004);
  const qreal step = 26;
  for (int row = 0; card.top() - 8 + step * row < card.bottom(); ++row) {
    const qreal y = card.top() - 8 + step * row;
    // Cells are 30 wide and 26 high, and each block fills 24 by 20 of its cell. That leaves gaps
    // of 6 pixels in both directions, into which the streets are drawn later.
    for (int col = 0; card.left() - 10 + (step + 4) * col < card.right(); ++col) {
      const qreal x = card.left() - 10 + (step + 4) * col;
      // Of the ten values 0 and 1 give the darker block, 2 the warmer one and the other seven the
      // common tone.
      const int tone = rnd.Range(0, 9);
      QColor block = tone < 2   ? QColor(222, 214, 194)
                     : tone < 3 ? QColor(236, 222, 200)
                                : QColor(231, 225, 210);
      p.fillRect(QRectF(x + 3, y + 3, step - 2, step - 6), block);
    }
  }
  // Parks.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(184, 218, 160));
  p.drawRoundedRect(QRectF(card.left() + 34, card.top() + 20, 48, 36), 5, 5);
  p.drawRoundedRect(QRectF(card.right() - 70, card.bottom() - 44, 52, 30), 5, 5);
  // River.
  QPainterPath river;
  // Starts and ends 10 pixels outside the card, so the round caps, 7 pixels in radius, are clipped
  // away and the river seems to run on.
  river.moveTo(card.left() - 10, card.top() + card.height() * 0.72);
  river.cubicTo(card.left() + card.width() * 0.3, card.top() + card.height() * 0.45,
                card.left() + card.width() * 0.55, card.top() + card.height() * 1.0,
                card.right() + 10, card.top() + card.height() * 0.55);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(120, 172, 222), 14, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(river);
  // The same path again with a thinner, lighter pen leaves a darker bank 3 pixels wide on each
  // side.
  p.setPen(QPen(QColor(150, 196, 238), 8, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(river);
  // Streets.
  p.setPen(QPen(Qt::white, 3));
  for (int row = 1; card.top() - 8 + step * row < card.bottom(); ++row) {
    const qreal y = card.top() - 8 + step * row;
    p.drawLine(QPointF(card.left(), y + 1), QPointF(card.right(), y + 1));
  }
  for (int col = 1; card.left() - 10 + (step + 4) * col < card.right(); ++col) {
    const qreal x = card.left() - 10 + (step + 4) * col;
    p.drawLine(QPointF(x + 1, card.top()), QPointF(x + 1, card.bottom()));
  }
  // Avenue with a bridge over the river.
  QPen casing(QColor(206, 160, 70), 8, Qt::SolidLine, Qt::FlatCap);
  // Drawn over the 8 pixel casing, this leaves a darker edge of 1.25 pixels on each side. Coming
  // after river and streets, the avenue passes over both.
  QPen road(QColor(252, 222, 140), 5.5, Qt::SolidLine, Qt::FlatCap);
  const QLineF avenue(card.left(), card.bottom() - 12, card.right(), card.top() + 16);
  p.setPen(casing);
  p.drawLine(avenue);
  p.setPen(road);
  p.drawLine(avenue);
  // Radius search around the main pin.
  const QPointF centre(card.left() + card.width() * 0.58, card.top() + card.height() * 0.40);
  p.setPen(QPen(QColor(200, 40, 40, 170), 1.5, Qt::DashLine));
  p.setBrush(QColor(220, 60, 60, 28));
  p.drawEllipse(centre, 34, 34);
  // Clipping ends before the pins and the frame line, so neither is cut at the card's edge.
  p.setClipping(false);
  DrawPin(p, centre, 18, QColor(214, 48, 40));
  DrawPin(p, QPointF(card.left() + card.width() * 0.24, card.top() + card.height() * 0.62), 12,
          QColor(40, 110, 200));
  DrawPin(p, QPointF(card.left() + card.width() * 0.84, card.top() + card.height() * 0.30), 12,
          QColor(40, 150, 90));
  p.setPen(QPen(QColor(255, 255, 255, 180), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.restore();
}

// The icons of the buttons, drawn into a circle of radius r around c.
void DrawIcon(QPainter& p, int index, const QPointF& c, qreal r, const QColor& ink) {
  p.save();
  // All strokes and offsets are fractions of r. The round caps and joins keep the thick lines from
  // ending in hard corners.
  const QPen pen(ink, r * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The cases follow the order of the first six kLabels entries. Any other index draws nothing.
  switch (index) {
    case 0: {  // search: a magnifier
      const QPointF lens = c + QPointF(-r * 0.15, -r * 0.15);
      p.drawEllipse(lens, r * 0.42, r * 0.42);
      p.setPen(QPen(ink, r * 0.24, Qt::SolidLine, Qt::RoundCap));
      // The handle starts about 0.45 r from the lens centre, just outside the lens circle of 0.42
      // r, and runs diagonally down to the right.
      p.drawLine(lens + QPointF(r * 0.32, r * 0.32), c + QPointF(r * 0.58, r * 0.58));
      break;
    }
    case 1: {  // maps: a folded sheet
      QPolygonF sheet;
      sheet << c + QPointF(-r * 0.62, -r * 0.42) << c + QPointF(-r * 0.2, -r * 0.58)
            << c + QPointF(r * 0.2, -r * 0.42) << c + QPointF(r * 0.62, -r * 0.58)
            << c + QPointF(r * 0.62, r * 0.42) << c + QPointF(r * 0.2, r * 0.58)
            << c + QPointF(-r * 0.2, r * 0.42) << c + QPointF(-r * 0.62, r * 0.58);
      p.drawPolygon(sheet);
      p.setPen(QPen(ink, r * 0.1));
      p.drawLine(c + QPointF(-r * 0.2, -r * 0.58), c + QPointF(-r * 0.2, r * 0.42));
      p.drawLine(c + QPointF(r * 0.2, -r * 0.42), c + QPointF(r * 0.2, r * 0.58));
      break;
    }
    case 2: {  // photo album: a camera
      p.drawRoundedRect(QRectF(c.x() - r * 0.62, c.y() - r * 0.34, r * 1.24, r * 0.84), r * 0.12,
                        r * 0.12);
      p.drawLine(c + QPointF(-r * 0.22, -r * 0.34), c + QPointF(-r * 0.1, -r * 0.52));
      p.drawLine(c + QPointF(-r * 0.1, -r * 0.52), c + QPointF(r * 0.22, -r * 0.52));
      p.drawLine(c + QPointF(r * 0.22, -r * 0.52), c + QPointF(r * 0.34, -r * 0.34));
      p.drawEllipse(c + QPointF(0, r * 0.08), r * 0.24, r * 0.24);
      break;
    }
    case 3: {  // reference information: the letter i
      p.setBrush(ink);
      p.setPen(Qt::NoPen);
      p.drawEllipse(c + QPointF(0, -r * 0.44), r * 0.13, r * 0.13);
      p.drawRoundedRect(QRectF(c.x() - r * 0.12, c.y() - r * 0.2, r * 0.24, r * 0.72), r * 0.05,
                        r * 0.05);
      p.drawRect(QRectF(c.x() - r * 0.26, c.y() - r * 0.2, r * 0.2, r * 0.12));
      p.drawRect(QRectF(c.x() - r * 0.26, c.y() + r * 0.42, r * 0.52, r * 0.12));
      break;
    }
    case 4: {  // settings: a gear
      QPainterPath gear;
      const int teeth = 8;
      // Sixteen steps of 22.5 degrees switch between the outer and the inner radius. Step 0 runs
      // from -11.25 to 11.25 degrees at 0.62 r and is a tooth; step 1 goes on to 33.75 degrees at
      // 0.46 r and is a gap.
      for (int i = 0; i < teeth * 2; ++i) {
        const qreal a0 = (i - 0.5) * M_PI / teeth;
        const qreal a1 = (i + 0.5) * M_PI / teeth;
        const qreal rr = (i % 2 == 0) ? r * 0.62 : r * 0.46;
        const QPointF from = c + QPointF(std::cos(a0), std::sin(a0)) * rr;
        const QPointF to = c + QPointF(std::cos(a1), std::sin(a1)) * rr;
        if (i == 0)
          gear.moveTo(from);
        else
          gear.lineTo(from);
        gear.lineTo(to);
      }
      gear.closeSubpath();
      gear.addEllipse(c, r * 0.2, r * 0.2);
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      // With the odd-even rule the small circle inside the outline counts as outside, which makes
      // the hole in the hub.
      gear.setFillRule(Qt::OddEvenFill);
      p.drawPath(gear);
      break;
    }
    case 5: {  // exit: a door and an arrow
      p.drawRect(QRectF(c.x() - r * 0.55, c.y() - r * 0.58, r * 0.62, r * 1.16));
      p.drawLine(c + QPointF(-r * 0.1, 0), c + QPointF(r * 0.62, 0));
      p.drawLine(c + QPointF(r * 0.36, -r * 0.26), c + QPointF(r * 0.62, 0));
      p.drawLine(c + QPointF(r * 0.36, r * 0.26), c + QPointF(r * 0.62, 0));
      break;
    }
    default:
      break;
  }
  p.restore();
}

// The common font of the six buttons: the largest one at which every line
// fits the text column.
constexpr qreal kButtonTextLeft = 40;
// Free space at the right of the caption, as kButtonTextLeft is the space for the icon at the
// left. Both are used to choose the font and to place the text, so the two stay in step.
constexpr qreal kButtonTextRight = 6;

// Found once from all six captions, so that every button has the same text size. A longer caption
// on one button therefore shrinks the text on all of them.
const QFont& ButtonFont() {
  static const QFont font = [] {
    QStringList lines;
    for (int i = 0; i < 6; ++i) lines << QString::fromUtf8(kLabels[i].caption).split('\n');
    // The width limit is 118 - 40 - 6 - 2 = 70, two pixels less than the 72 pixel column in which
    // DrawButton centres the lines. The 118 is the button width in kLabels.
    return FitFont(lines, 13, 118 - kButtonTextLeft - kButtonTextRight - 2, QFont::Bold, true);
  }();
  return font;
}

// One of the six menu buttons in its rectangle; hover draws the lit state.
void DrawButton(QPainter& p, int index, const QRectF& rect, bool hover) {
  p.save();
  // The margins keep all effects inside rect, because a hover image is cut to exactly that size.
  // The shadow ends 1 pixel above the lower edge, and the widest glow, 1.5 pixels, just reaches
  // the left and top edges.
  const QRectF body = rect.adjusted(1.5, 1.5, -1.5, -2.5);
  // Shadow.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, hover ? 70 : 90));
  p.drawRoundedRect(body.translated(0, 1.5), 9, 9);
  if (hover) {
    // Three faint layers, largest first, add up to a glow that is strongest close to the button.
    // The button itself is painted over them.
    for (int i = 3; i > 0; --i) {
      p.setBrush(QColor(255, 210, 110, 22));
      p.drawRoundedRect(body.adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5), 9 + i, 9 + i);
    }
  }
  QLinearGradient fill(body.topLeft(), body.bottomLeft());
  if (hover) {
    fill.setColorAt(0.0, QColor(255, 232, 160));
    fill.setColorAt(0.5, QColor(247, 196, 84));
    fill.setColorAt(1.0, QColor(222, 150, 36));
  } else {
    fill.setColorAt(0.0, QColor(62, 122, 186));
    fill.setColorAt(0.5, QColor(38, 90, 150));
    fill.setColorAt(1.0, QColor(24, 62, 110));
  }
  p.setBrush(fill);
  p.setPen(QPen(hover ? QColor(255, 246, 214) : QColor(112, 160, 212), 1));
  p.drawRoundedRect(body, 8, 8);
  // Gloss.
  QLinearGradient gloss(body.topLeft(), QPointF(body.left(), body.center().y()));
  gloss.setColorAt(0.0, QColor(255, 255, 255, hover ? 120 : 70));
  gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(gloss);
  p.drawRoundedRect(body.adjusted(2, 1.5, -2, -body.height() / 2), 6, 6);

  // Icon disc.
  const QPointF c(body.left() + 19, body.center().y());
  const qreal r = 14;
  QRadialGradient disc(c - QPointF(4, 4), r * 1.3);
  if (hover) {
    disc.setColorAt(0.0, QColor(255, 255, 255));
    disc.setColorAt(1.0, QColor(255, 236, 190));
  } else {
    disc.setColorAt(0.0, QColor(104, 160, 220));
    disc.setColorAt(1.0, QColor(30, 72, 124));
  }
  p.setBrush(disc);
  p.setPen(QPen(hover ? QColor(196, 130, 30) : QColor(140, 184, 232), 1));
  p.drawEllipse(c, r, r);
  DrawIcon(p, index, c, r, hover ? kInk : kText);

  // Caption.
  const QStringList lines = QString::fromUtf8(kLabels[index].caption).split('\n');
  const QFont& font = ButtonFont();
  const QFontMetricsF metrics(font);
  const qreal lineHeight = metrics.height() - 1;
  const qreal left = rect.left() + kButtonTextLeft;
  const qreal columnWidth = rect.width() - kButtonTextLeft - kButtonTextRight;
  // Centres the block of lines on the button. Two lines start one line height above the middle and
  // a single line half of one; adding the ascent turns that top edge into the first baseline.
  qreal baseline = body.center().y() - lineHeight * lines.size() / 2 + metrics.ascent();
  p.setFont(font);
  for (const QString& line : lines) {
    const qreal x = left + (columnWidth - metrics.horizontalAdvance(line)) / 2;
    // The lit state has dark text on a light fill, so the dark shadow is left out there.
    if (!hover) {
      p.setPen(QColor(0, 0, 0, 120));
      p.drawText(QPointF(x + 1, baseline + 1), line);
    }
    p.setPen(hover ? kInk : kText);
    p.drawText(QPointF(x, baseline), line);
    baseline += lineHeight;
  }
  p.restore();
}

// A small globe for the product site strip.
void DrawGlobe(QPainter& p, const QPointF& c, qreal r, const QColor& ink) {
  p.save();
  p.setPen(QPen(ink, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, r, r);
  // The narrow ellipse stands for the curved meridians; together with the two straight lines it
  // makes the usual globe sign.
  p.drawEllipse(c, r * 0.45, r);
  p.drawLine(c - QPointF(r, 0), c + QPointF(r, 0));
  p.drawLine(c - QPointF(0, r), c + QPointF(0, r));
  p.restore();
}

// One of the two web strips at the foot of the main window.
void DrawStrip(QPainter& p, bool product, const QRectF& rect, bool hover) {
  p.save();
  // The resting strip has no background of its own and shows the foot band of the base picture.
  // Only the lit one gets a filled pill.
  if (hover) {
    QLinearGradient lit(rect.topLeft(), rect.bottomLeft());
    lit.setColorAt(0.0, QColor(34, 78, 130));
    lit.setColorAt(1.0, QColor(20, 52, 92));
    // The foot band ends short of the product strip's right edge.
    const QRectF pill = rect.adjusted(2.5, 2.5, product ? -11.5 : -2.5, -1.5);
    p.setPen(QPen(QColor(255, 214, 120, 120), 1));
    p.setBrush(lit);
    p.drawRoundedRect(pill, 6, 6);
  }
  const QColor ink = hover ? kGoldLight : kTextSoft;
  const qreal iconX = rect.left() + 14;
  const qreal cy = rect.center().y() + 0.5;
  if (product) {
    DrawGlobe(p, QPointF(iconX, cy), 6.5, ink);
  } else {
    DrawEmblem(p, QPointF(iconX, cy), 7.5);
  }
  const QString text =
      product ? QStringLiteral("ЗОР 2004 в интернете: ") + ProductSite() : MakerSite();
  // Leaves room for the 26 pixels before the text and a margin after it: 16 for the product strip,
  // whose pill ends early, and 8 for the other one.
  QFont font = FitFont({text}, 12, rect.width() - (product ? 42 : 34), QFont::Normal);
  // Set after fitting; underlining does not change the width, so the text keeps its size and place
  // when the strip lights up.
  font.setUnderline(hover);
  const QFontMetricsF metrics(font);
  p.setFont(font);
  p.setPen(ink);
  // Half the difference of ascent and descent, added to the middle, puts the baseline where the
  // line of text is vertically centred.
  p.drawText(QPointF(rect.left() + 26, cy + (metrics.ascent() - metrics.descent()) / 2), text);
  p.restore();
}

// Everything of the start screen except the buttons and the web strips: the
// hover images are cut from it, so that they match the resting picture.
QImage DrawMainBase() {
  QImage image = NewImage(612, 428);
  QPainter p(&image);
  Prepare(p);
  DrawSky(p, QRectF(0, 0, 612, 428), QPointF(320, 90), 300);
  // The buildings end at y = 392, just below the top of the foot band at 390, so the band drawn
  // later hides where they stop.
  DrawSkyline(p, QRectF(0, 292, 612, 100), 1961);

  // Menu column behind the buttons.
  const QRectF column(470, 30, 134, 390);
  p.setPen(QPen(QColor(255, 255, 255, 40), 1));
  p.setBrush(QColor(8, 22, 44, 150));
  p.drawRoundedRect(column, 12, 12);
  p.setPen(QPen(QColor(255, 255, 255, 30), 1));
  // Lies midway between the fourth button, which ends at y = 273, and the fifth, which begins at
  // 316. The shorter gold line goes on top of its middle.
  p.drawLine(QPointF(486, 294.5), QPointF(588, 294.5));
  p.setPen(QPen(QColor(255, 214, 120, 90), 1));
  p.drawLine(QPointF(520, 294.5), QPointF(554, 294.5));
  const QFont menuFont = Font(11, QFont::Bold);
  QFont spaced = menuFont;
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 3);
  // The shift of 1.5 is half the letter spacing of 3 and makes up for the space counted after the
  // last letter.
  DrawCentredText(p, column.center().x() + 1.5, 56, spaced, QStringLiteral("МЕНЮ"), kGoldLight);
  p.setPen(QPen(QColor(255, 214, 120, 90), 1));
  p.drawLine(QPointF(496, 65.5), QPointF(578, 65.5));

  // Emblem area.
  const QRectF about = kLabels[8].rect;
  // Everything in this block is placed relative to the lblAbout rectangle, so the picture moves
  // with its hot area. With its shadow the emblem is about 152 pixels wide and fits the 158
  // available.
  DrawEmblem(p, QPointF(about.center().x(), about.top() + 80), 68);
  QFont caps =
      FitFont({QStringLiteral("СПРАВОЧНИК")}, 15, about.width() - 8, QFont::Bold, false, 2);
  DrawCentredText(p, about.center().x(), about.top() + 180, caps, QStringLiteral("ГОРОДСКОЙ"),
                  kText);
  DrawCentredText(p, about.center().x(), about.top() + 199, caps, QStringLiteral("СПРАВОЧНИК"),
                  kText);
  DrawCentredText(p, about.center().x(), about.top() + 219, Font(11), QStringLiteral("о программе"),
                  kTextSoft);

  // Title.
  const QFont big = Font(70, QFont::Black);
  const QFont year = Font(40, QFont::Bold);
  const QString zor = QStringLiteral("ЗОР");
  const QString y2004 = QStringLiteral("2004");
  const qreal zw = QFontMetricsF(big).horizontalAdvance(zor);
  const qreal yw = QFontMetricsF(year).horizontalAdvance(y2004);
  const qreal gap = 14;
  // Name, gap and year are centred as one group on x = 318, which is also the middle of the map
  // card and of the subtitle. The widths are measured, so the group stays centred with whatever
  // font was found.
  const qreal titleLeft = 318 - (zw + gap + yw) / 2;
  DrawGoldText(p, QPointF(titleLeft, 98), big, zor, 3);
  p.setFont(year);
  p.setPen(QColor(0, 0, 0, 120));
  p.drawText(QPointF(titleLeft + zw + gap + 1.5, 98 + 2), y2004);
  p.setPen(kText);
  p.drawText(QPointF(titleLeft + zw + gap, 98), y2004);
  const QString sub = QStringLiteral("телефонный и деловой справочник города");
  const QFont subFont = FitFont({sub}, 14, 272, QFont::Normal);
  DrawCentredText(p, 318, 124, subFont, sub, kTextSoft);
  p.setPen(QPen(QColor(255, 214, 120, 110), 1));
  p.drawLine(QPointF(208, 136.5), QPointF(428, 136.5));

  DrawMapCard(p, QRectF(196, 152, 244, 150));

  // Foot: the two web strips and the copyright.
  QLinearGradient foot(QPointF(0, 390), QPointF(0, 428));
  foot.setColorAt(0.0, QColor(6, 18, 36, 235));
  foot.setColorAt(1.0, QColor(4, 12, 26, 255));
  QPainterPath band;
  // The band starts left of the picture and ends below it, so three of its rounded corners fall
  // outside and only the top right one shows.
  band.addRoundedRect(QRectF(-12, 390, 476, 50), 10, 10);
  p.fillPath(band, foot);
  p.setPen(QPen(QColor(255, 214, 120, 130), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(band.translated(0.5, 0.5));
  p.setPen(QPen(QColor(255, 255, 255, 40), 1));
  // Marks the border at x = 171 where the maker strip ends and the product strip begins.
  p.drawLine(QPointF(171.5, 398), QPointF(171.5, 414));
  // Painting has to finish before the image is handed over, since the painter still refers to it.
  p.end();
  return image;
}

// Drawn once and shared by the background and all hover images. It must stay free of buttons and
// strips, or their resting look would show through the lit versions.
const QImage& MainBase() {
  static const QImage image = DrawMainBase();
  return image;
}

QImage DrawMainBackground() {
  // QImage shares its data until one copy is written to, so painting here detaches this copy and
  // leaves the cached base as it was.
  QImage image = MainBase();
  QPainter p(&image);
  Prepare(p);
  for (int i = 0; i < 6; ++i) DrawButton(p, i, kLabels[i].rect, false);
  DrawStrip(p, false, kLabels[7].rect, false);
  DrawStrip(p, true, kLabels[6].rect, false);
  p.end();
  return image;
}

// Copies the button's piece of the bare base and draws the lit state on it. For lblMap that is the
// 118x46 area at (478, 127), and the result fits exactly over the same place on the background.
QImage DrawHover(const TLabelInfo& info, int index) {
  const QRect rect = info.rect;
  QImage image = MainBase().copy(rect);
  QPainter p(&image);
  Prepare(p);
  // The cut-out has its own origin, so the item is drawn at (0, 0) and not at its position on the
  // start screen.
  const QRectF local(0, 0, rect.width(), rect.height());
  if (index < 6) {
    DrawButton(p, index, local, true);
  } else {
    // Index 6 is the product strip and 7 the maker strip, the same pairing as in
    // DrawMainBackground.
    DrawStrip(p, index == 6, local, true);
  }
  p.end();
  return image;
}

QImage DrawSplash() {
  constexpr int w = 201;
  constexpr int h = 343;
  QImage image = NewImage(w, h);
  QPainter p(&image);
  Prepare(p);
  DrawSky(p, QRectF(0, 0, w, h), QPointF(100, 80), 170);
  DrawSkyline(p, QRectF(0, 262, w, 44), 77);
  DrawEmblem(p, QPointF(100.5, 80), 56);

  const QFont big = Font(44, QFont::Black);
  const QString zor = QStringLiteral("ЗОР");
  // 100.5 is half the width of 201. The name is placed by hand because DrawGoldText does not
  // centre.
  DrawGoldText(p, QPointF(100.5 - QFontMetricsF(big).horizontalAdvance(zor) / 2, 190), big, zor);
  DrawCentredText(p, 100.5, 214, Font(20, QFont::Bold), QStringLiteral("2004"), kText);
  const QFont caps = FitFont({QStringLiteral("СПРАВОЧНИК")}, 12, 170, QFont::Bold, false, 2);
  // Centred on 101.5, one pixel right of the middle, to make up for the letter spacing of 2 after
  // the last letter.
  DrawCentredText(p, 101.5, 236, caps, QStringLiteral("ГОРОДСКОЙ"), kTextSoft);
  DrawCentredText(p, 101.5, 252, caps, QStringLiteral("СПРАВОЧНИК"), kTextSoft);

  QLinearGradient foot(QPointF(0, 306), QPointF(0, h));
  foot.setColorAt(0.0, QColor(6, 18, 36, 235));
  foot.setColorAt(1.0, QColor(4, 12, 26));
  p.fillRect(QRectF(0, 306, w, h - 306), foot);
  p.setPen(QPen(QColor(255, 214, 120, 130), 1));
  p.drawLine(QPointF(0, 306.5), QPointF(w, 306.5));
  DrawCentredText(p, 100.5, 324, Font(11), QStringLiteral("Загрузка данных ..."), kText, false);
  DrawCentredText(p, 100.5, 338, Font(9), QStringLiteral("© 2004 ") + MakerName(), kTextSoft,
                  false);

  p.setPen(QPen(QColor(255, 214, 120, 160), 1));
  p.setBrush(Qt::NoBrush);
  // Runs through the centres of the outermost pixels, giving a sharp frame one pixel wide.
  p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
  p.end();
  return image;
}

QImage DrawAbout() {
  constexpr int w = 240;
  constexpr int h = 399;
  QImage image = NewImage(w, h);
  QPainter p(&image);
  Prepare(p);
  DrawSky(p, QRectF(0, 0, w, h), QPointF(120, 70), 200);
  DrawSkyline(p, QRectF(0, 318, w, 50), 412);
  DrawEmblem(p, QPointF(120, 70), 52);
  // A small star beside the emblem marks the hidden spot (158,121 10x10).
  {
    const QPointF c(163, 126);
    QPainterPath star;
    // Eight corners, 45 degrees apart and starting at the top, switch between radius 4.5 and 1.6,
    // which gives a star with four points. Around (163, 126) it spans 158.5 to 167.5 across and so
    // stays inside the 10x10 spot.
    for (int i = 0; i < 8; ++i) {
      const qreal a = -M_PI / 2 + i * M_PI / 4;
      const qreal rr = i % 2 == 0 ? 4.5 : 1.6;
      const QPointF pt = c + QPointF(std::cos(a), std::sin(a)) * rr;
      if (i == 0)
        star.moveTo(pt);
      else
        star.lineTo(pt);
    }
    star.closeSubpath();
    p.fillPath(star, QColor(255, 236, 170, 200));
  }

  const QFont big = Font(34, QFont::Black);
  const QString title = QStringLiteral("ЗОР 2004");
  DrawGoldText(p, QPointF(120 - QFontMetricsF(big).horizontalAdvance(title) / 2, 166), big, title);
  DrawCentredText(p, 120, 186, Font(12), QStringLiteral("Версия 2004 (февраль 2004)"), kText);
  p.setPen(QPen(QColor(255, 214, 120, 110), 1));
  p.drawLine(QPointF(40, 198.5), QPointF(200, 198.5));

  const QFont body = Font(11);
  const QFont bold = Font(11, QFont::Bold);
  DrawCentredText(p, 120, 218, body, QStringLiteral("Телефонный и деловой"), kTextSoft);
  DrawCentredText(p, 120, 233, body, QStringLiteral("справочник организаций города"), kTextSoft);
  DrawCentredText(p, 120, 248, body, QStringLiteral("с картами и фотоальбомом"), kTextSoft);

  DrawCentredText(p, 120, 274, body, QStringLiteral("Разработка и дизайн"), kTextSoft);
  DrawCentredText(p, 120, 289, bold, QStringLiteral("студия «") + MakerName() + QStringLiteral("»"),
                  kText);
  DrawCentredText(p, 120, 309, body, QStringLiteral("Данные: редакция справочника"), kTextSoft);

  QLinearGradient foot(QPointF(0, 364), QPointF(0, h));
  foot.setColorAt(0.0, QColor(6, 18, 36, 235));
  foot.setColorAt(1.0, QColor(4, 12, 26));
  p.fillRect(QRectF(0, 364, w, h - 364), foot);
  p.setPen(QPen(QColor(255, 214, 120, 130), 1));
  p.drawLine(QPointF(0, 364.5), QPointF(w, 364.5));
  DrawCentredText(p, 120, 379, Font(10),
                  QStringLiteral("© 2004 ") + MakerName() + QStringLiteral(". Все права защищены."),
                  kText, false);
  DrawCentredText(p, 120, 393, Font(10), MakerSite(), kGoldLight, false);
  p.end();
  return image;
}

// One member of the team: a round head and shoulders, optionally waving.
void DrawPerson(QPainter& p, const QPointF& feet, qreal height, const QColor& colour, bool wave) {
  p.save();
  // All proportions come from height, and feet is the middle of the lower edge. A figure 50 high
  // has a head of radius 8 centred 42 above the feet, and a body 30 wide whose top is 32 above
  // them.
  const qreal headR = height * 0.16;
  const QPointF head(feet.x(), feet.y() - height + headR);
  QPainterPath body;
  const qreal shoulders = height * 0.30;
  // A quarter of the head radius stays free between head and body, which sets the two apart.
  const qreal top = head.y() + headR * 1.25;
  body.moveTo(feet.x() - shoulders, feet.y());
  body.lineTo(feet.x() - shoulders, top + shoulders * 0.7);
  body.quadTo(feet.x() - shoulders, top, feet.x(), top);
  body.quadTo(feet.x() + shoulders, top, feet.x() + shoulders, top + shoulders * 0.7);
  body.lineTo(feet.x() + shoulders, feet.y());
  body.closeSubpath();
  // Both ends have the same y, so the shading runs only from left to right and its height does not
  // matter.
  QLinearGradient shade(QPointF(feet.x() - shoulders, 0), QPointF(feet.x() + shoulders, 0));
  shade.setColorAt(0.0, colour.lighter(125));
  shade.setColorAt(1.0, colour.darker(125));
  p.setPen(Qt::NoPen);
  p.fillPath(body, shade);
  if (wave) {
    p.setPen(QPen(colour.darker(110), height * 0.09, Qt::SolidLine, Qt::RoundCap));
    // The arm starts inside the body near the right shoulder, so its round end is hidden there,
    // and it goes up to the right. It is painted before the face.
    const QPointF shoulder(feet.x() + shoulders * 0.85, top + shoulders * 0.5);
    p.drawLine(shoulder, shoulder + QPointF(height * 0.16, -height * 0.30));
  }
  QRadialGradient face(head - QPointF(headR * 0.3, headR * 0.3), headR * 1.4);
  face.setColorAt(0.0, QColor(255, 226, 196));
  face.setColorAt(1.0, QColor(222, 170, 130));
  p.setPen(Qt::NoPen);
  p.setBrush(face);
  p.drawEllipse(head, headR, headR);
  p.restore();
}

QImage DrawAboutHidden() {
  constexpr int w = 230;
  constexpr int h = 197;
  QImage image = NewImage(w, h);
  QPainter p(&image);
  Prepare(p);
  QPainterPath frame;
  frame.addRoundedRect(QRectF(0, 0, w, h), 10, 10);
  // Keeps the scene inside the rounded frame; the corners outside it stay transparent.
  p.setClipPath(frame);
  // Evening sky over the city.
  QLinearGradient sky(QPointF(0, 0), QPointF(0, h));
  sky.setColorAt(0.0, QColor(54, 60, 132));
  sky.setColorAt(0.55, QColor(216, 120, 110));
  sky.setColorAt(0.8, QColor(250, 196, 120));
  p.fillRect(QRectF(0, 0, w, h), sky);
  QRadialGradient sun(QPointF(170, 118), 40);
  sun.setColorAt(0.0, QColor(255, 244, 200));
  sun.setColorAt(0.35, QColor(255, 222, 140));
  sun.setColorAt(1.0, QColor(255, 200, 120, 0));
  // The sun's gradient is fully transparent from its radius outwards, so filling the whole picture
  // leaves the rest of the sky as it is.
  p.fillRect(QRectF(0, 0, w, h), sun);
  DrawSkyline(p, QRectF(0, 96, w, 60), 5);
  // Ground.
  QPainterPath hill;
  hill.moveTo(0, 150);
  // The control point at 132 pulls the curve up only halfway from 150, so the hill's top is at y =
  // 141. The buildings reach down to 156 and are hidden behind it.
  hill.quadTo(w / 2.0, 132, w, 150);
  hill.lineTo(w, h);
  hill.lineTo(0, h);
  hill.closeSubpath();
  QLinearGradient grass(QPointF(0, 136), QPointF(0, h));
  grass.setColorAt(0.0, QColor(96, 150, 86));
  grass.setColorAt(1.0, QColor(48, 96, 60));
  p.fillPath(hill, grass);

  // Entry i of colours, heights and waves describes the same person. The three arrays and the loop
  // count of 6 must be changed together.
  const QColor colours[] = {QColor(214, 72, 64),  QColor(46, 112, 196), QColor(240, 170, 40),
                            QColor(60, 156, 110), QColor(150, 80, 170), QColor(30, 70, 120)};
  const qreal heights[] = {48, 56, 44, 58, 50, 46};
  const bool waves[] = {false, true, false, false, true, false};
  for (int i = 0; i < 6; ++i) {
    const qreal x = 30 + i * 34;
    // People near the middle stand slightly lower: 155.75 at x = 30 against almost 160 at the
    // centre. Every second one is another 4 pixels down, which breaks up the row.
    const qreal ground = 160 - std::abs(x - w / 2.0) * 0.05;
    DrawPerson(p, QPointF(x, ground + (i % 2) * 4), heights[i], colours[i], waves[i]);
  }

  const QFont title = Font(17, QFont::Bold);
  DrawCentredText(p, w / 2.0, 30, title, QStringLiteral("Команда ЗОР 2004"), Qt::white);
  DrawCentredText(p, w / 2.0, 50, Font(11), QStringLiteral("делали этот справочник для вас"),
                  QColor(255, 240, 220));
  p.fillRect(QRectF(0, 170, w, h - 170), QColor(20, 40, 30, 120));
  DrawCentredText(p, w / 2.0, 188, Font(11, QFont::Bold), QStringLiteral("Спасибо, что вы с нами!"),
                  Qt::white);
  // The frame is 2 pixels wide with its middle 1 pixel in, so it covers the outermost two. It is
  // drawn without the clip so that its own edge is not trimmed.
  p.setClipping(false);
  p.setPen(QPen(QColor(255, 236, 190), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 9, 9);
  p.end();
  return image;
}

}  // namespace

QString MakerName() {
  return QStringLiteral("Лоция");
}
QString ProductSite() {
  return QStringLiteral("www.zor-city.example");
}
// The strip on the start screen shrinks this text to fit, but the about picture draws it at a
// fixed size of 10 pixels in a width of 240.
QString MakerSite() {
  return QStringLiteral("www.lotsia.example");
}

// The pictures are kept as images (freed safely after the application
// object) and handed out as pixmaps.
QPixmap MainBackground() {
  // The first call pays for drawing the whole screen, including the shared base; later calls only
  // convert the finished image.
  static const QImage image = DrawMainBackground();
  return QPixmap::fromImage(image);
}

// Draws a hover image when it is first asked for and keeps it under its name. Unknown names and
// lblAbout, which is beyond the first eight entries, give a null pixmap, so callers can test
// isNull().
QPixmap HoverImage(const QString& labelName) {
  static QHash<QString, QImage> cache;
  // The table is searched by index and not through FindLabel, because DrawHover needs the index to
  // choose between button and strip.
  for (int i = 0; i < kHoverCount; ++i) {
    if (labelName != QLatin1String(kLabels[i].name)) continue;
    auto found = cache.find(labelName);
    if (found == cache.end()) found = cache.insert(labelName, DrawHover(kLabels[i], i));
    return QPixmap::fromImage(found.value());
  }
  return QPixmap();
}

// Lists the names for which HoverImage() returns a picture, in table order, so a caller can go
// through them without knowing the table.
QStringList HoverLabelNames() {
  QStringList names;
  for (int i = 0; i < kHoverCount; ++i) names << QString::fromLatin1(kLabels[i].name);
  return names;
}

// Covers all nine areas, including lblAbout, in pixels of the start screen picture. An unknown
// name gives a default QRect, which is empty and contains no point.
QRect HotAreaRect(const QString& labelName) {
  const TLabelInfo* info = FindLabel(labelName);
  return info ? info->rect : QRect();
}

// The three functions from here on follow the pattern of MainBackground(): draw once, keep the
// QImage, return a new pixmap each time.
QPixmap SplashPicture() {
  static const QImage image = DrawSplash();
  return QPixmap::fromImage(image);
}

QPixmap AboutPicture() {
  static const QImage image = DrawAbout();
  return QPixmap::fromImage(image);
}

QPixmap AboutHiddenPicture() {
  static const QImage image = DrawAboutHidden();
  return QPixmap::fromImage(image);
}

}  // namespace zor::app
