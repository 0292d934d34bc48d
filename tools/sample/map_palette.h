// The 256-colour palettes of the maps and the nearest-colour lookup that
// turns drawn (true-colour) pictures into 8-bit ones without dithering.
// A palette is designed from the flat colours a map uses and the ramps
// between the pairs of them that meet at anti-aliased edges; the slots left
// over are filled with the colours farthest from those already taken.
#pragma once

#include <QImage>
#include <QList>
#include <array>
#include <cstdint>
#include <vector>

namespace zor::sample {

// The flat colours of the maps (opaque QRgb).
namespace map_colour {
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;
// City plan.
constexpr QRgb kLand = 0xFFF5F2E9;
constexpr QRgb kBlock = 0xFFE9E0D0;
constexpr QRgb kBlockEdge = 0xFFD6CAB6;
constexpr QRgb kIndustry = 0xFFE1DCE4;
constexpr QRgb kIndustryEdge = 0xFFC9C1CF;
constexpr QRgb kPark = 0xFFC9E4B0;
constexpr QRgb kParkEdge = 0xFFA5CE89;
constexpr QRgb kWater = 0xFFAAD0EE;
constexpr QRgb kWaterEdge = 0xFF80B3DE;
constexpr QRgb kCasing = 0xFFB9B0A3;
constexpr QRgb kStreet = 0xFFFFFFFF;
constexpr QRgb kBigCasing = 0xFFCCAA5E;
constexpr QRgb kBigStreet = 0xFFFFF1B0;
constexpr QRgb kAvenueCasing = 0xFFC29035;
constexpr QRgb kAvenue = 0xFFFFD879;
constexpr QRgb kRingCasing = 0xFFB06C22;
constexpr QRgb kRing = 0xFFF5AE57;
constexpr QRgb kText = 0xFF2A2A2A;
constexpr QRgb kHalo = 0xFFFFFFFF;
constexpr QRgb kWaterText = 0xFF2B5E9C;
constexpr QRgb kParkText = 0xFF2D6A2B;
constexpr QRgb kDistrictText = 0xFF76668A;
constexpr QRgb kOkrugText = 0xFF98473A;
constexpr QRgb kHouseText = 0xFF8E8273;
constexpr QRgb kMetroRed = 0xFFD5202A;
// Schemes.
constexpr QRgb kSchemeGrey = 0xFF8C8C8C;
constexpr QRgb kSchemeLight = 0xFFE4E4E4;
constexpr QRgb kSchemeWater = 0xFFCFE3F4;
constexpr QRgb kOkrugBorder = 0xFF7A6B82;
constexpr QRgb kDistrictBorder = 0xFFAEA3B5;
constexpr std::array<QRgb, 12> kOkrugFills = {0xFFFBE2C6, 0xFFF6D2DA, 0xFFDCE8C4, 0xFFCDE2F3,
                                              0xFFE8DAF3, 0xFFF5ECB5, 0xFFD2EDE2, 0xFFF1D5BF,
                                              0xFFDFDFF6, 0xFFF8DDEA, 0xFFE3EFCE, 0xFFD6E1EB};
// Oblast scheme.
constexpr QRgb kField = 0xFFEEF1DB;
constexpr QRgb kForest = 0xFFBBDAA2;
constexpr QRgb kTown = 0xFFF6D6A2;
constexpr QRgb kTownEdge = 0xFFCF9953;
constexpr QRgb kHighway = 0xFFE2553F;
constexpr QRgb kRoad = 0xFFF2BD55;
constexpr QRgb kRailway = 0xFF5C5C5C;
constexpr QRgb kBoundary = 0xFF9C70A8;
}  // namespace map_colour

// Distance of two colours as the lookup measures it (weighted squares).
int32_t ColourDistance(QRgb a, QRgb b);

// A palette from flat colours and ramps: each ramp adds Steps colours evenly
// between From and To. Colours closer than a just visible difference to one
// already taken are skipped; the rest of the 256 slots is filled. Throws
// std::logic_error when the design needs more than 256 colours.
struct TRamp {
  QRgb From = 0;
  QRgb To = 0;
  int32_t Steps = 1;
};
QList<QRgb> DesignPalette(const std::vector<QRgb>& flat, const std::vector<TRamp>& ramps);

// The palettes of the map kinds; lineColours are the metro lines (0xRRGGBB).
QList<QRgb> CityPlanPalette(const std::vector<uint32_t>& lineColours);
QList<QRgb> MetroSchemePalette(const std::vector<uint32_t>& lineColours);
QList<QRgb> OkrugSchemePalette();
QList<QRgb> OblastSchemePalette();

// Nearest palette colour for any colour: colours of the palette map to
// themselves exactly, others through a table over 15-bit colour.
class TNearestColour {
 public:
  // 1 .. 256 colours; throws std::invalid_argument otherwise.
  explicit TNearestColour(const QList<QRgb>& palette);

  uint8_t Index(QRgb colour) const;
  // One row of opaque pixels (alpha ignored).
  void ConvertRow(const QRgb* in, uint8_t* out, int32_t count) const;
  // Any picture to Format_Indexed8 with the palette as its colour table.
  QImage Convert(const QImage& picture) const;
  const QList<QRgb>& Palette() const { return FPalette; }

 private:
  static constexpr uint32_t kExactSlots = 1024;  // a power of two, above 4 x 256
  QList<QRgb> FPalette;
  std::vector<uint8_t> FTable;  // 32768 entries, by 5 bits per channel
  // Open addressing over the palette's colours: key 0xFF000000 | rgb, 0 empty.
  std::array<uint32_t, kExactSlots> FExactKey{};
  std::array<uint8_t, kExactSlots> FExactIndex{};
};

}  // namespace zor::sample
