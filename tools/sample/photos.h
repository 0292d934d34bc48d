// The photo album of the sample city: which buildings are photographed
// (records of dbFoto, at addresses of the city), how many pictures each has,
// and the drawing of those pictures. The reference source and the picture
// files both come from one plan, so they always agree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/sample/city.h"

namespace zor::sample {

enum class TBuildingKind : int32_t {
  kApartment,  // panel block of flats (also schools, clinics, shops)
  kMansion,    // old town house of two to four storeys
  kHighRise,   // tower with a spire or a tall hotel
  kOffice,     // glass front of a business or shopping centre
  kChurch,     // church with domes
  kTheatre,    // portico with columns and a pediment
  kPanorama,   // a view over the roofs (no position)
};

struct TPhoto {
  uint32_t Id = 0;       // dbFoto record number and file name
  std::string Name;      // UTF-8, at most 127 characters
  TPt At;                // position on map 1; {0, 0} none
  uint32_t Address = 0;  // TAddress::Id photographed (0 none)
  // Files: 0 none; 1 <Id>.jpg; n also <Id>-2.jpg .. <Id>-n.jpg.
  int32_t Pictures = 0;
  TBuildingKind Kind = TBuildingKind::kApartment;
  std::string Sign;     // text over the entrance (may be empty)
  int32_t Storeys = 0;  // 0: as the buildings of its kind vary
  uint64_t Look = 0;    // seed of the building's appearance
};

// Photo records 1 .. n in record order; deterministic for the city and seed.
// A city with enough addresses gets several hundred; at least one record
// has no picture and at least one has several.
std::vector<TPhoto> PlanPhotos(const TCity& city, uint64_t seed);

// "12.jpg" for picture 1, "12-2.jpg" for picture 2, ...
std::string PhotoFileName(uint32_t id, int32_t picture);

constexpr int32_t kPhotoWidth = 640;
constexpr int32_t kPhotoHeight = 480;

// Draws picture `picture` (1 .. photo.Pictures) of the photo and writes it
// as a JPEG file. Throws std::runtime_error naming the file.
void WritePhoto(const TPhoto& photo, int32_t picture, const std::filesystem::path& file);

}  // namespace zor::sample
