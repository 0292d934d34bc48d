/*
 * Builds a city from a fixed seed and checks what the book later relies on: ids, name forms, the
 * region tree, metro lines, addresses, postcodes and free ground around streets and the river. The
 * CityTest cases read one shared city, and its 1-based ids are turned into indexes with id - 1
 * throughout. Small geometry helpers work on doubles and recompute distances independently of the
 * generator. The last test takes another route: it writes part of a second city as JSON lines,
 * compiles them into a book, opens it and searches for a street by name.
 */
#include "tools/sample/city.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "directory/query.h"
#include "directory/testing/fixture.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"
#include "tools/sample/geo_tables.h"
#include "tools/source/book_build.h"

namespace zor::sample {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The city is built on the first call and kept for the whole run, because several tests read it.
// It is const, so no test can change what a later one sees. SameSeedSameCity repeats these two
// arguments and must be changed together with them.
const TCity& City() {
  static const TCity city = MakeCity({7, 15000});
  return city;
}

// Coordinates as doubles, so that products of differences across the whole square cannot overflow
// 32-bit integers.
struct TP {
  double x, y;
};
TP V(TPt p) {
  return {static_cast<double>(p.x), static_cast<double>(p.y)};
}
double Dist(TP a, TP b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}
// Projects p onto the line a-b and clamps the position k to the segment. With a = (0,0) and b =
// (10,0), p = (3,4) gives k = 0.3 and distance 4, while p = (13,4) gives k = 1.3, clamped to 1,
// and distance 5. A segment of zero length uses k = 0, which is the distance to a.
double SegDist(TP p, TP a, TP b) {
  const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  const double k =
      len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0;
  return Dist(p, {a.x + dx * k, a.y + dy * k});
}
// The sign tells on which side of the line o-a the point b lies; 0 means the three points are on
// one line.
double Cross(TP o, TP a, TP b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}
// True only for a proper crossing, where each segment has its ends strictly on both sides of the
// other. Touching ends and overlaps along one line return false, so neighbouring edges of an
// outline do not count as crossing; PolygonDist still gets 0 for a touch from SegDist.
bool Intersect(TP a, TP b, TP c, TP d) {
  const double d1 = Cross(c, d, a), d2 = Cross(c, d, b), d3 = Cross(a, b, c), d4 = Cross(a, b, d);
  return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0)) && d1 != 0 && d2 != 0 && d3 != 0 &&
         d4 != 0;
}
// Even-odd rule: a ray from p towards larger x flips the answer at each edge it crosses. The loop
// pairs corner i with the one before it, starting from the closing edge. An empty polygon skips
// the loop and gives false.
bool Inside(TP p, const std::vector<TPt>& polygon) {
  bool in = false;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const TP a = V(polygon[i]), b = V(polygon[j]);
    // Comparing with > on both ends counts a corner lying exactly at the ray's height for one side
    // only, so it is not crossed twice. It also drops horizontal edges, which keeps the divisor
    // b.y - a.y from being zero.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}
// Distance from a segment to a polygon (0 when they touch or overlap).
double PolygonDist(TP a, TP b, const std::vector<TPt>& polygon) {
  // A segment lying wholly inside crosses no edge, so the loop below alone would report a positive
  // distance for it.
  if (Inside(a, polygon) || Inside(b, polygon)) return 0;
  double best = 1e18;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const TP c = V(polygon[i]), d = V(polygon[(i + 1) % polygon.size()]);
    if (Intersect(a, b, c, d)) return 0;
    // For two segments that do not cross, the shortest distance is reached at an end of one of
    // them, so four point-to-segment distances are enough.
    best = std::min({best, SegDist(a, c, d), SegDist(b, c, d), SegDist(c, a, b), SegDist(d, a, b)});
  }
  return best;
}

// Returns the type word with its leading space and without a qualifier in brackets: "Лесная^ ул.
// (Центр)" gives " ул.". A name without "^" gives an empty string.
std::string TypeWord(const std::string& name) {
  const size_t caret = name.find('^');
  if (caret == std::string::npos) return "";
  std::string type = name.substr(caret + 1);
  const size_t bracket = type.find(" (");
  return bracket == std::string::npos ? type : type.substr(0, bracket);
}

TEST(CityTest, StreetsPlacesDistrictsAndMetroOfALargeCity) {
  const TCity& city = City();
  std::map<int32_t, int32_t> types;
  std::map<std::string, int32_t> words;
  std::set<std::string> names;
  bool numbered = false, qualified = false;
  for (size_t i = 0; i < city.Streets.size(); ++i) {
    const TStreet& s = city.Streets[i];
    // Ids must run from 1 without gaps, because all lookups below use Streets[id - 1].
    ASSERT_EQ(s.Id, i + 1);
    ++types[s.Type];
    EXPECT_LE(s.Childs.size(), 255u) << s.Name;
    for (const uint32_t child : s.Childs) {
      ASSERT_GE(child, 1u);
      ASSERT_LE(child, city.Streets.size());
      EXPECT_NE(child, s.Id);
    }
    EXPECT_FALSE(s.Line.empty()) << s.Name;
    // Only the root (type 3) may have region 0; other entries need a real region id.
    EXPECT_GE(s.Region, s.Type == 3 ? 0u : 1u);
    EXPECT_LE(s.Region, city.Regions.size());
    // The remaining checks are for type 0, the streets proper. Districts, okrugs, the root and
    // metro stations share the same vector.
    if (s.Type != 0) continue;
    EXPECT_TRUE(names.insert(s.Name).second) << "twice: " << s.Name;
    ++words[TypeWord(s.Name)];
    numbered = numbered || s.Name.rfind("1-я ", 0) == 0 || s.Name.rfind("1-й ", 0) == 0;
    qualified = qualified || s.Name.find(" (") != std::string::npos;
    // Works both ways: a square is stored as a single point, and a single point is allowed for
    // nothing but a square.
    EXPECT_EQ(s.Line.size() == 1, TypeWord(s.Name) == " пл.") << s.Name;
  }
  EXPECT_GE(types[0], 1500);
  EXPECT_EQ(types[3], 1);
  EXPECT_GE(types[2], 8);
  EXPECT_LE(types[2], 12);
  EXPECT_GE(types[1], 100);
  EXPECT_LE(types[1], 140);
  EXPECT_GE(types[kMetroStreetType], 130);
  EXPECT_LE(types[kMetroStreetType], 170);
  // Every type word of the address texts, and nothing else after the "^".
  for (const char* word :
       {" ул.", " пр-т", " пер.", " пр-д", " туп.", " б-р", " аллея", " пл.", " наб.", " ш."})
    EXPECT_GT(words[word], 0) << word;
  // size() counts bytes, and a Cyrillic letter takes two in UTF-8. The longest of the ten words
  // above, " аллея", has 1 + 5 * 2 = 11 bytes; " кольцо" and " дорога" have 13 and are therefore
  // named separately.
  for (const auto& [word, count] : words)
    EXPECT_TRUE(word == " кольцо" || word == " дорога" || word.size() <= 12) << word;
  EXPECT_GT(words[" ул."], types[0] / 3);
  EXPECT_TRUE(numbered);
  EXPECT_TRUE(qualified);

  // The region tree: root → okrugs → districts → streets.
  const TStreet& root = city.Streets[city.Root - 1];
  ASSERT_EQ(root.Type, 3);
  EXPECT_EQ(static_cast<int32_t>(root.Childs.size()), types[2]);
  std::set<uint32_t> inDistricts;
  for (const uint32_t okrugId : root.Childs) {
    const TStreet& okrug = city.Streets[okrugId - 1];
    ASSERT_EQ(okrug.Type, 2);
    int32_t districts = 0;
    for (const uint32_t id : okrug.Childs) {
      const TStreet& child = city.Streets[id - 1];
      // An okrug's list may hold more than districts; other entries are passed over and do not
      // count towards the minimum of four.
      if (child.Type != 1) continue;
      ++districts;
      EXPECT_EQ(child.Parent, okrug.Id);
      EXPECT_FALSE(child.Childs.empty()) << child.Name;
      // A set, so that a street listed by several districts counts once in the share tested below.
      for (const uint32_t street : child.Childs) inDistricts.insert(street);
    }
    EXPECT_GE(districts, 4) << okrug.Name;
  }
  EXPECT_GT(inDistricts.size(), static_cast<size_t>(types[0]) * 9 / 10);

  // Metro: about 11 lines with their own colours, a ring, interchanges.
  ASSERT_GE(city.MetroLines.size(), 10u);
  ASSERT_LE(city.MetroLines.size(), 12u);
  std::set<uint32_t> colours;
  std::map<int32_t, std::set<int32_t>> groupLines;
  bool ring = false;
  for (size_t l = 0; l < city.MetroLines.size(); ++l) {
    const TMetroLine& line = city.MetroLines[l];
    colours.insert(line.Rgb);
    ASSERT_GE(line.Stations.size(), 4u) << line.Name;
    for (const uint32_t id : line.Stations) {
      const TStreet& st = city.Streets[id - 1];
      ASSERT_TRUE(st.Metro);
      ASSERT_EQ(st.Type, kMetroStreetType);
      // MetroLine is a 0-based index into MetroLines, unlike the 1-based ids around it.
      EXPECT_EQ(st.MetroLine, static_cast<int32_t>(l));
      ASSERT_EQ(st.Line.size(), 1u);
      // The text routines cut the last six characters: " метро".
      EXPECT_EQ(st.Name.substr(st.Name.size() - 11), " метро") << st.Name;
      // Group 0 means the station belongs to no interchange. Collecting line indexes per group
      // lets the test count only the groups that really join two or more lines.
      if (st.MetroGroup != 0) groupLines[st.MetroGroup].insert(static_cast<int32_t>(l));
    }
    // A ring line closes on itself and keeps its distance from the centre.
    const TP first = V(city.Streets[line.Stations.front() - 1].Line[0]);
    const TP last = V(city.Streets[line.Stations.back() - 1].Line[0]);
    // The line counts as a ring when its two ends are less than 2500 apart. The demand for more
    // than 8 stations keeps a short line from passing just because its ends are close.
    if (Dist(first, last) < 2500 && line.Stations.size() > 8) ring = true;
  }
  EXPECT_TRUE(ring);
  // The set drops duplicates, so equal sizes mean that no two lines share a colour.
  EXPECT_EQ(colours.size(), city.MetroLines.size());
  int32_t interchanges = 0;
  for (const auto& [group, lines] : groupLines) interchanges += lines.size() >= 2 ? 1 : 0;
  EXPECT_GE(interchanges, 10);

  // Regions: 1 and 2, which the short forms hide, and others.
  ASSERT_GE(city.Regions.size(), 4u);
  for (size_t i = 0; i < city.Regions.size(); ++i) EXPECT_EQ(city.Regions[i].Id, i + 1);
  EXPECT_EQ(city.Regions[0].Name, city.Name);
}

TEST(CityTest, AddressesHaveEveryHouseFormPositionAndMetroEntry) {
  const TCity& city = City();
  ASSERT_EQ(city.Addresses.size(), 15000u);
  const auto digits = [](const std::string& s) {
    // all_of is true for an empty string, hence the separate test.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::map<std::string, int32_t> forms;
  std::map<int32_t, int32_t> coordTypes, directions;
  int32_t noPoint = 0, near = 0, far = 0, grouped = 0, checked = 0;
  // Filled in step with stationIds: the same index gives a station's point and its street id.
  std::vector<TP> stations;
  std::vector<uint32_t> stationIds;
  for (const TStreet& s : city.Streets) {
    if (!s.Metro) continue;
    stations.push_back(V(s.Line[0]));
    stationIds.push_back(s.Id);
  }
  for (size_t i = 0; i < city.Addresses.size(); ++i) {
    const TAddress& a = city.Addresses[i];
    ASSERT_EQ(a.Id, i + 1);
    ASSERT_GE(a.Street, 1u);
    ASSERT_EQ(city.Streets[a.Street - 1].Type, 0);
    EXPECT_EQ(a.Region, city.Streets[a.Street - 1].Region);
    ASSERT_GE(a.Postcode, 1u);
    ASSERT_LE(a.Postcode, city.Postcodes.size());
    EXPECT_EQ(city.Postcodes[a.Postcode - 1].Region, a.Region);
    // A house is all digits, or digits plus one Cyrillic letter of two bytes: "12А" has 4 bytes,
    // and cutting 2 leaves "12". For a house shorter than two bytes the subtraction wraps and
    // substr returns the whole text, so an empty house ends in the failure branch.
    if (digits(a.House))
      ++forms["number"];
    else if (digits(a.House.substr(0, a.House.size() - 2)))
      ++forms["letter"];
    else
      ADD_FAILURE() << a.House;
    if (!a.Fraction.empty()) ++forms["fraction"];
    for (const auto& [part, value] :
         {std::pair{"building", a.Building}, {"stroen", a.Stroen}, {"possession", a.Possession}}) {
      // "+" says that the house number itself is the number of this part, as the HouseText cases
      // at the end of the test show; otherwise the value is empty or a number of its own.
      if (value == "+")
        ++forms[std::string(part) + "+"];
      else if (!value.empty())
        ++forms[part];
      EXPECT_TRUE(value.empty() || value == "+" || digits(value)) << value;
    }
    if (!a.StreetMore.empty()) ++forms["streetMore"];
    ++coordTypes[a.CoordType];
    // The point (0, 0) stands for an address without a position, and such an address must keep
    // coordinate type 0.
    if (a.At.x == 0 && a.At.y == 0) {
      ++noPoint;
      EXPECT_EQ(a.CoordType, 0);
    } else {
      ASSERT_GT(a.At.x, 0);
      ASSERT_GT(a.At.y, 0);
      ASSERT_LT(a.At.x, kCitySize);
      ASSERT_LT(a.At.y, kCitySize);
    }
    for (size_t m = 0; m < a.Metro.size(); ++m) {
      const TMetroNear& e = a.Metro[m];
      ++directions[e.Direction];
      ASSERT_GE(e.Direction, 0);
      ASSERT_LE(e.Direction, 8);
      (e.Metres <= 200 ? near : far) += 1;
      grouped += e.Group != 0 ? 1 : 0;
      // The entry carries its own copy of the station's interchange group, and the two must not
      // drift apart.
      EXPECT_EQ(e.Group, city.Streets[e.Station - 1].MetroGroup);
      if (e.Direction == 0) {
        EXPECT_EQ(m + 1, a.Metro.size());  // "no text" ends the list
      }
    }
    // For houses at their own point, the first entry is the nearest station,
    // at its distance and in its direction.
    if (a.CoordType == 0 && a.At.x != 0 && !a.Metro.empty()) {
      const TP at = V(a.At);
      // Brute-force search over all stations, independent of how the generator found the nearest.
      // On a tie the first station stays, because the comparison is strict.
      size_t nearest = 0;
      for (size_t s = 1; s < stations.size(); ++s)
        if (Dist(stations[s], at) < Dist(stations[nearest], at)) nearest = s;
      const TMetroNear& e = a.Metro[0];
      EXPECT_EQ(e.Station, stationIds[nearest]);
      // Distances are whole metres, at least 20 (a station is not inside the house).
      EXPECT_NEAR(e.Metres, std::max(20.0, Dist(stations[nearest], at)), 0.51);
      // Close to the station a small shift of the house changes the bearing a lot, so only entries
      // beyond 60 metres are compared.
      if (e.Direction != 0 && e.Metres > 60) {
        // The arguments are x first, then y, so the angle is 0 towards growing y and increases
        // towards growing x. It points from the station to the house.
        const double bearing = std::atan2(at.x - stations[nearest].x, at.y - stations[nearest].y);
        // Rounds to steps of 45 degrees, -4 to 4, and maps them to 1 to 8. An angle of 90 degrees
        // gives 2, then (2 + 8) % 8 + 1 = 3; 180 and -180 degrees both give 5. Adding 8 first
        // keeps the remainder from being negative.
        const int32_t compass = static_cast<int32_t>(std::lround(bearing / (M_PI / 4)) + 8) % 8 + 1;
        EXPECT_EQ(e.Direction, compass) << a.Id;
      }
      ++checked;
    }
  }
  for (const char* form : {"number", "letter", "fraction", "building", "building+", "stroen",
                           "stroen+", "possession", "possession+", "streetMore"})
    EXPECT_GT(forms[form], 0) << form;
  EXPECT_GT(forms["number"], 15000 / 2);
  EXPECT_GT(coordTypes[0], 15000 * 3 / 4);
  EXPECT_GT(coordTypes[3], 15000 / 40);
  EXPECT_GT(coordTypes[4] + coordTypes[5], 15000 / 50);
  EXPECT_GT(noPoint, 0);
  EXPECT_LT(noPoint, 15000 / 20);
  for (int32_t d = 0; d <= 8; ++d) EXPECT_GT(directions[d], 0) << d;
  EXPECT_GT(near, 0);
  EXPECT_GT(far, near);
  EXPECT_GT(grouped, 0);
  // Guards the test itself: if the condition on houses above stopped matching, the nearest-station
  // checks would pass without checking anything.
  EXPECT_GT(checked, 5000);

  // The address texts, as the book shows them.
  const auto house = [](std::string h, std::string f, std::string b, std::string s, std::string p) {
    TAddress a;
    a.House = h;
    a.Fraction = f;
    a.Building = b;
    a.Stroen = s;
    a.Possession = p;
    return HouseText(a);
  };
  EXPECT_EQ(house("12", "3", "2", "", ""), "12/3, к.2");
  // With "+" the number moves behind the part's abbreviation and no plain number is printed, so
  // house 5 becomes "к.5" and not "5, к.".
  EXPECT_EQ(house("5", "", "+", "", ""), "к.5");
  EXPECT_EQ(house("7", "", "", "+", ""), "стр.7");
  EXPECT_EQ(house("9", "", "", "", "+"), "влад.9");
  EXPECT_EQ(house("16", "", "1", "2", "3"), "16, к.1, стр.2, влад.3");
  EXPECT_EQ(house("12А", "", "", "", ""), "12А");
}

TEST(CityTest, PostcodesAndBoxes) {
  const TCity& city = City();
  ASSERT_GE(city.Postcodes.size(), 100u);
  std::set<std::string> codes;
  for (size_t i = 0; i < city.Postcodes.size(); ++i) {
    const TPostcode& pc = city.Postcodes[i];
    EXPECT_EQ(pc.Id, i + 1);
    ASSERT_EQ(pc.Code.size(), 6u) << pc.Code;
    EXPECT_TRUE(
        std::all_of(pc.Code.begin(), pc.Code.end(), [](char c) { return c >= '0' && c <= '9'; }));
    EXPECT_TRUE(codes.insert(pc.Code).second) << pc.Code;
    EXPECT_GT(pc.At.x, 0);
  }
  // Each office serves the houses nearest to it in its region.
  for (size_t i = 0; i < city.Addresses.size(); i += 37) {
    // Each sampled address is compared with all offices of its region, so a step of 37 keeps the
    // work small: 406 of the 15000 addresses are visited.
    const TAddress& a = city.Addresses[i];
    if (a.CoordType != 0 || a.At.x == 0) continue;
    double best = 1e18;
    for (const TPostcode& pc : city.Postcodes)
      if (pc.Region == a.Region) best = std::min(best, Dist(V(pc.At), V(a.At)));
    // The office may be up to 60 farther away than the nearest one; exact equality is not
    // required.
    EXPECT_NEAR(Dist(V(city.Postcodes[a.Postcode - 1].At), V(a.At)), best, 60) << a.Id;
  }
  ASSERT_FALSE(city.PostBoxes.empty());
  for (size_t i = 0; i < city.PostBoxes.size(); ++i) {
    EXPECT_EQ(city.PostBoxes[i].Id, i + 1);
    EXPECT_GE(city.PostBoxes[i].Postcode, 1u);
    EXPECT_LE(city.PostBoxes[i].Postcode, city.Postcodes.size());
  }
  EXPECT_FALSE(city.AddressPositions.empty());
  EXPECT_FALSE(city.AddressMores.empty());
}

// Blocks, industry and ponds keep their clearance from every street, parks
// from every street but their alleys; all keep clear of the river; outlines
// are simple polygons inside the square.
TEST(CityTest, AreasKeepClearOfStreetsAndTheRiver) {
  const TCity& city = City();
  // A piece of a street or of the river, with the distance that areas must keep from it.
  struct TSeg {
    TP a, b;
    double clearance;
    bool alley;
  };
  // Street segments in buckets of 256 m.
  constexpr int32_t kBucket = 256, kSide = kCitySize / kBucket;
  std::vector<std::vector<TSeg>> buckets(kSide * kSide);
  // Puts a copy of the segment into every bucket touched by its bounding box widened by the
  // clearance. An area then needs to look only at buckets near its own box instead of at all
  // segments of the city.
  const auto addSeg = [&](const TSeg& seg) {
    const double r = seg.clearance;
    const auto lo = [&](double v) {
      // For v = 300 and r = 50 the lower bucket is 250 / 256 = 0 and the upper one 350 / 256 = 1.
      // Clamping keeps segments near the border inside the grid.
      return std::clamp(static_cast<int32_t>((v - r) / kBucket), 0, kSide - 1);
    };
    const auto hi = [&](double v) {
      return std::clamp(static_cast<int32_t>((v + r) / kBucket), 0, kSide - 1);
    };
    for (int32_t y = lo(std::min(seg.a.y, seg.b.y)); y <= hi(std::max(seg.a.y, seg.b.y)); ++y)
      for (int32_t x = lo(std::min(seg.a.x, seg.b.x)); x <= hi(std::max(seg.a.x, seg.b.x)); ++x)
        buckets[static_cast<size_t>(y * kSide + x)].push_back(seg);
  };
  for (const TStreet& s : city.Streets) {
    // Squares have one point and so no segment; districts and stations are not roads.
    if (s.Type != 0 || s.Line.size() < 2) continue;
    const bool alley = TypeWord(s.Name) == " аллея";
    for (size_t i = 0; i + 1 < s.Line.size(); ++i)
      addSeg({V(s.Line[i]), V(s.Line[i + 1]), static_cast<double>(StreetClearance(s.Rank)), alley});
  }
  // The river is stored as a centre line, so half its width is added to the clearance of the bank.
  const double riverClearance = city.RiverWidth / 2.0 + kRiverClearance;
  for (size_t i = 0; i + 1 < city.River.size(); ++i)
    addSeg({V(city.River[i]), V(city.River[i + 1]), riverClearance, false});
  std::map<TArea::TKind, int32_t> kinds;
  int32_t named = 0;
  for (const TArea& area : city.Areas) {
    ++kinds[area.Kind];
    named += area.Name.empty() ? 0 : 1;
    const std::vector<TPt>& o = area.Outline;
    ASSERT_GE(o.size(), 3u);
    // Minimum and maximum start at the opposite ends of the square, so the first corner replaces
    // them.
    int32_t minX = kCitySize, minY = kCitySize, maxX = 0, maxY = 0;
    for (const TPt& p : o) {
      ASSERT_GT(p.x, 0);
      ASSERT_GT(p.y, 0);
      ASSERT_LT(p.x, kCitySize);
      ASSERT_LT(p.y, kCitySize);
      minX = std::min(minX, p.x);
      minY = std::min(minY, p.y);
      maxX = std::max(maxX, p.x);
      maxY = std::max(maxY, p.y);
    }
    for (size_t i = 0; i < o.size(); ++i)
      for (size_t j = i + 2; j < o.size(); ++j) {
        // Edges sharing a corner are not compared: j starts at i + 2, and this line skips the pair
        // of first and last edge, which meet where the outline closes.
        if (i == 0 && j + 1 == o.size()) continue;
        ASSERT_FALSE(Intersect(V(o[i]), V(o[i + 1]), V(o[j]), V(o[(j + 1) % o.size()])))
            << "self-intersecting outline at " << o[i].x << "," << o[i].y;
      }
    std::set<const TSeg*> seen;
    for (int32_t by = std::max(0, minY / kBucket - 1);
         by <= std::min(kSide - 1, maxY / kBucket + 1); ++by) {
      for (int32_t bx = std::max(0, minX / kBucket - 1);
           bx <= std::min(kSide - 1, maxX / kBucket + 1); ++bx) {
        for (const TSeg& seg : buckets[static_cast<size_t>(by * kSide + bx)]) {
          // An alley may run through a park, while blocks, ponds and industry must keep clear of
          // it as well.
          if (seg.alley && area.Kind == TArea::TKind::kPark) continue;
          if (!seen.insert(&seg).second) continue;
          const double d = PolygonDist(seg.a, seg.b, o);
          // Corners have whole coordinates, so the distance may fall short of the clearance by up
          // to 1.
          ASSERT_GE(d, seg.clearance - 1.0)
              << "area " << static_cast<int>(area.Kind) << " at " << o[0].x << "," << o[0].y;
        }
      }
    }
  }
  EXPECT_GT(kinds[TArea::TKind::kBlock], 2000);
  EXPECT_GT(kinds[TArea::TKind::kPark], 50);
  EXPECT_GT(kinds[TArea::TKind::kWater], 10);
  EXPECT_GT(kinds[TArea::TKind::kIndustry], 50);
  EXPECT_GT(named, 30);
}

TEST(CityTest, SameSeedSameCity) {
  const TCity again = MakeCity({7, 15000});
  const TCity& city = City();
  // Sizes are asserted before each loop, since both cities are indexed with the bounds of one.
  // Here the order of the streets matters too: street i must be the same in both.
  ASSERT_EQ(again.Streets.size(), city.Streets.size());
  for (size_t i = 0; i < city.Streets.size(); ++i) {
    ASSERT_EQ(again.Streets[i].Name, city.Streets[i].Name);
    ASSERT_EQ(again.Streets[i].Childs, city.Streets[i].Childs);
    ASSERT_EQ(again.Streets[i].Line.size(), city.Streets[i].Line.size());
    for (size_t p = 0; p < city.Streets[i].Line.size(); ++p) {
      ASSERT_EQ(again.Streets[i].Line[p].x, city.Streets[i].Line[p].x);
      ASSERT_EQ(again.Streets[i].Line[p].y, city.Streets[i].Line[p].y);
    }
  }
  ASSERT_EQ(again.Areas.size(), city.Areas.size());
  for (size_t i = 0; i < city.Areas.size(); ++i) {
    ASSERT_EQ(again.Areas[i].Outline.size(), city.Areas[i].Outline.size());
    ASSERT_EQ(again.Areas[i].Outline[0].x, city.Areas[i].Outline[0].x);
  }
  ASSERT_EQ(again.Addresses.size(), city.Addresses.size());
  for (size_t i = 0; i < city.Addresses.size(); ++i) {
    const TAddress &a = again.Addresses[i], &b = city.Addresses[i];
    // Each address is labelled through its own city, so the comparison also covers the names the
    // label is put together from.
    ASSERT_EQ(AddressLabel(again, a), AddressLabel(city, b));
    ASSERT_EQ(a.At.x, b.At.x);
    ASSERT_EQ(a.At.y, b.At.y);
    ASSERT_EQ(a.Postcode, b.Postcode);
    ASSERT_EQ(a.Metro.size(), b.Metro.size());
  }
  ASSERT_EQ(again.Postcodes.size(), city.Postcodes.size());
  for (size_t i = 0; i < city.Postcodes.size(); ++i)
    ASSERT_EQ(again.Postcodes[i].Code, city.Postcodes[i].Code);
}

// Parses one JSON record per line. A line that is not valid JSON throws and fails the test; a file
// that cannot be opened gives an empty vector.
std::vector<json> ReadLines(const fs::path& path) {
  std::vector<json> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) records.push_back(json::parse(line));
  return records;
}

class GeoTablesTest : public fixture::DirectoryTest {};

// The tables of a book holding part of another city's streets: the book
// compiler accepts them, and a street word finds its street.
TEST_F(GeoTablesTest, PartOfTheCityBuildsIntoABook) {
  // Another seed and a smaller size than the shared city, so the tables do not depend on that one
  // set of data. The check below indexes the shared city with this one's size, which needs the
  // shared city to have at least as many streets.
  const TCity city = MakeCity({8, 3000});
  EXPECT_NE(city.Streets[city.Streets.size() - 1].Name,
            City().Streets[city.Streets.size() - 1].Name);
  // Takes streets with odd ids and exactly the addresses on odd streets, so that no selected
  // address points to a street left out.
  TGeoSelection selection;
  for (const TStreet& s : city.Streets)
    if (s.Type == 0 && s.Id % 2 == 1) selection.Streets.push_back(s.Id);
  for (const TAddress& a : city.Addresses)
    if (a.Street % 2 == 1) selection.Addresses.push_back(a.Id);
  const fs::path src = Path("src");
  fs::create_directories(src);
  WriteGeoTables(city, selection, src);
  {
    // The inner block closes the stream, so the record is on disk before the book is compiled. It
    // is the one record that the count in lines starts from.
    std::ofstream map(src / "dbMap.jsonl");
    map << R"({"_nRec": 1, "OrbKoeffX": 1, "OrbKoeffY": 1, "mapPath": "MAP1", "descript": "План"})"
        << "\n";
  }
  // Streets the book lacks are left out of every list of places.
  size_t lines = 1;
  std::set<int64_t> present;
  const std::vector<json> streets = ReadLines(src / "dbStreet.jsonl");
  // All ids are collected before the lists are checked, because a list may name a street written
  // further down.
  for (const json& row : streets) present.insert(row.at("_nRec").get<int64_t>());
  for (const json& row : streets) {
    if (!row.contains("Childs")) continue;
    for (const json& child : row.at("Childs")) {
      EXPECT_EQ(present.count(child.get<int64_t>()), 1u);
    }
  }
  for (const char* table : {"dbRegion", "dbStreet", "dbAddress", "dbAddressPos", "dbAddressMore",
                            "dbPostcode", "dbPostBox"})
    lines += ReadLines(src / (std::string(table) + ".jsonl")).size();

  source::TBuildRequest request;
  request.Source = src;
  request.OutBase = Path("zor0");
  const source::TBuildReport report = source::BuildFromSource(request);
  // Messages are reported one by one before the assertion below ends the test, so a failure shows
  // what the compiler refused.
  for (const std::string& message : report.Errors.Messages()) ADD_FAILURE() << message;
  ASSERT_TRUE(report.Errors.Empty());
  EXPECT_EQ(report.Records, static_cast<int64_t>(lines));

  orb::OrbPtr<TvntContext> book = orb::OrbNew<TvntContext>(Path("zor0"), 0);
  // A street whose name begins with a word of letters.
  const TStreet* found = nullptr;
  for (size_t i = selection.Streets.size() / 2; i < selection.Streets.size() && found == nullptr;
       ++i) {
    const TStreet& s = city.Streets[selection.Streets[i] - 1];
    const std::string first = s.Name.substr(0, s.Name.find_first_of(" ^"));
    // At least 8 bytes, or four Cyrillic letters, and neither digits nor a hyphen, so that an
    // ordinal such as "1-я" is not taken for the search word.
    if (first.size() >= 8 && first.find_first_of("-0123456789") == std::string::npos) found = &s;
  }
  ASSERT_NE(found, nullptr);
  const TStreet& street = *found;
  const std::string word = street.Name.substr(0, street.Name.find_first_of(" ^"));
  TQueryRec query;
  query.Kind = 4;
  // Generated names are UTF-8, while the query text is given in code page 1251.
  query.Street.Text = Utf8ToCp1251(word);
  TQueryResult result;
  RunQuery(*book, result, query);
  // The result is a set of bits indexed by record number, and the street keeps its city id as that
  // number.
  EXPECT_TRUE(orb::BitsOf(*result.Records).Get(static_cast<int32_t>(street.Id))) << word;
  book->CloseContext();

  // An address on a street the book lacks is refused.
  ASSERT_FALSE(selection.Addresses.empty());
  // This street has an odd id and is therefore in the selection, so find below returns a real
  // element for erase. Removing it leaves the first selected address without its street, and the
  // writer must throw.
  const uint32_t used = city.Addresses[selection.Addresses[0] - 1].Street;
  selection.Streets.erase(std::find(selection.Streets.begin(), selection.Streets.end(), used));
  EXPECT_THROW(WriteGeoTables(city, selection, src), std::runtime_error);
}

}  // namespace
}  // namespace zor::sample
