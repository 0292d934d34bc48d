/*
 * Draws the metro, oblast and okrug schemes as TMapScene steps and lists the places on them. Each
 * scheme turns city coordinates, y up, into picture pixels, y down; the place lists use the same
 * mapping at zoom 1, so a listed point times zoom is its point in the scene. Areas and lines go in
 * before the labels, which claim room in a TLabelSpace, the more important ones first. The
 * oblast's towns, roads and forests are generated by TOblast from a seed hashed from the city, so
 * separate calls for one city agree.
 */
#include "tools/sample/map_schemes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>

#include "tools/sample/map_city_plan.h"
#include "tools/sample/map_labels.h"
#include "tools/sample/map_palette.h"
#include "tools/sample/random.h"

namespace zor::sample {

namespace {

using namespace map_colour;

constexpr double kPi = std::numbers::pi;

// A seed from the city itself, so that the schemes follow the city's seed.
uint64_t CitySeed(const TCity& city) {
  // Hashes the name byte by byte, then mixes in the number of streets in the upper half and of
  // addresses in the lower, so a change in one of them is enough to change the oblast. The cast to
  // uint8_t gives the same result whether char is signed or not, which matters for Cyrillic names.
  uint64_t h = 0xCBF29CE484222325ull;
  for (char c : city.Name) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
  h ^= static_cast<uint64_t>(city.Streets.size()) << 32 ^ city.Addresses.size();
  return h;
}

QRgb LineRgb(const TMetroLine& line) {
  return 0xFF000000u | line.Rgb;
}

// Boxes along a line, so that labels keep off it.
std::vector<QRectF> LineBoxes(const QPolygonF& line, double half) {
  std::vector<QRectF> boxes;
  for (qsizetype i = 1; i < line.size(); ++i) {
    const QPointF a = line[i - 1];
    const QPointF b = line[i];
    const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
    // Rounding down keeps the squares less than 2 * half apart, so they leave no gap along the
    // line: length 25 with half 10 gives 2 steps and centres at 0, 12.5 and 25. A stretch shorter
    // than half still gets both its ends. half must be above 0.
    const int32_t steps = std::max(1, static_cast<int32_t>(length / half));
    for (int32_t k = 0; k <= steps; ++k) {
      const QPointF p = a + (b - a) * (static_cast<double>(k) / steps);
      boxes.emplace_back(p.x() - half, p.y() - half, 2 * half, 2 * half);
    }
  }
  return boxes;
}

// ---- metro scheme ----

// Geographic station points pulled towards the centre (a fish-eye), fitted
// into the scheme's square with a margin for the names and the legend.
class TMetroLayout {
 public:
  // Finds the station farthest from the centre, which At puts on the outer circle. Starting at 1
  // keeps the division in At valid for a city without stations. The city is held by reference and
  // must outlive the layout.
  explicit TMetroLayout(const TCity& city) : FCity(city) {
    double reach = 1;
    for (const TStreet& street : city.Streets) {
      if (!street.Metro || street.Line.empty()) continue;
      reach = std::max(
          reach, std::hypot(street.Line[0].x - city.Centre.x, street.Line[0].y - city.Centre.y));
    }
    FReach = reach;
  }
  QPointF At(TPt p) const {
    const double dx = p.x - FCity.Centre.x;
    const double dy = p.y - FCity.Centre.y;
    const double r = std::hypot(dx, dy);
    // At the centre itself there is no direction, and dx / r would divide by zero.
    if (r < 1e-9) return QPointF(kMetroSchemePixels / 2.0, kMetroSchemePixels / 2.0);
    // The exponent below 1 spreads the crowded middle: a station at a quarter of the reach lands
    // at about 0.47 of the radius. River points come through here too; one beyond the farthest
    // station gets more than 1 and runs into the margin.
    const double pulled = std::pow(r / FReach, 0.55);  // 0 .. 1
    const double radius = pulled * (kMetroSchemePixels / 2.0 - 230);
    return QPointF(kMetroSchemePixels / 2.0 + dx / r * radius,
                   kMetroSchemePixels / 2.0 - dy / r * radius);
  }

 private:
  const TCity& FCity;
  double FReach = 1;
};

// A line counts as a circle by its name, or when it has at least 6 stations and its ends lie less
// than 2500 metres apart. MetroSchemeScene then joins its last station to the first.
bool IsCircleLine(const TCity& city, const TMetroLine& line) {
  if (line.Name.find("Кольцев") != std::string::npos) return true;
  if (line.Stations.size() < 6) return false;
  const TStreet& a = city.Streets[line.Stations.front() - 1];
  const TStreet& b = city.Streets[line.Stations.back() - 1];
  if (a.Line.empty() || b.Line.empty()) return false;
  return std::hypot(a.Line[0].x - b.Line[0].x, a.Line[0].y - b.Line[0].y) < 2500;
}

// Station ids count from 1 over city.Streets, hence the minus one. Gives null for an id out of
// range, a street that is no station or one without a point, so a caller may use Line[0] of any
// other result.
const TStreet* StationOf(const TCity& city, uint32_t id) {
  if (id < 1 || id > city.Streets.size()) return nullptr;
  const TStreet& street = city.Streets[id - 1];
  return street.Metro && !street.Line.empty() ? &street : nullptr;
}

// ---- oblast scheme ----

struct TTown {
  std::string Name;
  QPointF At;  // oblast metres, y up
  double Radius = 0;
  bool Big = false;
};

constexpr std::array<const char*, 36> kTownNames = {
    "Берёзовск",   "Сосновогорск", "Озерки",    "Красногорье",  "Малиновка",  "Звенигорье",
    "Ключевск",    "Нагорное",     "Каменка",   "Светлоярск",   "Дубрава",    "Калиновск",
    "Заречье",     "Горелово",     "Ясеневск",  "Луговое",      "Рябиновка",  "Кедровск",
    "Старосельск", "Новоборск",    "Высоковск", "Родниково",    "Сосновка",   "Ольховка",
    "Белый Ключ",  "Черёмушки",    "Листвянка", "Вишнёвогорск", "Полянск",    "Тихоново",
    "Медведково",  "Широкий Лог",  "Орехово",   "Лесной",       "Ивантеевск", "Журавлёво"};

// The city's square sits in the middle of the oblast.
constexpr double kCityLeft = (kOblastMetres - kCitySize) / 2.0;

QPointF OblastOfCity(TPt p) {
  return QPointF(kCityLeft + p.x, kCityLeft + p.y);
}

// A round blob of noisy radius.
QPolygonF Blob(QPointF centre, double radius, TRandom& random, int32_t points = 18) {
  QPolygonF blob;
  std::vector<double> noise(static_cast<size_t>(points));
  // Each corner averages its own noise with the next corner's, which softens the outline; % points
  // pairs the last corner with the first, so there is no jump where the blob closes. For Unit()
  // from 0 to 1 the radius stays within 0.7 to 1.2 of the given one.
  for (double& n : noise) n = 0.7 + 0.5 * random.Unit();
  for (int32_t i = 0; i < points; ++i) {
    const double a = 2 * kPi * i / points;
    const double r =
        radius * (noise[static_cast<size_t>(i)] + noise[static_cast<size_t>((i + 1) % points)]) / 2;
    blob.append(centre + QPointF(std::cos(a) * r, std::sin(a) * r));
  }
  return blob;
}

class TOblast {
 public:
  // Generates the whole oblast up front from one random sequence, so the order of the steps is
  // part of the result: a draw added or removed early changes what is placed after it. Some steps
  // also need earlier ones: towns keep off the river, big towns sit on highways, and roads lead to
  // highways.
  explicit TOblast(const TCity& city) : FCity(city) {
    TRandom random = TRandom(CitySeed(city)).Fork("oblast");
    const QPointF middle(kOblastMetres / 2.0, kOblastMetres / 2.0);
    // The river continues beyond the city to the oblast's edges.
    if (city.River.size() >= 2) {
      std::vector<QPointF> river;
      for (const TPt& p : city.River) river.push_back(OblastOfCity(p));
      FRiver = Extend(river, random);
    }
    // The city's big roads that leave its square go on to the oblast's edge.
    for (const TStreet& street : city.Streets) {
      if (street.Type != 0 || street.Rank != 0 || street.Line.size() < 2 || IsRing(street)) {
        continue;
      }
      for (bool atEnd : {false, true}) {
        const size_t n = street.Line.size();
        const TPt end = atEnd ? street.Line[n - 1] : street.Line[0];
        const TPt before = atEnd ? street.Line[n - 2] : street.Line[1];
        // Distance from the street's end to the nearest side of the city's square. Only an end
        // within 400 metres of a side, or past it, grows a highway.
        const int32_t edge = std::min({end.x, end.y, kCitySize - end.x, kCitySize - end.y});
        if (edge > 400) continue;
        const QPointF from = OblastOfCity(end);
        QPolygonF highway({from});
        for (const QPointF& p : Walk(from, from - OblastOfCity(before), 0.12, random)) {
          highway.append(p);
        }
        FHighways.push_back(highway);
      }
    }
    std::vector<std::string> names(kTownNames.begin(), kTownNames.end());
    for (size_t i = names.size(); i > 1; --i) {
      std::swap(names[i - 1], names[static_cast<size_t>(random.Below(static_cast<int64_t>(i)))]);
    }
    // Adds a town unless it would lie within 6000 metres of the oblast's edge, 2500 of the river,
    // three quarters of the city's side from the middle, or 14000 of another town. A refused spot
    // uses up neither a name nor a random number here. Past the end of the list the names start
    // over.
    auto place = [&](QPointF at, bool big) {
      if (at.x() < 6000 || at.y() < 6000 || at.x() > kOblastMetres - 6000 ||
          at.y() > kOblastMetres - 6000 || NearRiver(at, 2500)) {
        return false;
      }
      if (std::hypot(at.x() - middle.x(), at.y() - middle.y()) < kCitySize * 0.75) return false;
      for (const TTown& town : FTowns) {
        if (std::hypot(town.At.x() - at.x(), town.At.y() - at.y()) < 14000) return false;
      }
      TTown town;
      town.Name = names[FTowns.size() % names.size()];
      town.At = at;
      town.Big = big;
      town.Radius = big ? 2200 + random.Unit() * 1800 : 900 + random.Unit() * 700;
      FTowns.push_back(town);
      return true;
    };
    // Big towns on the highways, one or two on each.
    for (const QPolygonF& highway : FHighways) {
      const int32_t wanted = random.Percent(40) ? 2 : 1;
      int32_t placed = 0;
      for (int32_t attempt = 0; attempt < 8 && placed < wanted; ++attempt) {
        // Highway points are 1500 metres apart, so index 8 lies 12 km of road beyond the city. The
        // cap keeps the index valid on a short highway.
        const qsizetype i =
            std::min<qsizetype>(highway.size() - 1, static_cast<qsizetype>(8 + random.Below(30)));
        if (place(highway[i], true)) ++placed;
      }
    }
    // Small towns between them, each by a road to the nearest highway.
    for (int32_t attempt = 0; attempt < 300 && FTowns.size() < 24; ++attempt) {
      const double angle = 2 * kPi * random.Unit();
      const double distance = 30000 + random.Unit() * 60000;
      const QPointF at = middle + QPointF(std::cos(angle), std::sin(angle)) * distance;
      if (!place(at, false)) continue;
      QPointF target = at;
      // With no highway at all this stays 1e18, and the town gets no road, just like one more than
      // 40 km from the nearest highway point.
      double best = 1e18;
      for (const QPolygonF& highway : FHighways) {
        for (const QPointF& p : highway) {
          const double d = std::hypot(p.x() - at.x(), p.y() - at.y());
          if (d < best) {
            best = d;
            target = p;
          }
        }
      }
      if (best > 40000) continue;
      const QPointF mid =
          (at + target) / 2 + QPointF((random.Unit() - 0.5) * 3000, (random.Unit() - 0.5) * 3000);
      FRoads.push_back(Curve({at, mid, target}));
    }
    for (int32_t i = 0; i < 26; ++i) {
      const QPointF at(8000 + random.Unit() * (kOblastMetres - 16000),
                       8000 + random.Unit() * (kOblastMetres - 16000));
      if (std::abs(at.x() - middle.x()) < kCitySize * 0.7 &&
          std::abs(at.y() - middle.y()) < kCitySize * 0.7) {
        continue;
      }
      FForests.push_back(Blob(at, 4000 + random.Unit() * 9000, random, 22));
    }
    for (int32_t i = 0; i < 6; ++i) {
      const QPointF at(10000 + random.Unit() * (kOblastMetres - 20000),
                       10000 + random.Unit() * (kOblastMetres - 20000));
      if (std::abs(at.x() - middle.x()) < kCitySize * 0.8 &&
          std::abs(at.y() - middle.y()) < kCitySize * 0.8) {
        continue;
      }
      FLakes.push_back(Blob(at, 900 + random.Unit() * 1500, random, 14));
    }
    // An outer ring road through the oblast and radial railways.
    QPolygonF ring;
    const double ringRadius = 52000;
    // The last of the 73 points falls on the first and closes the ring. Both waves repeat a whole
    // number of times per turn, so they meet there too, and they keep the radius within 10 percent
    // of 52000, that is 46800 to 57200 metres. No random number is used: the ring has the same
    // shape for each city.
    for (int32_t i = 0; i <= 72; ++i) {
      const double a = 2 * kPi * i / 72;
      const double r = ringRadius * (1 + 0.06 * std::sin(3 * a + 1) + 0.04 * std::cos(5 * a));
      ring.append(middle + QPointF(std::cos(a), std::sin(a)) * r);
    }
    FRing = ring;
    for (int32_t i = 0; i < 6; ++i) {
      // One railway for each sixth of the circle. For Unit() from 0 to 1 the first starts between
      // 30 and 48 degrees and the next not before 90, so neighbours start at least 42 degrees
      // apart.
      const double a = 2 * kPi * (i + 0.5 + 0.3 * random.Unit()) / 6;
      const QPointF direction(std::cos(a), std::sin(a));
      const QPointF from = middle + direction * (kCitySize * 0.48);
      QPolygonF railway({from});
      for (const QPointF& p : Walk(from, direction, 0.05, random)) railway.append(p);
      FRailways.push_back(railway);
    }
  }

  void Draw(TMapScene& scene, double zoom, bool labels) const {
    // Metres per pixel at this zoom; size has to fit kOblastPixels * zoom for the oblast to fill
    // the picture. Most strokes below add a fixed part to the part that grows with zoom, so that
    // they stay visible when the picture is small.
    const double mpp = static_cast<double>(kOblastMetres) / kOblastPixels / zoom;
    auto px = [&](QPointF m) { return QPointF(m.x() / mpp, (kOblastMetres - m.y()) / mpp); };
    auto line = [&](const QPolygonF& metres) {
      QPolygonF result;
      for (const QPointF& p : metres) result.append(px(p));
      return result;
    };
    for (const QPolygonF& forest : FForests) scene.Polygon(line(forest), kForest);
    for (const QPolygonF& lake : FLakes) scene.Polygon(line(lake), kWater, kWaterEdge, 0.8);
    if (!FRiver.isEmpty()) {
      scene.Polyline(line(FRiver), kWaterEdge, std::max(4.0 * zoom, 2.0));
      scene.Polyline(line(FRiver), kWater, std::max(2.6 * zoom, 1.3));
    }
    // The city as its blocks, parks and water.
    for (const TArea& area : FCity.Areas) {
      if (area.Outline.size() < 3) continue;
      QPolygonF outline;
      for (const TPt& p : area.Outline) outline.append(px(OblastOfCity(p)));
      const QRgb colour = area.Kind == TArea::TKind::kPark    ? kPark
                          : area.Kind == TArea::TKind::kWater ? kWater
                                                              : kBlock;
      scene.Polygon(outline, colour);
    }
    for (const TTown& town : FTowns) {
      // A generator of its own for each town, from seed and name, gives the same outline at each
      // zoom and in each call.
      TRandom shape = TRandom(CitySeed(FCity)).Fork(town.Name);
      scene.Polygon(line(Blob(town.At, town.Radius, shape)), kTown, kTownEdge, 0.8);
    }
    for (const QPolygonF& rail : FRailways) {
      scene.Polyline(line(rail), kRailway, 2.2 * zoom + 0.6);
      scene.Polyline(line(rail), kWhite, 1.2 * zoom + 0.2, {3, 3});
    }
    for (const QPolygonF& road : FRoads) scene.Polyline(line(road), kRoad, 2.2 * zoom + 0.8);
    scene.Polyline(line(FRing), kRoad, 2.8 * zoom + 0.8);
    for (const QPolygonF& road : FHighways) scene.Polyline(line(road), kHighway, 3.2 * zoom + 1);
    for (const TStreet& street : FCity.Streets) {
      if (street.Type != 0 || street.Rank != 0 || street.Line.size() < 2) continue;
      QPolygonF avenue;
      for (const TPt& p : street.Line) avenue.append(px(OblastOfCity(p)));
      scene.Polyline(avenue, IsRing(street) ? kRing : kAvenue, 1.6 * zoom + 0.4);
    }
    if (!labels) return;
    TLabelSpace space{QSizeF(scene.Size())};
    const TLabelFont cityFont(18 * std::sqrt(zoom), true, 2);
    const TLabelFont bigFont(12 * std::sqrt(zoom), true);
    const TLabelFont smallFont(10.5 * std::sqrt(zoom), false);
    const QPointF middle = px(QPointF(kOblastMetres / 2.0, kOblastMetres / 2.0));
    const TLabel title =
        StraightLabel(cityFont, QString::fromStdString(FCity.Name).toUpper(), middle);
    space.Take(title.Boxes);
    DrawLabel(scene, title, kOkrugText, kWhite, 3.5);
    for (const TTown& town : FTowns) {
      const QPointF at = px(town.At);
      const TLabelFont& font = town.Big ? bigFont : smallFont;
      const QString text = QString::fromStdString(town.Name);
      const double r = town.Radius / mpp;
      const double half = font.Width(text) / 2;
      // Above, right, left, below, the first that is free; y runs down here. A town with no free
      // place stays without a name.
      for (const QPointF& anchor :
           {at + QPointF(0, -r - font.Size() * 0.8), at + QPointF(r + 4 + half, 0),
            at - QPointF(r + 4 + half, 0), at + QPointF(0, r + font.Size() * 0.8)}) {
        TLabel label = StraightLabel(font, text, anchor);
        if (space.Place(label, 2)) {
          DrawLabel(scene, label, kText, kWhite, 2.6);
          break;
        }
      }
    }
  }

  const std::vector<TTown>& Towns() const { return FTowns; }

 private:
  // A smooth line through the points (Catmull-Rom).
  static QPolygonF Curve(const std::vector<QPointF>& points) {
    // Each stretch gets 12 points starting at p1 itself, so the curve passes through the given
    // points; at either end the end point stands in for the neighbour that is not there. Three
    // points give 2 * 12 + 1 = 25. points must not be empty.
    QPolygonF curve;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const QPointF p0 = points[i == 0 ? 0 : i - 1];
      const QPointF p1 = points[i];
      const QPointF p2 = points[i + 1];
      const QPointF p3 = points[std::min(i + 2, points.size() - 1)];
      for (int32_t k = 0; k < 12; ++k) {
        const double t = k / 12.0;
        const double t2 = t * t;
        const double t3 = t2 * t;
        curve.append(0.5 * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 +
                            (-p0 + 3 * p1 - 3 * p2 + p3) * t3));
      }
    }
    curve.append(points.back());
    return curve;
  }

  // A gently wandering line from a point in a direction to the oblast's edge.
  static std::vector<QPointF> Walk(QPointF from, QPointF direction, double wander,
                                   TRandom& random) {
    std::vector<QPointF> points;
    const double heading = std::atan2(direction.y(), direction.x());
    double angle = heading;
    QPointF at = from;
    // Goes on until 2000 metres past the edge, so that the line's end is off the picture. The turn
    // is held within 0.35 radians, about 20 degrees, of the first heading, so each step gains at
    // least 1400 metres that way and the walk cannot circle. The result leaves out the start;
    // callers put it in front.
    while (at.x() > -2000 && at.y() > -2000 && at.x() < kOblastMetres + 2000 &&
           at.y() < kOblastMetres + 2000 && points.size() < 400) {
      angle += (random.Unit() - 0.5) * wander;
      angle = heading + std::clamp(angle - heading, -0.35, 0.35);
      at += QPointF(std::cos(angle), std::sin(angle)) * 1500;
      points.push_back(at);
    }
    return points;
  }

  // Continues both ends of the city's river, meandering, to the edges.
  static QPolygonF Extend(const std::vector<QPointF>& river, TRandom& random) {
    auto walk = [&](QPointF from, QPointF direction) {
      std::vector<QPointF> points;
      double angle = std::atan2(direction.y(), direction.x());
      const double heading = angle;
      QPointF at = from;
      // Like Walk, but with longer steps and wider bends, up to 0.9 radians either way, and it
      // stops once a point has left the oblast. The start is not included, so the river's own ends
      // are not doubled.
      while (at.x() > 0 && at.y() > 0 && at.x() < kOblastMetres && at.y() < kOblastMetres &&
             points.size() < 200) {
        angle += (random.Unit() - 0.5) * 0.7;
        angle = heading + std::clamp(angle - heading, -0.9, 0.9);
        at += QPointF(std::cos(angle), std::sin(angle)) * 2500;
        points.push_back(at);
      }
      return points;
    };
    // Both directions point away from the river's course: from the second point to the first, and
    // from the last but one to the last. This is why the caller must pass at least two points.
    const QPointF headDirection = river[0] - river[1];
    const QPointF tailDirection = river.back() - river[river.size() - 2];
    std::vector<QPointF> head = walk(river[0], headDirection);
    std::vector<QPointF> tail = walk(river.back(), tailDirection);
    QPolygonF line;
    // The head was walked outwards and is added backwards, so that the line runs from one end
    // through the city to the other.
    for (auto it = head.rbegin(); it != head.rend(); ++it) line.append(*it);
    for (const QPointF& p : river) line.append(p);
    for (const QPointF& p : tail) line.append(p);
    return line;
  }

  // Measures to the river's points, not to the stretches between them; where the river was
  // extended these points are 2500 metres apart. Without a river the answer is false.
  bool NearRiver(QPointF at, double distance) const {
    for (const QPointF& p : FRiver) {
      if (std::hypot(p.x() - at.x(), p.y() - at.y()) < distance) return true;
    }
    return false;
  }

  const TCity& FCity;
  QPolygonF FRiver;
  std::vector<TTown> FTowns;
  std::vector<QPolygonF> FForests;
  std::vector<QPolygonF> FLakes;
  std::vector<QPolygonF> FHighways;
  std::vector<QPolygonF> FRoads;
  std::vector<QPolygonF> FRailways;
  QPolygonF FRing;
};

}  // namespace

// ---- metro scheme ----

std::vector<TSchemePlace> MetroSchemeStations(const TCity& city) {
  // Positions are for zoom 1; MetroSchemeScene multiplies the same ones by its zoom. The stations
  // of an interchange are listed one by one.
  const TMetroLayout layout(city);
  std::vector<TSchemePlace> places;
  for (const TStreet& street : city.Streets) {
    if (!street.Metro || street.Line.empty()) continue;
    places.push_back({StationName(street.Name).toStdString(), layout.At(street.Line[0])});
  }
  return places;
}

TMapScene MetroSchemeScene(const TCity& city, double zoom, QSize size, bool labels) {
  TMapScene scene(size, kWhite);
  const TMetroLayout layout(city);
  auto at = [&](const TStreet& station) { return layout.At(station.Line[0]) * zoom; };
  const double width = std::max(9 * zoom, 2.0);
  if (city.River.size() >= 2) {
    QPolygonF river;
    for (const TPt& p : city.River) river.append(layout.At(p) * zoom);
    scene.Polyline(river, kSchemeWater, std::max(16 * zoom, 3.0));
  }
  std::vector<QPolygonF> lines;
  for (const TMetroLine& line : city.MetroLines) {
    QPolygonF points;
    for (uint32_t id : line.Stations) {
      if (const TStreet* station = StationOf(city, id)) points.append(at(*station));
    }
    if (points.size() >= 2 && IsCircleLine(city, line)) points.append(points.front());
    scene.Polyline(points, LineRgb(line), width);
    lines.push_back(points);
  }
  // Interchanges: the stations of a group joined by a grey bar.
  std::map<int32_t, std::vector<const TStreet*>> groups;
  for (const TStreet& street : city.Streets) {
    if (street.Metro && !street.Line.empty() && street.MetroGroup != 0) {
      groups[street.MetroGroup].push_back(&street);
    }
  }
  const double r = std::max(6.5 * zoom, 2.2);
  for (const auto& [group, stations] : groups) {
    if (stations.size() < 2) continue;
    QPolygonF bar;
    for (const TStreet* station : stations) bar.append(at(*station));
    // Grey, then a narrower white on top: at zoom 1 they are 16 and 11 pixels wide, which leaves a
    // grey rim of 2.5 on each side.
    scene.Polyline(bar, kSchemeGrey, 2 * r + 3 * zoom);
    scene.Polyline(bar, kWhite, 2 * r - 2 * zoom);
  }
  for (const TStreet& street : city.Streets) {
    if (!street.Metro || street.Line.empty()) continue;
    QRgb colour = kMetroRed;
    if (street.MetroLine >= 0 && static_cast<size_t>(street.MetroLine) < city.MetroLines.size()) {
      colour = LineRgb(city.MetroLines[static_cast<size_t>(street.MetroLine)]);
    }
    // A station with a group passed the same test above, so groups[] finds its entry and adds
    // none. The bars are drawn before, so the circles lie on them.
    const bool interchange = street.MetroGroup != 0 && groups[street.MetroGroup].size() > 1;
    scene.Circle(at(street), interchange ? r : r * 0.8, kWhite, interchange ? kText : colour,
                 std::max(2.6 * zoom, 1.0));
  }
  if (!labels) return scene;

  TLabelSpace space{QSizeF(size)};
  // Lines, stations, title and legend reserve their room before the first station name is tried.
  for (const QPolygonF& line : lines) space.Take(LineBoxes(line, width / 2 + 1));
  for (const TStreet& street : city.Streets) {
    if (!street.Metro || street.Line.empty()) continue;
    const QPointF p = at(street);
    space.Take({QRectF(p.x() - r - 1, p.y() - r - 1, 2 * r + 2, 2 * r + 2)});
  }
  // The legend in the lower left corner, the title above the network.
  const TLabelFont titleFont(std::max(20 * zoom, 12.0), true);
  const TLabel title = StraightLabel(titleFont, QStringLiteral("Схема линий метрополитена"),
                                     QPointF(size.width() / 2.0, 60 * zoom));
  space.Take(title.Boxes);
  DrawLabel(scene, title, kText, kWhite, 0);
  const TLabelFont legendFont(std::max(12 * zoom, 9.0), false);
  // Gives each row 22 pixels and leaves 20 more, times zoom: with 10 lines the first row is 240
  // pixels above the lower edge and the last 42.
  double y = size.height() - (static_cast<double>(city.MetroLines.size()) * 22 + 20) * zoom;
  for (const TMetroLine& line : city.MetroLines) {
    const QPointF start(30 * zoom, y);
    scene.Polyline(QPolygonF({start, start + QPointF(36 * zoom, 0)}), LineRgb(line), width);
    const QString text = QString::fromStdString(line.Name);
    const TLabel label =
        StraightLabel(legendFont, text, start + QPointF(48 * zoom + legendFont.Width(text) / 2, 0));
    space.Take(label.Boxes);
    space.Take({QRectF(start.x() - width, y - width, 36 * zoom + 2 * width, 2 * width)});
    DrawLabel(scene, label, kText, kWhite, 0);
    y += 22 * zoom;
  }
  const TLabelFont font(std::max(11.5 * zoom, 7.5), zoom >= 1);
  std::vector<std::pair<QString, QPointF>> named;
  for (const TStreet& street : city.Streets) {
    if (!street.Metro || street.Line.empty()) continue;
    const QPointF p = at(street);
    const QString text = StationName(street.Name);
    // An interchange of stations of one name is named once.
    if (std::any_of(named.begin(), named.end(), [&](const auto& other) {
          return other.first == text &&
                 std::hypot(other.second.x() - p.x(), other.second.y() - p.y()) < 6 * r;
        })) {
      continue;
    }
    // Noted before a place is found, so a namesake within 6 * r, 39 pixels at zoom 1, is skipped
    // even if this name fits nowhere.
    named.emplace_back(text, p);
    const double half = font.Width(text) / 2;
    const double gap = r + 3 * zoom + 1;
    const double up = font.Size() * 0.5 + gap;
    // Middles of the label in order of preference: right, left, upper and lower right, upper and
    // lower left, above, below. If all eight are taken, the name is left out.
    const std::array<QPointF, 8> anchors = {p + QPointF(gap + half, 0),
                                            p - QPointF(gap + half, 0),
                                            p + QPointF(gap * 0.7 + half, -up),
                                            p + QPointF(gap * 0.7 + half, up),
                                            p - QPointF(gap * 0.7 + half, up),
                                            p + QPointF(-gap * 0.7 - half, up),
                                            p + QPointF(0, -up - 2),
                                            p + QPointF(0, up + 2)};
    for (const QPointF& anchor : anchors) {
      const TLabel label = StraightLabel(font, text, anchor);
      if (space.Place(label, 2)) {
        DrawLabel(scene, label, kText, kWhite, 2.2);
        break;
      }
    }
  }
  return scene;
}

// ---- oblast scheme ----

std::vector<TSchemePlace> OblastTowns(const TCity& city) {
  const TOblast oblast(city);
  const double mpp = static_cast<double>(kOblastMetres) / kOblastPixels;
  std::vector<TSchemePlace> places;
  places.push_back({"г. " + city.Name, QPointF(kOblastPixels / 2.0, kOblastPixels / 2.0)});
  for (const TTown& town : oblast.Towns()) {
    places.push_back({(town.Big ? "г. " : "пос. ") + town.Name,
                      QPointF(town.At.x() / mpp, (kOblastMetres - town.At.y()) / mpp)});
  }
  return places;
}

TMapScene OblastScene(const TCity& city, double zoom, QSize size, bool labels) {
  TMapScene scene(size, kField);
  TOblast(city).Draw(scene, zoom, labels);
  return scene;
}

// ---- okrug scheme ----

std::vector<TSchemePlace> OkrugPlaces(const TCity& city, const TDistrictRegions& regions) {
  const double mpp = static_cast<double>(kCitySize) / kOkrugPixels;
  std::vector<TSchemePlace> places;
  for (const TStreet& street : city.Streets) {
    // Type 1 is a district and 2 an okrug; one without a middle in regions is left out.
    if (street.Type != 1 && street.Type != 2) continue;
    const auto centre = regions.Centre.find(street.Id);
    if (centre == regions.Centre.end()) continue;
    const std::string name = PlaceName(street.Name).toStdString();
    places.push_back({street.Type == 2 ? name + " округ" : "р-н " + name,
                      QPointF(centre->second.x() / mpp, (kCitySize - centre->second.y()) / mpp)});
  }
  return places;
}

TMapScene OkrugScene(const TCity& city, const TDistrictRegions& regions, double zoom, QSize size,
                     bool labels) {
  TMapScene scene(size, kWhite);
  const double mpp = static_cast<double>(kCitySize) / kOkrugPixels / zoom;
  auto px = [&](QPointF m) { return QPointF(m.x() / mpp, (kCitySize - m.y()) / mpp); };
  auto pt = [&](TPt p) { return px(QPointF(p.x, p.y)); };
  // The regions as a picture of their cells, scaled smoothly under the borders.
  constexpr int32_t n = TDistrictRegions::kCells;
  QImage fill(n, n, QImage::Format_RGB32);
  for (int32_t row = 0; row < n; ++row) {
    auto* line = reinterpret_cast<QRgb*>(fill.scanLine(row));
    for (int32_t column = 0; column < n; ++column) {
      const uint32_t district = regions.At(column, row);
      const auto okrug = regions.OkrugOf.find(district);
      // Cells of no district, or of a district without an okrug, stay white. Past 12 okrugs the
      // fills repeat: index 12 has the colour of index 0.
      line[column] = district == 0 || okrug == regions.OkrugOf.end() || okrug->second < 0
                         ? kWhite
                         : kOkrugFills[static_cast<size_t>(okrug->second) % kOkrugFills.size()];
    }
  }
  // px turns the north-west corner into (0, 0) and the south-east one into kOkrugPixels * zoom on
  // both axes, so row 0 of the picture lands on the northern edge.
  scene.Image(fill, QRectF(px(QPointF(0, kCitySize)), px(QPointF(kCitySize, 0))));
  for (const TArea& area : city.Areas) {
    if (area.Kind != TArea::TKind::kWater || area.Outline.size() < 3) continue;
    QPolygonF outline;
    for (const TPt& p : area.Outline) outline.append(pt(p));
    scene.Polygon(outline, kWater);
  }
  if (city.River.size() >= 2) {
    QPolygonF river;
    for (const TPt& p : city.River) river.append(pt(p));
    scene.Polyline(river, kWater, std::max(city.RiverWidth / mpp, 2.0));
  }
  for (const TStreet& street : city.Streets) {
    if (street.Type != 0 || street.Metro || street.Line.size() < 2 || street.Rank > 0) continue;
    QPolygonF line;
    for (const TPt& p : street.Line) line.append(pt(p));
    scene.Polyline(line, IsRing(street) ? kRing : kSchemeGrey, std::max(1.6 * zoom, 0.8));
  }
  // District borders go first, so that okrug borders cover them where they meet.
  for (bool okrug : {false, true}) {
    for (const TDistrictRegions::TBorder& border : regions.Borders) {
      if (border.Okrug != okrug) continue;
      QPolygonF line;
      for (const QPointF& p : border.Line) line.append(px(p));
      if (okrug) {
        scene.Polyline(line, kOkrugBorder, std::max(2.6 * zoom, 1.2));
      } else {
        scene.Polyline(line, kDistrictBorder, std::max(1.1 * zoom, 0.6));
      }
    }
  }
  if (!labels) return scene;
  TLabelSpace space{QSizeF(size)};
  const TLabelFont okrugFont(std::max(15 * zoom, 8.0), true, 1.5);
  const TLabelFont districtFont(std::max(10.5 * zoom, 7.0), false);
  for (int32_t type : {2, 1}) {
    for (const TStreet& street : city.Streets) {
      if (street.Type != type) continue;
      const auto centre = regions.Centre.find(street.Id);
      if (centre == regions.Centre.end()) continue;
      const TLabelFont& font = type == 2 ? okrugFont : districtFont;
      QString text = PlaceName(street.Name);
      if (type == 2) text = text.toUpper();
      const QPointF anchor = px(centre->second);
      TLabel label = StraightLabel(font, text, anchor);
      bool placed = space.Place(label, 2);
      // Tries one and two lines of 1.2 font sizes below and above the middle: 12.6 and 25.2 pixels
      // for a district at zoom 1.
      for (double shift : {1.0, -1.0, 2.0, -2.0}) {
        if (placed) break;
        label = StraightLabel(font, text, anchor + QPointF(0, shift * font.Size() * 1.2));
        placed = space.Place(label, 2);
      }
      if (!placed) {
        // Last try: breaks the name at the first blank from a third of its length on, so that a
        // very short first word is not split off; for 18 characters the search starts at index 6.
        // A name without such a blank is left out.
        const qsizetype blank = text.indexOf(QLatin1Char(' '), text.size() / 3);
        if (blank < 0) continue;
        text[blank] = QLatin1Char('\n');
        label = StraightLabel(font, text, anchor);
        if (!space.Place(label, 2)) continue;
      }
      DrawLabel(scene, label, type == 2 ? kOkrugText : kText, kWhite, type == 2 ? 3 : 2.2);
    }
  }
  return scene;
}

}  // namespace zor::sample
