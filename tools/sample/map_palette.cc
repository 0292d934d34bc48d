/*
 * Turns lists of flat colours and ramps into 256-entry palettes and maps true colour onto them. A
 * design passes through TPaletteBuilder: flat colours first, then the steps of the ramps, then a
 * greedy fill of the free slots, so the order of adding is the order of the palette. The two
 * palettes that take metro lines size the lines' ramps by the slots still free. TNearestColour
 * answers from tables built once in its constructor: an exact hash of the palette, then a coarse
 * table for other colours.
 */
#include "tools/sample/map_palette.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace zor::sample {

namespace {

// Closer than this the two colours look the same on a map.
constexpr int32_t kSameColour = 40;

// Cuts the way between the colours into steps + 1 equal parts and returns the end of part number
// step, so steps 1 to steps fall between the two ends. Adding steps + 1 before dividing by twice
// that rounds a rising channel to nearest: 0 to 255 with one step gives (510 + 2) / 4 = 128.
QRgb Blend(QRgb from, QRgb to, int32_t step, int32_t steps) {
  auto channel = [&](int32_t a, int32_t b) {
    return a + ((b - a) * step * 2 + (steps + 1)) / (2 * (steps + 1));
  };
  return qRgb(channel(qRed(from), qRed(to)), channel(qGreen(from), qGreen(to)),
              channel(qBlue(from), qBlue(to)));
}

// Forces full alpha, so that 0xRRGGBB values and QRgb ones compare equal and no key of the exact
// table is 0.
QRgb Opaque(uint32_t rgb) {
  return 0xFF000000u | (rgb & 0xFFFFFFu);
}

class TPaletteBuilder {
 public:
  void Add(QRgb colour) {
    colour = Opaque(colour);
    for (QRgb taken : FColours) {
      // The first of two near colours wins, so the order of adding matters. Green off by 3 scores
      // 4 * 9 = 36 and is dropped; off by 4 it scores 64 and is kept.
      if (ColourDistance(taken, colour) < kSameColour) return;
    }
    FColours.push_back(colour);
  }
  void Ramp(const TRamp& ramp) {
    for (int32_t step = 1; step <= ramp.Steps; ++step) {
      Add(Blend(Opaque(ramp.From), Opaque(ramp.To), step, ramp.Steps));
    }
  }
  // The slots left get the candidates farthest from every colour taken.
  QList<QRgb> Finish() {
    if (FColours.size() > 256) {
      throw std::logic_error("the map palette needs " + std::to_string(FColours.size()) +
                             " colours");
    }
    std::vector<QRgb> candidates;
    for (int32_t r = 0; r < 6; ++r) {
      for (int32_t g = 0; g < 6; ++g) {
        for (int32_t b = 0; b < 6; ++b) candidates.push_back(qRgb(r * 51, g * 51, b * 51));
      }
    }
    for (int32_t v = 8; v < 256; v += 16) candidates.push_back(qRgb(v, v, v));
    std::vector<int32_t> nearest(candidates.size(), std::numeric_limits<int32_t>::max());
    for (size_t i = 0; i < candidates.size(); ++i) {
      for (QRgb taken : FColours) {
        nearest[i] = std::min(nearest[i], ColourDistance(taken, candidates[i]));
      }
    }
    // Each round takes the candidate farthest from its nearest taken colour; its own distance then
    // drops to 0. The cube's 216 colours and the 16 greys make 232 candidates, so with fewer than
    // 24 colours taken they run out, all distances are 0 and candidate 0, black, repeats. A
    // palette may thus list a colour twice.
    while (FColours.size() < 256) {
      size_t best = 0;
      for (size_t i = 1; i < candidates.size(); ++i) {
        if (nearest[i] > nearest[best]) best = i;
      }
      const QRgb chosen = candidates[best];
      FColours.push_back(chosen);
      // Only the new colour can lower a distance, so one pass over the candidates keeps nearest
      // right.
      for (size_t i = 0; i < candidates.size(); ++i) {
        nearest[i] = std::min(nearest[i], ColourDistance(chosen, candidates[i]));
      }
    }
    return QList<QRgb>(FColours.begin(), FColours.end());
  }

 private:
  std::vector<QRgb> FColours;
};

// Ramps from each line colour to the backgrounds it is drawn on; as many
// steps as the slots left allow (at least one).
void AddLineColours(std::vector<QRgb>& flat, std::vector<TRamp>& ramps,
                    const std::vector<uint32_t>& lineColours, const std::vector<QRgb>& grounds,
                    size_t budget) {
  if (lineColours.empty()) return;
  // A line costs one flat colour plus its steps on each ground, hence the minus one below. With 90
  // slots, 10 lines and 3 grounds a line has 9, and (9 - 1) / 3 = 2 steps. The lower bound of 1
  // holds even with no budget left, so many lines can take more than the budget. grounds must not
  // be empty.
  const size_t perLine = budget / lineColours.size();
  const int32_t steps = static_cast<int32_t>(
      std::clamp<size_t>((perLine > 1 ? perLine - 1 : 0) / grounds.size(), 1, 4));
  for (uint32_t rgb : lineColours) {
    flat.push_back(Opaque(rgb));
    for (QRgb ground : grounds) ramps.push_back({Opaque(rgb), ground, steps});
  }
}

}  // namespace

// Green counts most and blue least; alpha plays no part. Black to white, the largest value, is 9 *
// 255 * 255 = 585225, well inside int32_t.
int32_t ColourDistance(QRgb a, QRgb b) {
  const int32_t r = qRed(a) - qRed(b);
  const int32_t g = qGreen(a) - qGreen(b);
  const int32_t bl = qBlue(a) - qBlue(b);
  return 3 * r * r + 4 * g * g + 2 * bl * bl;
}

QList<QRgb> DesignPalette(const std::vector<QRgb>& flat, const std::vector<TRamp>& ramps) {
  TPaletteBuilder builder;
  for (QRgb colour : flat) builder.Add(colour);
  for (const TRamp& ramp : ramps) builder.Ramp(ramp);
  return builder.Finish();
}

QList<QRgb> CityPlanPalette(const std::vector<uint32_t>& lineColours) {
  using namespace map_colour;
  std::vector<QRgb> flat = {kWhite,        kText,         kLand,      kBlock,     kBlockEdge,
                            kIndustry,     kIndustryEdge, kPark,      kParkEdge,  kWater,
                            kWaterEdge,    kCasing,       kBigCasing, kBigStreet, kAvenueCasing,
                            kAvenue,       kRingCasing,   kRing,      kWaterText, kParkText,
                            kDistrictText, kOkrugText,    kHouseText, kMetroRed,  kBlack};
  std::vector<TRamp> ramps = {
      // Text on its halo, and halos on every ground.
      {kText, kHalo, 12},
      {kHalo, kLand, 1},
      {kHalo, kBlock, 2},
      {kHalo, kIndustry, 2},
      {kHalo, kPark, 3},
      {kHalo, kWater, 3},
      {kHalo, kCasing, 3},
      {kHalo, kBigStreet, 1},
      {kHalo, kAvenue, 2},
      {kHalo, kRing, 2},
      {kWaterText, kHalo, 4},
      {kParkText, kHalo, 4},
      {kDistrictText, kHalo, 4},
      {kOkrugText, kHalo, 4},
      {kHouseText, kBlock, 3},
      {kText, kBlock, 3},
      {kMetroRed, kHalo, 4},
      {kMetroRed, kBlock, 2},
      // Street edges.
      {kCasing, kLand, 3},
      {kCasing, kBlock, 3},
      {kCasing, kIndustry, 2},
      {kCasing, kPark, 2},
      {kCasing, kWater, 2},
      {kBigCasing, kBigStreet, 3},
      {kBigCasing, kBlock, 3},
      {kBigCasing, kLand, 2},
      {kBigCasing, kPark, 2},
      {kBigCasing, kWater, 2},
      {kAvenueCasing, kAvenue, 3},
      {kAvenueCasing, kBlock, 3},
      {kAvenueCasing, kLand, 2},
      {kAvenueCasing, kPark, 2},
      {kAvenueCasing, kWater, 2},
      {kRingCasing, kRing, 3},
      {kRingCasing, kBlock, 3},
      {kRingCasing, kLand, 2},
      {kRingCasing, kPark, 2},
      // Area edges.
      {kBlockEdge, kLand, 2},
      {kBlockEdge, kBlock, 1},
      {kIndustryEdge, kLand, 2},
      {kIndustryEdge, kIndustry, 1},
      {kParkEdge, kPark, 2},
      {kParkEdge, kLand, 2},
      {kParkEdge, kBlock, 2},
      {kWaterEdge, kWater, 2},
      {kWaterEdge, kLand, 2},
      {kWaterEdge, kBlock, 2},
      {kWaterEdge, kPark, 2},
  };
  // Counts ramp steps that Add may skip as too close, so it is an upper bound: 25 + 125 = 150,
  // which leaves 90 for the lines. Stopping at 240 keeps 16 slots for lines that overrun the
  // budget.
  size_t used = flat.size();
  for (const TRamp& ramp : ramps) used += static_cast<size_t>(ramp.Steps);
  AddLineColours(flat, ramps, lineColours, {kHalo, kBlock, kLand}, used < 240 ? 240 - used : 0);
  return DesignPalette(flat, ramps);
}

QList<QRgb> MetroSchemePalette(const std::vector<uint32_t>& lineColours) {
  using namespace map_colour;
  std::vector<QRgb> flat = {kWhite,       kText,  kSchemeGrey, kSchemeLight,
                            kSchemeWater, kBlack, kMetroRed,   kWaterText};
  std::vector<TRamp> ramps = {
      {kText, kWhite, 14},       {kSchemeGrey, kWhite, 5}, {kSchemeLight, kSchemeGrey, 2},
      {kSchemeWater, kWhite, 2}, {kMetroRed, kWhite, 4},   {kWaterText, kSchemeWater, 3},
      {kWaterText, kWhite, 3},   {kText, kSchemeLight, 3}};
  size_t used = flat.size();
  for (const TRamp& ramp : ramps) used += static_cast<size_t>(ramp.Steps);
  AddLineColours(flat, ramps, lineColours, {kWhite, kSchemeGrey, kSchemeWater},
                 used < 240 ? 240 - used : 0);
  return DesignPalette(flat, ramps);
}

QList<QRgb> OkrugSchemePalette() {
  using namespace map_colour;
  std::vector<QRgb> flat = {kWhite,     kText,      kOkrugBorder,  kDistrictBorder, kWater,
                            kWaterEdge, kOkrugText, kDistrictText, kSchemeGrey,     kLand,
                            kRing,      kAvenue,    kMetroRed};
  std::vector<TRamp> ramps = {{kText, kWhite, 12},
                              {kOkrugText, kWhite, 4},
                              {kDistrictText, kWhite, 4},
                              {kWater, kWaterEdge, 1},
                              {kSchemeGrey, kWhite, 3}};
  // Each of the 12 fills brings itself and 11 ramp steps, 144 in all; with the 13 flat colours and
  // 24 steps above, the design needs at most 181 slots.
  for (QRgb fill : kOkrugFills) {
    flat.push_back(fill);
    ramps.push_back({fill, kOkrugBorder, 3});
    ramps.push_back({fill, kDistrictBorder, 2});
    ramps.push_back({fill, kWater, 2});
    ramps.push_back({fill, kWhite, 1});
    ramps.push_back({fill, kSchemeGrey, 2});
    ramps.push_back({fill, kRing, 1});
  }
  return DesignPalette(flat, ramps);
}

QList<QRgb> OblastSchemePalette() {
  using namespace map_colour;
  std::vector<QRgb> flat = {kWhite,    kText,      kField,     kForest,   kTown,
                            kTownEdge, kHighway,   kRoad,      kRailway,  kBoundary,
                            kWater,    kWaterEdge, kWaterText, kBlock,    kBlockEdge,
                            kPark,     kAvenue,    kRing,      kMetroRed, kOkrugText};
  std::vector<TRamp> ramps = {
      {kText, kWhite, 12},     {kText, kField, 3},       {kField, kForest, 3},
      {kField, kTown, 2},      {kTownEdge, kField, 3},   {kTownEdge, kTown, 2},
      {kHighway, kField, 3},   {kHighway, kForest, 2},   {kHighway, kTown, 2},
      {kHighway, kWhite, 2},   {kRoad, kField, 3},       {kRoad, kForest, 2},
      {kRailway, kField, 3},   {kRailway, kWhite, 3},    {kRailway, kForest, 2},
      {kBoundary, kField, 3},  {kBoundary, kForest, 2},  {kWater, kField, 2},
      {kWaterEdge, kField, 2}, {kWaterEdge, kForest, 2}, {kWaterText, kWhite, 4},
      {kWaterText, kField, 2}, {kBlock, kField, 2},      {kBlockEdge, kField, 2},
      {kAvenue, kField, 2},    {kRing, kBlock, 2},       {kOkrugText, kWhite, 4},
      {kHighway, kBlock, 2},   {kWater, kBlock, 2},      {kPark, kBlock, 2}};
  return DesignPalette(flat, ramps);
}

TNearestColour::TNearestColour(const QList<QRgb>& palette) : FPalette(palette) {
  if (palette.isEmpty() || palette.size() > 256) {
    throw std::invalid_argument("a palette holds 1 to 256 colours");
  }
  for (QRgb& colour : FPalette) colour = Opaque(colour);
  for (qsizetype i = FPalette.size() - 1; i >= 0; --i) {
    // Inserted from the end, so that a colour listed twice finds its first slot.
    const uint32_t key = FPalette[i];
    // The product's top 10 bits give the home slot, 0 to 1023. The shift of 22 belongs to 1024
    // slots and must change with kExactSlots, here and in Index alike. Probing ends because at
    // most 256 slots are used.
    uint32_t slot = (key * 2654435761u) >> 22 & (kExactSlots - 1);
    while (FExactKey[slot] != 0 && FExactKey[slot] != key) slot = (slot + 1) & (kExactSlots - 1);
    FExactKey[slot] = key;
    FExactIndex[slot] = static_cast<uint8_t>(i);
  }
  FTable.resize(32768);
  for (int32_t cell = 0; cell < 32768; ++cell) {
    // Stretches the cell's 5-bit values to 0 .. 255: 0 stays 0, 16 becomes 131 and 31 becomes 255.
    const QRgb centre =
        qRgb((cell >> 10 & 31) * 255 / 31, (cell >> 5 & 31) * 255 / 31, (cell & 31) * 255 / 31);
    int32_t best = 0;
    int32_t bestDistance = std::numeric_limits<int32_t>::max();
    for (qsizetype i = 0; i < FPalette.size(); ++i) {
      const int32_t distance = ColourDistance(centre, FPalette[i]);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = static_cast<int32_t>(i);
      }
    }
    FTable[static_cast<size_t>(cell)] = static_cast<uint8_t>(best);
  }
}

// The exact table comes first, because palette colours that share a 15-bit cell would all get one
// answer from the coarse one. An empty slot ends the search, as keys are not removed once stored.
uint8_t TNearestColour::Index(QRgb colour) const {
  const uint32_t key = 0xFF000000u | colour;
  uint32_t slot = (key * 2654435761u) >> 22 & (kExactSlots - 1);
  while (FExactKey[slot] != 0) {
    if (FExactKey[slot] == key) return FExactIndex[slot];
    slot = (slot + 1) & (kExactSlots - 1);
  }
  // The top 5 bits of each channel form the cell, laid out as in the constructor: 0xF5AE56 gives
  // 30, 21 and 10, cell 30 * 1024 + 21 * 32 + 10 = 31402.
  return FTable[(colour >> 9 & 0x7C00) | (colour >> 6 & 0x3E0) | (colour >> 3 & 0x1F)];
}

void TNearestColour::ConvertRow(const QRgb* in, uint8_t* out, int32_t count) const {
  if (count <= 0) return;
  // Maps are mostly runs of one colour: the last answer is kept.
  QRgb last = ~in[0];
  // This 0 is not written out: last starts as the complement of the first pixel, so that pixel is
  // looked up.
  uint8_t lastIndex = 0;
  for (int32_t x = 0; x < count; ++x) {
    if (in[x] != last) {
      last = in[x];
      lastIndex = Index(last);
    }
    out[x] = lastIndex;
  }
}

QImage TNearestColour::Convert(const QImage& picture) const {
  const QImage rgb = picture.format() == QImage::Format_RGB32
                         ? picture
                         : picture.convertToFormat(QImage::Format_RGB32);
  QImage result(rgb.size(), QImage::Format_Indexed8);
  // An empty picture ends here too, as its result is null.
  if (result.isNull()) throw std::runtime_error("out of memory for a picture");
  result.setColorTable(FPalette);
  for (int y = 0; y < rgb.height(); ++y) {
    ConvertRow(reinterpret_cast<const QRgb*>(rgb.constScanLine(y)), result.scanLine(y),
               rgb.width());
  }
  return result;
}

}  // namespace zor::sample
