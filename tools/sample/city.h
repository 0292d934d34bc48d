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
};

// A building address (dbAddress).
struct TAddress {
  uint32_t Id = 0;      // record number in dbAddress
  uint32_t Street = 0;  // TStreet::Id
  std::string House;    // as stored: "12", "12/3", "12 к.2", ...
  TPt At;
  int32_t CoordType = 0;  // 0, 3 or above 3
  uint32_t Postcode = 0;  // dbPostcode record of the address
  std::vector<TMetroNear> Metro;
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
  std::vector<TArea> Areas;
  uint32_t Root = 0;  // TStreet::Id of the type-3 root
};

struct TCityOptions {
  uint64_t Seed = 1;
  int64_t Addresses = 15000;  // address points to place
};

// Deterministic for the options.
TCity MakeCity(const TCityOptions& options);

}  // namespace zor::sample
