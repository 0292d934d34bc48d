/*
 * Builds map texts as glyph paths with the boxes they cover, and keeps a grid of boxes already
 * taken so that labels can be refused where they would overlap. StraightLabel and LineLabel take
 * outlines and advances from a TLabelFont and only build a label; TLabelSpace::Place then decides
 * whether there is room, and DrawLabel paints it. The caches of TLabelFont fill inside const
 * methods without a lock, so use one font object from one thread at a time.
 */
#include "tools/sample/map_labels.h"

#include <QFontMetricsF>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace zor::sample {

namespace {

// Glyph outlines are taken at this pixel size and scaled.
constexpr int32_t kOutlineSize = 100;

double Degrees(double radians) {
  return radians * 180 / std::numbers::pi;
}

// The shorter way round between two directions: 170 and -170 differ by 340, which wraps to -20 and
// returns 20.
double AngleDifference(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return std::abs(d);
}

// Arc lengths of a line's points, for finding the point at a length.
class TArcLine {
 public:
  // FLengths[i] is the length from the first point to point i, so it starts at 0 and never falls,
  // which the binary search in At relies on.
  explicit TArcLine(const QPolygonF& line) : FLine(line), FLengths(line.size(), 0.0) {
    for (qsizetype i = 1; i < line.size(); ++i) {
      const QPointF d = line[i] - line[i - 1];
      FLengths[i] = FLengths[i - 1] + std::hypot(d.x(), d.y());
    }
  }
  double Length() const { return FLengths.empty() ? 0 : FLengths.back(); }
  // Needs at least one point. With lengths 0, 3, 7 and s = 5 the segment ends at index 2 and t is
  // (5 - 3) / 4 = 0.5.
  QPointF At(double s) const {
    if (FLine.size() == 1) return FLine[0];
    s = std::clamp(s, 0.0, Length());
    const auto upper = std::upper_bound(FLengths.begin(), FLengths.end(), s);
    // At the full length upper_bound returns the end, and the clamp brings that back to the last
    // segment.
    qsizetype i = std::clamp<qsizetype>(upper - FLengths.begin(), 1, FLine.size() - 1);
    const double span = FLengths[i] - FLengths[i - 1];
    // Repeated points at the end of the line give a span of zero, which must not be divided by.
    const double t = span > 0 ? (s - FLengths[i - 1]) / span : 0;
    return FLine[i - 1] + (FLine[i] - FLine[i - 1]) * t;
  }

 private:
  QPolygonF FLine;
  std::vector<double> FLengths;
};

}  // namespace

TLabelFont::TLabelFont(double pixelSize, bool bold, double letterSpacing, bool slanted, bool serif)
    : FFont(serif ? QStringLiteral("DejaVu Serif") : QStringLiteral("DejaVu Sans")),
      FSize(pixelSize),
      FScale(pixelSize / kOutlineSize),
      FSpacing(letterSpacing),
      FSlanted(slanted) {
  FFont.setPixelSize(kOutlineSize);
  FFont.setBold(bold);
  // Advances are cached for single characters and summed, so spacing that depends on letter pairs
  // has no place here.
  FFont.setKerning(false);
  FFont.setHintingPreference(QFont::PreferNoHinting);
  FFont.setStyleStrategy(QFont::StyleStrategy(QFont::NoSubpixelAntialias | QFont::NoFontMerging));
  const QFontMetricsF metrics(FFont);
  FAscent = metrics.ascent() * FScale;
  FDescent = metrics.descent() * FScale;
  FCapHeight = metrics.capHeight() * FScale;
}

// The returned reference stays valid while the cache grows, because std::map does not move its
// elements.
const QPainterPath& TLabelFont::Glyph(QChar c) const {
  auto found = FGlyphs.find(c.unicode());
  if (found != FGlyphs.end()) return found->second;
  QPainterPath outline;
  outline.addText(QPointF(0, 0), FFont, QString(c));
  QTransform scale = QTransform::fromScale(FScale, FScale);
  // y grows downwards, so a point 10 above the baseline (y = -10) moves 2 to the right, while the
  // baseline itself stays put.
  if (FSlanted) scale = scale * QTransform(1, 0, -0.2, 1, 0, 0);
  return FGlyphs.emplace(c.unicode(), scale.map(outline)).first->second;
}

double TLabelFont::Advance(QChar c) const {
  auto found = FAdvances.find(c.unicode());
  if (found != FAdvances.end()) return found->second;
  double advance = QFontMetricsF(FFont).horizontalAdvance(c) * FScale + FSpacing;
  // Words stay apart inside the halos.
  if (c.isSpace()) advance = std::max(advance, FSize * 0.5);
  FAdvances.emplace(c.unicode(), advance);
  return advance;
}

double TLabelFont::Width(const QString& text) const {
  double width = 0;
  for (QChar c : text) width += Advance(c);
  // Each advance includes the letter spacing, and the one after the last letter is taken off:
  // three advances of 10 with spacing 1 make 29. An empty text would otherwise come out as minus
  // the spacing.
  return text.isEmpty() ? 0 : width - FSpacing;
}

TLabelSpace::TLabelSpace(QSizeF picture, double cell)
    : FPicture(picture),
      FCell(cell),
      FColumns(std::max(1, static_cast<int32_t>(std::ceil(picture.width() / cell)))),
      FRows(std::max(1, static_cast<int32_t>(std::ceil(picture.height() / cell)))),
      FCells(static_cast<size_t>(FColumns) * static_cast<size_t>(FRows)) {}

// Coordinates outside the picture fall into the border cells, so Take can record boxes that reach
// over the edge.
int32_t TLabelSpace::CellOf(double v, int32_t limit) const {
  return std::clamp(static_cast<int32_t>(std::floor(v / FCell)), 0, limit - 1);
}

// Only the cells a box touches are searched, which suffices because Take stores a box in every
// cell it touches. Boxes that merely share an edge do not intersect, and the boxes passed in are
// not compared with each other.
bool TLabelSpace::Fits(const std::vector<QRectF>& boxes, double margin) const {
  const QRectF inside = QRectF(QPointF(0, 0), FPicture).adjusted(margin, margin, -margin, -margin);
  for (const QRectF& box : boxes) {
    if (!inside.contains(box)) return false;
    for (int32_t y = CellOf(box.top(), FRows); y <= CellOf(box.bottom(), FRows); ++y) {
      for (int32_t x = CellOf(box.left(), FColumns); x <= CellOf(box.right(), FColumns); ++x) {
        for (const QRectF& taken : FCells[static_cast<size_t>(y * FColumns + x)]) {
          if (taken.intersects(box)) return false;
        }
      }
    }
  }
  return true;
}

void TLabelSpace::Take(const std::vector<QRectF>& boxes) {
  for (const QRectF& box : boxes) {
    for (int32_t y = CellOf(box.top(), FRows); y <= CellOf(box.bottom(), FRows); ++y) {
      for (int32_t x = CellOf(box.left(), FColumns); x <= CellOf(box.right(), FColumns); ++x) {
        FCells[static_cast<size_t>(y * FColumns + x)].push_back(box);
      }
    }
  }
}

// A refused label leaves the space unchanged, so the caller can go on to try another position.
bool TLabelSpace::Place(const TLabel& label, double margin) {
  if (!Fits(label.Boxes, margin)) return false;
  Take(label.Boxes);
  return true;
}

TLabel StraightLabel(const TLabelFont& font, const QString& text, QPointF anchor, double angle,
                     double lineSpacing) {
  TLabel label;
  // With the default odd-even rule, overlapping glyph outlines would cut holes in each other.
  label.Path.setFillRule(Qt::WindingFill);
  const QStringList lines = text.split(QLatin1Char('\n'));
  const double step = font.Size() * lineSpacing;
  // Centres the block of lines on the anchor: three lines with a step of 10 sit at -10, 0 and 10.
  const double top = -step * (static_cast<double>(lines.size()) - 1) / 2;
  QTransform turn;
  // Qt applies the later call first, so the text turns around its own origin and then moves to the
  // anchor.
  turn.translate(anchor.x(), anchor.y());
  turn.rotate(angle);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    double x = -font.Width(line) / 2;
    const double baseline = top + step * static_cast<double>(i) + font.CapHeight() / 2;
    for (QChar c : line) {
      const double advance = font.Advance(c);
      if (!c.isSpace()) {
        label.Path.addPath(turn.map(font.Glyph(c).translated(x, baseline)));
      }
      // One box per character follows a turned text closely; a single upright box around all of it
      // would claim much empty ground. Spaces get a box too, so nothing is placed between the
      // words.
      label.Boxes.push_back(turn.mapRect(
          QRectF(x, baseline - font.Ascent(), advance, font.Ascent() + font.Descent())));
      x += advance;
    }
  }
  return label;
}

double LineLength(const QPolygonF& line) {
  return TArcLine(line).Length();
}

std::optional<TLabel> LineLabel(const TLabelFont& font, const QString& text, const QPolygonF& line,
                                double centre, double maxBend) {
  if (line.size() < 2 || text.isEmpty()) return std::nullopt;
  TArcLine arc(line);
  const double length = arc.Length();
  const double width = font.Width(text);
  if (width + 4 > length) return std::nullopt;
  // Near an end the text slides along to stay on the line: length 100, width 40 and centre 10 give
  // start 0, so its middle lies at 20.
  double start = std::clamp(centre - width / 2, 0.0, length - width);
  // Read left to right: walk the line backwards when it runs to the left there.
  const bool reversed = arc.At(start + width).x() < arc.At(start).x();
  QPolygonF path = line;
  if (reversed) {
    std::reverse(path.begin(), path.end());
    arc = TArcLine(path);
    // The same stretch measured from the other end: on a length of 100, a text of width 40
    // starting at 10 covers 10 to 50, which becomes 50 to 90.
    start = length - start - width;
  }
  TLabel label;
  label.Path.setFillRule(Qt::WindingFill);
  double offset = 0;
  double lastAngle = 0;
  bool first = true;
  for (QChar c : text) {
    const double advance = font.Advance(c);
    const double s = start + offset + advance / 2;
    // The direction is that of the chord under the letter, at least 2 long, so that a very narrow
    // letter does not pick up a tiny kink or a zero-length chord.
    const QPointF from = arc.At(s - std::max(advance, 2.0) / 2);
    const QPointF to = arc.At(s + std::max(advance, 2.0) / 2);
    const double angle = Degrees(std::atan2(to.y() - from.y(), to.x() - from.x()));
    if (!first && AngleDifference(angle, lastAngle) > maxBend) return std::nullopt;
    if (std::abs(angle) > 100) return std::nullopt;  // upside down where the line turns back
    first = false;
    lastAngle = angle;
    QTransform place;
    const QPointF at = arc.At(s);
    place.translate(at.x(), at.y());
    place.rotate(angle);
    // Puts the middle of the letter's advance and half the cap height on the point of the line,
    // which is also the centre of the turn.
    place.translate(-advance / 2, font.CapHeight() / 2);
    if (!c.isSpace()) label.Path.addPath(place.map(font.Glyph(c)));
    label.Boxes.push_back(
        place.mapRect(QRectF(0, -font.Ascent(), advance, font.Ascent() + font.Descent())));
    offset += advance;
  }
  return label;
}

void DrawLabel(TMapScene& scene, const TLabel& label, QRgb colour, QRgb halo, double haloWidth) {
  // The halo goes first so that the letters lie on top of it.
  if (haloWidth > 0) scene.PathOutline(label.Path, halo, haloWidth);
  scene.Path(label.Path, colour);
}

}  // namespace zor::sample
