/*
 * Turns the city model into a drawable plan for one picture size, origin and scale. The scale
 * alone picks a style, in which a zero width or size switches a layer off. The builder then paints
 * from the ground up: areas, river, streets, stations and, if asked for, names. All names compete
 * for one shared record of occupied space, so the order of the label passes is their priority.
 * Stored names are tidied for the map on the way.
 */
#include "tools/sample/map_city_plan.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "tools/sample/map_labels.h"
#include "tools/sample/map_palette.h"

namespace zor::sample {

namespace {

using namespace map_colour;

// What a scale shows and how wide it draws.
struct TStyle {
  std::array<double, 4> Width{};  // full width of a street of each rank in pixels; 0 not drawn
  double Casing = 0;              // casing width on each side; 0 lines without casing
  double BlockEdge = 0;
  // The default of -1 lies below every rank, so no street is named.
  int32_t NameRank = -1;  // streets up to this rank are named
  double NameSize = 11;
  double StationRadius = 0;
  bool StationSigns = false;  // the "M" in the station circles
  bool StationNames = false;
  double DistrictSize = 0;  // 0 no district names
  double OkrugSize = 0;     // 0 no okrug names
  double AreaSize = 0;      // 0 no names of parks and water
  bool Houses = false;
};

// Street widths in metres (casing included); at small scales at least the
// minimum pixels, and lanes, streets and big streets fade out in that order.
constexpr std::array<double, 4> kStreetMetres = {52, 40, 26, 18};
constexpr std::array<double, 4> kStreetMinimum = {2.6, 1.8, 1.2, 0.9};
constexpr std::array<double, 4> kStreetUpTo = {1000, 90, 40, 20};  // metres per pixel

// Works in metres per pixel, so a larger value means a smaller scale. At 10 the four ranks are
// 5.2, 4, 2.6 and 1.8 pixels wide, casings are 0.7, and streets up to rank 2 are named at size 10.
TStyle StyleFor(double mpp) {
  TStyle style;
  // The overview pictures show the network as fine lines.
  const double minimum = mpp > 150 ? 0.5 : 1.0;
  for (size_t rank = 0; rank < 4; ++rank) {
    if (mpp <= kStreetUpTo[rank]) {
      // At 50 metres per pixel rank 0 would be 1.04 wide and is raised to 2.6, rank 1 gets 1.8,
      // and ranks 2 and 3 are past their limits and keep 0. At 200 only rank 0 is left, with the
      // halved minimum of 1.3.
      style.Width[rank] = std::max(kStreetMetres[rank] / mpp, kStreetMinimum[rank] * minimum);
    }
  }
  style.Casing = mpp <= 2.5 ? 1.4 : mpp <= 6 ? 1.0 : mpp <= 12 ? 0.7 : 0;
  style.BlockEdge = mpp <= 2.5 ? 1.0 : mpp <= 6 ? 0.8 : mpp <= 12 ? 0.5 : 0;
  if (mpp <= 2.5) {
    style.NameRank = 3;
    style.NameSize = 12;
  } else if (mpp <= 6) {
    style.NameRank = 3;
    style.NameSize = 11;
  } else if (mpp <= 12) {
    style.NameRank = 2;
    style.NameSize = 10;
  } else if (mpp <= 24) {
    style.NameRank = 1;
    style.NameSize = 9.5;
  }
  style.StationRadius = mpp <= 2.5 ? 7.5 : mpp <= 6 ? 6.5 : mpp <= 12 ? 5.5 : mpp <= 40 ? 3.2 : 0;
  style.StationSigns = mpp <= 12;
  style.StationNames = mpp <= 10;
  // District names show above 3 and up to 20 metres per pixel, okrug names from 28 to 140. The
  // ranges do not meet, so the two kinds never share a picture.
  style.DistrictSize = mpp <= 3 ? 0 : mpp <= 12 ? 12.5 : mpp <= 20 ? 11 : 0;
  style.OkrugSize = mpp >= 28 && mpp <= 140 ? 12 : 0;
  style.AreaSize = mpp <= 6 ? 11 : mpp <= 24 ? 10 : mpp <= 70 ? 9.5 : 0;
  style.Houses = mpp <= 2.5;
  return style;
}

struct TStreetColours {
  QRgb Casing;
  QRgb Fill;
  QRgb Thin;  // a street too narrow for a casing
};

TStreetColours ColoursOf(const TStreet& street) {
  // Tested before the rank, so a ring keeps its own colours whatever rank it has.
  if (IsRing(street)) return {kRingCasing, kRing, kRingCasing};
  switch (street.Rank) {
    case 0:
      return {kAvenueCasing, kAvenue, kAvenueCasing};
    case 1:
      return {kBigCasing, kBigStreet, kBigCasing};
    default:
      return {kCasing, kStreet, kCasing};
  }
}

int32_t RankOf(const TStreet& street) {
  // The result indexes the four widths of the style, so a rank outside 0..3 must be pulled in.
  return std::clamp(street.Rank, 0, 3);
}

// The centroid of a polygon (its mean point when degenerate).
QPointF Centroid(const QPolygonF& outline) {
  // The sum of cross products is twice the signed area, hence the division by three times it at
  // the end. The square (0,0), (2,0), (2,2), (0,2) sums to area 8 and cx 24, giving x = 24 / 24 =
  // 1. The sign cancels, so the direction of the outline does not matter, and a repeated closing
  // point adds nothing.
  double area = 0;
  double cx = 0;
  double cy = 0;
  for (qsizetype i = 0; i < outline.size(); ++i) {
    const QPointF& a = outline[i];
    const QPointF& b = outline[(i + 1) % outline.size()];
    const double cross = a.x() * b.y() - b.x() * a.y();
    area += cross;
    cx += (a.x() + b.x()) * cross;
    cy += (a.y() + b.y()) * cross;
  }
  // Points on one line enclose no area and would divide by zero.
  if (std::abs(area) < 1e-6) {
    QPointF sum;
    for (const QPointF& p : outline) sum += p;
    return outline.isEmpty() ? QPointF() : sum / static_cast<double>(outline.size());
  }
  return QPointF(cx / (3 * area), cy / (3 * area));
}

// Draws one picture and is then used up, as Build moves the scene out. The city is held by
// reference and must outlive the builder. FStyle and the scene are set from the view before any
// layer is drawn.
class TPlanBuilder {
 public:
  TPlanBuilder(const TCity& city, const TPlanView& view)
      : FCity(city),
        FView(view),
        FStyle(StyleFor(view.MetresPerPixel)),
        FScene(view.Size, kLand),
        FSpace(QSizeF(view.Size)) {}

  TMapScene Build() {
    Areas();
    River();
    Streets();
    Stations();
    if (FView.Labels) Labels();
    return std::move(FScene);
  }

 private:
  // Left and Top name the map point at the centre of the first pixel, hence the half added. y is
  // turned round, since it grows upwards on the map and downwards in the picture. With Left 1000,
  // Top 5000 and 2 metres per pixel, (1100, 4900) lands at (50.5, 50.5).
  QPointF Px(TPt p) const {
    return QPointF((p.x - FView.Left) / FView.MetresPerPixel + 0.5,
                   (FView.Top - p.y) / FView.MetresPerPixel + 0.5);
  }
  QPolygonF Px(const std::vector<TPt>& points) const {
    QPolygonF line;
    line.reserve(static_cast<qsizetype>(points.size()));
    for (const TPt& p : points) line.append(Px(p));
    return line;
  }
  double Metres(double metres) const { return metres / FView.MetresPerPixel; }

  void Areas() {
    // Industry and blocks below parks, parks below ponds.
    for (TArea::TKind kind : {TArea::TKind::kIndustry, TArea::TKind::kBlock, TArea::TKind::kPark,
                              TArea::TKind::kWater}) {
      // The list is walked once per kind, so the drawing order depends on the kind and not on the
      // order of the model. Within a kind the model's order holds.
      for (const TArea& area : FCity.Areas) {
        if (area.Kind != kind || area.Outline.size() < 3) continue;
        const QPolygonF outline = Px(area.Outline);
        switch (kind) {
          case TArea::TKind::kIndustry:
            FScene.Polygon(outline, kIndustry, kIndustryEdge, FStyle.BlockEdge);
            break;
          case TArea::TKind::kBlock:
            FScene.Polygon(outline, kBlock, kBlockEdge, FStyle.BlockEdge);
            break;
          case TArea::TKind::kPark:
            // Parks keep a thin edge even at scales where blocks have none.
            FScene.Polygon(outline, kPark, kParkEdge, FStyle.BlockEdge > 0 ? 1.0 : 0.6);
            break;
          case TArea::TKind::kWater:
            FScene.Polygon(outline, kWater, kWaterEdge, 1.0);
            break;
        }
      }
    }
  }

  void River() {
    if (FCity.River.size() < 2) return;
    const QPolygonF line = Px(FCity.River);
    // The river stays at least 2.5 pixels wide at any scale. The edge colour goes down first, 2
    // pixels wider, which leaves a rim of one pixel on each bank.
    const double width = std::max(Metres(FCity.RiverWidth), 2.5);
    FScene.Polyline(line, kWaterEdge, width + 2.0);
    FScene.Polyline(line, kWater, width);
  }

  void Streets() {
    // Casings of all streets below all fills, lanes first: crossings join.
    std::vector<const TStreet*> order;
    for (const TStreet& street : FCity.Streets) {
      if (street.Type != 0 || street.Metro || street.Line.size() < 2) continue;
      // A zero width means this rank is not drawn at the scale, and such streets drop out before
      // the sort.
      if (FStyle.Width[static_cast<size_t>(RankOf(street))] <= 0) continue;
      order.push_back(&street);
    }
    // Higher keys come first, so lanes are painted at the bottom, then bigger streets, and rings
    // with their key of -1 on top.
    std::stable_sort(order.begin(), order.end(), [](const TStreet* a, const TStreet* b) {
      const int32_t ka = IsRing(*a) ? -1 : RankOf(*a);
      const int32_t kb = IsRing(*b) ? -1 : RankOf(*b);
      return ka > kb;
    });
    for (int32_t pass = 0; pass < 2; ++pass) {
      for (const TStreet* street : order) {
        double width = FStyle.Width[static_cast<size_t>(RankOf(*street))];
        if (IsRing(*street)) width *= 1.12;
        const TStreetColours colours = ColoursOf(*street);
        const QPolygonF line = Px(street->Line);
        // A casing is used only if at least 1.2 pixels of fill remain: with a casing of 1.4 the
        // street must be 4 pixels wide. Narrower streets are drawn once, in the first pass, in
        // their thin colour.
        const bool cased = FStyle.Casing > 0 && width >= 2 * FStyle.Casing + 1.2;
        if (pass == 0) {
          FScene.Polyline(line, cased ? colours.Casing : colours.Thin, width);
        } else if (cased) {
          FScene.Polyline(line, colours.Fill, width - 2 * FStyle.Casing);
        }
      }
    }
  }

  QRgb LineColour(const TStreet& station) const {
    if (station.MetroLine >= 0 &&
        static_cast<size_t>(station.MetroLine) < FCity.MetroLines.size()) {
      // The OR makes the line's colour opaque. A station with no valid line index falls back to
      // red.
      return 0xFF000000u | FCity.MetroLines[static_cast<size_t>(station.MetroLine)].Rgb;
    }
    return kMetroRed;
  }

  void Stations() {
    if (FStyle.StationRadius <= 0) return;
    const double r = FStyle.StationRadius;
    const TLabelFont sign(r * 1.25, true);
    for (const TStreet& station : FCity.Streets) {
      if (!station.Metro || station.Line.empty()) continue;
      const QPointF at = Px(station.Line[0]);
      FScene.Circle(at, r, LineColour(station), kWhite, r > 4 ? 1.4 : 0.8);
      if (FStyle.StationSigns) {
        TLabel m = StraightLabel(sign, QStringLiteral("M"), at);
        FScene.Path(m.Path, kWhite);
      }
      // Enters a box of half-width r + 1 around the sign before any label is tried. It is needed
      // even where station names are off, because the other names share the same space.
      FSpace.Take({QRectF(at.x() - r - 1, at.y() - r - 1, 2 * r + 2, 2 * r + 2)});
    }
  }

  // Earlier passes get first choice of the free space. Ranks 0 and 1 therefore come before
  // districts and parks, smaller streets after them, and house numbers take what is left.
  void Labels() {
    RiverLabels();
    OkrugLabels();
    StationLabels();
    StreetLabels(0, 1);
    DistrictLabels();
    AreaLabels();
    StreetLabels(2, 3);
    HouseLabels();
  }

  void RiverLabels() {
    const std::string& name = FCity.RiverName;
    if (FStyle.AreaSize <= 0 || name.empty() || FCity.River.size() < 2) return;
    const TLabelFont font(FStyle.AreaSize + 1.5, false, 1.0, true);
    const QPolygonF line = Px(FCity.River);
    const QString text = QString::fromStdString(name);
    const double length = LineLength(line);
    // Repeats the name every 900 pixels or four text widths, whichever is more, starting half a
    // step in. A river 2000 pixels long with a step of 900 gets centres at 450 and 1350; one of
    // 450 or less gets no name.
    const double spacing = std::max(font.Width(text) * 4, 900.0);
    for (double centre = spacing / 2; centre < length; centre += spacing) {
      // Tries the wanted centre first, then points further off on both sides, and stops at the
      // first that fits, so each centre yields one name at most.
      for (double shift : {0.0, 150.0, -150.0, 300.0, -300.0}) {
        auto label = LineLabel(font, text, line, centre + shift, 14);
        if (label && FSpace.Place(*label, 2)) {
          DrawLabel(FScene, *label, kWaterText, kWater, 0);
          break;
        }
      }
    }
  }

  // Shared by okrugs and districts, which differ in type and style. A size of 0 means the scale
  // does not show them.
  void PlaceLabels(int32_t type, double size, QRgb colour, bool bold, double spacing) {
    if (size <= 0) return;
    const TLabelFont font(size, bold, spacing);
    for (const TStreet& place : FCity.Streets) {
      if (place.Type != type || place.Line.empty()) continue;
      const QString text = PlaceName(place.Name).toUpper();
      TLabel label = StraightLabel(font, text, Px(place.Line[0]));
      if (!FSpace.Place(label, 2)) {
        // A name that found no room gets a second try on two lines, broken at the first blank from
        // a third of its length on, so that a short first word does not stand alone. A name
        // without such a blank is left out.
        const qsizetype space = text.indexOf(QLatin1Char(' '), text.size() / 3);
        if (space < 0) continue;
        QString split = text;
        split[space] = QLatin1Char('\n');
        label = StraightLabel(font, split, Px(place.Line[0]));
        if (!FSpace.Place(label, 2)) continue;
      }
      DrawLabel(FScene, label, colour, kHalo, 2.6);
    }
  }

  void OkrugLabels() { PlaceLabels(2, FStyle.OkrugSize, kOkrugText, true, 1.2); }
  void DistrictLabels() { PlaceLabels(1, FStyle.DistrictSize, kDistrictText, false, 1.6); }

  void StationLabels() {
    if (!FStyle.StationNames || FStyle.StationRadius <= 0) return;
    const double r = FStyle.StationRadius;
    const TLabelFont font(FStyle.StationRadius > 5 ? 10.5 : 9, true);
    std::vector<std::pair<QString, QPointF>> named;
    for (const TStreet& station : FCity.Streets) {
      if (!station.Metro || station.Line.empty()) continue;
      const QPointF at = Px(station.Line[0]);
      const QString text = StationName(station.Name);
      // An interchange of stations of one name is named once.
      if (std::any_of(named.begin(), named.end(), [&](const auto& other) {
            return other.first == text &&
                   std::hypot(other.second.x() - at.x(), other.second.y() - at.y()) < 6 * r;
          })) {
        continue;
      }
      // Recorded before a place is found, so a name that fits nowhere still keeps its close
      // namesakes unnamed.
      named.emplace_back(text, at);
      const double half = font.Width(text) / 2;
      // Stations enters a box of r + 1 for each sign, so this leaves two pixels between it and the
      // text.
      const double gap = r + 3;
      // These are label centres in order of preference: right, left, above, below, then right and
      // slightly up or down. Half the text width is added sideways because a label is centred on
      // its anchor.
      const std::array<QPointF, 6> anchors = {at + QPointF(gap + half, 0),
                                              at - QPointF(gap + half, 0),
                                              at + QPointF(0, -gap - font.Size() / 2),
                                              at + QPointF(0, gap + font.Size() / 2),
                                              at + QPointF(gap + half, -gap),
                                              at + QPointF(gap + half, gap)};
      for (const QPointF& anchor : anchors) {
        TLabel label = StraightLabel(font, text, anchor);
        if (FSpace.Place(label, 2)) {
          DrawLabel(FScene, label, kText, kHalo, 2.6);
          break;
        }
      }
    }
  }

  void StreetLabels(int32_t fromRank, int32_t toRank) {
    // Ends the pass when even its most important rank is not named at this scale, as with ranks 2
    // and 3 when NameRank is 1.
    if (FStyle.NameRank < fromRank) return;
    const TLabelFont font(FStyle.NameSize, false);
    std::vector<std::pair<const TStreet*, double>> streets;
    for (const TStreet& street : FCity.Streets) {
      const int32_t rank = RankOf(street);
      if (street.Type != 0 || street.Metro || street.Line.size() < 2) continue;
      if (rank < fromRank || rank > toRank || rank > FStyle.NameRank) continue;
      if (FStyle.Width[static_cast<size_t>(rank)] <= 0) continue;
      streets.emplace_back(&street, LineLength(Px(street.Line)));
    }
    // Bigger streets go first and, within a rank, longer ones, so they get the free space before
    // the small ones.
    std::stable_sort(streets.begin(), streets.end(), [](const auto& a, const auto& b) {
      if (RankOf(*a.first) != RankOf(*b.first)) return RankOf(*a.first) < RankOf(*b.first);
      return a.second > b.second;
    });
    for (const auto& [street, length] : streets) {
      const QString text = PlaceName(street->Name);
      const double width = font.Width(text);
      // The name must fit on the street with 12 pixels to spare; the length is measured in pixels,
      // so more names appear as the scale grows.
      if (width + 12 > length) continue;
      const QPolygonF line = Px(street->Line);
      const double spacing = std::max(width * 5, 700.0);
      // A street 2000 pixels long with a name of 100 has a step of 700 and gets two names, centred
      // at 500 and 1500. A street shorter than the step still gets one, in its middle.
      const int32_t count = std::max(1, static_cast<int32_t>(length / spacing));
      for (int32_t k = 0; k < count; ++k) {
        const double centre = length * (k + 0.5) / count;
        // The shifts are multiples of the name's own width, nearest first, up to 1.2 widths either
        // way.
        for (double shift : {0.0, 0.6, -0.6, 1.2, -1.2}) {
          auto label = LineLabel(font, text, line, centre + shift * width);
          if (label && FSpace.Place(*label, 1)) {
            DrawLabel(FScene, *label, kText, kHalo, 2.4);
            break;
          }
        }
      }
    }
  }

  void AreaLabels() {
    if (FStyle.AreaSize <= 0) return;
    const TLabelFont font(FStyle.AreaSize, false, 0.3);
    const TLabelFont water(FStyle.AreaSize, false, 0.3, true);
    std::vector<std::pair<std::string, QPointF>> named;
    for (const TArea& area : FCity.Areas) {
      if (area.Name.empty() || area.Outline.size() < 3) continue;
      if (area.Kind != TArea::TKind::kPark && area.Kind != TArea::TKind::kWater) continue;
      const QPolygonF outline = Px(area.Outline);
      const QRectF bounds = outline.boundingRect();
      const bool isWater = area.Kind == TArea::TKind::kWater;
      const TLabelFont& f = isWater ? water : font;
      QString text = QString::fromStdString(area.Name);
      // A name wider than nine tenths of the area is broken into two lines, and the wider of them
      // must stay within 95 percent of the bounds. Names that cannot be broken, or are still too
      // wide, are left out.
      if (f.Width(text) > bounds.width() * 0.9) {
        const qsizetype space = text.indexOf(QLatin1Char(' '), text.size() / 3);
        if (space < 0) continue;
        text[space] = QLatin1Char('\n');
        const QStringList lines = text.split(QLatin1Char('\n'));
        double widest = 0;
        for (const QString& piece : lines) widest = std::max(widest, f.Width(piece));
        if (widest > bounds.width() * 0.95) continue;
      }
      if (bounds.height() < f.Size() * 1.6) continue;
      // The pieces of one wood or park are named once.
      const QPointF centre = Centroid(outline);
      // The distance is 40 times the font size, so 400 pixels at size 10.
      if (std::any_of(named.begin(), named.end(), [&](const auto& other) {
            return other.first == area.Name &&
                   std::hypot(other.second.x() - centre.x(), other.second.y() - centre.y()) <
                       f.Size() * 40;
          })) {
        continue;
      }
      const TLabel label = StraightLabel(f, text, centre);
      if (FSpace.Place(label, 2)) {
        // Recorded only after the label has found room, so another piece of the same park can
        // still carry the name if this one could not.
        named.emplace_back(area.Name, centre);
        DrawLabel(FScene, label, isWater ? kWaterText : kParkText, isWater ? kWater : kPark, 0);
      }
    }
  }

  void HouseLabels() {
    if (!FStyle.Houses) return;
    const TLabelFont font(8.5, false);
    for (const TAddress& address : FCity.Addresses) {
      // A point at (0, 0) counts as no position, so the address cannot be placed.
      if (address.CoordType != 0 || (address.At.x == 0 && address.At.y == 0)) continue;
      if (address.House.empty() || address.Building == "+" || address.Stroen == "+" ||
          address.Possession == "+") {
        continue;
      }
      const QPointF at = Px(address.At);
      // Addresses outside the picture are dropped before any text is laid out for them, which
      // matters as the loop runs over the whole city.
      if (at.x() < 0 || at.y() < 0 || at.x() >= FView.Size.width() ||
          at.y() >= FView.Size.height()) {
        continue;
      }
      QString text = QString::fromStdString(address.House);
      // House 12 with fraction 3 reads "12/3".
      if (!address.Fraction.empty())
        text += QLatin1Char('/') + QString::fromStdString(address.Fraction);
      const TLabel label = StraightLabel(font, text, at);
      // There is no second position to try: a number that does not fit is left out rather than
      // moved away from its house.
      if (FSpace.Place(label, 1)) DrawLabel(FScene, label, kHouseText, kBlock, 0);
    }
  }

  const TCity& FCity;
  TPlanView FView;
  TStyle FStyle;
  TMapScene FScene;
  TLabelSpace FSpace;
};

}  // namespace

// "Псковская^ ул. (Белый Яр)" loses the caret, then the bracketed end, and becomes "Псковская
// ул.". The bracket is cut only if it closes the name and something stands before it, so the
// result is not emptied by the cut.
QString PlaceName(const std::string& stored) {
  QString name = QString::fromStdString(stored);
  name.remove(QLatin1Char('^'));
  name = name.simplified();
  // The town a street of a satellite belongs to goes without saying on a map.
  const qsizetype open = name.lastIndexOf(QLatin1String(" ("));
  if (open > 0 && name.endsWith(QLatin1Char(')'))) name.truncate(open);
  return name;
}

QString StationName(const std::string& stored) {
  QString name = PlaceName(stored);
  // Each pattern includes its blank, so only the separate word is removed: "Гайдара метро" becomes
  // "Гайдара", while a longer word beginning with the same letters is left alone.
  for (const QString& word : {QStringLiteral(" метро"), QStringLiteral("метро ")}) {
    if (name.endsWith(word)) name.chop(word.size());
    if (name.startsWith(word)) name.remove(0, word.size());
  }
  return name.trimmed();
}

bool IsRing(const TStreet& street) {
  // A closed line needs four points, a triangle with its first point repeated. Fewer cannot
  // enclose anything.
  if (street.Line.size() >= 4 && street.Line.front().x == street.Line.back().x &&
      street.Line.front().y == street.Line.back().y) {
    return true;
  }
  // An open line still counts as a ring by its name. The search compares bytes, so it is
  // case-sensitive and also matches inside a longer word.
  return street.Name.find("кольцо") != std::string::npos;
}

TMapScene CityPlanScene(const TCity& city, const TPlanView& view) {
  return TPlanBuilder(city, view).Build();
}

}  // namespace zor::sample
