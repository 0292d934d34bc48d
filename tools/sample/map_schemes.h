// The maps besides the city plan: the metro scheme, the oblast scheme and
// the scheme of the administrative okrugs, with the named places each puts
// in dbMapDescript. Positions are in each map's level-1 picture pixels
// (x to the right, y downwards) unless said otherwise.
#pragma once

#include <QPointF>
#include <QSize>
#include <string>
#include <vector>

#include "tools/sample/city.h"
#include "tools/sample/map_okrugs.h"
#include "tools/sample/map_scene.h"

namespace zor::sample {

// A named point of a scheme, in level-1 pixels.
struct TSchemePlace {
  std::string Name;  // UTF-8
  QPointF At;
};

// Metro scheme: kMetroSchemePixels square at level 1, one map unit per
// pixel. Stations sit where the city has them, pulled towards the centre
// outside it so that the whole network fits with room for the names.
constexpr int32_t kMetroSchemePixels = 2048;
std::vector<TSchemePlace> MetroSchemeStations(const TCity& city);
// zoom: level pixels per level-1 pixel (1, 1/2, ...).
TMapScene MetroSchemeScene(const TCity& city, double zoom, QSize size, bool labels);

// Oblast scheme: kOblastMetres square with the city's square in the middle,
// kOblastPixels at level 1.
constexpr int32_t kOblastMetres = 6 * kCitySize;
constexpr int32_t kOblastPixels = 2048;
std::vector<TSchemePlace> OblastTowns(const TCity& city);
TMapScene OblastScene(const TCity& city, double zoom, QSize size, bool labels);

// Okrug scheme: the city's square at kOkrugPixels, the districts as the
// cells of their points, coloured by okrug.
constexpr int32_t kOkrugPixels = 2048;
// The okrugs and districts at their label points; regions from
// DistrictRegions(city).
std::vector<TSchemePlace> OkrugPlaces(const TCity& city, const TDistrictRegions& regions);
TMapScene OkrugScene(const TCity& city, const TDistrictRegions& regions, double zoom, QSize size,
                     bool labels);

}  // namespace zor::sample
