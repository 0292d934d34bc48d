// A map picture as an ordered list of drawing steps in the picture's pixel
// coordinates, painted region by region (a band of tiles, the overview) so
// that a picture of any size is drawn without holding it whole: each step
// keeps its bounds, and a region paints only the steps that reach into it.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRect>
#include <vector>

namespace zor::sample {

class TMapScene {
 public:
  TMapScene(QSize size, QRgb background) : FSize(size), FBackground(background) {}

  QSize Size() const { return FSize; }
  QRgb Background() const { return FBackground; }
  size_t StepCount() const { return FSteps.size(); }

  // A filled area, optionally edged (edgeWidth > 0).
  void Polygon(const QPolygonF& outline, QRgb fill, QRgb edge = 0, double edgeWidth = 0);
  // A line of that width with round ends and joins (dashes in line widths,
  // empty: solid). Long lines are cut into pieces for culling.
  void Polyline(const QPolygonF& line, QRgb colour, double width, const QList<qreal>& dashes = {});
  // A filled path (outlined text, symbols).
  void Path(const QPainterPath& path, QRgb fill);
  // A band of that width around a path, round joins (text halos).
  void PathOutline(const QPainterPath& path, QRgb colour, double width);
  void Circle(QPointF centre, double radius, QRgb fill, QRgb edge = 0, double edgeWidth = 0);
  // A picture scaled smoothly into target.
  void Image(const QImage& picture, const QRectF& target);

  // Paints the region (picture pixels) on painter, whose device pixel (0, 0)
  // is the region's top-left corner.
  void Paint(QPainter& painter, const QRect& region) const;
  // The region as an RGB32 picture.
  QImage Render(const QRect& region) const;

 private:
  // Steps hold only plain point lists and pictures: painter paths keep
  // caches that are filled while they are drawn, so one path must not be
  // drawn on two threads at once; paths are turned into polygons when added.
  struct TStep {
    enum class TKind { kPolygon, kRings, kPolyline, kEllipse, kImage } Kind = TKind::kPolygon;
    QPolygonF Points;
    QList<QPolygonF> Rings;  // polygons filled one by one
    QImage Picture;
    Qt::FillRule Rule = Qt::OddEvenFill;
    QRectF Rect;  // of an ellipse, or the target of a picture
    QPen Pen = QPen(Qt::NoPen);
    QBrush Brush = QBrush(Qt::NoBrush);
    QRectF Bounds;
  };
  void Add(TStep step, double margin);

  QSize FSize;
  QRgb FBackground;
  std::vector<TStep> FSteps;
};

}  // namespace zor::sample
