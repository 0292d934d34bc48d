/*
 * Generates a sample city from a seed and a number of addresses: river, towns, districts, streets,
 * blocks, parks, metro, post offices and addresses, and formats the text of an address. Streets
 * begin as drafts in ring-and-radial coordinates, are cut at the river, marked in an occupancy
 * raster, named and at last turned into numbered records. The stages share the builder's members
 * and refer to each other by index, so their order matters. Random numbers come from labelled
 * forks of one seeded generator.
 */
#include "tools/sample/city.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>

#include "tools/sample/city_frame.h"
#include "tools/sample/city_raster.h"
#include "tools/sample/random.h"
#include "tools/sample/street_names.h"

namespace zor::sample {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
// Blocks stand this far beyond a street's clearance, so that the occupancy
// grid (which marks StreetClearance + kSlack) never refuses a designed block.
constexpr double kInset = 16;
constexpr double kGap = 8;  // half the gap between blocks not parted by a street

// A street before it gets its record: geometry, kind and how to name it.
struct TDraft {
  // One point for a square, at least two for a line, in metres within the square of side
  // kCitySize.
  std::vector<TVec> Pts;
  TStreetKind Kind = TStreetKind::kStreet;
  // Selects the clearance through StreetClearance and so decides how far blocks and house points
  // stand off. Rank 0 is used for the main rings, the outer avenues and the highways, 3 for most
  // lanes.
  int32_t Rank = 2;
  TNameFlavour Flavour = TNameFlavour::kCity;
  std::string Name;  // given names are kept
  TNameBase Base;
  // An index in FDrafts. ClipLocalStreets rewrites it when drafts are dropped, and NameStreets
  // puts it back to -1 when the lane did not get the parent's name, so later stages see real
  // relatives.
  int32_t Family = -1;  // the draft whose name a lane repeats ("1-й Калиновский пер.")
  int32_t Series = -1;  // numbered together with the other drafts of the series
  int32_t Region = 1;
  int32_t Town = -1;    // index in FTowns of a town's street
  bool Local = false;   // stops short of the river instead of crossing it
  bool Closed = false;  // a ring
  bool Place = false;   // a square: one point
  int32_t Special = 0;  // kOuterRing, kSatellite, kIndustrial
  double Density = 1;   // addresses per metre, relative
};

// Marks for drafts whose houses are numbered in their own way: HouseForms chooses the form by
// them, and StreetAddresses rewrites the numbers on the outer ring.
constexpr int32_t kOuterRing = 1;
constexpr int32_t kSatellite = 2;
constexpr int32_t kIndustrial = 3;

// A name shared by the parallel streets of one grid; NameStreets tells them apart by a running
// number.
struct TSeries {
  TAdjective Adjective;
  TStreetKind Kind = TStreetKind::kStreet;
};

// A district in the frame's coordinates, with the ranks of the roads on its
// sides (-1: no road).
struct TDistrictCell {
  // S grows outwards from ring to ring and T runs around the centre in radials, 16 to the turn. S0
  // is the inner side of the cell and S1 the outer one.
  double S0 = 0, S1 = 0, T0 = 0, T1 = 0;
  int32_t RankS0 = -1, RankS1 = -1, RankT0 = -1, RankT1 = -1;
  int32_t Okrug = 0;
  int32_t Index = 0;  // in FDistricts
};

struct TTown {
  TVec Centre;
  double Radius = 0;
  double Angle = 0;
  double Spacing = 0;
  int32_t Region = 0;
  std::string Name;
  bool Satellite = false;
  int32_t FirstDistrict = -1;  // satellite: centre, then four quarters
};

struct TDistrictInfo {
  std::string Name;
  int32_t Okrug = 0;
  int32_t Region = 1;
  TVec Centre;
  double Area = 0;  // m², for post offices
};

struct TOkrugInfo {
  std::string Name;
  int32_t Region = 1;
  TVec Centre;
  std::vector<int32_t> Prefixes;  // first three digits of its post codes
};

struct TStation {
  TVec At;
  int32_t Line = 0;
  // 0 for a station without an interchange. MakeMetro first fills in provisional numbers and then
  // renumbers the groups that still have two or more stations.
  int32_t Group = 0;
  std::string Name;
  int32_t District = -1;
};

// Points of a polyline simplified within tolerance (Douglas-Peucker).
void Simplify(const std::vector<TVec>& pts, size_t a, size_t b, double tolerance,
              std::vector<bool>& keep) {
  if (b <= a + 1) return;
  // Starting below zero makes the first inner point win at once, so at is a real inner index even
  // when the points lie on the chord.
  double worst = -1;
  size_t at = a;
  for (size_t i = a + 1; i < b; ++i) {
    const double d = SegmentDistance(pts[i], pts[a], pts[b]);
    if (d > worst) {
      worst = d;
      at = i;
    }
  }
  // The farthest point is kept and both halves are treated again; a stretch whose farthest point
  // is within the tolerance collapses to its two ends.
  if (worst > tolerance) {
    keep[at] = true;
    Simplify(pts, a, at, tolerance, keep);
    Simplify(pts, at, b, tolerance, keep);
  }
}

// Both ends survive, so streets still meet where they were drawn to meet. Of points at 0, 40 and
// 80 m on a straight line the middle one goes.
std::vector<TVec> Simplified(const std::vector<TVec>& pts, double tolerance) {
  if (pts.size() <= 2) return pts;
  std::vector<bool> keep(pts.size(), false);
  keep.front() = keep.back() = true;
  Simplify(pts, 0, pts.size() - 1, tolerance, keep);
  std::vector<TVec> out;
  for (size_t i = 0; i < pts.size(); ++i)
    if (keep[i]) out.push_back(pts[i]);
  return out;
}

double PolylineLength(const std::vector<TVec>& pts) {
  double length = 0;
  for (size_t i = 1; i < pts.size(); ++i) length += Length(pts[i] - pts[i - 1]);
  return length;
}

// Runs of consecutive points that keep() accepts.
template <typename F>
std::vector<std::vector<TVec>> Runs(const std::vector<TVec>& pts, F keep) {
  // The line is split wherever keep() refuses a point, and refused points are dropped, so a run
  // may hold a single point and callers check the length. The clear() after the move puts the
  // vector back into a known empty state before it is filled again.
  std::vector<std::vector<TVec>> runs;
  std::vector<TVec> run;
  for (const TVec& p : pts) {
    if (keep(p)) {
      run.push_back(p);
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

bool InSquare(TVec p, double margin) {
  return p.x >= margin && p.y >= margin && p.x <= kCitySize - margin && p.y <= kCitySize - margin;
}

// Rounds to whole metres and holds the point at least one metre inside the square. Geometry that
// has to agree with the stored city goes through ToVec(ToPt(p)).
TPt ToPt(TVec p) {
  return TPt{static_cast<int32_t>(std::lround(std::clamp(p.x, 1.0, kCitySize - 1.0))),
             static_cast<int32_t>(std::lround(std::clamp(p.y, 1.0, kCitySize - 1.0)))};
}

TVec ToVec(TPt p) {
  return TVec{static_cast<double>(p.x), static_cast<double>(p.y)};
}

// Compass point 1 N … 8 NW of the direction from a to b.
int32_t Compass(TVec from, TVec to) {
  const double a = std::atan2(to.y - from.y, to.x - from.x);  // 0 east, counter-clockwise
  // Clockwise from north in eighths.
  double bearing = (kPi / 2 - a) / (kPi / 4);
  // North gives bearing 0 and the result 1, east 2 and 3. West has the angle pi and bearing -2,
  // which the double remainder turns into 6 and the result 7; a plain % would leave negative
  // sectors.
  int32_t sector = static_cast<int32_t>(std::lround(bearing));
  sector = ((sector % 8) + 8) % 8;
  return sector + 1;
}

std::string Capitalised(std::string_view word) {
  // The kind words used for station names begin with a Cyrillic letter.
  static const std::map<std::string, std::string, std::less<>> kUpper = {
      {"улица", "Улица"},     {"проспект", "Проспект"}, {"площадь", "Площадь"},
      {"бульвар", "Бульвар"}, {"шоссе", "Шоссе"},       {"набережная", "Набережная"},
      {"аллея", "Аллея"},     {"переулок", "Переулок"}, {"проезд", "Проезд"}};
  // The transparent comparator lets the map be searched with a string_view without building a
  // string; a word not in the table comes back unchanged.
  const auto it = kUpper.find(word);
  return it == kUpper.end() ? std::string(word) : it->second;
}

// Full nouns for station names. A dead end shares the noun of a lane, and the return after the
// switch covers a value outside the enumeration.
std::string_view KindNoun(TStreetKind kind) {
  switch (kind) {
    case TStreetKind::kStreet:
      return "улица";
    case TStreetKind::kAvenue:
      return "проспект";
    case TStreetKind::kLane:
    case TStreetKind::kDeadEnd:
      return "переулок";
    case TStreetKind::kDrive:
      return "проезд";
    case TStreetKind::kBoulevard:
      return "бульвар";
    case TStreetKind::kAlley:
      return "аллея";
    case TStreetKind::kSquare:
      return "площадь";
    case TStreetKind::kEmbankment:
      return "набережная";
    case TStreetKind::kHighway:
      return "шоссе";
  }
  return "улица";
}

// kNone: a grid cell outside its district.
enum class TUse { kDense, kPark, kIndustry, kNone };

// One of the 16 sectors of an inner band. PlaceAreas reads Covered to decide whether a cut
// separates two blocks; for a park both lists stay empty.
struct TInnerCell {
  TUse Use = TUse::kDense;
  std::vector<double> Cuts;                // t of the cross streets
  std::vector<std::vector<bool>> Covered;  // [cut][row]: a street parts the row there
};
// A ring of the inner city between the levels K and K + 1. Levels includes both edges, so there is
// one row fewer than there are levels, and Arc stays false at the edges.
struct TInnerBand {
  int32_t K = 0;
  std::vector<double> Levels;          // s of the band's edges and arc streets
  std::vector<std::vector<bool>> Arc;  // [level][sector]: an arc street there
  std::vector<TInnerCell> Cells;       // per sector
};
// A street grid turned by Angle about Origin. Use describes the cells between neighbouring lines,
// so it has one entry fewer than Us and Vs in each direction. The street stages fill the grid and
// PlaceGridAreas reads it later.
struct TGrid {
  size_t Cell = 0;  // in FCells, SIZE_MAX for a town
  int32_t Town = -1;
  TVec Origin;
  double Angle = 0;
  double Du = 0, Dv = 0;
  std::vector<double> Us, Vs;
  std::vector<std::vector<TUse>> Use;  // [u][v]
  double Cos = 1, Sin = 0;             // of Angle
  // Cosine and sine are set together with the angle, since Local and World read those two;
  // assigning Angle directly would leave them behind.
  void SetAngle(double angle) {
    Angle = angle;
    Cos = std::cos(angle);
    Sin = std::sin(angle);
  }
  // Shifts to the origin and turns by minus Angle. World turns back and then shifts, so
  // World(Local(p)) gives p again up to rounding.
  TVec Local(TVec p) const {
    const TVec d = p - Origin;
    return {d.x * Cos + d.y * Sin, -d.x * Sin + d.y * Cos};
  }
  TVec World(TVec l) const { return Origin + TVec{l.x * Cos - l.y * Sin, l.x * Sin + l.y * Cos}; }
};

class TBuilder {
 public:
  // Members are initialised in the order of their declaration, and this order is needed: FRandom
  // takes the seed from FOptions, FFrameRandom and FNamer fork from FRandom, and FFrame draws from
  // FFrameRandom. Reordering the fields at the end of the class would break it.
  explicit TBuilder(const TCityOptions& options)
      : FOptions(options),
        FRandom(options.Seed),
        FFrameRandom(FRandom.Fork("frame")),
        FFrame(FFrameRandom, TVec{kCitySize / 2.0, kCitySize / 2.0}),
        FNamer(FRandom.Fork("names")) {}

  // The stages run in an order their data needs: towns before the districts that keep clear of
  // them, districts before the main streets that read FArc45, clipping before the raster, the
  // raster before the areas, names before the stations that borrow them, records before the
  // offices and addresses that look up streets by ID. The finished city is moved out, so a builder
  // serves for one call.
  TCity Build() {
    if (FOptions.Addresses < 0) throw std::runtime_error("negative address count");
    FCity.Name = "Северогорск";
    FCity.Code = "095";
    FCity.RiverName = "р. Сверь";
    FCity.Centre = ToPt(FFrame.Centre());
    MakeRiver();
    MakeTowns();
    MakeDistrictCells();
    MakeMainStreets();
    MakeEmbankments();
    MakeInnerCity();
    MakeOuterDistricts();
    MakeTownStreets();
    ClipLocalStreets();
    RasteriseStreets();
    PlaceAreas();
    NameStreets();
    MakeMetro();
    MakeRecords();
    MakePostcodes();
    MakeAddresses();
    return std::move(FCity);
  }

 private:
  // ---- the river -------------------------------------------------------

  void MakeRiver() {
    TRandom random = FRandom.Fork("river");
    // Model and width draw from one stream, so the order of these two lines is part of what a seed
    // stands for. The width comes out between 130 and 179 m.
    FRiver = TRiverModel(random, FFrame.Centre());
    FCity.RiverWidth = static_cast<int32_t>(130 + random.Below(50));
    for (double x = 0; x <= kCitySize; x += 40) FCity.River.push_back(ToPt({x, FRiver.Y(x)}));
    // The line for distance checks is made from the rounded points that are stored, 40 m apart in
    // x; RiverDistance turns an x into an index by dividing by the same 40.
    for (size_t i = 0; i + 1 < FCity.River.size(); ++i) FRiverLine.push_back(ToVec(FCity.River[i]));
    FRiverLine.push_back(ToVec(FCity.River.back()));
  }

  // Distance from p to the river's centre line (exact near it, a lower
  // bound far from it).
  double RiverDistance(TVec p) const {
    const double dy = std::abs(p.y - FRiver.Y(p.x));
    const double window = 700;
    // More than 2100 m north or south of the river a third of the vertical distance is returned
    // without looking at segments. The caller compares with half the river's width and 60 m, so a
    // rough value is enough there.
    if (dy > window * 3) return dy / 3;
    // Measures the segments within 700 m in x: for x = 10000 these are 232 to 267. Near the edges
    // of the square the range is held inside the array.
    const auto first = static_cast<size_t>(std::max(0.0, (p.x - window) / 40));
    const size_t last =
        std::min(FRiverLine.size() - 1, static_cast<size_t>((p.x + window) / 40) + 1);
    double best = dy;
    for (size_t i = first; i < last; ++i)
      best = std::min(best, SegmentDistance(p, FRiverLine[i], FRiverLine[i + 1]));
    return best;
  }

  // ---- towns outside the ring road ---------------------------------------

  void MakeTowns() {
    TRandom random = FRandom.Fork("towns");
    // The satellite town (region 2) up the north-western highway, three
    // small towns of the region in the other corners.
    struct TPlan {
      int32_t Radial;
      double Radius;
      bool Satellite;
      size_t TownName;
    };
    // The satellite has to stay first, because later stages take FTowns[0] for it and region 2 is
    // named after it. Radial is the highway that leads to the town, and TownName indexes the list
    // of town names.
    const std::array<TPlan, 4> plans = {
        {{6, 1850, true, 4}, {2, 1300, false, 1}, {10, 1200, false, 2}, {14, 1250, false, 14}}};
    int32_t region = 3;
    for (const TPlan& plan : plans) {
      TTown town;
      const double a = FFrame.Theta(6.2, plan.Radial);
      // Between 19400 and 19999 m from the centre. The clamp below then moves the town inwards
      // until its radius and 400 m more fit into the square on both axes.
      const double r = 18000 + 1400 + random.Below(600);
      TVec c = FFrame.Centre() + TVec{std::cos(a), std::sin(a)} * r;
      const double m = plan.Radius + 400;
      c.x = std::clamp(c.x, m, kCitySize - m);
      c.y = std::clamp(c.y, m, kCitySize - m);
      town.Centre = c;
      town.Radius = plan.Radius;
      town.Angle = (random.Unit() - 0.5) * 0.5;
      town.Spacing = plan.Satellite ? 330 : 240 + random.Below(40);
      town.Satellite = plan.Satellite;
      // The satellite is region 2 and the others get 3, 4 and 5 in turn, which is also their place
      // in FCity.Regions.
      town.Region = plan.Satellite ? 2 : region++;
      town.Name = TStreetNamer::TownNames()[plan.TownName];
      // FTownRadial leads from a radial to the town at its end, where the highway stops. FTownStem
      // holds the index of the town's name, which MakeMainStreets uses in Towns() for the
      // adjective, so that list and TownNames() have to run in parallel.
      FTownRadial[static_cast<size_t>(plan.Radial)] = static_cast<int32_t>(FTowns.size());
      FTownStem[static_cast<size_t>(plan.Radial)] = static_cast<int32_t>(plan.TownName);
      FTowns.push_back(town);
    }
    FCity.Regions.push_back({1, FCity.Name});
    FCity.Regions.push_back({2, FTowns[0].Name});
    for (size_t i = 1; i < FTowns.size(); ++i)
      FCity.Regions.push_back({static_cast<uint32_t>(FTowns[i].Region), FTowns[i].Name});
    // The last two regions are numbered by position: after the city and four towns they become 6
    // and 7.
    FCity.Regions.push_back(
        {static_cast<uint32_t>(FCity.Regions.size() + 1), "Северогорская обл."});
    FCity.Regions.push_back({static_cast<uint32_t>(FCity.Regions.size() + 1), "Другие регионы"});
  }

  // Returns the first town whose circle, widened by extra metres, holds the point, or -1. Other
  // stages pass an extra to keep districts, streets and blocks away from towns.
  int32_t TownAt(TVec p, double extra = 0) const {
    for (size_t i = 0; i < FTowns.size(); ++i)
      if (Length(p - FTowns[i].Centre) <= FTowns[i].Radius + extra) return static_cast<int32_t>(i);
    return -1;
  }

  // ---- okrugs and districts ----------------------------------------------

  void MakeDistrictCells() {
    TRandom random = FRandom.Fork("districts");
    // Okrug 0 is the centre; 1 … 8 the outer okrugs, in compass order from
    // the north; 9 the satellite town.
    static const std::array<const char*, 8> kCompass = {
        "Восточный", "Северо-Восточный", "Северный", "Северо-Западный",
        "Западный",  "Юго-Западный",     "Южный",    "Юго-Восточный"};
    // kCompass is indexed by eighths counter-clockwise from east, but okrugs are numbered
    // clockwise from north; the position of an eighth in this table is its place in that
    // numbering. North is 2 and stands first, so it becomes okrug 1; east is 0 and stands third,
    // so it becomes okrug 3.
    static const std::array<int32_t, 8> kOrder = {2, 1, 0, 7, 6, 5, 4, 3};  // N, NE, E, ...
    FOkrugs.resize(10);
    FOkrugs[0].Name = "Центральный";
    FOkrugs[0].Centre = FFrame.Centre();
    FOkrugs[0].Prefixes = {101, 103, 105, 107, 109};
    // Outer okrug of sectors [2i + 1, 2i + 3): its compass name decides its place.
    std::array<int32_t, 8> okrugOfSector{};
    for (int32_t i = 0; i < 8; ++i) {
      const double a = FFrame.Theta(4, 2 * i + 2);
      // The direction of the middle radial is rounded to an eighth of a turn. The eight directions
      // have to land on eight different points; two on one would share an entry of FOkrugs and
      // leave another without a name.
      int32_t compass = static_cast<int32_t>(std::lround(a / (kPi / 4)));
      compass = ((compass % 8) + 8) % 8;
      const int32_t place =
          static_cast<int32_t>(std::find(kOrder.begin(), kOrder.end(), compass) - kOrder.begin());
      okrugOfSector[static_cast<size_t>(i)] = 1 + place;
      TOkrugInfo& okrug = FOkrugs[static_cast<size_t>(1 + place)];
      okrug.Name = kCompass[static_cast<size_t>(compass)];
      okrug.Centre = FFrame.At(4.3, 2 * i + 2);
      // Two prefixes for an outer okrug: 111 and 112 for place 0, 115 and 116 for place 2.
      okrug.Prefixes = {111 + 2 * place, 112 + 2 * place};
    }
    FOkrugs[9].Name = "Лесногорский";
    FOkrugs[9].Region = 2;
    FOkrugs[9].Centre = FTowns[0].Centre;
    FOkrugs[9].Prefixes = {127};
    // Central districts: ten wedges from the centre to the third ring.
    for (int32_t w = 0; w < 10; ++w) {
      TDistrictCell cell;
      cell.S0 = -1;
      cell.S1 = 3;
      // Rounding puts the sides on whole radials: 0, 2, 3, 5, 6, 8 and so on up to 16, so a wedge
      // is one or two sectors wide.
      cell.T0 = std::round(16.0 * w / 10);
      cell.T1 = std::round(16.0 * (w + 1) / 10);
      cell.Okrug = 0;
      AddDistrict(cell);
    }
    // Marks where the central wedges end in FCells. The street grids are made for the cells after
    // it, as the centre gets its streets from MakeInnerCity.
    FCentralCells = FCells.size();
    // Outer districts: half-sectors in the bands 3-4, 4-4.5, 4.5-5 and, for
    // some, 5-5.5 beyond the ring road.
    for (int32_t h = 0; h < 32; ++h) {
      const double t0 = h * 0.5, t1 = t0 + 0.5;
      const int32_t sector = static_cast<int32_t>(std::floor(t0));
      // An okrug spans two sectors and starts at an odd one, so the sector is shifted by one and
      // halved: sectors 1 and 2 give 0, while sector 0 wraps to 15 and gives 7, the same as sector
      // 15.
      const int32_t okrug = okrugOfSector[static_cast<size_t>((((sector - 1) % 16 + 16) % 16) / 2)];
      // Decides whether a street runs along s = 4.5 in this half-sector. MakeMainStreets reads the
      // same flag, so the ranks set below and the streets agree.
      FArc45[static_cast<size_t>(h)] = random.Percent(50);
      const std::array<std::pair<double, double>, 3> bands = {{{3, 4}, {4, 4.5}, {4.5, 5}}};
      for (const auto& [s0, s1] : bands) {
        TDistrictCell cell;
        cell.S0 = s0;
        cell.S1 = s1;
        cell.T0 = t0;
        cell.T1 = t1;
        cell.Okrug = okrug;
        // The ranks repeat what MakeMainStreets draws on these lines: 0 on rings 3 and 5, 1 on
        // ring 4, and 2 on 4.5 where a street runs. If one place changes without the other, blocks
        // are refused by the raster or leave too wide a gap.
        cell.RankS0 = s0 == 3 ? 0 : s0 == 4 ? 1 : (FArc45[static_cast<size_t>(h)] ? 2 : -1);
        cell.RankS1 = s1 == 5 ? 0 : s1 == 4 ? 1 : (FArc45[static_cast<size_t>(h)] ? 2 : -1);
        // Even half-sectors begin on a whole radial, an avenue of rank 0, and end on a half radial
        // of rank 1; odd ones are the mirror image.
        cell.RankT0 = (h % 2 == 0) ? 0 : 1;
        cell.RankT1 = (h % 2 == 0) ? 1 : 0;
        AddDistrict(cell);
      }
      // Beyond the ring road, away from the towns and inside the square.
      const TVec mid = FFrame.At(5.25, t0 + 0.25);
      // The chance is tested first, so one number is drawn for each half-sector wherever it lies,
      // and the geometry tests do not shift later draws.
      if (random.Percent(40) && InSquare(mid, 900) && TownAt(mid, 2500) < 0) {
        TDistrictCell cell;
        cell.S0 = 5;
        cell.S1 = 5.5;
        cell.T0 = t0;
        cell.T1 = t1;
        cell.Okrug = okrug;
        cell.RankS0 = 0;
        cell.RankT0 = (h % 2 == 0 && Highway(sector)) ? 0 : -1;
        cell.RankT1 = (h % 2 == 1 && Highway((sector + 1) % 16)) ? 0 : -1;
        // The index has to be noted before AddDistrict appends the cell.
        FBeyond[static_cast<size_t>(h)] = static_cast<int32_t>(FCells.size());
        AddDistrict(cell);
      }
    }
    // Maps half-sector and band to a position among the outer cells. A formula would not do,
    // because the cells beyond the ring road are interleaved: if half-sector 0 has one, the first
    // band of half-sector 1 is cell 4 and not 3.
    FOuterIndex.assign(96, 0);
    for (size_t c = FCentralCells; c < FCells.size(); ++c) {
      if (FCells[c].S0 >= 5) continue;
      const auto h = static_cast<size_t>(std::lround(FCells[c].T0 * 2));
      const size_t band = FCells[c].S0 < 4 ? 0 : FCells[c].S0 < 4.5 ? 1 : 2;
      FOuterIndex[h * 3 + band] = c - FCentralCells;
    }
    // The satellite town's five districts.
    FTowns[0].FirstDistrict = static_cast<int32_t>(FDistricts.size());
    for (int32_t q = 0; q < 5; ++q) {
      TDistrictInfo info;
      info.Name = FNamer.DistrictName();
      info.Okrug = 9;
      info.Region = 2;
      const double a = FTowns[0].Angle + kPi / 4 + q * kPi / 2;
      info.Centre =
          q == 0 ? FTowns[0].Centre
                 : FTowns[0].Centre + TVec{std::cos(a), std::sin(a)} * (FTowns[0].Radius * 0.6);
      info.Area = kPi * FTowns[0].Radius * FTowns[0].Radius / 5;
      FDistricts.push_back(info);
    }
  }

  // Tells which radials go on past the ring road. The index wraps, so 16 may be passed for radial
  // 0. The four radials that lead to towns have to be true here, or the towns lose their highway.
  bool Highway(int32_t radial) const {
    static const std::array<bool, 16> kHighway = {true,  false, true, true,  false, true,
                                                  true,  false, true, false, true,  true,
                                                  false, true,  true, false};
    return kHighway[static_cast<size_t>(((radial % 16) + 16) % 16)];
  }

  void AddDistrict(TDistrictCell cell) {
    // Links cell and district: the index is taken before the push, and DistrictAt later reads it
    // from the cell.
    cell.Index = static_cast<int32_t>(FDistricts.size());
    TDistrictInfo info;
    info.Name = cell.Okrug == 0 ? CentralDistrictName() : FNamer.DistrictName();
    info.Okrug = cell.Okrug;
    info.Centre = FFrame.At(std::max(0.5, (cell.S0 + cell.S1) / 2), (cell.T0 + cell.T1) / 2);
    const double s0 = std::max(0.0, cell.S0);
    const double r0 = FFrame.R(s0, (cell.T0 + cell.T1) / 2);
    const double r1 = FFrame.R(cell.S1, (cell.T0 + cell.T1) / 2);
    // Area of a ring sector: half the difference of the squared radii times the angle. The radii
    // are taken at the middle of the cell, and for the central wedges the ground inside ring 0 is
    // not counted.
    info.Area = (r1 * r1 - r0 * r0) / 2 * (FFrame.Theta(3, cell.T1) - FFrame.Theta(3, cell.T0));
    FDistricts.push_back(info);
    FCells.push_back(cell);
  }

  std::string CentralDistrictName() {
    static const std::array<const char*, 10> kNames = {
        "Соборный",  "Посадский", "Ямской",     "Кузнецкий", "Стрелецкий",
        "Гончарный", "Мещанский", "Слободской", "Торговый",  "Покровский"};
    // Handed out in order; there are as many names as central wedges, so none is repeated.
    return kNames[FNextCentral++ % kNames.size()];
  }

  // The district a point of the city lies in, or -1.
  int32_t DistrictAt(TVec p) const {
    // Towns are tested first, because they lie over the rings and radials of the frame. A small
    // town has no district and gives -1, while the satellite has its own five.
    const int32_t town = TownAt(p);
    if (town >= 0) {
      const TTown& t = FTowns[static_cast<size_t>(town)];
      if (!t.Satellite) return -1;
      const TVec d = p - t.Centre;
      if (Length(d) < t.Radius * 0.35) return t.FirstDistrict;
      double a = std::atan2(d.y, d.x) - t.Angle;
      // Four turns are added before fmod so that the angle is positive and the quarter comes out
      // as 0 to 3; the min below catches a value that rounds up to a full turn.
      a = std::fmod(a + 4 * kTwoPi, kTwoPi);
      return t.FirstDistrict + 1 + std::min(3, static_cast<int32_t>(a / (kPi / 2)));
    }
    double s = 0, t = 0;
    FFrame.Locate(p, s, t);
    return DistrictAt(s, t);
  }

  int32_t DistrictAt(double s, double t) const {
    // Inside the third ring only t decides. The last wedge is the answer for a t that falls into
    // no interval, such as exactly 16.
    if (s < 3) {
      for (size_t i = 0; i < FCentralCells; ++i)
        if (t >= FCells[i].T0 && t < FCells[i].T1) return FCells[i].Index;
      return FCells[FCentralCells - 1].Index;
    }
    // Twice t gives the half-sector; it is held to 0 to 31 so that a t at the end of the turn
    // stays inside the tables.
    const auto h = static_cast<size_t>(std::clamp(static_cast<int32_t>(std::floor(t * 2)), 0, 31));
    if (s < 5) {
      const size_t band = s < 4 ? 0 : s < 4.5 ? 1 : 2;
      return FCells[FCentralCells + OuterCellIndex(h, band)].Index;
    }
    // Past the ring road a point has a district only in half-sectors that were given a cell there,
    // and only up to s = 5.5.
    if (s < 5.5 && FBeyond[h] >= 0) return FCells[static_cast<size_t>(FBeyond[h])].Index;
    return -1;
  }

  // Outer cells are stored per half-sector: three bands, then maybe one beyond.
  size_t OuterCellIndex(size_t h, size_t band) const { return FOuterIndex[h * 3 + band]; }

  // ---- streets in the frame's coordinates --------------------------------

  // The points of the frame segment (s0, t0) - (s1, t1), about step apart.
  std::vector<TVec> Polar(double s0, double t0, double s1, double t1, double step = 40) const {
    // The scales at the middle of the segment give its approximate length, and that gives the
    // number of steps. At least one step is made, so the result has two points or more: 100 m at
    // step 40 gives 3 steps and 4 points.
    const double sm = (s0 + s1) / 2, tm = (t0 + t1) / 2;
    const double length = std::abs(s1 - s0) * FFrame.MetresPerS(sm, tm) +
                          std::abs(t1 - t0) * FFrame.MetresPerT(sm, tm);
    const int32_t n = std::max(1, static_cast<int32_t>(std::ceil(length / step)));
    std::vector<TVec> pts;
    pts.reserve(static_cast<size_t>(n) + 1);
    for (int32_t i = 0; i <= n; ++i) {
      const double f = static_cast<double>(i) / n;
      pts.push_back(FFrame.At(s0 + (s1 - s0) * f, t0 + (t1 - t0) * f));
    }
    return pts;
  }

  int32_t AddDraft(TDraft draft) {
    // The returned index holds until ClipLocalStreets, which drops drafts and moves the rest up.
    FDrafts.push_back(std::move(draft));
    return static_cast<int32_t>(FDrafts.size() - 1);
  }

  TDraft Street(std::vector<TVec> pts, TStreetKind kind, int32_t rank,
                TNameFlavour flavour = TNameFlavour::kCity) {
    TDraft d;
    d.Pts = std::move(pts);
    d.Kind = kind;
    d.Rank = rank;
    d.Flavour = flavour;
    return d;
  }

  void AddSquare(TVec at, std::string name, TNameBase base = {}) {
    // The position is tested before the name, because Take() reserves a name and a square that
    // cannot stand here must not use one up. A given name that is already taken means no square;
    // an empty one is left for NameStreets.
    if (!InSquare(at, 200)) return;
    if (!name.empty() && !FNamer.Take(name)) return;
    TDraft d = Street({at}, TStreetKind::kSquare, 2);
    d.Place = true;
    d.Name = std::move(name);
    d.Base = std::move(base);
    d.Density = 1;
    AddDraft(std::move(d));
  }

  void MakeMainStreets() {
    TRandom random = FRandom.Fork("main");
    const std::vector<TAdjective>& towns = TStreetNamer::Towns();
    // Each radial leads to a town of the region and is named after it.
    std::vector<size_t> townOf(16);
    // Names that belong to no town on a radial are shuffled and handed to the other radials. Four
    // radials have a town of their own, so at least 12 entries have to be left over here.
    std::vector<size_t> free;
    for (size_t i = 0; i < towns.size(); ++i)
      if (std::find(FTownStem.begin(), FTownStem.end(), static_cast<int32_t>(i)) == FTownStem.end())
        free.push_back(i);
    for (size_t i = free.size(); i > 1; --i)
      std::swap(free[i - 1], free[static_cast<size_t>(random.Below(static_cast<int64_t>(i)))]);
    size_t nextFree = 0;
    for (size_t j = 0; j < 16; ++j)
      townOf[j] = FTownStem[j] >= 0 ? static_cast<size_t>(FTownStem[j]) : free[nextFree++];

    // Rings: the inner ring round the citadel, the boulevards, the garden
    // ring, the third ring and the ring road.
    for (int32_t i = 0; i < 3; ++i) {
      const double t0 = i * 16.0 / 3, t1 = (i + 1) * 16.0 / 3;
      TDraft d = Street(Polar(0, t0, 0, t1), i == 1 ? TStreetKind::kDrive : TStreetKind::kStreet, 1,
                        TNameFlavour::kCentre);
      d.Density = 0.6;
      AddDraft(std::move(d));
    }
    // The boulevards join at the even or at the odd radials. With an offset of 1 the last one runs
    // from t = 15 to 17, so the frame has to accept a t past 16.
    const int32_t bOffset = static_cast<int32_t>(random.Below(2));
    for (int32_t i = 0; i < 8; ++i) {
      const double t0 = 2 * i + bOffset, t1 = t0 + 2;
      AddDraft(Street(Polar(1, t0, 1, t1), TStreetKind::kBoulevard, 1, TNameFlavour::kCentre));
    }
    for (int32_t j = 0; j < 16; ++j) {
      TDraft d = Street(Polar(2, j, 2, j + 1), TStreetKind::kStreet, 0, TNameFlavour::kCentre);
      // Of 100 arcs about 45 become a Садовая street, 25 a Вал and 15 a boulevard; the other 15
      // stay unnamed until NameStreets.
      const int64_t roll = random.Below(100);
      TAdjective adjective = FNamer.SeriesAdjective(TNameFlavour::kCentre);
      if (roll < 45) {
        d.Name = "Садовая-" + adjective.Form('f') + "^ ул.";
      } else if (roll < 70) {
        d.Name = adjective.Form('m') + " Вал^ ул.";
      } else if (roll < 85) {
        d.Kind = TStreetKind::kBoulevard;
        d.Name = TStreetNamer::FromAdjective(adjective, TStreetKind::kBoulevard);
      }
      // A name already in use is cleared instead of altered, so that NameStreets finds another.
      // Base is set just for a name that stayed, as station names are later formed from it.
      if (!d.Name.empty() && !FNamer.Take(d.Name)) d.Name.clear();
      if (!d.Name.empty()) d.Base = TNameBase{adjective, ""};
      AddDraft(std::move(d));
    }
    {
      TDraft d = Street(Polar(3, 0, 3, 16), TStreetKind::kStreet, 0);
      d.Name = "Третье транспортное^ кольцо";
      // Closed keeps StreetAddresses from turning the ring round by comparing its ends. The low
      // density puts few houses on a very long road.
      d.Closed = true;
      d.Density = 0.12;
      FNamer.Take(d.Name);
      AddDraft(std::move(d));
    }
    for (int32_t j = 0; j < 16; ++j) {
      TDraft d = Street(Polar(4, j, 4, j + 1),
                        random.Percent(20) ? TStreetKind::kAvenue : TStreetKind::kStreet, 1);
      AddDraft(std::move(d));
    }
    for (int32_t h = 0; h < 32; ++h) {
      if (!FArc45[static_cast<size_t>(h)]) continue;
      AddDraft(Street(Polar(4.5, h * 0.5, 4.5, h * 0.5 + 0.5), TStreetKind::kStreet, 2));
    }
    {
      TDraft d = Street(Polar(5, 0, 5, 16), TStreetKind::kStreet, 0);
      d.Name = "Кольцевая автомобильная^ дорога";
      d.Closed = true;
      d.Special = kOuterRing;
      d.Density = 0.3;
      FNamer.Take(d.Name);
      AddDraft(std::move(d));
    }
    // Radials: street, maybe a second street, avenue, highway.
    for (int32_t j = 0; j < 16; ++j) {
      const TAdjective& town = towns[townOf[static_cast<size_t>(j)]];
      // Odd radials begin at the boulevard ring, even ones at the innermost ring. MakeInnerCity
      // and PlaceAreas use the same parity when they deal with radials in band 0.
      const double start = j % 2 == 0 ? 0 : 1;
      const bool split = random.Percent(45);
      {
        TDraft d = Street(Polar(start, j, split ? 2 : 3, j), TStreetKind::kStreet, 1,
                          TNameFlavour::kCentre);
        d.Name = TStreetNamer::FromAdjective(town, TStreetKind::kStreet, 0,
                                             random.Percent(30) ? "Большой" : "");
        // The other parts of a radial below follow the same pattern: keep the name and remember
        // its adjective, or clear the name so that NameStreets finds one.
        if (FNamer.Take(d.Name))
          d.Base = TNameBase{town, ""};
        else
          d.Name.clear();
        d.Density = 1.3;
        // Kept for the lanes beside the radial, which may repeat its name. MakeInnerCity uses the
        // index before clipping renumbers the drafts.
        FRadialStreet[static_cast<size_t>(j)] = AddDraft(std::move(d));
      }
      if (split) {
        TDraft d = Street(Polar(2, j, 3, j), TStreetKind::kStreet, 1);
        if (random.Percent(50)) {
          d.Name = TStreetNamer::FromAdjective(town, TStreetKind::kStreet, 0, "Новый");
          if (FNamer.Take(d.Name))
            d.Base = TNameBase{town, ""};
          else
            d.Name.clear();
        }
        AddDraft(std::move(d));
      }
      {
        TDraft d = Street(Polar(3, j, 5, j), TStreetKind::kAvenue, 0);
        if (random.Percent(50)) {
          d.Name = TStreetNamer::FromAdjective(town, TStreetKind::kAvenue);
          if (FNamer.Take(d.Name))
            d.Base = TNameBase{town, ""};
          else
            d.Name.clear();
        }
        d.Density = 1.1;
        AddDraft(std::move(d));
      }
      if (Highway(j)) {
        std::vector<TVec> pts = Polar(5, j, 7, j, 60);
        const int32_t townIndex = FTownRadial[static_cast<size_t>(j)];
        std::vector<TVec> kept;
        // The highway ends at the last point inside the square, or at the first one within nine
        // tenths of the town's radius. That point is still kept, so the road reaches the streets
        // of the town.
        for (const TVec& p : pts) {
          if (!InSquare(p, 60)) break;
          if (townIndex >= 0 && Length(p - FTowns[static_cast<size_t>(townIndex)].Centre) <
                                    FTowns[static_cast<size_t>(townIndex)].Radius * 0.9) {
            kept.push_back(p);
            break;
          }
          kept.push_back(p);
        }
        if (kept.size() >= 2) {
          TDraft d = Street(std::move(kept), TStreetKind::kHighway, 0);
          d.Name = TStreetNamer::FromAdjective(town, TStreetKind::kHighway);
          if (FNamer.Take(d.Name))
            d.Base = TNameBase{town, ""};
          else
            d.Name.clear();
          d.Density = 0.35;
          AddDraft(std::move(d));
        }
      }
      // Secondary radials between the avenues, from the third (or garden) ring out.
      {
        // These roads lie on the half radials, and the outer district cells count on one of rank 1
        // there, from the third ring to the ring road.
        const double s0 = random.Percent(40) ? 2 : 3;
        TDraft d = Street(Polar(s0, j + 0.5, 5, j + 0.5),
                          random.Percent(25) ? TStreetKind::kAvenue : TStreetKind::kStreet, 1);
        AddDraft(std::move(d));
      }
    }
    // Squares: at the gates of the boulevards, on the garden ring, at the
    // outposts of the third ring, and the cathedral square.
    AddSquare(FFrame.At(0, random.Below(16)), "Соборная^ пл.");
    AddSquare(FFrame.At(0, random.Below(16) + 0.5), "Торговая^ пл.");
    for (int32_t j = 0; j < 16; ++j) {
      const TAdjective& town = towns[townOf[static_cast<size_t>(j)]];
      if (random.Percent(40)) {
        AddSquare(FFrame.At(1, j), town.Plural() + " Ворота^ пл.", TNameBase{town, ""});
      }
      if (random.Percent(65)) {
        AddSquare(FFrame.At(2, j), TStreetNamer::FromAdjective(town, TStreetKind::kSquare),
                  TNameBase{town, ""});
      }
      if (random.Percent(35)) {
        AddSquare(FFrame.At(3, j), town.FemGenitive() + " Заставы^ пл.", TNameBase{town, ""});
      }
    }
    AddSquare(FFrame.At(3, random.Below(16) + 0.5), "Вокзальная^ пл.");
    AddSquare(FFrame.At(3, random.Below(16) + 0.5), "Привокзальная^ пл.");
  }

  void MakeEmbankments() {
    TRandom random = FRandom.Fork("embankments");
    // Thirty metres from the bank, measured from the middle line of the river.
    const double offset = FCity.RiverWidth / 2.0 + 30;
    for (int32_t side = -1; side <= 1; side += 2) {
      std::vector<TVec> line;
      for (size_t i = 0; i < FRiverLine.size(); ++i) {
        const TVec a = FRiverLine[i > 0 ? i - 1 : i],
                   b = FRiverLine[std::min(i + 1, FRiverLine.size() - 1)];
        // The direction at a point comes from its two neighbours, or from one of them at the ends,
        // which smooths the normal; side then turns it towards one bank or the other.
        const TVec d = b - a;
        const double len = Length(d);
        const TVec n{-d.y / len, d.x / len};
        line.push_back(FRiverLine[i] + n * (offset * side));
      }
      // Inside the ring road only, in pieces of two or three kilometres.
      for (std::vector<TVec>& run : Runs(line, [&](TVec p) {
             double s = 0, t = 0;
             FFrame.Locate(p, s, t);
             // Ends the embankment a little before the ring road, which is at s = 5.
             return s < 4.92 && InSquare(p, 100);
           })) {
        size_t begin = 0;
        while (begin + 1 < run.size()) {
          // A piece aims at 2000 to 3499 m. If fewer than 20 points would be left, some 800 m,
          // they are added to it and do not become a stub. The next piece starts at the point
          // where this one stopped, so the two streets join.
          const double want = 2000 + random.Below(1500);
          double length = 0;
          size_t end = begin + 1;
          while (end + 1 < run.size() && length < want) {
            length += Length(run[end] - run[end - 1]);
            ++end;
          }
          if (run.size() - end < 20) end = run.size() - 1;
          std::vector<TVec> piece(run.begin() + static_cast<std::ptrdiff_t>(begin),
                                  run.begin() + static_cast<std::ptrdiff_t>(end) + 1);
          if (PolylineLength(piece) > 300) {
            double s = 0, t = 0;
            FFrame.Locate(piece[piece.size() / 2], s, t);
            TDraft d = Street(std::move(piece), TStreetKind::kEmbankment, 1,
                              s < 2.5 ? TNameFlavour::kCentre : TNameFlavour::kCity);
            d.Density = 0.7;
            AddDraft(std::move(d));
          }
          begin = end;
        }
      }
    }
  }

  // ---- the inner city: bands 0 … 2 in the frame --------------------------

  void MakeInnerCity() {
    TRandom random = FRandom.Fork("inner");
    // Cell uses: a few parks, industry by the third ring.
    std::array<std::array<TUse, 16>, 3> use{};
    for (auto& band : use) band.fill(TUse::kDense);
    // Band 0 stays dense throughout. Two draws may hit the same sector, so band 2 has one or two
    // parks, and industry goes only where the sector is still dense, which can leave fewer than
    // two such sectors.
    use[1][static_cast<size_t>(random.Below(16))] = TUse::kPark;
    for (int32_t i = 0; i < 2; ++i) use[2][static_cast<size_t>(random.Below(16))] = TUse::kPark;
    for (int32_t i = 0; i < 2; ++i) {
      const auto j = static_cast<size_t>(random.Below(16));
      if (use[2][j] == TUse::kDense) use[2][j] = TUse::kIndustry;
    }
    static const std::array<double, 3> kBlock = {170, 200, 250};
    for (int32_t k = 0; k < 3; ++k) {
      TInnerBand band;
      band.K = k;
      const double depth =
          kLevelRadius[static_cast<size_t>(k) + 1] - kLevelRadius[static_cast<size_t>(k)];
      // The depth counted in blocks, less one, but at least one inner level. A depth of 1000 m at
      // 250 m a block gives 3 inner levels and so 4 rows.
      const int32_t n = std::max(
          1, static_cast<int32_t>(std::lround(depth / kBlock[static_cast<size_t>(k)])) - 1);
      band.Levels.push_back(k);
      // A level is shifted by at most a fifth of the even spacing, so neighbours stay at least 0.6
      // of a spacing apart and in rising order, which the row numbers below depend on.
      for (int32_t i = 1; i <= n; ++i)
        band.Levels.push_back(k + (i + (random.Unit() - 0.5) * 0.4) / (n + 1));
      band.Levels.push_back(k + 1);
      const size_t rows = band.Levels.size() - 1;
      // Arc streets at the inner levels, in runs of one to three sectors.
      band.Arc.assign(band.Levels.size(), std::vector<bool>(16, false));
      for (size_t i = 1; i + 1 < band.Levels.size(); ++i) {
        int32_t j = 0;
        while (j < 16) {
          if (use[static_cast<size_t>(k)][static_cast<size_t>(j)] == TUse::kPark ||
              random.Percent(12)) {
            ++j;
            continue;
          }
          // One to three sectors, ended early by a park or by the end of the turn; a street is not
          // carried over from sector 15 to sector 0. The first sector of the run decides whether
          // it is an industrial drive.
          const int32_t run = static_cast<int32_t>(random.Between(1, 3));
          int32_t end = j;
          while (end < 16 && end < j + run &&
                 use[static_cast<size_t>(k)][static_cast<size_t>(end)] != TUse::kPark) {
            band.Arc[i][static_cast<size_t>(end)] = true;
            ++end;
          }
          const bool industry =
              use[static_cast<size_t>(k)][static_cast<size_t>(j)] == TUse::kIndustry;
          TDraft d =
              Street(Polar(band.Levels[i], j, band.Levels[i], end),
                     industry                           ? TStreetKind::kDrive
                     : random.Percent(k == 2 ? 70 : 50) ? TStreetKind::kStreet
                                                        : TStreetKind::kLane,
                     k == 2 ? 2 : 3, industry ? TNameFlavour::kIndustry : TNameFlavour::kCentre);
          if (d.Kind == TStreetKind::kStreet) d.Rank = 2;
          d.Local = true;
          d.Density = 1.4;
          if (industry) d.Special = kIndustrial;
          AddDraft(std::move(d));
          j = end;
        }
      }
      // Cross streets inside each cell.
      for (int32_t j = 0; j < 16; ++j) {
        const TUse cellUse = use[static_cast<size_t>(k)][static_cast<size_t>(j)];
        TInnerCell cell;
        cell.Use = cellUse;
        if (cellUse != TUse::kPark) {
          // The width of the sector at mid-depth gives the number of cross streets just as the
          // depth gave the levels. Industry gets half as many, which leaves larger plots.
          const double arc = FFrame.MetresPerT(k + 0.5, j + 0.5);
          int32_t m = std::max(
              0, static_cast<int32_t>(std::lround(arc / kBlock[static_cast<size_t>(k)])) - 1);
          if (cellUse == TUse::kIndustry) m = std::max(0, m / 2);
          for (int32_t q = 1; q <= m; ++q)
            cell.Cuts.push_back(j + (q + (random.Unit() - 0.5) * 0.4) / (m + 1));
          cell.Covered.assign(cell.Cuts.size(), std::vector<bool>(rows, false));
          for (size_t q = 0; q < cell.Cuts.size(); ++q) {
            size_t r = 0;
            while (r < rows) {
              // In 15 of 100 cases the row stays without a street at this cut. If no other row of
              // the same block is covered either, PlaceAreas lets the block run across.
              if (random.Percent(15)) {
                ++r;
                continue;
              }
              // The length is drawn up to the full depth and cut at the outer edge. One or two
              // rows give a lane; longer runs are a street or a lane with even chances.
              const size_t run = static_cast<size_t>(random.Between(1, static_cast<int64_t>(rows)));
              const size_t end = std::min(rows, r + run);
              for (size_t x = r; x < end; ++x) cell.Covered[q][x] = true;
              double sEnd = band.Levels[end];
              TStreetKind kind = end - r <= 2         ? TStreetKind::kLane
                                 : random.Percent(50) ? TStreetKind::kStreet
                                                      : TStreetKind::kLane;
              if (end < rows && random.Percent(15)) {
                // A dead end: half into the next row.
                sEnd = (band.Levels[end] + band.Levels[end + 1]) / 2;
                // The half-entered row counts as covered, so PlaceAreas parts the blocks along the
                // whole of it.
                cell.Covered[q][end] = true;
                kind = TStreetKind::kDeadEnd;
              }
              if (cellUse == TUse::kIndustry) kind = TStreetKind::kDrive;
              TDraft d = Street(
                  Polar(band.Levels[r], cell.Cuts[q], sEnd, cell.Cuts[q]), kind,
                  kind == TStreetKind::kStreet ? 2 : 3,
                  cellUse == TUse::kIndustry ? TNameFlavour::kIndustry : TNameFlavour::kCentre);
              d.Local = true;
              d.Density = 1.3;
              if (cellUse == TUse::kIndustry) d.Special = kIndustrial;
              // Lanes beside a radial often repeat its name.
              const int32_t radial =
                  FRadialStreet[static_cast<size_t>(q < cell.Cuts.size() / 2 ? j : (j + 1) % 16)];
              // Cuts in the lower half of the list belong to radial j, the others to j + 1, with
              // 16 wrapping to 0. Odd radials do not reach into band 0, so a lane beside one there
              // must not take its name.
              const int32_t side = q < cell.Cuts.size() / 2 ? j : (j + 1) % 16;
              if (kind != TStreetKind::kStreet && radial >= 0 && random.Percent(35) &&
                  (k > 0 || side % 2 == 0))
                d.Family = radial;
              AddDraft(std::move(d));
              // No new street starts in the row after a run, so two streets on one cut do not run
              // into each other. After a dead end this is the row it reaches into.
              r = end + 1;
            }
          }
        } else {
          // Alleys through the park.
          TDraft d = Street(Polar(k + 0.12, j + 0.5, k + 0.88, j + 0.5), TStreetKind::kAlley, 3,
                            TNameFlavour::kPark);
          d.Density = 0.1;
          AddDraft(std::move(d));
          if (random.Percent(50)) {
            TDraft e = Street(Polar(k + 0.5, j + 0.15, k + 0.5, j + 0.85), TStreetKind::kAlley, 3,
                              TNameFlavour::kPark);
            e.Density = 0.1;
            AddDraft(std::move(e));
          }
        }
        // Pushed for a park as well, with empty lists, so that the sector number is the index in
        // Cells.
        band.Cells.push_back(std::move(cell));
      }
      FInner.push_back(std::move(band));
    }
  }

  // ---- outer districts: a street grid in each ----------------------------

  // Distance in metres from the frame point (s, t) to the sides of a cell
  // (negative outside).
  double InsideMargin(const TDistrictCell& cell, double s, double t, double in_s0, double in_s1,
                      double in_t0, double in_t1) const {
    // Differences in s and t become metres by the scales at the point itself. The result is the
    // smallest of the four distances after the insets, so 0 or more means that the point keeps its
    // inset from all four sides.
    const double ms = FFrame.MetresPerS(s, t), mt = FFrame.MetresPerT(s, t);
    // t may have wrapped for cells at the end of the circle.
    double tt = t;
    // A point just past t = 0 lies next to a cell that ends at 16. For T0 = 15.5 a t of 0.1
    // becomes 16.1, which is 0.1 outside; without the shift it would seem 15.4 away on the other
    // side.
    if (tt < cell.T0 - 8) tt += 16;
    if (tt > cell.T1 + 8) tt -= 16;
    return std::min({(s - cell.S0) * ms - in_s0, (cell.S1 - s) * ms - in_s1,
                     (tt - cell.T0) * mt - in_t0, (cell.T1 - tt) * mt - in_t1});
  }

  double Noise(TVec p, int32_t which) const {
    const auto& n = FNoise[static_cast<size_t>(which)];
    // The mean of four sine waves, so the value lies between -1 and 1 and changes slowly over
    // kilometres. Set 0 is used for parks and set 1 for industry.
    double v = 0;
    for (const auto& w : n) v += std::sin(p.x * w[0] + p.y * w[1] + w[2]);
    return v / static_cast<double>(n.size());
  }

  void MakeNoise() {
    // Has to run before the first call of OuterUse, which would otherwise read waves of zero and
    // find neither parks nor industry. Wavelengths of 2500 to 6499 m set the size of these areas.
    TRandom random = FRandom.Fork("noise");
    for (auto& n : FNoise) {
      for (auto& w : n) {
        const double a = random.Unit() * kTwoPi;
        const double wavelength = 2500 + random.Below(4000);
        w = {std::cos(a) * kTwoPi / wavelength, std::sin(a) * kTwoPi / wavelength,
             random.Unit() * kTwoPi};
      }
    }
  }

  TUse OuterUse(TVec p, double s) const {
    const double park = Noise(p, 0);
    // Parks win over industry where both values pass their limits. The lower limit beyond s = 4.5
    // makes green more common there.
    if (park > (s > 4.5 ? 0.38 : 0.48)) return TUse::kPark;
    if (Noise(p, 1) > 0.45) return TUse::kIndustry;
    return TUse::kDense;
  }

  void MakeOuterDistricts() {
    MakeNoise();
    TRandom random = FRandom.Fork("outer");
    for (size_t c = FCentralCells; c < FCells.size(); ++c) {
      const TDistrictCell& cell = FCells[c];
      TGrid grid;
      grid.Cell = c;
      const double sm = (cell.S0 + cell.S1) / 2, tm = (cell.T0 + cell.T1) / 2;
      grid.Origin = FFrame.At(sm, tm);
      const double radial = FFrame.Theta(sm, tm);
      // About half of the grids follow the radial through the middle of the cell; the rest are
      // turned by up to 0.3 radians either way.
      grid.SetAngle(radial + (random.Percent(50) ? 0 : (random.Unit() - 0.5) * 0.6));
      const double base = cell.S0 < 4 ? 330 : cell.S0 < 5 ? 420 : 470;
      grid.Du = base + random.Below(130);
      grid.Dv = base + random.Below(130);
      // The cell's extent in the grid's axes.
      double uMin = 1e9, uMax = -1e9, vMin = 1e9, vMax = -1e9;
      // The cell is curved, so its extent along the turned axes is taken from 9 by 9 sample points
      // instead of its four corners.
      for (int32_t i = 0; i <= 8; ++i) {
        for (int32_t k = 0; k <= 8; ++k) {
          const TVec p = FFrame.At(cell.S0 + (cell.S1 - cell.S0) * i / 8,
                                   cell.T0 + (cell.T1 - cell.T0) * k / 8);
          const TVec l = grid.Local(p);
          uMin = std::min(uMin, l.x);
          uMax = std::max(uMax, l.x);
          vMin = std::min(vMin, l.y);
          vMax = std::max(vMax, l.y);
        }
      }
      // A random phase moves the lines off the multiples of the spacing, so that the middle of the
      // cell has no fixed place in its grid.
      const double uShift = random.Unit() * grid.Du, vShift = random.Unit() * grid.Dv;
      for (double u = std::floor(uMin / grid.Du) * grid.Du + uShift; u < uMax; u += grid.Du)
        grid.Us.push_back(u);
      for (double v = std::floor(vMin / grid.Dv) * grid.Dv + vShift; v < vMax; v += grid.Dv)
        grid.Vs.push_back(v);
      // Two lines each way are the least that make a grid cell. The code below reads along[1] and
      // sizes Use by size() - 1, so a smaller grid has to be left out before that.
      if (grid.Us.size() < 2 || grid.Vs.size() < 2) continue;
      // Uses of the grid's cells.
      grid.Use.assign(grid.Us.size() - 1, std::vector<TUse>(grid.Vs.size() - 1, TUse::kDense));
      for (size_t i = 0; i + 1 < grid.Us.size(); ++i) {
        for (size_t k = 0; k + 1 < grid.Vs.size(); ++k) {
          const TVec p =
              grid.World({(grid.Us[i] + grid.Us[i + 1]) / 2, (grid.Vs[k] + grid.Vs[k + 1]) / 2});
          double s = 0, t = 0;
          FFrame.Locate(p, s, t);
          // The centre of the grid cell decides. A cell marked kNone may still reach into the
          // district; PlaceGridAreas tries blocks there and tests the ground itself.
          grid.Use[i][k] =
              InsideMargin(cell, s, t, 0, 0, 0, 0) < 0 ? TUse::kNone : OuterUse(p, cell.S0);
        }
      }
      // Alleys through parks of several cells.
      int32_t alleys = 0;
      for (size_t i = 0; i + 1 < grid.Us.size() && alleys < 3; ++i) {
        for (size_t k = 0; k + 1 < grid.Vs.size() && alleys < 3; ++k) {
          if (grid.Use[i][k] != TUse::kPark) continue;
          // An alley joins the centres of two neighbouring park cells, the next one in u before
          // the next one in v. The size checks come first because Use has one entry fewer than
          // there are lines.
          const bool right = i + 2 < grid.Us.size() && grid.Use[i + 1][k] == TUse::kPark;
          const bool up = k + 2 < grid.Vs.size() && grid.Use[i][k + 1] == TUse::kPark;
          if (!(right || up) || !random.Percent(45)) continue;
          const TVec a{(grid.Us[i] + grid.Us[i + 1]) / 2, (grid.Vs[k] + grid.Vs[k + 1]) / 2};
          const TVec b = right ? TVec{(grid.Us[i + 1] + grid.Us[i + 2]) / 2, a.y}
                               : TVec{a.x, (grid.Vs[k + 1] + grid.Vs[k + 2]) / 2};
          TDraft d =
              Street({grid.World(a), grid.World(b)}, TStreetKind::kAlley, 3, TNameFlavour::kPark);
          d.Local = true;
          d.Density = 0.1;
          AddDraft(std::move(d));
          ++alleys;
        }
      }
      const bool seriesU = random.Percent(30), seriesV = random.Percent(30);
      // A value of -1 means that the lines of this direction get separate names.
      const int32_t uSeries = seriesU ? NewSeries(TNameFlavour::kCity, TStreetKind::kStreet) : -1;
      const int32_t vSeries =
          seriesV ? NewSeries(TNameFlavour::kCity,
                              random.Percent(50) ? TStreetKind::kStreet : TStreetKind::kDrive)
                  : -1;
      // Lines of constant u (running along v) and of constant v.
      for (int32_t axis = 0; axis < 2; ++axis) {
        // One piece of code draws both directions: fixed holds the coordinate that stays the same
        // on a street, along the lines it crosses. On axis 0 a street has a constant u.
        const std::vector<double>& fixed = axis == 0 ? grid.Us : grid.Vs;
        const std::vector<double>& along = axis == 0 ? grid.Vs : grid.Us;
        for (size_t i = 0; i < fixed.size(); ++i) {
          // One spacing is added at both ends so that streets reach past the outermost cross lines
          // towards the edge of the district.
          const double a0 = along.front() - (along[1] - along[0]);
          const double a1 = along.back() + (along[1] - along[0]);
          const auto point = [&](double a) {
            return grid.World(axis == 0 ? TVec{fixed[i], a} : TVec{a, fixed[i]});
          };
          // Inside the district, away from towns; not between two park cells.
          const auto inside = [&](double a) {
            // Index of the grid cell the position lies in. It is -1 before the first line, and
            // past the last one there is no cell either, so the uses are compared just where both
            // neighbours of the street exist.
            const auto at = std::upper_bound(along.begin(), along.end(), a) - along.begin() - 1;
            if (at >= 0 && static_cast<size_t>(at) + 1 < along.size() && i > 0 &&
                i + 1 < fixed.size()) {
              const auto k = static_cast<size_t>(at);
              const TUse left = axis == 0 ? grid.Use[i - 1][k] : grid.Use[k][i - 1];
              const TUse right = axis == 0 ? grid.Use[i][k] : grid.Use[k][i];
              const auto green = [](TUse u) { return u == TUse::kPark || u == TUse::kNone; };
              if (green(left) && green(right)) return false;
            }
            const TVec p = point(a);
            if (!InSquare(p, 60) || TownAt(p, 300) >= 0) return false;
            double s = 0, t = 0;
            FFrame.Locate(p, s, t);
            // Where a road runs along a side, the street may reach that side and meet it; where
            // there is none it stops 25 m short, so that the streets of neighbouring grids do not
            // touch.
            return InsideMargin(cell, s, t, cell.RankS0 >= 0 ? 0 : 25, cell.RankS1 >= 0 ? 0 : 25,
                                cell.RankT0 >= 0 ? 0 : 25, cell.RankT1 >= 0 ? 0 : 25) >= 0;
          };
          // The edge between an inside and an outside sample, to a metre.
          const auto edge = [&](double in, double out) {
            // Five halvings bring the 30 m between two samples below one metre. The variable in
            // stays on the inside throughout, so the returned position is one that passed the
            // test.
            for (int32_t b = 0; b < 5; ++b) {
              const double m = (in + out) / 2;
              (inside(m) ? in : out) = m;
            }
            return in;
          };
          std::vector<std::vector<TVec>> runs;
          constexpr double kStep = 30;
          double runStart = 0;
          bool in = false;
          double a = a0;
          for (; a <= a1; a += kStep) {
            const bool now = inside(a);
            // A run that begins with the first sample has nothing before it to search in, so it
            // starts at a0 itself. A run still open after the loop is closed at the last sample
            // tested.
            if (now && !in) runStart = a == a0 ? a : edge(a, a - kStep);
            if (!now && in) runs.push_back({point(runStart), point(edge(a - kStep, a))});
            in = now;
          }
          if (in) runs.push_back({point(runStart), point(a - kStep)});
          for (std::vector<TVec>& run : runs) {
            const double length = PolylineLength(run);
            if (length < 220) continue;
            bool industry = false;
            {
              const TVec mid = run[run.size() / 2];
              double s = 0, t = 0;
              FFrame.Locate(mid, s, t);
              industry = OuterUse(mid, s) == TUse::kIndustry;
            }
            TStreetKind kind = TStreetKind::kStreet;
            // Of 100 rolls 12 give a drive, 4 a boulevard and 4 a lane; 3 more give an avenue if
            // the street is longer than 1500 m, and the rest stay streets. The roll is drawn for
            // industry too, where it has no effect.
            const int64_t roll = random.Below(100);
            if (industry)
              kind = TStreetKind::kDrive;
            else if (roll < 12)
              kind = TStreetKind::kDrive;
            else if (roll < 16)
              kind = TStreetKind::kBoulevard;
            else if (roll < 20)
              kind = TStreetKind::kLane;
            else if (roll < 23 && length > 1500)
              kind = TStreetKind::kAvenue;
            TDraft d = Street({run.front(), run.back()}, kind,
                              kind == TStreetKind::kAvenue || length > 1800 ? 2 : 3,
                              industry ? TNameFlavour::kIndustry : TNameFlavour::kCity);
            if (kind == TStreetKind::kStreet || kind == TStreetKind::kBoulevard) d.Rank = 2;
            d.Local = true;
            if (industry) d.Special = kIndustrial;
            const int32_t series = axis == 0 ? uSeries : vSeries;
            // A street of a series takes the kind of the series, because the shared name contains
            // it; the rank set above stays as it is.
            if (series >= 0 && !industry) {
              d.Series = series;
              d.Kind = FSeries[static_cast<size_t>(series)].Kind;
            }
            d.Density = industry ? 0.45 : 1;
            AddDraft(std::move(d));
          }
        }
      }
      // Stored with the lines the streets were drawn on, so PlaceGridAreas fits the blocks between
      // the same lines.
      FGrids.push_back(std::move(grid));
    }
  }

  int32_t NewSeries(TNameFlavour flavour, TStreetKind kind) {
    // The adjective is fixed here, while the numbers are given out in NameStreets, when it is
    // known how many streets are left.
    FSeries.push_back(TSeries{FNamer.SeriesAdjective(flavour), kind});
    return static_cast<int32_t>(FSeries.size() - 1);
  }

  // ---- towns -------------------------------------------------------------

  void MakeTownStreets() {
    TRandom random = FRandom.Fork("town streets");
    for (size_t ti = 0; ti < FTowns.size(); ++ti) {
      TTown& town = FTowns[ti];
      TGrid grid;
      // A town's grid belongs to no district cell; PlaceGridAreas then tests the circle of the
      // town and not the frame.
      grid.Cell = SIZE_MAX;
      grid.Town = static_cast<int32_t>(ti);
      grid.Origin = town.Centre;
      grid.SetAngle(town.Angle);
      grid.Du = grid.Dv = town.Spacing;
      // The first line is half a spacing off a multiple, so the centre of the town falls into the
      // middle of a cell. For the satellite, with radius 1850 and spacing 330, the lines run from
      // -1815 to 1815: 12 lines, mid is 5, and cell 5 lies between -165 and 165.
      for (double u = -std::floor(town.Radius / town.Spacing) * town.Spacing - town.Spacing / 2;
           u <= town.Radius; u += town.Spacing) {
        grid.Us.push_back(u);
        grid.Vs.push_back(u);
      }
      grid.Use.assign(grid.Us.size() - 1, std::vector<TUse>(grid.Vs.size() - 1, TUse::kDense));
      // One park near the centre.
      const size_t mid = (grid.Us.size() - 1) / 2;
      grid.Use[mid][mid] = TUse::kPark;
      if (town.Satellite) grid.Use[mid - 1][mid + 1] = TUse::kPark;
      for (int32_t axis = 0; axis < 2; ++axis) {
        for (size_t i = 0; i < grid.Us.size(); ++i) {
          const double f = grid.Us[i];
          // Half the chord of the town's circle at this line, so that streets end on the circle.
          // Lines near the rim, with less than 200 m to either side, get no street.
          const double half = std::sqrt(std::max(0.0, town.Radius * town.Radius - f * f));
          if (half < 200) continue;
          const TVec a = grid.World(axis == 0 ? TVec{f, -half} : TVec{-half, f});
          const TVec b = grid.World(axis == 0 ? TVec{f, half} : TVec{half, f});
          // The two lines that bound the central cell are the main streets, in both directions.
          const bool main = i == mid || i == mid + 1;
          TDraft d = Street({a, b},
                            main                 ? TStreetKind::kStreet
                            : random.Percent(18) ? TStreetKind::kLane
                            : random.Percent(10) ? TStreetKind::kDrive
                                                 : TStreetKind::kStreet,
                            main ? 1 : 2, TNameFlavour::kTown);
          if (d.Kind != TStreetKind::kStreet) d.Rank = 3;
          d.Region = town.Region;
          d.Town = static_cast<int32_t>(ti);
          d.Local = true;
          d.Density = 1;
          if (town.Satellite) d.Special = kSatellite;
          // Names set here are not reserved yet; NameStreets passes them through the town's own
          // namer. The kind has to match the wording, so the satellite's second main street is
          // changed to an avenue below.
          if (main && axis == 0 && i == mid) d.Name = "Центральная^ ул.";
          if (main && axis == 1 && i == mid)
            d.Name = town.Satellite ? "Центральный^ пр-т" : "Советская^ ул.";
          if (main && axis == 1 && i == mid && town.Satellite) d.Kind = TStreetKind::kAvenue;
          AddDraft(std::move(d));
        }
      }
      FGrids.push_back(std::move(grid));
    }
  }

  // ---- clipping at the river and the occupancy grid ----------------------

  void ClipLocalStreets() {
    // Sixty metres from the bank. Drafts that are not Local pass untouched and so cross the river.
    const double keep = FCity.RiverWidth / 2.0 + 60;
    std::vector<TDraft> drafts;
    // Leads from an old index to the new one, with -1 for a dropped draft. Family is the index
    // drafts hold to each other, and it is rewritten after the loop.
    std::vector<int32_t> newIndex(FDrafts.size(), -1);
    for (size_t i = 0; i < FDrafts.size(); ++i) {
      TDraft& d = FDrafts[i];
      if (d.Place || !d.Local) {
        newIndex[i] = static_cast<int32_t>(drafts.size());
        drafts.push_back(std::move(d));
        continue;
      }
      // Resample straight lines so that the river check sees the whole line.
      std::vector<TVec> dense;
      for (size_t p = 0; p + 1 < d.Pts.size(); ++p) {
        const TVec a = d.Pts[p], b = d.Pts[p + 1];
        // Samples of a longer stretch stand 15 m to less than 30 m apart, so a river at least 130
        // m wide cannot slip between two of them.
        const int32_t n = std::max(1, static_cast<int32_t>(Length(b - a) / 15));
        for (int32_t k = 0; k < n; ++k) dense.push_back(a + (b - a) * (static_cast<double>(k) / n));
      }
      dense.push_back(d.Pts.back());
      std::vector<std::vector<TVec>> runs =
          Runs(dense, [&](TVec p) { return RiverDistance(p) > keep; });
      // Of the pieces the river leaves, the longest one survives and the others are given up. A
      // street with less than 150 m left is dropped altogether.
      size_t best = runs.size();
      double bestLength = 0;
      for (size_t r = 0; r < runs.size(); ++r) {
        const double length = PolylineLength(runs[r]);
        if (length > bestLength) {
          bestLength = length;
          best = r;
        }
      }
      if (best == runs.size() || bestLength < 150) continue;
      d.Pts = Simplified(runs[best], 1.0);
      newIndex[i] = static_cast<int32_t>(drafts.size());
      drafts.push_back(std::move(d));
    }
    for (TDraft& d : drafts)
      if (d.Family >= 0) d.Family = newIndex[static_cast<size_t>(d.Family)];
    FDrafts = std::move(drafts);
    // Main roads and other curves still have a point every few dozen metres; a tolerance of 1 m
    // thins them out before the raster and the records use them.
    for (TDraft& d : FDrafts)
      if (!d.Place && d.Pts.size() > 2) d.Pts = Simplified(d.Pts, 1.0);
  }

  void RasteriseStreets() {
    for (const TDraft& d : FDrafts) {
      // Alleys have a bit of their own because a park may lie across them while a block may not.
      const uint8_t bit = d.Kind == TStreetKind::kAlley ? TRaster::kAlley : TRaster::kStreet;
      const double r = StreetClearance(d.Rank);
      if (d.Place) {
        // A square has one point, so a segment of no length with a radius of 45 m marks the ground
        // around it.
        FRaster.MarkSegment(d.Pts[0], d.Pts[0], 45, bit);
        continue;
      }
      for (size_t i = 0; i + 1 < d.Pts.size(); ++i)
        FRaster.MarkSegment(d.Pts[i], d.Pts[i + 1], r, bit);
    }
    // The river gets its own bit over half its width and the extra clearance; areas avoid it, and
    // StreetAddresses reads it to move houses off the water.
    const double r = FCity.RiverWidth / 2.0 + kRiverClearance;
    for (size_t i = 0; i + 1 < FRiverLine.size(); ++i)
      FRaster.MarkSegment(FRiverLine[i], FRiverLine[i + 1], r, TRaster::kRiver);
  }

  // ---- areas ------------------------------------------------------------

  // The outline of the frame cell with the sides moved inwards by the
  // insets (metres), sampled about step apart.
  std::vector<TVec> CellOutline(double s0, double s1, double t0, double t1, double in_s0,
                                double in_s1, double in_t0, double in_t1, double step = 35) const {
    // The inset cell: s in [sa, sb], and at each s, t in [ta(s), tb(s)].
    const double tm = (t0 + t1) / 2;
    // The insets are metres and are turned into s or t by the scale at the side they belong to. If
    // they leave nothing, an empty outline is returned, which TryArea refuses.
    const double sa = s0 + in_s0 / FFrame.MetresPerS(s0, tm);
    const double sb = s1 - in_s1 / FFrame.MetresPerS(s1, tm);
    if (sb <= sa) return {};
    const auto ta = [&](double s) { return t0 + in_t0 / FFrame.MetresPerT(s, t0); };
    const auto tb = [&](double s) { return t1 - in_t1 / FFrame.MetresPerT(s, t1); };
    const double lenT = (t1 - t0) * FFrame.MetresPerT(sb, tm);
    const double lenS = (sb - sa) * FFrame.MetresPerS(std::max(0.0, (sa + sb) / 2), tm);
    const int32_t nt = std::max(1, static_cast<int32_t>(lenT / step));
    const int32_t ns = std::max(1, static_cast<int32_t>(lenS / (step * 2)));
    std::vector<TVec> outline;
    // The width of the cell in metres changes with s, so the two t sides are checked for having
    // crossed at each step outwards.
    for (int32_t i = 0; i <= ns; ++i) {
      const double s = sa + (sb - sa) * i / ns;
      if (tb(s) <= ta(s)) return {};
    }
    // Walks the inner arc, the side at t1, the outer arc backwards and the side at t0 inwards.
    // Each loop stops one step before its end, where the next one begins, so no corner is doubled.
    for (int32_t i = 0; i < nt; ++i)
      outline.push_back(FFrame.At(sa, ta(sa) + (tb(sa) - ta(sa)) * i / nt));
    for (int32_t i = 0; i < ns; ++i)
      outline.push_back(FFrame.At(sa + (sb - sa) * i / ns, tb(sa + (sb - sa) * i / ns)));
    for (int32_t i = 0; i < nt; ++i)
      outline.push_back(FFrame.At(sb, tb(sb) - (tb(sb) - ta(sb)) * i / nt));
    for (int32_t i = 0; i < ns; ++i)
      outline.push_back(FFrame.At(sb - (sb - sa) * i / ns, ta(sb - (sb - sa) * i / ns)));
    return outline;
  }

  bool TryArea(std::vector<TVec> outline, TArea::TKind kind, uint8_t mask, std::string name = {}) {
    // Nothing is marked unless the whole outline is free. What is marked is then occupied for
    // later areas, so earlier calls have the first claim to the ground.
    if (outline.size() < 3 || !FRaster.Free(outline, mask)) return false;
    // Parks mark kGreen, which the mask for parks leaves out, so pieces of green may touch or
    // overlap. The mask for blocks contains it and keeps blocks out of parks.
    FRaster.MarkPolygon(outline, kind == TArea::TKind::kPark ? TRaster::kGreen : TRaster::kTaken);
    TArea area;
    area.Kind = kind;
    area.Name = std::move(name);
    for (const TVec& p : Simplified(outline, 0.8)) {
      const TPt pt = ToPt(p);
      // Rounding to whole metres can bring neighbouring points together, so equal successive
      // points are dropped, and after the loop a last point equal to the first.
      if (area.Outline.empty() || area.Outline.back().x != pt.x || area.Outline.back().y != pt.y)
        area.Outline.push_back(pt);
    }
    if (area.Outline.size() > 1 && area.Outline.front().x == area.Outline.back().x &&
        area.Outline.front().y == area.Outline.back().y)
      area.Outline.pop_back();
    if (area.Outline.size() < 3) return false;
    FCity.Areas.push_back(std::move(area));
    return true;
  }

  // A frame cell as an area; where it does not fit, its quarters (twice).
  void PlaceCell(double s0, double s1, double t0, double t1, double in_s0, double in_s1,
                 double in_t0, double in_t1, TArea::TKind kind, uint8_t mask, int32_t depth,
                 std::string name = {}) {
    // The whole cell is tried first; a refusal splits it into four, with kGap on the new inner
    // sides while the outer sides keep their insets. Depth 2 can thus end in 16 pieces. The name
    // is passed to the first quarter alone, so it does not appear on several pieces.
    if (TryArea(CellOutline(s0, s1, t0, t1, in_s0, in_s1, in_t0, in_t1), kind, mask, name)) return;
    if (depth <= 0) return;
    const double sm = (s0 + s1) / 2, tm = (t0 + t1) / 2;
    PlaceCell(s0, sm, t0, tm, in_s0, kGap, in_t0, kGap, kind, mask, depth - 1, name);
    PlaceCell(s0, sm, tm, t1, in_s0, kGap, kGap, in_t1, kind, mask, depth - 1);
    PlaceCell(sm, s1, t0, tm, kGap, in_s1, in_t0, kGap, kind, mask, depth - 1);
    PlaceCell(sm, s1, tm, t1, kGap, in_s1, kGap, in_t1, kind, mask, depth - 1);
  }

  // A side without a road gets half the gap between blocks. A road gets its clearance and kInset,
  // which keeps a designed block clear of the cells marked in the raster.
  static double RoadInset(int32_t rank) { return rank < 0 ? kGap : StreetClearance(rank) + kInset; }

  void PlaceAreas() {
    TRandom random = FRandom.Fork("areas");
    // Blocks avoid whatever is marked. The mask for parks leaves out alleys and other green, since
    // both may lie inside a park.
    const uint8_t blockMask =
        TRaster::kStreet | TRaster::kAlley | TRaster::kRiver | TRaster::kTaken | TRaster::kGreen;
    const uint8_t parkMask = TRaster::kStreet | TRaster::kRiver | TRaster::kTaken;
    const double local = StreetClearance(2) + kInset;
    // The citadel in the middle.
    {
      std::vector<TVec> outline;
      for (int32_t i = 0; i < 48; ++i) {
        const double t = 16.0 * i / 48;
        // Follows the innermost ring 80 m inside it. It is placed first, when only streets and the
        // river are marked.
        const double r = FFrame.R(0, t) - 80;
        const double a = FFrame.Theta(0, t);
        outline.push_back(FFrame.Centre() + TVec{std::cos(a), std::sin(a)} * r);
      }
      TryArea(outline, TArea::TKind::kPark, parkMask, "Детинец");
    }
    // Inner bands.
    for (const TInnerBand& band : FInner) {
      const int32_t k = band.K;
      // Rings 0 and 1 were drawn with rank 1, rings 2 and 3 with rank 0, and the insets follow the
      // same split: for band 1 the inner side uses rank 1 and the outer side rank 0.
      const double ringInset = RoadInset(k == 0 || k == 1 ? 1 : 0);
      const double outerInset = RoadInset(k + 1 <= 1 ? 1 : 0);
      for (int32_t j = 0; j < 16; ++j) {
        const TInnerCell& cell = band.Cells[static_cast<size_t>(j)];
        // Odd radials do not run through band 0, so the blocks on both sides are parted there by
        // the plain gap.
        const double radialInsetL = (k == 0 && j % 2 == 1) ? kGap : RoadInset(1);
        const double radialInsetR = (k == 0 && (j + 1) % 2 == 1) ? kGap : RoadInset(1);
        if (cell.Use == TUse::kPark) {
          const std::string name = FNamer.ParkName();
          PlaceCell(k, k + 1, j, j + 1, ringInset, outerInset, radialInsetL, radialInsetR,
                    TArea::TKind::kPark, parkMask, 3, name);
          // The pond has to come after the park: its mask ignores green, but its own mark would
          // make the raster refuse the park.
          PlacePond(k + 0.3 + random.Unit() * 0.3, j + 0.25, random);
          continue;
        }
        const TArea::TKind kind =
            cell.Use == TUse::kIndustry ? TArea::TKind::kIndustry : TArea::TKind::kBlock;
        // Row groups between arc streets.
        size_t r0 = 0;
        const size_t rows = band.Levels.size() - 1;
        while (r0 < rows) {
          // Rows are gathered up to the next level with an arc street in this sector. With five
          // rows and one arc at level 2 the groups are rows 0 and 1, then rows 2 to 4.
          size_t r1 = r0 + 1;
          while (r1 < rows && !band.Arc[r1][static_cast<size_t>(j)]) ++r1;
          std::vector<double> cuts = {static_cast<double>(j)};
          std::vector<bool> street = {true};
          for (size_t q = 0; q < cell.Cuts.size(); ++q) {
            bool any = false;
            // A cut parts the blocks if a street covers at least one row of the group; otherwise
            // it is skipped and the block runs across it.
            for (size_t r = r0; r < r1; ++r) any = any || cell.Covered[q][r];
            if (any) {
              cuts.push_back(cell.Cuts[q]);
              street.push_back(true);
            }
          }
          cuts.push_back(j + 1);
          const double sa = band.Levels[r0], sb = band.Levels[r1];
          const double inA = r0 == 0 ? ringInset : local, inB = r1 == rows ? outerInset : local;
          for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            // The outermost sides face the radials and get their insets. Inner sides face cross
            // streets, for which the clearance of rank 2 is used whatever the rank of the lane.
            const double inL = c == 0 ? radialInsetL : local;
            const double inR = c + 2 == cuts.size() ? radialInsetR : local;
            PlaceCell(sa, sb, cuts[c], cuts[c + 1], inA, inB, inL, inR, kind, blockMask, 2);
          }
          r0 = r1;
        }
      }
    }
    // Grids of the outer districts and the towns.
    for (const TGrid& grid : FGrids) PlaceGridAreas(grid, random, blockMask, parkMask);
    // Forests beyond the ring road where no district or town is.
    for (int32_t j = 0; j < 16; ++j) {
      for (int32_t half = 0; half < 2; ++half) {
        const double t0 = j + half * 0.5, t1 = t0 + 0.5;
        const bool district = FBeyond[static_cast<size_t>(j * 2 + half)] >= 0;
        // Starts at the outer edge of the district cell where there is one, else at the ring road,
        // whose clearance then becomes the inset.
        const double s0 = district ? 5.5 : 5;
        if (random.Percent(20)) continue;  // fields
        const double inT0 = (half == 0 && Highway(j)) ? RoadInset(0) : 0;
        // For the last sector j + 1 is 16, which Highway wraps to 0.
        const double inT1 = (half == 1 && Highway(j + 1)) ? RoadInset(0) : 0;
        PlaceForest(s0, 7, t0, t1, district ? kGap : RoadInset(0), inT0, inT1, parkMask);
      }
    }
  }

  void PlaceForest(double s0, double s1, double t0, double t1, double inS0, double inT0,
                   double inT1, uint8_t mask) {
    // Forest cells are large: split into frame pieces of about a kilometre
    // and clip each to the square.
    const std::string name = FNamer.ForestName();
    const int32_t ns = 6, nt = 3;
    // Becomes true once something has been placed; later parts of the forest then go without the
    // name.
    bool named = false;
    for (int32_t a = 0; a < ns; ++a) {
      for (int32_t b = 0; b < nt; ++b) {
        const double sa = s0 + (s1 - s0) * a / ns, sb = s0 + (s1 - s0) * (a + 1) / ns;
        const double ta = t0 + (t1 - t0) * b / nt, tb = t0 + (t1 - t0) * (b + 1) / nt;
        // Insets apply towards the ring road and along highways. Between the parts they are 0, so
        // the forest has no seams.
        std::vector<TVec> outline = CellOutline(sa, sb, ta, tb, a == 0 ? inS0 : 0, 0,
                                                b == 0 ? inT0 : 0, b + 1 == nt ? inT1 : 0, 80);
        outline = ClipToSquare(outline, 2 * TRaster::kCell);
        if (outline.size() < 3) continue;
        // The number of areas shows whether one of the attempts below placed something, whichever
        // bank or piece it was.
        const size_t before = FCity.Areas.size();
        if (!TryArea(outline, TArea::TKind::kPark, mask, named ? "" : name)) {
          // The forest on both banks of the river, else in smaller pieces.
          for (const std::vector<TVec>& part : ClipByRiver(outline))
            TryArea(part, TArea::TKind::kPark, mask, named ? "" : name);
          if (FCity.Areas.size() == before)
            PlaceForestPiece(sa, sb, ta, tb, a == 0 ? inS0 : 0, b == 0 ? inT0 : 0,
                             b + 1 == nt ? inT1 : 0, mask, 2, named ? "" : name);
        }
        if (FCity.Areas.size() > before) named = true;
      }
    }
  }

  void PlaceForestPiece(double s0, double s1, double t0, double t1, double inS0, double inT0,
                        double inT1, uint8_t mask, int32_t depth, const std::string& name) {
    const double sm = (s0 + s1) / 2, tm = (t0 + t1) / 2;
    const std::array<std::array<double, 4>, 4> parts = {
        {{s0, sm, t0, tm}, {s0, sm, tm, t1}, {sm, s1, t0, tm}, {sm, s1, tm, t1}}};
    for (const auto& p : parts) {
      // A side on the border of the parent keeps the parent's inset, and the other sides get the
      // gap. The exact comparison works because the limits are copied and not calculated again.
      // Pieces that do not fit are split further until depth runs out.
      const double a = p[0] == s0 ? inS0 : kGap;
      const double c = p[2] == t0 ? inT0 : kGap;
      const double d = p[3] == t1 ? inT1 : kGap;
      std::vector<TVec> outline =
          ClipToSquare(CellOutline(p[0], p[1], p[2], p[3], a, kGap, c, d, 60), 2 * TRaster::kCell);
      if (outline.size() >= 3 && TryArea(outline, TArea::TKind::kPark, mask, name)) continue;
      if (depth > 0) PlaceForestPiece(p[0], p[1], p[2], p[3], a, c, d, mask, depth - 1, "");
    }
  }

  // The parts of a polygon on either bank, clear of the river: clipped at
  // the curves y = Y(x) ± h (h grown with the slope, so that it is the
  // distance across the river), the curve followed between exit and entry.
  std::vector<std::vector<TVec>> ClipByRiver(const std::vector<TVec>& polygon) const {
    std::vector<std::vector<TVec>> parts;
    // Thirty metres more than the raster marks for the river, so that the clipped edge does not
    // graze marked cells.
    const double h = FCity.RiverWidth / 2.0 + kRiverClearance + 30;
    for (const double side : {1.0, -1.0}) {
      const auto edgeY = [&](double x) {
        // On a slope a vertical offset of h would bring the edge too close to the river. With
        // slope 0.75 the factor is 1.25, which makes the distance across about h again.
        const double k = FRiver.Slope(x);
        return FRiver.Y(x) + side * h * std::sqrt(1 + k * k);
      };
      const auto inside = [&](TVec p) { return side * (p.y - edgeY(p.x)) > 0; };
      const auto crossing = [&](TVec a, TVec b) {
        // Halves the edge 24 times between a point in the state of a and one in the state of b.
        // Since aIn is the state at lo, it works both for leaving the bank and for entering it.
        double lo = 0, hi = 1;  // a inside at lo
        const bool aIn = inside(a);
        for (int32_t i = 0; i < 24; ++i) {
          const double m = (lo + hi) / 2;
          (inside(a + (b - a) * m) == aIn ? lo : hi) = m;
        }
        return a + (b - a) * ((lo + hi) / 2);
      };
      const size_t n = polygon.size();
      // Starting at a vertex on this bank means that the outline leaves the bank before it comes
      // back, so exitX has been set by the time it is read.
      size_t first = n;
      for (size_t i = 0; i < n && first == n; ++i)
        if (inside(polygon[i])) first = i;
      if (first == n) continue;
      std::vector<TVec> out = {polygon[first]};
      double exitX = 0;
      for (size_t k = 0; k < n; ++k) {
        const TVec a = polygon[(first + k) % n], b = polygon[(first + k + 1) % n];
        const bool aIn = inside(a), bIn = inside(b);
        if (aIn && !bIn) {
          const TVec c = crossing(a, b);
          out.push_back(c);
          exitX = c.x;
        } else if (!aIn && bIn) {
          const TVec c = crossing(a, b);
          // Points along the bank every 40 m replace the part of the outline beyond it; the sign
          // of the step follows the direction from exit to entry.
          const double step = c.x > exitX ? 40 : -40;
          for (double x = exitX + step; (step > 0 ? x < c.x : x > c.x); x += step)
            out.push_back({x, edgeY(x)});
          out.push_back(c);
        }
        if (bIn && (first + k + 1) % n != first) out.push_back(b);
      }
      // Joining several exits and entries along the bank can make an outline cross itself; such a
      // part is left out.
      if (out.size() >= 3 && Simple(out)) parts.push_back(std::move(out));
    }
    return parts;
  }

  static bool Simple(const std::vector<TVec>& p) {
    const auto cross = [](TVec o, TVec a, TVec b) {
      return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i) {
      // Compares an edge with those that are not its neighbours; the last edge also touches the
      // first, hence the exception. Two edges cross when the ends of each lie on different sides
      // of the other.
      for (size_t j = i + 2; j < n; ++j) {
        if (i == 0 && j + 1 == n) continue;
        const TVec a = p[i], b = p[i + 1], c = p[j], d = p[(j + 1) % n];
        const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c),
                     d4 = cross(a, b, d);
        if (((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0))) return false;
      }
    }
    return true;
  }

  // Sutherland-Hodgman against the square shrunk by margin.
  static std::vector<TVec> ClipToSquare(const std::vector<TVec>& polygon, double margin) {
    std::vector<TVec> out = polygon;
    for (int32_t side = 0; side < 4; ++side) {
      const auto inside = [&](TVec p) {
        switch (side) {
          case 0:
            return p.x >= margin;
          case 1:
            return p.x <= kCitySize - margin;
          case 2:
            return p.y >= margin;
          default:
            return p.y <= kCitySize - margin;
        }
      };
      // Called just for an edge whose ends lie on different sides of the limit, so the divisor is
      // not zero.
      const auto cross = [&](TVec a, TVec b) {
        double k = 0;
        switch (side) {
          case 0:
            k = (margin - a.x) / (b.x - a.x);
            break;
          case 1:
            k = (kCitySize - margin - a.x) / (b.x - a.x);
            break;
          case 2:
            k = (margin - a.y) / (b.y - a.y);
            break;
          default:
            k = (kCitySize - margin - a.y) / (b.y - a.y);
            break;
        }
        return a + (b - a) * k;
      };
      // The result for one side is the input for the next. Fewer than three points after a side
      // mean that nothing of the polygon is left in the square.
      std::vector<TVec> in = std::move(out);
      out.clear();
      for (size_t i = 0; i < in.size(); ++i) {
        const TVec a = in[i], b = in[(i + 1) % in.size()];
        if (inside(a)) {
          out.push_back(a);
          if (!inside(b)) out.push_back(cross(a, b));
        } else if (inside(b)) {
          out.push_back(cross(a, b));
        }
      }
      if (out.size() < 3) return {};
    }
    return out;
  }

  void PlacePond(double s, double t, TRandom& random) {
    const TVec c = FFrame.At(s, t);
    // A tenth or so of the smaller extent of the sector, and at least 40 m in the call below.
    const double size = std::min(FFrame.MetresPerS(s, t), FFrame.MetresPerT(s, t)) * 0.12;
    PlacePondAt(c, std::max(40.0, size), random);
  }

  void PlacePondAt(TVec c, double size, TRandom& random) {
    // Half-axes of an ellipse: one is 0.8 to 1.2 times size, the other 0.5 to 0.8 times; turn then
    // rotates it.
    const double a = size * (0.8 + random.Unit() * 0.4), b = size * (0.5 + random.Unit() * 0.3);
    const double turn = random.Unit() * kPi;
    std::vector<TVec> outline;
    for (int32_t i = 0; i < 16; ++i) {
      const double f = kTwoPi * i / 16;
      const TVec e{a * std::cos(f), b * std::sin(f)};
      outline.push_back(c + TVec{e.x * std::cos(turn) - e.y * std::sin(turn),
                                 e.x * std::sin(turn) + e.y * std::cos(turn)});
    }
    // Green is left out of the mask, so the pond may lie in its park, while alleys, streets and
    // built ground stop it. The name is requested after this test, so a refused pond uses none up.
    const uint8_t mask = TRaster::kStreet | TRaster::kAlley | TRaster::kRiver | TRaster::kTaken;
    if (outline.size() < 3 || !FRaster.Free(outline, mask)) return;
    FRaster.MarkPolygon(outline, TRaster::kTaken);
    TArea area;
    area.Kind = TArea::TKind::kWater;
    if (random.Percent(60)) area.Name = FNamer.PondName();
    for (const TVec& p : outline) area.Outline.push_back(ToPt(p));
    // Held back from FCity.Areas; MakeRecords adds the ponds and sorts them in after the parks.
    FPonds.push_back(std::move(area));
  }

  void PlaceGridAreas(const TGrid& grid, TRandom& random, uint8_t blockMask, uint8_t parkMask) {
    const double local = StreetClearance(2) + kInset;
    // One of the two pointers is set, depending on whether the grid belongs to a district or to a
    // town. The test below reads cell only when town is null.
    const TDistrictCell* cell = grid.Cell == SIZE_MAX ? nullptr : &FCells[grid.Cell];
    const TTown* town = grid.Town >= 0 ? &FTowns[static_cast<size_t>(grid.Town)] : nullptr;
    // The ground a grid cell may use: inside its district (clear of the
    // district's roads) or inside its town.
    const auto inside = [&](TVec p) {
      if (town != nullptr) return Length(p - town->Centre) <= town->Radius - 10;
      double s = 0, t = 0;
      FFrame.Locate(p, s, t);
      return InsideMargin(*cell, s, t, RoadInset(cell->RankS0), RoadInset(cell->RankS1),
                          RoadInset(cell->RankT0), RoadInset(cell->RankT1)) >= 0 &&
             TownAt(p, 250) < 0;
    };
    for (size_t i = 0; i + 1 < grid.Us.size(); ++i) {
      for (size_t k = 0; k + 1 < grid.Vs.size(); ++k) {
        const TUse use = grid.Use[i][k];
        double in0 = local, in1 = local, in2 = local, in3 = local;  // u0, u1, v0, v1
        TArea::TKind kind = TArea::TKind::kBlock;
        uint8_t mask = blockMask;
        std::string name;
        if (use == TUse::kPark) {
          kind = TArea::TKind::kPark;
          mask = parkMask;
          // Stretch towards neighbouring park cells: no street parts them.
          if (i > 0 && grid.Use[i - 1][k] == TUse::kPark) in0 = -1;
          // An inset of -1 moves the edge one metre past the grid line, so two neighbouring park
          // cells overlap by 2 m and show no seam.
          if (i + 2 < grid.Us.size() && grid.Use[i + 1][k] == TUse::kPark) in1 = -1;
          if (k > 0 && grid.Use[i][k - 1] == TUse::kPark) in2 = -1;
          if (k + 2 < grid.Vs.size() && grid.Use[i][k + 1] == TUse::kPark) in3 = -1;
          // A cell with no park before it in u or v carries the name, and the cells that follow it
          // stay unnamed. A park of irregular shape can have more than one such cell.
          const bool first = !((i > 0 && grid.Use[i - 1][k] == TUse::kPark) ||
                               (k > 0 && grid.Use[i][k - 1] == TUse::kPark));
          if (first) name = FNamer.ParkName();
        } else if (use == TUse::kIndustry) {
          kind = TArea::TKind::kIndustry;
        }
        const TVec lo{grid.Us[i] + in0, grid.Vs[k] + in2},
            hi{grid.Us[i + 1] - in1, grid.Vs[k + 1] - in3};
        PlaceRect(grid, lo, hi, kind, mask, inside, 2, name);
        if (use == TUse::kPark && random.Percent(35)) {
          const TVec c =
              grid.World({(grid.Us[i] + grid.Us[i + 1]) / 2, (grid.Vs[k] + grid.Vs[k + 1]) / 2});
          if (inside(c)) PlacePondAt(c, std::min(grid.Du, grid.Dv) * 0.18, random);
        }
      }
    }
  }

  // Tries a rectangle in grid coordinates and, if it does not fit, its quarters while depth lasts.
  // Pieces with a side under 40 m are given up, which also ends the case of insets larger than the
  // cell.
  template <typename F>
  void PlaceRect(const TGrid& grid, TVec lo, TVec hi, TArea::TKind kind, uint8_t mask, F inside,
                 int32_t depth, const std::string& name) {
    if (hi.x - lo.x < 40 || hi.y - lo.y < 40) return;
    std::vector<TVec> outline = {grid.World(lo), grid.World({hi.x, lo.y}), grid.World(hi),
                                 grid.World({lo.x, hi.y})};
    bool ok = true;
    for (size_t e = 0; e < 4 && ok; ++e) {
      const TVec a = outline[e], b = outline[(e + 1) % 4];
      // Tests points about every 80 m along the edges. This keeps the piece inside its district or
      // town, while the raster in TryArea keeps it off streets and other areas.
      const int32_t n = std::max(1, static_cast<int32_t>(Length(b - a) / 80));
      for (int32_t q = 0; q < n && ok; ++q) ok = inside(a + (b - a) * (static_cast<double>(q) / n));
    }
    if (ok && TryArea(outline, kind, mask, name)) return;
    if (depth <= 0) return;
    const TVec m{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2};
    // Pieces of a park may overlap; blocks keep a gap.
    const double g = kind == TArea::TKind::kPark ? -1 : kGap;
    PlaceRect(grid, lo, {m.x - g, m.y - g}, kind, mask, inside, depth - 1, name);
    PlaceRect(grid, {m.x + g, lo.y}, {hi.x, m.y - g}, kind, mask, inside, depth - 1, "");
    PlaceRect(grid, {lo.x, m.y + g}, {m.x - g, hi.y}, kind, mask, inside, depth - 1, "");
    PlaceRect(grid, {m.x + g, m.y + g}, hi, kind, mask, inside, depth - 1, "");
  }

  // ---- names ------------------------------------------------------------

  void NameStreets() {
    TRandom random = FRandom.Fork("naming");
    // Series: numbered in the order of their streets.
    std::vector<int32_t> seriesCount(FSeries.size(), 0), seriesNext(FSeries.size(), 0);
    // Counted beforehand, because a series or family that has come down to one street after
    // clipping gets its name without a number.
    for (const TDraft& d : FDrafts)
      if (d.Series >= 0) ++seriesCount[static_cast<size_t>(d.Series)];
    std::vector<int32_t> familyCount(FDrafts.size(), 0), familyNext(FDrafts.size(), 0);
    for (const TDraft& d : FDrafts)
      if (d.Family >= 0) ++familyCount[static_cast<size_t>(d.Family)];
    // Each town has a namer of its own, so two towns may both have a Центральная street.
    std::vector<TStreetNamer> townNamers;
    for (size_t i = 0; i < FTowns.size(); ++i)
      townNamers.emplace_back(FRandom.Fork("town names " + std::to_string(i)));
    for (size_t i = 0; i < FDrafts.size(); ++i) {
      TDraft& d = FDrafts[i];
      // Names set while drawing the city's streets are already reserved and stay. Those of town
      // streets are not reserved yet and go on to the next branch.
      if (!d.Name.empty() && d.Town < 0) continue;
      if (d.Town >= 0) {
        TStreetNamer& namer = townNamers[static_cast<size_t>(d.Town)];
        std::string name = d.Name;
        if (name.empty() || !namer.Take(name))
          name = namer.Make(d.Kind, TNameFlavour::kTown, &d.Base);
        const TTown& town = FTowns[static_cast<size_t>(d.Town)];
        // The small towns put their own name behind the street; the satellite does so only where
        // the city already has that street name. FNamer learns the final form, so streets named
        // later avoid it.
        if (!town.Satellite || FNamer.Taken(name)) name += " (" + town.Name + ")";
        FNamer.Take(name);
        d.Name = name;
        continue;
      }
      if (d.Series >= 0) {
        const auto s = static_cast<size_t>(d.Series);
        const TSeries& series = FSeries[s];
        // Streets of a series are counted from 1 in the order of the drafts, and 0 asks for a name
        // without a number. If the name is taken, the street goes on to the ordinary naming below.
        const int32_t number = seriesCount[s] > 1 ? ++seriesNext[s] : 0;
        const std::string name = TStreetNamer::FromAdjective(series.Adjective, d.Kind, number);
        if (FNamer.Take(name)) {
          d.Name = name;
          d.Base = TNameBase{series.Adjective, ""};
          continue;
        }
      }
      if (d.Family >= 0) {
        // The parent is a radial. Radials come before the lanes in FDrafts and clipping keeps that
        // order, so the parent's Base is final here even if it was named in this very loop.
        const TDraft& parent = FDrafts[static_cast<size_t>(d.Family)];
        if (!parent.Base.Adjective.Empty()) {
          const auto f = static_cast<size_t>(d.Family);
          std::string name;
          if (familyCount[f] > 1) {
            name = TStreetNamer::FromAdjective(parent.Base.Adjective, d.Kind, ++familyNext[f]);
          } else {
            name = TStreetNamer::FromAdjective(parent.Base.Adjective, d.Kind, 0,
                                               random.Percent(50) ? "Малый" : "");
          }
          if (FNamer.Take(name)) {
            d.Name = name;
            d.Base = parent.Base;
            continue;
          }
        }
        // No shared name came about, so the link is removed; MakeRecords would otherwise list the
        // lane under the radial, and addresses would refer to it.
        d.Family = -1;
      }
      d.Name = FNamer.Make(d.Kind, d.Flavour, &d.Base);
    }
  }

  // ---- metro -------------------------------------------------------------

  // Points along a polyline at the given arc lengths.
  static TVec PointAt(const std::vector<TVec>& line, const std::vector<double>& cumulative,
                      double at) {
    // Finds the segment by the lengths up to each point and interpolates inside it. With lengths
    // 0, 100 and 250 the value 175 lies halfway along the second segment; values past the ends
    // give the end points.
    const auto it = std::upper_bound(cumulative.begin(), cumulative.end(), at);
    size_t i = static_cast<size_t>(it - cumulative.begin());
    if (i == 0) return line.front();
    if (i >= line.size()) return line.back();
    const double seg = cumulative[i] - cumulative[i - 1];
    const double f = seg > 0 ? (at - cumulative[i - 1]) / seg : 0;
    return line[i - 1] + (line[i] - line[i - 1]) * f;
  }

  static std::vector<double> Cumulative(const std::vector<TVec>& line) {
    // One entry for each point: the first is 0 and the last the whole length, the form PointAt
    // expects.
    std::vector<double> c(line.size(), 0);
    for (size_t i = 1; i < line.size(); ++i) c[i] = c[i - 1] + Length(line[i] - line[i - 1]);
    return c;
  }

  void MakeMetro() {
    // Works in steps on shared line plans: paths with fixed interchange points, then stations
    // between them, then interchange groups, then names. FStations ends up sorted by line, in the
    // order of FCity.MetroLines.
    TRandom random = FRandom.Fork("metro");
    struct TLinePlan {
      std::vector<TVec> Path;
      std::vector<double> Fixed;  // arc lengths of interchange stations
      std::vector<int32_t> FixedGroup;
    };
    std::vector<TLinePlan> plans;
    // Hubs in the centre: a pentagon about the citadel.
    std::vector<TVec> hubs;
    const double hubTurn = random.Unit() * kTwoPi / 5;
    for (int32_t i = 0; i < 5; ++i) {
      const double a = hubTurn + kTwoPi * i / 5;
      hubs.push_back(FFrame.Centre() + TVec{std::cos(a), std::sin(a)} * (650 + random.Below(150)));
    }
    const auto hubNear = [&](double angle, int32_t avoid) {
      int32_t best = -1;
      double bestD = 1e9;
      for (int32_t h = 0; h < 5; ++h) {
        if (h == avoid) continue;
        const TVec d = hubs[static_cast<size_t>(h)] - FFrame.Centre();
        // remainder() brings the difference into the range from -pi to pi, so hubs on both sides
        // of the jump in atan2 compare properly.
        double diff = std::abs(std::remainder(std::atan2(d.y, d.x) - angle, kTwoPi));
        if (diff < bestD) {
          bestD = diff;
          best = h;
        }
      }
      return best;
    };
    // Each radial path: along the avenue at a small offset.
    const auto radialPath = [&](double t, double sEnd) {
      // Drawn from the outer end inwards and shifted 130 m sideways, so the line runs beside the
      // avenue. The caller reverses the second half of a line so that it leads outwards.
      std::vector<TVec> pts = Polar(sEnd, t, 1.1, t, 80);
      std::vector<TVec> out;
      for (size_t i = 0; i < pts.size(); ++i) {
        const TVec a = pts[i > 0 ? i - 1 : i], b = pts[std::min(i + 1, pts.size() - 1)];
        const TVec d = b - a;
        const double len = Length(d);
        out.push_back(pts[i] + TVec{-d.y / len, d.x / len} * 130);
      }
      return out;
    };
    // Each of the 16 radials occurs once. With the line on 4.5 and 12.5, the short line and the
    // ring this makes 11 lines, as many as there are colours and names below.
    static const std::array<std::pair<int32_t, int32_t>, 8> kPairs = {
        {{0, 10}, {1, 7}, {2, 9}, {3, 12}, {4, 11}, {5, 14}, {6, 13}, {8, 15}}};
    std::set<std::pair<int32_t, int32_t>> hubPairs;
    std::vector<std::vector<size_t>> hubLines(5);
    const auto addLine = [&](double ta, double tb) {
      TLinePlan plan;
      std::vector<TVec> in = radialPath(ta, 4.3 + random.Unit() * 0.9);
      std::vector<TVec> out = radialPath(tb, 4.3 + random.Unit() * 0.9);
      std::reverse(out.begin(), out.end());
      const double aIn = FFrame.Theta(1.1, ta), aOut = FFrame.Theta(1.1, tb);
      int32_t h1 = hubNear(aIn, -1), h2 = hubNear(aOut, h1);
      // If an earlier line already joins these two hubs, the second hub is looked for again from
      // an angle 0.9 radians further round.
      if (hubPairs.count({std::min(h1, h2), std::max(h1, h2)}) != 0) h2 = hubNear(aOut + 0.9, h1);
      hubPairs.insert({std::min(h1, h2), std::max(h1, h2)});
      plan.Path = in;
      const size_t line = plans.size();
      for (const int32_t h : {h1, h2}) {
        // Stations of one hub stand a little apart.
        const double a = kTwoPi * static_cast<double>(hubLines[static_cast<size_t>(h)].size()) / 4;
        // Ninety metres from the middle of the hub, a quarter turn further for each line that is
        // already there.
        plan.Path.push_back(hubs[static_cast<size_t>(h)] + TVec{std::cos(a), std::sin(a)} * 90);
        hubLines[static_cast<size_t>(h)].push_back(line);
      }
      plan.Path.insert(plan.Path.end(), out.begin(), out.end());
      const std::vector<double> c = Cumulative(plan.Path);
      // in.size() is the index of the first hub point in the joined path, and the second follows
      // it. Groups 1 to 5 stand for the hubs, while 0 means no group.
      plan.Fixed.push_back(c[in.size()]);
      plan.FixedGroup.push_back(1 + h1);
      plan.Fixed.push_back(c[in.size() + 1]);
      plan.FixedGroup.push_back(1 + h2);
      plans.push_back(std::move(plan));
    };
    for (const auto& [a, b] : kPairs) addLine(a, b);
    addLine(4.5, 12.5);
    // The short line from the ring line outwards.
    {
      TLinePlan plan;
      const double t = random.Below(16) + 0.5;
      std::vector<TVec> path = radialPath(t, 4.4);
      std::reverse(path.begin(), path.end());
      // From just inside the ring line (s = 2.3), so that it begins with an interchange.
      std::vector<TVec> kept;
      for (const TVec& p : path) {
        double s = 0, tt = 0;
        FFrame.Locate(p, s, tt);
        // The path is cut at 2.2, inside the ring line at 2.3, so the two cross and the test below
        // finds an interchange near the beginning.
        if (s >= 2.2) kept.push_back(p);
      }
      plan.Path = kept;
      plans.push_back(std::move(plan));
    }
    // The ring line.
    TLinePlan ring;
    ring.Path = Polar(2.3, 0, 2.3, 16, 60);
    // Taken before the ring is appended: the loop over plans then compares the ring with the other
    // lines and not with itself.
    const size_t ringIndex = plans.size();
    // Crossings of the ring line with the others: interchange stations.
    int32_t nextGroup = 10;
    const std::vector<double> ringC = Cumulative(ring.Path);
    for (size_t l = 0; l < plans.size(); ++l) {
      const std::vector<double> c = Cumulative(plans[l].Path);
      for (size_t i = 0; i + 1 < plans[l].Path.size(); ++i) {
        const TVec a = plans[l].Path[i], b = plans[l].Path[i + 1];
        for (size_t k = 0; k + 1 < ring.Path.size(); ++k) {
          const TVec p = ring.Path[k], q = ring.Path[k + 1];
          const TVec r = b - a, s = q - p;
          // Solves a + u r = p + v s with cross products; a den near zero means parallel segments.
          // If u and v both lie between 0 and 1 the segments really meet, and u then gives the
          // place of the crossing along the line.
          const double den = r.x * s.y - r.y * s.x;
          if (std::abs(den) < 1e-9) continue;
          const double u = ((p.x - a.x) * s.y - (p.y - a.y) * s.x) / den;
          const double v = ((p.x - a.x) * r.y - (p.y - a.y) * r.x) / den;
          if (u < 0 || u > 1 || v < 0 || v > 1) continue;
          // The line's station a little past the ring's.
          plans[l].Fixed.push_back(std::min(c.back(), c[i] + u * Length(r) + 90));
          plans[l].FixedGroup.push_back(nextGroup);
          ring.Fixed.push_back(ringC[k] + v * Length(s));
          ring.FixedGroup.push_back(nextGroup);
          ++nextGroup;
        }
      }
    }
    plans.push_back(std::move(ring));
    // Stations: the interchanges, then evenly between them; the spacing is
    // tuned to about 150 stations.
    static const std::array<uint32_t, 11> kColours = {0xEF161E, 0x2DBE2C, 0x0078BE, 0x00BFFF,
                                                      0xFFA8AF, 0xED9121, 0x800080, 0xFFD702,
                                                      0x999999, 0x99CC00, 0x8D5B2D};
    static const std::array<const char*, 11> kLineNames = {
        "Заречная линия", "Калиновская линия",   "Северная линия",  "Озёрная линия",
        "Лесная линия",   "Садовая линия",       "Солнечная линия", "Речная линия",
        "Сверская линия", "Верхнеборская линия", "Кольцевая линия"};
    std::vector<std::vector<TStation>> lines;
    double factor = 1;
    // At most 12 rounds, each building the stations afresh. More than 158 stations widen the
    // spacing by 8 percent, fewer than 142 narrow it. If no round hits the range, the stations of
    // the last one stay.
    for (int32_t attempt = 0; attempt < 12; ++attempt) {
      lines.assign(plans.size(), {});
      size_t total = 0;
      for (size_t l = 0; l < plans.size(); ++l) {
        const TLinePlan& plan = plans[l];
        const std::vector<double> c = Cumulative(plan.Path);
        std::vector<std::pair<double, int32_t>> fixed;
        for (size_t f = 0; f < plan.Fixed.size(); ++f)
          fixed.push_back({plan.Fixed[f], plan.FixedGroup[f]});
        const bool closed = l == ringIndex;
        if (!closed) {
          // An open line gets a terminus at both ends; the ring has none and is divided between
          // its interchanges.
          fixed.push_back({0, 0});
          fixed.push_back({c.back(), 0});
        }
        std::sort(fixed.begin(), fixed.end());
        // Interchanges close together along the line become one station.
        std::vector<std::pair<double, int32_t>> merged;
        for (const auto& f : fixed) {
          if (!merged.empty() && f.first - merged.back().first < 350) {
            // A plain point gives way to the interchange beside it, while of two interchanges the
            // first stays. The dropped one may leave its group with a single station, so the
            // groups are counted again after this loop.
            if (merged.back().second == 0) merged.back() = f;
            continue;
          }
          merged.push_back(f);
        }
        // The first station is repeated one lap further on as the end of the last gap. It serves
        // for the distance and does not become a station, since the loop stops before it.
        if (closed && !merged.empty()) merged.push_back({merged.front().first + c.back(), -1});
        std::vector<std::pair<double, int32_t>> stations;
        for (size_t m = 0; m + 1 < merged.size(); ++m) {
          stations.push_back(merged[m]);
          const double gap = merged[m + 1].first - merged[m].first;
          const TVec mid = PointAt(plan.Path, c, std::fmod((merged[m].first + gap / 2), c.back()));
          const double radius = Length(mid - FFrame.Centre());
          const double spacing = factor * (radius < 3000 ? 1100 : radius < 7000 ? 1500 : 1900);
          // A gap of 4000 m at a spacing of 1500 m gets two more stations, which part it into
          // thirds.
          const int32_t extra = static_cast<int32_t>(std::floor(gap / spacing));
          for (int32_t e = 1; e <= extra; ++e)
            stations.push_back({merged[m].first + gap * e / (extra + 1), 0});
        }
        if (!closed && !merged.empty()) stations.push_back(merged.back());
        for (const auto& [at, group] : stations) {
          TStation st;
          // On the ring a position past the end of the path wraps to its beginning.
          st.At = PointAt(plan.Path, c, closed ? std::fmod(at, c.back()) : at);
          st.Line = static_cast<int32_t>(l);
          st.Group = group;
          lines[l].push_back(st);
        }
        total += lines[l].size();
      }
      if (total > 158)
        factor *= 1.08;
      else if (total < 142)
        factor /= 1.08;
      else
        break;
    }
    // Groups of one station are no groups.
    std::map<int32_t, int32_t> groupSize;
    for (const auto& line : lines)
      for (const TStation& st : line) ++groupSize[st.Group];
    std::map<int32_t, int32_t> groupNumber;
    for (auto& line : lines) {
      for (TStation& st : line) {
        if (st.Group == 0 || groupSize[st.Group] < 2) {
          st.Group = 0;
          continue;
        }
        // New numbers from 1 in the order of first appearance, so the provisional numbers of hubs
        // and crossings leave no holes.
        if (groupNumber.count(st.Group) == 0) {
          const int32_t n = static_cast<int32_t>(groupNumber.size()) + 1;
          groupNumber[st.Group] = n;
        }
        st.Group = groupNumber[st.Group];
      }
    }
    // Names from what is near: squares, streets, the district.
    std::set<std::string> used;
    std::map<int32_t, std::string> groupName;
    for (auto& line : lines) {
      for (TStation& st : line) {
        // In 40 of 100 cases a later station of an interchange shares the name of the first;
        // otherwise it finds its own. Station names are therefore not unique.
        if (st.Group != 0 && groupName.count(st.Group) != 0 && random.Percent(40)) {
          st.Name = groupName[st.Group];
          continue;
        }
        st.Name = StationName(st.At, used);
        used.insert(st.Name);
        if (st.Group != 0 && groupName.count(st.Group) == 0) groupName[st.Group] = st.Name;
      }
    }
    for (size_t l = 0; l < lines.size(); ++l) {
      TMetroLine metro;
      metro.Name = kLineNames[std::min(l, kLineNames.size() - 1)];
      metro.Rgb = kColours[std::min(l, kColours.size() - 1)];
      // The ring takes the last name and colour whatever its index.
      if (l == ringIndex) {
        metro.Name = kLineNames.back();
        metro.Rgb = kColours.back();
      }
      FCity.MetroLines.push_back(std::move(metro));
      for (TStation& st : lines[l]) FStations.push_back(std::move(st));
    }
  }

  std::string StationName(TVec at, const std::set<std::string>& used) {
    // Nearest drafts first.
    std::vector<std::pair<double, size_t>> near;
    for (size_t i = 0; i < FDrafts.size(); ++i) {
      const TDraft& d = FDrafts[i];
      // Stations are named after streets, squares and avenues, not lanes.
      if (d.Kind == TStreetKind::kAlley || d.Kind == TStreetKind::kLane ||
          d.Kind == TStreetKind::kDeadEnd || d.Kind == TStreetKind::kDrive)
        continue;
      double best = 1e9;
      for (size_t p = 0; p < d.Pts.size(); ++p) {
        best = std::min(best, p + 1 < d.Pts.size() ? SegmentDistance(at, d.Pts[p], d.Pts[p + 1])
                                                   : Length(at - d.Pts[p]));
      }
      // The limit of 700 m applies to the true distance; squares are then ranked as if they were
      // 300 m nearer, so they come before streets at a similar distance.
      if (best < 700) near.push_back({best - (d.Place ? 300 : 0), i});
    }
    std::sort(near.begin(), near.end());
    for (const auto& [distance, i] : near) {
      const TDraft& d = FDrafts[i];
      std::string name;
      if (!d.Base.Adjective.Empty()) {
        // The adjective takes the gender of the street's kind. A feminine form stands alone, as in
        // Калиновская, while the other genders get the noun added.
        const char gender = KindGender(d.Kind);
        name = d.Base.Adjective.Form(gender);
        if (gender != 'f') name += " " + std::string(KindNoun(d.Kind));
      } else if (!d.Base.Genitive.empty()) {
        name = Capitalised(KindNoun(d.Kind)) + " " + d.Base.Genitive;
      }
      if (!name.empty() && used.count(name) == 0) return name;
    }
    // When the names nearby are used up, the district lends its own, first plain and then with
    // Новые before it. The numbered last resort comes to an end because used is finite.
    const int32_t district = DistrictAt(at);
    if (district >= 0) {
      const std::string& name = FDistricts[static_cast<size_t>(district)].Name;
      if (used.count(name) == 0) return name;
      if (used.count("Новые " + name) == 0) return "Новые " + name;
    }
    for (int32_t n = 1;; ++n) {
      const std::string name = "Депо-" + std::to_string(n);
      if (used.count(name) == 0) return name;
    }
  }

  // ---- records -----------------------------------------------------------

  uint32_t NewRecord(TStreet street) {
    // IDs count from 1 in the order of creation, so the record of an ID is Streets[id - 1]
    // throughout. The vector may move when it grows, so references into it have to be taken after
    // the call.
    street.Id = static_cast<uint32_t>(FCity.Streets.size() + 1);
    FCity.Streets.push_back(std::move(street));
    return FCity.Streets.back().Id;
  }

  void MakeRecords() {
    // 1 the root, okrugs, districts, stations, then the streets.
    TStreet root;
    root.Name = FCity.Name;
    root.Type = 3;
    root.Line = {ToPt(FFrame.Centre())};
    // The root is made first and so has ID 1. Okrugs, districts, stations and streets follow, and
    // each finds its parent already recorded.
    FCity.Root = NewRecord(root);
    for (const TOkrugInfo& okrug : FOkrugs) {
      TStreet s;
      s.Name = okrug.Name;
      s.Type = 2;
      s.Parent = FCity.Root;
      s.Region = static_cast<uint32_t>(okrug.Region);
      s.Line = {ToPt(okrug.Centre)};
      FOkrugIds.push_back(NewRecord(s));
      FCity.Streets[FCity.Root - 1].Childs.push_back(FOkrugIds.back());
    }
    for (const TDistrictInfo& district : FDistricts) {
      TStreet s;
      s.Name = district.Name;
      s.Type = 1;
      s.Parent = FOkrugIds[static_cast<size_t>(district.Okrug)];
      s.Region = static_cast<uint32_t>(district.Region);
      s.Line = {ToPt(district.Centre)};
      FDistrictIds.push_back(NewRecord(s));
      FCity.Streets[s.Parent - 1].Childs.push_back(FDistrictIds.back());
    }
    for (const TStation& st : FStations) {
      // Rounded like the stored points, so the distances and directions in MetroNear match the
      // coordinates the city contains.
      FStationPoints.push_back(ToVec(ToPt(st.At)));  // as stored
      TStreet s;
      s.Name = st.Name + " метро";
      s.Type = kMetroStreetType;
      s.Metro = true;
      s.MetroGroup = st.Group;
      s.MetroLine = st.Line;
      s.Rank = 2;
      s.Line = {ToPt(st.At)};
      const int32_t district = DistrictAt(st.At);
      s.Region = district >= 0
                     ? static_cast<uint32_t>(FDistricts[static_cast<size_t>(district)].Region)
                     : 1;
      if (district >= 0) s.Parent = FDistrictIds[static_cast<size_t>(district)];
      const uint32_t id = NewRecord(s);
      FStationIds.push_back(id);
      FCity.MetroLines[static_cast<size_t>(st.Line)].Stations.push_back(id);
      if (district >= 0) {
        std::vector<uint32_t>& childs =
            FCity.Streets[FDistrictIds[static_cast<size_t>(district)] - 1].Childs;
        // The list of a district holds at most 255 entries; the same limit is applied to streets
        // and lanes below.
        if (childs.size() < 255) childs.push_back(id);
      }
    }
    // Streets: their districts by the points along them.
    FDraftIds.assign(FDrafts.size(), 0);
    std::vector<std::vector<std::pair<int32_t, uint32_t>>> districtStreets(FDistricts.size());
    std::vector<std::vector<std::pair<int32_t, uint32_t>>> okrugStreets(FOkrugs.size());
    for (size_t i = 0; i < FDrafts.size(); ++i) {
      const TDraft& d = FDrafts[i];
      TStreet s;
      s.Name = d.Name;
      s.Type = 0;
      s.Rank = d.Rank;
      s.Region = static_cast<uint32_t>(d.Region);
      for (const TVec& p : d.Pts) s.Line.push_back(ToPt(p));
      std::map<int32_t, int32_t> samples;
      if (d.Place) {
        const int32_t district = DistrictAt(d.Pts[0]);
        if (district >= 0) samples[district] = 1;
      } else {
        for (size_t p = 0; p + 1 < d.Pts.size(); ++p) {
          const TVec a = d.Pts[p], b = d.Pts[p + 1];
          // One sample in the middle of each stretch of about 100 m; the number of samples in a
          // district stands for the length of the street there.
          const int32_t n = std::max(1, static_cast<int32_t>(Length(b - a) / 100));
          for (int32_t k = 0; k < n; ++k) {
            const int32_t district = DistrictAt(a + (b - a) * ((k + 0.5) / n));
            if (district >= 0) ++samples[district];
          }
        }
      }
      int32_t main = -1, mainCount = 0;
      std::map<int32_t, int32_t> okrugSamples;
      for (const auto& [district, count] : samples) {
        // The district with the most samples becomes the parent. On a tie the lower index wins,
        // because the map is walked in rising order and the comparison is strict.
        if (count > mainCount) {
          mainCount = count;
          main = district;
        }
        // Counts districts and not samples, so 2 or more means that the street passes through
        // several districts of the okrug.
        okrugSamples[FDistricts[static_cast<size_t>(district)].Okrug] += 1;
      }
      if (main >= 0) s.Parent = FDistrictIds[static_cast<size_t>(main)];
      // Streets of the small towns have no parent. They get a record and an ID, but the continue
      // below keeps them out of the lists of districts and okrugs.
      if (d.Town >= 0 && !FTowns[static_cast<size_t>(d.Town)].Satellite) s.Parent = 0;
      const uint32_t id = NewRecord(s);
      // Leads from a draft to its record; Family links and addresses are translated through it
      // later.
      FDraftIds[i] = id;
      if (s.Parent == 0 && d.Town >= 0) continue;
      // The negated count makes an ascending sort put the streets with the largest share first, so
      // the cut at 255 loses those that barely touch the district.
      for (const auto& [district, count] : samples)
        districtStreets[static_cast<size_t>(district)].push_back({-count, id});
      // Streets through several districts of an okrug are listed in it too.
      for (const auto& [okrug, districts] : okrugSamples) {
        if (districts < 2) continue;
        int32_t total = 0;
        for (const auto& [district, count] : samples)
          if (FDistricts[static_cast<size_t>(district)].Okrug == okrug) total += count;
        okrugStreets[static_cast<size_t>(okrug)].push_back({-total, id});
      }
    }
    for (size_t i = 0; i < FDistricts.size(); ++i) {
      auto& list = districtStreets[i];
      std::stable_sort(list.begin(), list.end());
      std::vector<uint32_t>& childs = FCity.Streets[FDistrictIds[i] - 1].Childs;
      for (const auto& [count, id] : list) {
        if (childs.size() >= 255) break;
        childs.push_back(id);
      }
      // Back to ID order after the cut, with the stations that were added earlier sorted in.
      std::sort(childs.begin(), childs.end());
    }
    for (size_t i = 0; i < FOkrugs.size(); ++i) {
      auto& list = okrugStreets[i];
      std::stable_sort(list.begin(), list.end());
      // The okrug's list already holds its districts; the streets go behind them by falling share
      // and stay in that order.
      std::vector<uint32_t>& childs = FCity.Streets[FOkrugIds[i] - 1].Childs;
      for (const auto& [count, id] : list) {
        if (childs.size() >= 255) break;
        childs.push_back(id);
      }
    }
    // A street's lanes named after it belong to it.
    for (size_t i = 0; i < FDrafts.size(); ++i) {
      const int32_t family = FDrafts[i].Family;
      if (family < 0) continue;
      std::vector<uint32_t>& childs =
          FCity.Streets[FDraftIds[static_cast<size_t>(family)] - 1].Childs;
      if (childs.size() < 255) childs.push_back(FDraftIds[i]);
    }
    // Areas in drawing order: parks and forests, water, industry, blocks.
    for (TArea& pond : FPonds) FCity.Areas.push_back(std::move(pond));
    // The sort has to be stable so that areas of one kind keep the order in which they were
    // placed.
    std::stable_sort(FCity.Areas.begin(), FCity.Areas.end(), [](const TArea& a, const TArea& b) {
      const auto order = [](TArea::TKind k) {
        switch (k) {
          case TArea::TKind::kPark:
            return 0;
          case TArea::TKind::kWater:
            return 1;
          case TArea::TKind::kIndustry:
            return 2;
          case TArea::TKind::kBlock:
            return 3;
        }
        return 3;
      };
      return order(a.Kind) < order(b.Kind);
    });
  }

  // ---- post offices ------------------------------------------------------

  void MakePostcodes() {
    TRandom random = FRandom.Fork("post");
    std::map<int32_t, int32_t> serial;  // per prefix
    const auto code = [&](int32_t prefix) {
      // Numbers within a prefix rise by 1 to 4, so they do not repeat before the cap of 999.
      // Adding 1000 and cutting off the first digit pads with zeros: 7 becomes 1007 and then 007.
      int32_t& next = serial[prefix];
      next += static_cast<int32_t>(random.Between(1, 4));
      const std::string office = std::to_string(1000 + std::min(next, 999)).substr(1);
      return std::to_string(prefix) + office;
    };
    // The main post office in the centre.
    {
      TPostcode main;
      // NearestPostcode falls back on ID 1, so this office has to be made first. Its number 000
      // cannot come up again, because code() starts at 1 or above.
      main.Id = 1;
      main.Code = "101000";
      main.More = FCity.Name;
      main.At = ToPt(FFrame.At(0.6, random.Below(16)));
      main.Region = 1;
      FCity.Postcodes.push_back(main);
    }
    for (size_t d = 0; d < FDistricts.size(); ++d) {
      const TDistrictInfo& district = FDistricts[d];
      const std::vector<uint32_t>& childs = FCity.Streets[FDistrictIds[d] - 1].Childs;
      std::vector<uint32_t> streets;
      // Leaves out stations, which have another type, and squares, which have a single point.
      for (const uint32_t id : childs)
        if (FCity.Streets[id - 1].Type == 0 && FCity.Streets[id - 1].Line.size() >= 2)
          streets.push_back(id);
      if (streets.empty()) continue;
      const double perOffice = district.Okrug == 0 ? 0.9e6 : 1.6e6;
      // A central district of 2.4 million m² gets lround(2.67) = 3 offices, an outer one of that
      // size 2; a district with streets gets at least one.
      const int32_t n = std::max(1, static_cast<int32_t>(std::lround(district.Area / perOffice)));
      const TOkrugInfo& okrug = FOkrugs[static_cast<size_t>(district.Okrug)];
      for (int32_t i = 0; i < n; ++i) {
        // On a street of the district, inside it.
        TVec at = ToVec(FCity.Streets[streets[0] - 1].Line[0]);
        // Streets run on into other districts, so up to 20 points are tried until one lies inside.
        // If none does, the last one is used.
        for (int32_t attempt = 0; attempt < 20; ++attempt) {
          const TStreet& s = FCity.Streets[random.Pick(streets) - 1];
          const TPt a =
              s.Line[static_cast<size_t>(random.Below(static_cast<int64_t>(s.Line.size())))];
          at = ToVec(a) + TVec{random.Unit() * 40 - 20, random.Unit() * 40 - 20};
          if (DistrictAt(at) == static_cast<int32_t>(d)) break;
        }
        TPostcode pc;
        pc.Id = static_cast<uint32_t>(FCity.Postcodes.size() + 1);
        pc.Code = code(okrug.Prefixes[static_cast<size_t>(
            random.Below(static_cast<int64_t>(okrug.Prefixes.size())))]);
        pc.At = ToPt(at);
        pc.Region = static_cast<uint32_t>(district.Region);
        FCity.Postcodes.push_back(pc);
      }
    }
    // The towns of the region: 14xxxx, the town's name shown after the code.
    for (size_t t = 1; t < FTowns.size(); ++t) {
      const TTown& town = FTowns[t];
      // The loop begins after the satellite, so the three small towns get the prefixes 141, 142
      // and 143.
      const int32_t prefix = 140 + static_cast<int32_t>(t);
      for (int32_t i = 0; i < 3; ++i) {
        TPostcode pc;
        pc.Id = static_cast<uint32_t>(FCity.Postcodes.size() + 1);
        pc.Code = code(prefix);
        const double a = kTwoPi * i / 3 + 0.4;
        pc.At =
            ToPt(town.Centre + TVec{std::cos(a), std::sin(a)} * (i == 0 ? 0 : town.Radius * 0.5));
        pc.More = town.Name;
        pc.Region = static_cast<uint32_t>(town.Region);
        FCity.Postcodes.push_back(pc);
      }
    }
    // Post-office boxes at some offices.
    for (const TPostcode& pc : FCity.Postcodes) {
      if (!random.Percent(40)) continue;
      const int32_t n = static_cast<int32_t>(random.Between(1, 3));
      // In a set, equal draws give one box, and the boxes of an office come out in rising order.
      std::set<int32_t> numbers;
      for (int32_t i = 0; i < n; ++i) numbers.insert(static_cast<int32_t>(random.Between(1, 600)));
      for (const int32_t number : numbers) {
        TPostBox box;
        box.Id = static_cast<uint32_t>(FCity.PostBoxes.size() + 1);
        box.Postcode = pc.Id;
        box.Number = std::to_string(number);
        FCity.PostBoxes.push_back(box);
      }
    }
    // Buckets of a kilometre for the nearest office.
    for (const TPostcode& pc : FCity.Postcodes) {
      // A grid of 32 by 32 buckets of 1024 m; NearestPostcode calculates and clamps the indices in
      // the same way.
      const auto bx = static_cast<size_t>(std::clamp(pc.At.x / 1024, 0, 31));
      const auto by = static_cast<size_t>(std::clamp(pc.At.y / 1024, 0, 31));
      FPostBuckets[by * 32 + bx].push_back(pc.Id);
    }
  }

  uint32_t NearestPostcode(TVec p, uint32_t region) const {
    const int32_t bx = std::clamp(static_cast<int32_t>(p.x / 1024), 0, 31);
    const int32_t by = std::clamp(static_cast<int32_t>(p.y / 1024), 0, 31);
    uint32_t best = 0;
    double bestD = 1e18;
    // Searches square rings of buckets around the one that holds the point. Offices of other
    // regions are passed over, so the search can go far before it finds one.
    for (int32_t ring = 0; ring < 32; ++ring) {
      for (int32_t y = by - ring; y <= by + ring; ++y) {
        for (int32_t x = bx - ring; x <= bx + ring; ++x) {
          if (x < 0 || y < 0 || x > 31 || y > 31) continue;
          // The inner buckets were searched in earlier rounds, so just the border of the square is
          // new.
          if (std::max(std::abs(x - bx), std::abs(y - by)) != ring) continue;
          for (const uint32_t id :
               FPostBuckets[static_cast<size_t>(y) * 32 + static_cast<size_t>(x)]) {
            const TPostcode& pc = FCity.Postcodes[id - 1];
            if (pc.Region != region) continue;
            const double d = Length(ToVec(pc.At) - p);
            if (d < bestD) {
              bestD = d;
              best = id;
            }
          }
        }
      }
      // The point may lie at the edge of its bucket, so offices in the next ring can be as near as
      // ring * 1024 m. A best distance below that, less half a bucket, cannot be beaten.
      if (best != 0 && bestD < (ring - 0.5) * 1024) break;
    }
    // A region without an office gets the main post office.
    if (best == 0) best = 1;
    return best;
  }

  // ---- addresses ---------------------------------------------------------

  void MakeAddresses() {
    TRandom random = FRandom.Fork("addresses");
    static const std::array<const char*, 12> kPositions = {"во дворе",
                                                           "вход со двора",
                                                           "вход с торца",
                                                           "вход с улицы",
                                                           "в арке",
                                                           "цокольный этаж",
                                                           "полуподвал",
                                                           "в здании кинотеатра",
                                                           "на территории рынка",
                                                           "на территории завода",
                                                           "в здании вокзала",
                                                           "за магазином"};
    // Addresses refer to this list and to AddressMores by numbers counted from 1, so the order of
    // the entries is part of the data.
    for (const char* p : kPositions) FCity.AddressPositions.push_back(p);
    for (const int32_t office :
         {1, 2, 3, 5, 7, 10, 12, 15, 21, 25, 31, 44, 101, 105, 112, 204, 215, 301, 310, 412, 505})
      FCity.AddressMores.push_back("офис " + std::to_string(office));
    for (int32_t i = 1; i <= 6; ++i) FCity.AddressMores.push_back(std::to_string(i) + "-й подъезд");
    for (int32_t i = 1; i <= 5; ++i) FCity.AddressMores.push_back(std::to_string(i) + " этаж");
    for (const char* more :
         {"подвал", "пав. 3", "пав. 17", "комн. 12", "комн. 208", "оф. 14", "секция 4", "бокс 12",
          "мансарда", "вход со двора", "2-й подъезд, 3 этаж", "цокольный этаж", "стр. охраны"})
      FCity.AddressMores.push_back(more);

    // Addresses per street: by length and density, largest remainders.
    std::vector<double> weight(FDrafts.size(), 0);
    double total = 0;
    for (size_t i = 0; i < FDrafts.size(); ++i) {
      const TDraft& d = FDrafts[i];
      // About seven in ten alleys keep the weight 0 and so get no share of the addresses.
      if (d.Kind == TStreetKind::kAlley && !random.Percent(30)) continue;
      double length = d.Place ? 250 : PolylineLength(d.Pts);
      double s = 0, t = 0;
      FFrame.Locate(d.Pts[d.Pts.size() / 2], s, t);
      // Houses stand closer towards the centre: the factor is 1.8 inside ring 2 and 1.4 up to ring
      // 3, judged at the middle point of the street.
      const double centre = s < 2 ? 1.8 : s < 3 ? 1.4 : 1.0;
      weight[i] = length * d.Density * (d.Town >= 0 ? 0.9 : centre);
      total += weight[i];
    }
    std::vector<int64_t> count(FDrafts.size(), 0);
    std::vector<std::pair<double, size_t>> remainders;
    int64_t given = 0;
    for (size_t i = 0; i < FDrafts.size(); ++i) {
      if (total <= 0) break;
      const double exact = static_cast<double>(FOptions.Addresses) * weight[i] / total;
      count[i] = static_cast<int64_t>(std::floor(exact));
      given += count[i];
      // The fraction is stored negated so that sorting puts the largest first; the addresses lost
      // by rounding down are then given out in that order. For 10 addresses and three equal
      // weights each street gets 3, and the first gets the one left over.
      remainders.push_back({-(exact - std::floor(exact)), i});
    }
    std::stable_sort(remainders.begin(), remainders.end());
    for (size_t r = 0; given < FOptions.Addresses && r < remainders.size(); ++r, ++given)
      ++count[remainders[r].second];
    FCity.Addresses.reserve(static_cast<size_t>(FOptions.Addresses));
    for (size_t i = 0; i < FDrafts.size(); ++i)
      if (count[i] > 0) StreetAddresses(i, count[i], random);
  }

  struct TSlot {
    // A + in Building, Stroen or Possession means that the house number itself is the number of
    // that part; HouseText turns it into a prefix.
    std::string House, Fraction, Building, Stroen, Possession;
    bool Numbered = false;  // a satellite building number, given by position
  };

  // The addresses of one house: its number in the forms the book knows.
  std::vector<TSlot> HouseForms(const TDraft& d, int32_t number, TRandom& random) const {
    std::vector<TSlot> forms;
    TSlot s;
    s.House = std::to_string(number);
    // One roll picks the form by cumulative limits out of 1000. A satellite street with 850 or
    // more and an industrial one with 450 or more go on down the ordinary chain with the same
    // roll, so they can reach just its later branches.
    const int64_t roll = random.Below(1000);
    if (d.Special == kOuterRing) {
      if (roll < 600)
        s.Possession = "+";
      else if (roll < 800)
        s.Stroen = std::to_string(1 + random.Below(6));
      forms.push_back(s);
    } else if (d.Special == kSatellite && roll < 850) {
      s.Building = "+";
      s.Numbered = true;
      forms.push_back(s);
    } else if (d.Special == kIndustrial && roll < 450) {
      if (roll < 150) {
        s.Stroen = "+";
        forms.push_back(s);
      } else if (roll < 250) {
        s.Possession = "+";
        forms.push_back(s);
      } else {
        const int64_t k = random.Between(1, 4);
        // Several parts under one house number: s is reused and the part number changes, so k = 3
        // gives three addresses of one house.
        for (int64_t i = 1; i <= k; ++i) {
          s.Stroen = std::to_string(i);
          forms.push_back(s);
        }
      }
    } else if (roll < 520) {
      forms.push_back(s);
    } else if (roll < 570) {
      // Half of the lettered houses come with an unlettered one of the same number.
      if (random.Percent(50)) forms.push_back(s);
      static const std::array<const char*, 4> kLetters = {"А", "Б", "В", "Г"};
      // In 70 of 100 cases the range is 1, which gives the first letter; otherwise one of the four
      // is drawn.
      s.House += kLetters[static_cast<size_t>(random.Below(random.Percent(70) ? 1 : 4))];
      forms.push_back(s);
    } else if (roll < 630) {
      s.Fraction = std::to_string(random.Between(1, 30));
      forms.push_back(s);
    } else if (roll < 770) {
      const int64_t k = random.Between(1, 4);
      for (int64_t i = 1; i <= k; ++i) {
        s.Building = std::to_string(i);
        forms.push_back(s);
      }
    } else if (roll < 850) {
      const int64_t k = random.Between(1, 3);
      for (int64_t i = 1; i <= k; ++i) {
        s.Stroen = std::to_string(i);
        forms.push_back(s);
      }
    } else if (roll < 880) {
      s.Building = std::to_string(random.Between(1, 3));
      s.Stroen = std::to_string(random.Between(1, 3));
      forms.push_back(s);
    } else if (roll < 900) {
      s.Possession = "+";
      forms.push_back(s);
    } else if (roll < 910) {
      s.Possession = std::to_string(random.Between(1, 12));
      forms.push_back(s);
    } else if (roll < 925) {
      s.Stroen = "+";
      forms.push_back(s);
    } else if (roll < 935) {
      s.Building = "+";
      forms.push_back(s);
    } else if (roll < 945) {
      s.Fraction = std::to_string(random.Between(1, 20));
      s.Building = std::to_string(random.Between(1, 3));
      forms.push_back(s);
    } else {
      forms.push_back(s);
    }
    return forms;
  }

  void StreetAddresses(size_t draftIndex, int64_t n, TRandom& random) {
    const TDraft& d = FDrafts[draftIndex];
    const uint32_t streetId = FDraftIds[draftIndex];
    const TStreet& street = FCity.Streets[streetId - 1];
    // A copy, because it may be reversed below while the draft keeps its direction.
    std::vector<TVec> line = d.Pts;
    // Numbers grow away from the centre; rings run as drawn.
    if (!d.Closed && !d.Place &&
        Length(line.back() - FFrame.Centre()) < Length(line.front() - FFrame.Centre()))
      std::reverse(line.begin(), line.end());
    const std::vector<double> c = Cumulative(line);
    const double length = d.Place ? 0 : c.back();
    // The houses first: odd numbers on the left, even on the right.
    std::vector<std::vector<TSlot>> houses;
    int32_t odd = 1, even = 2;
    // Makes houses until there are exactly n addresses. HouseForms returns at least one form, so
    // the loop ends, and the forms of the last house are cut to the number still missing.
    for (int64_t made = 0; made < n;) {
      // Houses at even positions take odd numbers. The same parity decides the side of the street
      // further down, so the two have to stay in step.
      int32_t& counter = houses.size() % 2 == 0 ? odd : even;
      if (random.Percent(8)) counter += 2;  // a number not used
      std::vector<TSlot> forms = HouseForms(d, counter, random);
      counter += 2;
      if (static_cast<int64_t>(forms.size()) > n - made)
        forms.resize(static_cast<size_t>(n - made));
      made += static_cast<int64_t>(forms.size());
      houses.push_back(std::move(forms));
    }
    const TVec streetMiddle = d.Place ? d.Pts[0] : PointAt(line, c, length / 2);
    const double offset = StreetClearance(d.Rank) + 12;
    std::map<int32_t, int32_t> satelliteNext;
    TVec previous{0, 0};
    bool havePrevious = false;
    for (size_t h = 0; h < houses.size(); ++h) {
      const bool left = h % 2 == 0;
      // Houses stand in the middle of equal shares of the street: four on 400 m are at 50, 150,
      // 250 and 350 m.
      const double along =
          length * (static_cast<double>(h) + 0.5) / static_cast<double>(houses.size());
      TVec at;
      if (d.Place) {
        // Spreads the houses around the square. Dividing by at least 6 keeps two or three houses
        // on one part of the circle.
        const double a = kTwoPi * static_cast<double>(h) /
                             static_cast<double>(std::max<size_t>(houses.size(), 6)) +
                         random.Unit() * 0.3;
        at = d.Pts[0] + TVec{std::cos(a), std::sin(a)} * (70 + random.Below(60));
      } else {
        const TVec p = PointAt(line, c, along);
        // The direction comes from points 5 m before and after the house, held inside the line at
        // its ends. If both coincide, a fixed direction avoids a division by zero.
        TVec dir = PointAt(line, c, std::min(length, along + 5)) -
                   PointAt(line, c, std::max(0.0, along - 5));
        const double len = Length(dir);
        dir = len > 0 ? dir * (1 / len) : TVec{1, 0};
        const TVec normal{-dir.y, dir.x};
        at = p + normal * (left ? offset : -offset);
        // A house that would stand in the river goes to the other side of the street, so along an
        // embankment odd and even numbers can share the land side.
        if ((FRaster.At(at) & TRaster::kRiver) != 0) at = p + normal * (left ? -offset : offset);
      }
      at.x = std::clamp(at.x, 20.0, kCitySize - 20.0);
      at.y = std::clamp(at.y, 20.0, kCitySize - 20.0);
      for (size_t f = 0; f < houses[h].size(); ++f) {
        const TSlot& form = houses[h][f];
        TAddress a;
        a.Id = static_cast<uint32_t>(FCity.Addresses.size() + 1);
        a.Street = streetId;
        a.House = form.House;
        a.Fraction = form.Fraction;
        a.Building = form.Building;
        a.Stroen = form.Stroen;
        a.Possession = form.Possession;
        a.Region = street.Region;
        // The first form stands at the house itself, the others up to 20 m away on each axis.
        const TVec own = f == 0 ? at : at + TVec{random.Unit() * 40 - 20, random.Unit() * 40 - 20};
        const int32_t district = DistrictAt(own);
        a.District = district >= 0 ? FDistrictIds[static_cast<size_t>(district)] : 0;
        if (form.Numbered) {
          // Buildings of the satellite town are numbered within its districts.
          const int32_t q = std::max(0, district - FTowns[0].FirstDistrict);
          // The hundreds tell the district and the rest is a counter that starts anew for each
          // street: the first building in the district after the centre is 201.
          a.House = std::to_string((q + 1) * 100 + (++satelliteNext[q]) % 100);
        }
        if (d.Special == kOuterRing) {
          // On the ring road the kilometre takes the place of a position by number: 3400 m gives
          // the 4th kilometre. The house numbers then just run from 1 to 17 again and again.
          a.StreetMore = std::to_string(static_cast<int32_t>(along / 1000) + 1) + "-й км";
          a.House = std::to_string(1 + h % 17);
        }
        a.Postcode = NearestPostcode(own, a.Region);
        a.Metro = MetroNear(ToVec(ToPt(own)), random);
        // How the point was placed.
        const int64_t how = random.Below(1000);
        if (how < 20) {
          a.CoordType = 0;  // no point
        } else if (how < 110 && havePrevious) {
          a.At = ToPt(previous);
          a.CoordType = 3;
        } else if (how < 150) {
          a.At = ToPt(streetMiddle);
          a.CoordType = 4;
        } else if (how < 170 && district >= 0) {
          a.At = ToPt(FDistricts[static_cast<size_t>(district)].Centre);
          a.CoordType = 5;
        } else {
          a.At = ToPt(own);
        }
        if (random.Percent(3))
          a.AddressPos = static_cast<uint32_t>(
              random.Between(1, static_cast<int64_t>(FCity.AddressPositions.size())));
        // A lane named after a radial often gives that street as its reference; otherwise about 4
        // in 100 addresses with a district refer to the district.
        if (d.Family >= 0 && random.Percent(60)) {
          a.UpStreet = FDraftIds[static_cast<size_t>(d.Family)];
        } else if (a.District != 0 && random.Percent(4)) {
          a.UpStreet = a.District;
        }
        if (random.Percent(8))
          a.More = static_cast<uint32_t>(
              random.Between(1, static_cast<int64_t>(FCity.AddressMores.size())));
        FCity.Addresses.push_back(std::move(a));
        // Remembers the true place of this address, even if it was stored with another point or
        // none.
        previous = own;
        havePrevious = true;
      }
    }
  }

  std::vector<TMetroNear> MetroNear(TVec at, TRandom& random) const {
    std::vector<std::pair<double, size_t>> near;
    double nearest = 1e18;
    size_t nearestIndex = 0;
    for (size_t i = 0; i < FStationPoints.size(); ++i) {
      const TVec d = FStationPoints[i] - at;
      // Squared distances are enough for comparing; roots are taken later for the few stations
      // that are kept.
      const double d2 = d.x * d.x + d.y * d.y;
      if (d2 < nearest) {
        nearest = d2;
        nearestIndex = i;
      }
      if (d2 < 1500.0 * 1500.0) near.push_back({d2, i});
    }
    // With no station within 1500 m the nearest one counts up to 4000 m; farther out the list
    // stays empty.
    if (near.empty() && nearest < 4000.0 * 4000.0) near.push_back({nearest, nearestIndex});
    std::sort(near.begin(), near.end());
    for (auto& entry : near) entry.first = std::sqrt(entry.first);
    std::vector<TMetroNear> out;
    std::set<int32_t> groups;
    for (const auto& [distance, i] : near) {
      const TStation& st = FStations[i];
      // After three entries the list goes on just with stations of an interchange that is already
      // in it, up to five. The first station that is no such mate ends it, even if a mate would
      // follow.
      const bool mate = st.Group != 0 && groups.count(st.Group) != 0;
      if (out.size() >= 3 && !mate) break;
      if (out.size() >= 5) break;
      TMetroNear m;
      m.Station = FStationIds[i];
      m.Metres = std::max(20, static_cast<int32_t>(std::lround(distance)));
      // The direction is that of the address as seen from the station.
      m.Direction = Compass(FStationPoints[i], at);
      m.Group = st.Group;
      if (st.Group != 0) groups.insert(st.Group);
      out.push_back(m);
    }
    // Now and then the direction is not known: no text, and the last entry.
    if (!out.empty() && random.Percent(3)) out.back().Direction = 0;
    return out;
  }

  // ---- state -------------------------------------------------------------

  TCityOptions FOptions;
  TRandom FRandom;
  TRandom FFrameRandom;
  TFrame FFrame;
  TStreetNamer FNamer;
  TRiverModel FRiver;
  std::vector<TVec> FRiverLine;
  TRaster FRaster;
  TCity FCity;
  std::vector<TTown> FTowns;
  std::array<int32_t, 16> FTownRadial = {-1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<int32_t, 16> FTownStem = {-1, -1, -1, -1, -1, -1, -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<int32_t, 16> FRadialStreet = {-1, -1, -1, -1, -1, -1, -1, -1,
                                           -1, -1, -1, -1, -1, -1, -1, -1};
  // Goes by half-sector, two to a radial, like FBeyond, which holds the index in FCells of the
  // cell past the ring road or -1.
  std::array<bool, 32> FArc45{};
  std::array<int32_t, 32> FBeyond = [] {
    std::array<int32_t, 32> a{};
    a.fill(-1);
    return a;
  }();
  std::vector<TOkrugInfo> FOkrugs;
  std::vector<TDistrictInfo> FDistricts;
  // The central wedges up to FCentralCells, then the outer cells. The satellite's five districts
  // have an entry in FDistricts but no cell here.
  std::vector<TDistrictCell> FCells;
  size_t FCentralCells = 0;
  std::vector<size_t> FOuterIndex;
  size_t FNextCentral = 0;
  std::vector<TDraft> FDrafts;
  std::vector<TSeries> FSeries;
  std::vector<TInnerBand> FInner;
  std::vector<TGrid> FGrids;
  // First the use, park or industry, then the wave; its three values are the two components of the
  // wave vector and the phase.
  std::array<std::array<std::array<double, 3>, 4>, 2> FNoise{};
  std::vector<TArea> FPonds;
  std::vector<TStation> FStations;
  std::vector<TVec> FStationPoints;
  // Parallel to FOkrugs, FDistricts, FStations and FDrafts: an index in one of those finds the
  // record ID here.
  std::vector<uint32_t> FOkrugIds, FDistrictIds, FStationIds, FDraftIds;
  // Office IDs by row and column, at by * 32 + bx.
  std::array<std::vector<uint32_t>, 32 * 32> FPostBuckets;
};

}  // namespace

TCity MakeCity(const TCityOptions& options) {
  // A fresh builder for each city, since Build() moves the result out.
  return TBuilder(options).Build();
}

std::string HouseText(const TAddress& address) {
  // The order and prefixes of the book's address text.
  std::string text;
  // Puts a separator only after text that is already there, so a missing house number leaves no
  // leading comma.
  auto join = [&text](const std::string& piece, const char* separator) {
    if (piece.empty()) return;
    if (!text.empty()) text += separator;
    text += piece;
  };
  // A + in one of the three parts makes the house number that part's number: House 5 with Building
  // + gives к.5. Without it, House 12, Building 3 and Stroen 1 give 12, к.3, стр.1.
  if (!address.House.empty()) {
    const char* prefix = address.Building == "+"     ? "к."
                         : address.Stroen == "+"     ? "стр."
                         : address.Possession == "+" ? "влад."
                                                     : "";
    join(prefix + address.House, ", ");
  }
  join(address.Fraction, "/");
  if (!address.Building.empty() && address.Building != "+") join("к." + address.Building, ", ");
  if (!address.Stroen.empty() && address.Stroen != "+") join("стр." + address.Stroen, ", ");
  if (!address.Possession.empty() && address.Possession != "+")
    join("влад." + address.Possession, ", ");
  return text;
}

std::string AddressLabel(const TCity& city, const TAddress& address) {
  std::string text;
  // Street 0 or a number past the end leaves the street out of the label. The caret in a street
  // name is a mark and no part of the text, so it is removed: Соборная^ пл. becomes Соборная пл.
  if (address.Street >= 1 && address.Street <= city.Streets.size()) {
    const std::string& name = city.Streets[address.Street - 1].Name;
    const size_t caret = name.find('^');
    text = caret == std::string::npos ? name : name.substr(0, caret) + name.substr(caret + 1);
  }
  const std::string house = HouseText(address);
  if (!address.StreetMore.empty()) text += (text.empty() ? "" : ", ") + address.StreetMore;
  if (!house.empty()) text += (text.empty() ? "" : ", ") + house;
  return text;
}

}  // namespace zor::sample
