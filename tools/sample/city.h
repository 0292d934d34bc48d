// The generated city: its geometry (river, parks, built-up blocks, streets,
// metro) and its address points, from which the book tables, the maps and
// the photographs are all made. Texts are UTF-8 (the source format's
// encoding); coordinates are metres.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zor::sample {

// Metres from the south-west corner of the city's square; y grows northwards.
// Map coordinates of map 1 equal these (OrbKoeffX = OrbKoeffY = 1).
struct TPt {
  int32_t x = 0;
  int32_t y = 0;
};

constexpr int32_t kCitySize = 32768;  // the square's side in metres

// dbStreet.streetType of metro stations (places like districts, not word-searched).
constexpr int32_t kMetroStreetType = 4;

// The clearance (metres) that blocks, industrial areas and ponds keep from
// the centre line of a street of that Rank, and parks and forests from every
// street but the alleys ("аллея") through them; a street drawn no wider than
// twice this covers no area. Areas keep RiverWidth / 2 + kRiverClearance from
// the river's centre line. Places (squares) are kept 45 m clear.
constexpr int32_t StreetClearance(int32_t rank) {
  return rank <= 0 ? 30 : rank == 1 ? 22 : rank == 2 ? 15 : 10;
}
constexpr int32_t kRiverClearance = 25;

// A region (dbRegion): IDs 1 and 2 are the two the short forms hide.
struct TRegion {
  uint32_t Id = 0;
  std::string Name;
};

// A street or place (dbStreet). Kind follows dbStreet.type: 0 street,
// 1 district, 2 okrug, 3 the root, and the other place kinds the book uses
// (metro stations among them).
struct TStreet {
  uint32_t Id = 0;   // record number in dbStreet
  std::string Name;  // the text as stored, qualifier after "^" included
  int32_t Type = 0;
  uint32_t Parent = 0;           // district or okrug the street belongs to (0 none)
  uint32_t Region = 0;           // TRegion::Id
  std::vector<uint32_t> Childs;  // districts and streets of an okrug, streets of a district
  std::vector<TPt> Line;         // centre line, at least two points for streets; one for places
  int32_t Rank = 3;              // 0 main avenue, 1 big street, 2 street, 3 lane (drawing width)
  bool Metro = false;            // a metro station record
  int32_t MetroGroup = 0;        // stations of one interchange share a group (0 none)
  int32_t MetroLine = -1;        // index in TCity::MetroLines of a station
};

struct TMetroLine {
  std::string Name;
  uint32_t Rgb = 0;                // line colour 0xRRGGBB
  std::vector<uint32_t> Stations;  // TStreet::Id of the stations, in order
};

// A metro entry of an address (dbAddress metro groups).
struct TMetroNear {
  uint32_t Station = 0;   // TStreet::Id of the station
  int32_t Direction = 0;  // 0 .. 8
  int32_t Metres = 0;     // distance
  int32_t Group = 0;      // MetroGroup: the station's interchange group (0 none)
};

// A building address (dbAddress).
struct TAddress {
  uint32_t Id = 0;      // record number in dbAddress
  uint32_t Street = 0;  // TStreet::Id
  std::string House;    // the house field as stored: "12", "12А" (see HouseText)
  TPt At;               // {0, 0}: no position
  // 0 the building's own point (or none), 3 the nearest house's, 4 the
  // street's, 5 the district's.
  int32_t CoordType = 0;
  uint32_t Postcode = 0;  // dbPostcode record of the address
  std::vector<TMetroNear> Metro;
  // The other parts of the house number, as stored: "+" in Building, Stroen
  // or Possession means House itself is a корпус, строение or владение.
  std::string Fraction;
  std::string Building;
  std::string Stroen;
  std::string Possession;
  std::string StreetMore;   // text after the street ("41-й км")
  uint32_t AddressPos = 0;  // TCity::AddressPositions Id (0 none)
  uint32_t UpStreet = 0;    // TStreet::Id of the enclosing street or place (0 none)
  uint32_t District = 0;    // TStreet::Id of the district the address lies in (0 none)
  uint32_t Region = 0;      // TRegion::Id (the street's)
  uint32_t More = 0;        // a TCity::AddressMores Id fitting firms at this address (0 none)
};

// Something drawn on the map but not a street.
struct TArea {
  enum class TKind { kWater, kPark, kBlock, kIndustry } Kind = TKind::kBlock;
  std::string Name;  // parks and water bodies may be named
  std::vector<TPt> Outline;
};

struct TPostcode {
  uint32_t Id = 0;   // record number in dbPostcode
  std::string Code;  // six digits
  TPt At;
  std::string More;     // PostcodeMore: shown after the code (the town outside the city)
  uint32_t Region = 0;  // TRegion::Id of the area it serves
};

// A post-office box (dbPostBox).
struct TPostBox {
  uint32_t Id = 0;        // record number in dbPostBox
  uint32_t Postcode = 0;  // TPostcode::Id of its post office
  std::string Number;     // PostBoxNo
};

struct TCity {
  std::string Name;  // nominative, e.g. "Северогорск"
  std::string Code;  // the home-town telephone code, "095"
  std::vector<TRegion> Regions;
  std::vector<TStreet> Streets;  // index = Id - 1 (Ids are 1 .. n without gaps)
  std::vector<TMetroLine> MetroLines;
  std::vector<TAddress> Addresses;   // index = Id - 1
  std::vector<TPostcode> Postcodes;  // index = Id - 1
  std::vector<TPt> River;            // centre line of the river across the city
  int32_t RiverWidth = 0;            // metres
  std::string RiverName;             // "р. Сверь"
  std::vector<TArea> Areas;
  uint32_t Root = 0;                          // TStreet::Id of the type-3 root
  std::vector<std::string> AddressPositions;  // dbAddressPos names, index = Id - 1
  std::vector<std::string> AddressMores;      // dbAddressMore names, index = Id - 1
  std::vector<TPostBox> PostBoxes;            // index = Id - 1
  TPt Centre;                                 // the historic centre
};

struct TCityOptions {
  uint64_t Seed = 1;
  int64_t Addresses = 15000;  // address points to place
};

// Deterministic for the options.
TCity MakeCity(const TCityOptions& options);

// The house number as the address texts show it: "12/3, к.2", "к.5", "влад.7".
std::string HouseText(const TAddress& address);
// Street and house: "Калиновская ул., 12/3, к.2".
std::string AddressLabel(const TCity& city, const TAddress& address);

}  // namespace zor::sample
