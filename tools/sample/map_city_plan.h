// The city plan drawn from the city's geometry at one scale: water, parks,
// industrial zones, built-up blocks, streets by rank with their casings, the
// rings, metro stations, and the labels the scale has room for (street names
// along their lines, stations, districts, okrugs, parks and the river, house
// numbers on the most detailed plans).
#pragma once

#include <QSize>
#include <QString>

#include "tools/sample/city.h"
#include "tools/sample/map_scene.h"

namespace zor::sample {

// Which part of the city at which scale: pixel (i, j) of the picture has its
// centre at metric (Left + i * MetresPerPixel, Top - j * MetresPerPixel).
struct TPlanView {
  double MetresPerPixel = 4;
  double Left = 0;
  double Top = kCitySize;
  QSize Size{256, 256};
  bool Labels = true;  // false: no texts (the small overview pictures)
};

TMapScene CityPlanScene(const TCity& city, const TPlanView& view);

// A street's name as maps show it: the stored text without its "^" and
// without a town in brackets at its end.
QString PlaceName(const std::string& stored);

// A metro station's name as maps show it: without the word "метро".
QString StationName(const std::string& stored);

// Whether the street is one of the rings (closed lines or named so).
bool IsRing(const TStreet& street);

}  // namespace zor::sample
