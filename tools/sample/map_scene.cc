/*
 * Stores a map as drawing steps and replays them for a rectangle of it. The shape methods turn
 * their input into polygons, rectangles or images with pen, brush and bounds and hand them to Add,
 * which drops what lies off the picture. Paint draws the steps that meet its region in the order
 * they were added, so later ones cover earlier ones; Render does the same into a new picture.
 * Neither changes the list.
 */
#include "tools/sample/map_scene.h"

#include <QPainterPathStroker>
#include <cmath>
#include <stdexcept>

namespace zor::sample {

namespace {

// Points per piece of a long line: a region paints only the pieces it meets.
constexpr qsizetype kPiecePoints = 24;

QPen LinePen(QRgb colour, double width) {
  QPen pen{QColor::fromRgb(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin};
  return pen;
}

}  // namespace

// margin is the part of a stroke that sticks out of the shape, and one pixel more covers
// anti-aliasing. The extra also gives a level line bounds with some height: QRectF::intersects is
// false for an empty rectangle, so the line would otherwise be dropped.
void TMapScene::Add(TStep step, double margin) {
  step.Bounds.adjust(-margin - 1, -margin - 1, margin + 1, margin + 1);
  if (!step.Bounds.intersects(QRectF(QPointF(0, 0), QSizeF(FSize)))) return;
  FSteps.push_back(std::move(step));
}

void TMapScene::Polygon(const QPolygonF& outline, QRgb fill, QRgb edge, double edgeWidth) {
  if (outline.size() < 3) return;
  TStep step;
  step.Kind = TStep::TKind::kPolygon;
  step.Points = outline;
  step.Brush = QBrush(QColor::fromRgb(fill));
  if (edgeWidth > 0) step.Pen = LinePen(edge, edgeWidth);
  step.Bounds = outline.boundingRect();
  Add(std::move(step), edgeWidth / 2);
}

void TMapScene::Polyline(const QPolygonF& line, QRgb colour, double width,
                         const QList<qreal>& dashes) {
  if (line.size() < 2 || width <= 0) return;
  QPen pen = LinePen(colour, width);
  if (!dashes.isEmpty()) {
    pen.setDashPattern(dashes);
    // Round caps would reach into the gaps between the dashes.
    pen.setCapStyle(Qt::FlatCap);
  }
  double dashLength = 0;
  for (qreal dash : dashes) dashLength += dash * width;
  double along = 0;  // length of the pieces before, for the dash phase
  // Neighbouring pieces share a point, so no gap opens: 50 points give the pieces 0 to 23, 23 to
  // 46 and 46 to 49.
  for (qsizetype first = 0; first + 1 < line.size(); first += kPiecePoints - 1) {
    const qsizetype count = std::min(kPiecePoints, line.size() - first);
    TStep step;
    step.Kind = TStep::TKind::kPolyline;
    step.Points = line.mid(first, count);
    step.Pen = pen;
    // Pattern and offset both count in line widths. With dashes {3, 3} and width 2 the period is
    // 12 pixels; a piece that starts at 31 is 7 into it, an offset of 3.5.
    if (dashLength > 0) step.Pen.setDashOffset(std::fmod(along, dashLength) / width);
    // Measured before Add takes the step, and for pieces it drops too, so that the dashes stay in
    // phase.
    for (qsizetype i = 1; i < step.Points.size(); ++i) {
      const QPointF d = step.Points[i] - step.Points[i - 1];
      along += std::hypot(d.x(), d.y());
    }
    step.Bounds = step.Points.boundingRect();
    Add(std::move(step), width / 2);
  }
}

void TMapScene::Path(const QPainterPath& path, QRgb fill) {
  if (path.isEmpty()) return;
  TStep step;
  step.Kind = TStep::TKind::kRings;
  // Separate polygons of the subpaths that overlap: one polygon of all
  // would join them with long edges, which makes filling it very slow.
  step.Rings = path.toFillPolygons();
  step.Rule = path.fillRule();
  step.Brush = QBrush(QColor::fromRgb(fill));
  for (const QPolygonF& ring : step.Rings) step.Bounds |= ring.boundingRect();
  Add(std::move(step), 0);
}

void TMapScene::PathOutline(const QPainterPath& path, QRgb colour, double width) {
  if (path.isEmpty() || width <= 0) return;
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setJoinStyle(Qt::RoundJoin);
  stroker.setCapStyle(Qt::RoundCap);
  // Each closed outline gets its own band; the bands overlap in one colour.
  TStep step;
  step.Kind = TStep::TKind::kRings;
  // Winding fill keeps the parts where a band crosses itself filled; odd-even would leave holes
  // there.
  step.Rule = Qt::WindingFill;
  step.Brush = QBrush(QColor::fromRgb(colour));
  for (const QPolygonF& outline : path.toSubpathPolygons()) {
    QPainterPath ring;
    ring.addPolygon(outline);
    ring.closeSubpath();
    QPainterPath band = stroker.createStroke(ring);
    band.setFillRule(Qt::WindingFill);
    for (const QPolygonF& part : band.toFillPolygons()) {
      step.Bounds |= part.boundingRect();
      step.Rings.append(part);
    }
  }
  Add(std::move(step), 0);
}

void TMapScene::Circle(QPointF centre, double radius, QRgb fill, QRgb edge, double edgeWidth) {
  if (radius <= 0) return;
  TStep step;
  step.Kind = TStep::TKind::kEllipse;
  step.Rect = QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  step.Brush = QBrush(QColor::fromRgb(fill));
  if (edgeWidth > 0) step.Pen = LinePen(edge, edgeWidth);
  step.Bounds = step.Rect;
  Add(std::move(step), edgeWidth / 2);
}

void TMapScene::Image(const QImage& picture, const QRectF& target) {
  if (picture.isNull() || target.isEmpty()) return;
  TStep step;
  step.Kind = TStep::TKind::kImage;
  step.Picture = picture;
  step.Rect = target;
  step.Bounds = target;
  Add(std::move(step), 0);
}

void TMapScene::Paint(QPainter& painter, const QRect& region) const {
  const QRectF area(region);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // From here on scene coordinates apply, to the background fill as well, until restore.
  painter.translate(-region.x(), -region.y());
  painter.fillRect(area, QColor::fromRgb(FBackground));
  for (const TStep& step : FSteps) {
    if (!step.Bounds.intersects(area)) continue;
    painter.setPen(step.Pen);
    painter.setBrush(step.Brush);

    switch (step.Kind) {
      case TStep::TKind::kPolygon:
        painter.drawPolygon(step.Points, step.Rule);
        break;
      case TStep::TKind::kRings:
        for (const QPolygonF& ring : step.Rings) painter.drawPolygon(ring, step.Rule);
        break;
      case TStep::TKind::kPolyline:
        painter.drawPolyline(step.Points);
        break;
      case TStep::TKind::kEllipse:
        painter.drawEllipse(step.Rect);
        break;
      case TStep::TKind::kImage:
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(step.Rect, step.Picture);
        break;
    }
  }
  painter.restore();
}

QImage TMapScene::Render(const QRect& region) const {
  QImage picture(region.size(), QImage::Format_RGB32);
  // An empty region gives a null picture and throws as well.
  if (picture.isNull()) throw std::runtime_error("out of memory for a map picture");
  QPainter painter(&picture);
  Paint(painter, region);
  // Ends the painting before the picture is returned, as painter itself is destroyed only later.
  painter.end();
  return picture;
}

}  // namespace zor::sample
