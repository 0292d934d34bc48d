// Texts of the maps as glyph outlines (so that they paint the same on any
// thread and at any offset of a band), set straight or along a line, and
// the space they take so that labels do not overlap.
#pragma once

#include <QFont>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "tools/sample/map_scene.h"

namespace zor::sample {

struct TLabel {
  QPainterPath Path;
  std::vector<QRectF> Boxes;  // the space it takes
};

// One font at one size: glyph outlines and advances, cached. The outlines
// come from the font at a large size and are scaled, so that any size is
// exact and no hinting of the machine enters.
class TLabelFont {
 public:
  TLabelFont(double pixelSize, bool bold, double letterSpacing = 0, bool slanted = false,
             bool serif = false);

  double Size() const { return FSize; }
  double Width(const QString& text) const;
  double Ascent() const { return FAscent; }
  double Descent() const { return FDescent; }
  double CapHeight() const { return FCapHeight; }
  // The outline of one character, baseline at y 0, starting at x 0.
  const QPainterPath& Glyph(QChar c) const;
  double Advance(QChar c) const;

 private:
  QFont FFont;
  double FSize;
  double FScale;  // from the large font to this size
  double FSpacing;
  bool FSlanted;
  double FAscent = 0;
  double FDescent = 0;
  double FCapHeight = 0;
  mutable std::map<char16_t, QPainterPath> FGlyphs;
  mutable std::map<char16_t, double> FAdvances;
};

// Where labels already are, by cells of the picture.
class TLabelSpace {
 public:
  explicit TLabelSpace(QSizeF picture, double cell = 64);
  // Inside the picture (inset by margin) and clear of every label taken.
  bool Fits(const std::vector<QRectF>& boxes, double margin = 0) const;
  void Take(const std::vector<QRectF>& boxes);
  // Fits, then Take; whether it was taken.
  bool Place(const TLabel& label, double margin = 0);

 private:
  int32_t CellOf(double v, int32_t limit) const;
  QSizeF FPicture;
  double FCell;
  int32_t FColumns;
  int32_t FRows;
  std::vector<std::vector<QRectF>> FCells;
};

// A text centred on anchor (caps centred vertically), lines split at "\n",
// turned by angle degrees around the anchor.
TLabel StraightLabel(const TLabelFont& font, const QString& text, QPointF anchor, double angle = 0,
                     double lineSpacing = 1.15);
// A text along a line, its middle at the arc length centre, the letters
// turned with the line and the caps centred on it, read left to right;
// none when the line is too short there or bends more than maxBend degrees
// between neighbouring letters.
std::optional<TLabel> LineLabel(const TLabelFont& font, const QString& text, const QPolygonF& line,
                                double centre, double maxBend = 22);
double LineLength(const QPolygonF& line);

// A label with a halo (a wider outline of the ground's colour below it).
void DrawLabel(TMapScene& scene, const TLabel& label, QRgb colour, QRgb halo, double haloWidth);

}  // namespace zor::sample
