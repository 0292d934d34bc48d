/*
 * Describes the five maps as frames and derives the rest from them: the map records, the named
 * places, the tiles and small pictures, and map.ini. Frames fixes each map's extent, scale and
 * levels, and SetPreview then fills in the record's preview transform. WriteMapTables writes
 * records and places as JSON lines, while DrawMaps paints level after level through SceneOf and
 * WriteTiles. Metric y grows upwards and pixel y downwards, so YOffset is the metric y of the top
 * edge and is subtracted from, not added to.
 */
#include "tools/sample/maps.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "tools/sample/gif_writer.h"
#include "tools/sample/map_city_plan.h"
#include "tools/sample/map_okrugs.h"
#include "tools/sample/map_palette.h"
#include "tools/sample/map_schemes.h"
#include "tools/sample/map_tiles.h"
#include "tools/synth/json_lines.h"

namespace zor::sample {

namespace {

constexpr int32_t kTile = 256;
// The navigator column is 202 pixels wide; the search window's preview is
// the overview reduced 3.125 times.
constexpr int32_t kOverviewPixels = 200;
constexpr int32_t kPreviewPixels = 64;
constexpr int32_t kCentreMetres = 4096;  // side of the centre map
constexpr int32_t kSchemeBlocks = 8;     // level-1 tiles per side of the schemes

enum class TMapKind { kPlan, kMetro, kOblast, kOkrug };

// A map with everything map.ini says about it.
struct TMapFrame {
  TMapRecord Record;
  TMapKind Kind = TMapKind::kPlan;
  // Must divide evenly by 2 to the power Levels - 1, since each further level halves the side: 8
  // blocks with 2 levels give sides of 8 and 4.
  int32_t Blocks = kSchemeBlocks;  // level-1 tiles per side
  int32_t Levels = 2;
  int32_t ScaleDef = 1;
  int32_t XOffset = 0;  // metric x at level-1 pixel column 0
  int32_t YOffset = 0;  // metric y at level-1 pixel row 0
  double Scale = 1;     // metres per level-1 pixel
  int32_t XCenter = 0;
  int32_t YCenter = 0;

  int32_t Pixels() const { return Blocks * kTile; }
  double Metres() const { return Pixels() * Scale; }
  // Map units of a level-1 pixel position.
  TPt Units(QPointF pixel) const {
    const double mx = XOffset + pixel.x() * Scale;
    const double my = YOffset - pixel.y() * Scale;
    // Rounded to whole metres first, then cut by integer division: 103 metres with a coefficient
    // of 8 become unit 12.
    return TPt{static_cast<int32_t>(std::lround(mx)) / Record.OrbKoeffX,
               static_cast<int32_t>(std::lround(my)) / Record.OrbKoeffY};
  }
};

// If low is above high, low wins.
int32_t Clamp(int32_t v, int32_t low, int32_t high) {
  return std::max(low, std::min(v, high));
}

// The preview transform of the record: the map's whole extent on kPreviewPixels.
void SetPreview(TMapFrame& frame) {
  // The scales are map units per preview pixel, the offsets are preview pixels. A map unit x lands
  // on column x / ScaleX + OffsetX, and y on row OffsetY - y / ScaleY. The centre map has 4096 /
  // 64 = 64 metres per pixel, so a left edge at 6400 gives OffsetX -100.
  const double metresPerPixel = frame.Metres() / kPreviewPixels;
  frame.Record.ScaleX = metresPerPixel / frame.Record.OrbKoeffX;
  frame.Record.ScaleY = metresPerPixel / frame.Record.OrbKoeffY;
  frame.Record.OffsetX = static_cast<int32_t>(std::lround(-frame.XOffset / metresPerPixel));
  frame.Record.OffsetY = static_cast<int32_t>(std::lround(frame.YOffset / metresPerPixel));
}

// The order here is the order of the records, the places and the drawing. blocks changes only how
// finely the city plan is drawn: its scale shrinks as the blocks grow, so the extent stays
// kCitySize and the preview transform stays the same.
std::vector<TMapFrame> Frames(const TCity& city, int32_t blocks) {
  std::vector<TMapFrame> frames;
  {
    TMapFrame plan;
    plan.Record = {kCityPlanMap, 0, 0, 0, 0, 1, 1, "MAP1", city.Name + ". План города"};
    plan.Kind = TMapKind::kPlan;
    plan.Blocks = blocks;
    // Five levels halve the side four times, which needs a multiple of 16: 32, 16, 8, 4, 2. With
    // 24 blocks the four levels are 24, 12, 6, 3.
    plan.Levels = blocks % 16 == 0 ? 5 : 4;
    plan.XOffset = 0;
    plan.YOffset = kCitySize;
    plan.Scale = static_cast<double>(kCitySize) / (blocks * kTile);
    // Opens where the whole centre is in view: about 16 metres per pixel.
    plan.ScaleDef = 1;
    // Each level doubles the metres per pixel. At 2 metres on level 1 the levels have 2, 4, 8 and
    // 16, so the loop stops at level 4. It also stops at the last level if 16 is not reached.
    while (plan.ScaleDef < plan.Levels && plan.Scale * (1 << (plan.ScaleDef - 1)) < 16) {
      ++plan.ScaleDef;
    }
    plan.XCenter = city.Centre.x;
    plan.YCenter = city.Centre.y;
    frames.push_back(plan);
  }
  {
    TMapFrame metro;
    metro.Record = {kMetroSchemeMap, 0, 0, 0, 0, 1, 1, "METRO", "Схема метрополитена"};
    metro.Kind = TMapKind::kMetro;
    // One unit per pixel, so the top edge is at y 2048 and the bottom edge at 0.
    metro.YOffset = kMetroSchemePixels;
    metro.Scale = 1;
    metro.XCenter = kMetroSchemePixels / 2;
    metro.YCenter = kMetroSchemePixels / 2;
    frames.push_back(metro);
  }
  {
    TMapFrame oblast;
    oblast.Record = {kOblastMap, 0, 0, 0, 0, 4, 4, "OBLAST", "Схема области и пригородов"};
    oblast.Kind = TMapKind::kOblast;
    oblast.YOffset = kOblastMetres;
    oblast.Scale = static_cast<double>(kOblastMetres) / kOblastPixels;
    // The centre, like the offsets, stays in metres. The coefficient of 4 is applied only in Units
    // and SetPreview.
    oblast.XCenter = kOblastMetres / 2;
    oblast.YCenter = kOblastMetres / 2;
    frames.push_back(oblast);
  }
  {
    TMapFrame okrug;
    okrug.Record = {kOkrugMap, 0, 0, 0, 0, 8, 8, "OKRUG", "Административные округа"};
    okrug.Kind = TMapKind::kOkrug;
    okrug.YOffset = kCitySize;
    okrug.Scale = static_cast<double>(kCitySize) / kOkrugPixels;
    okrug.XCenter = city.Centre.x;
    okrug.YCenter = city.Centre.y;
    frames.push_back(okrug);
  }
  {
    TMapFrame centre;
    centre.Record = {kCentreMap, 0, 0, 0, 0, 1, 1, "CENTRE", city.Name + ". Центр города"};
    centre.Kind = TMapKind::kPlan;
    centre.Scale = static_cast<double>(kCentreMetres) / (kSchemeBlocks * kTile);
    // The square around the centre, inside the city, on whole preview pixels.
    const int32_t left = Clamp(city.Centre.x - kCentreMetres / 2, 0, kCitySize - kCentreMetres);
    const int32_t bottom = Clamp(city.Centre.y - kCentreMetres / 2, 0, kCitySize - kCentreMetres);
    // Rounding down to 64 metres, one preview pixel, makes the preview offsets whole numbers: 5000
    // becomes 78 * 64 = 4992. The side of 4096 is itself a multiple of 64, so the top edge fits as
    // well.
    centre.XOffset = left / 64 * 64;
    centre.YOffset = bottom / 64 * 64 + kCentreMetres;
    centre.XCenter = city.Centre.x;
    centre.YCenter = city.Centre.y;
    frames.push_back(centre);
  }
  // Comes last because it reads the scale, the offsets and the coefficients of a finished frame.
  for (TMapFrame& frame : frames) SetPreview(frame);
  return frames;
}

// Takes metres, not map units; for a metric point it undoes what Units does before the rounding
// and the division by the coefficients.
QPointF PixelOf(const TMapFrame& frame, TPt metric) {
  return QPointF((metric.x - frame.XOffset) / frame.Scale,
                 (frame.YOffset - metric.y) / frame.Scale);
}

// The far edges are exclusive: with 2048 pixels and a margin of 16, pixel 16 is inside and 2032 is
// not.
bool Inside(const TMapFrame& frame, QPointF pixel, double margin) {
  return pixel.x() >= margin && pixel.y() >= margin && pixel.x() < frame.Pixels() - margin &&
         pixel.y() < frame.Pixels() - margin;
}

// The named places of the centre map: its stations, parks, water, squares and districts.
void CentrePlaces(const TCity& city, const TMapFrame& frame, std::vector<TMapPlace>& places) {
  // Drops names closer than 16 pixels, here 32 metres, to the edge. The metres are stored
  // undivided, which is right only while the centre map's coefficients are 1.
  auto add = [&](const std::string& name, TPt metric) {
    if (name.empty() || !Inside(frame, PixelOf(frame, metric), 16)) return;
    places.push_back({frame.Record.Id, PlaceName(name).toStdString(), metric.x, metric.y});
  };
  for (const TStreet& street : city.Streets) {
    if (street.Line.empty()) continue;
    // Tested before Type, so a metro entry is listed as a station whatever its type.
    if (street.Metro) {
      add("ст. м. " + StationName(street.Name).toStdString(), street.Line[0]);
    } else if (street.Type == 1) {
      add("р-н " + PlaceName(street.Name).toStdString(), street.Line[0]);
    } else if (street.Type == 2) {
      add(street.Name, street.Line[0]);
    } else if (street.Type == 0 && street.Name.find("пл.") != std::string::npos) {
      // The middle point of the line: index 2 of 5 points, index 1 of 2.
      add(street.Name, street.Line[street.Line.size() / 2]);
    }
  }
  for (const TArea& area : city.Areas) {
    if (area.Name.empty() || area.Outline.size() < 3) continue;
    // The place is the mean of the corner points, not the centre of the surface, so it can fall
    // outside a concave outline. The sums are 64-bit as many coordinates add up, and the size
    // check above keeps n from being zero.
    int64_t sx = 0;
    int64_t sy = 0;
    for (const TPt& p : area.Outline) {
      sx += p.x;
      sy += p.y;
    }
    const auto n = static_cast<int64_t>(area.Outline.size());
    add(area.Name, TPt{static_cast<int32_t>(sx / n), static_cast<int32_t>(sy / n)});
  }
}

std::vector<TMapPlace> PlacesOf(const TCity& city, const std::vector<TMapFrame>& frames) {
  std::vector<TMapPlace> places;
  for (const TMapFrame& frame : frames) {
    std::vector<TSchemePlace> scheme;
    switch (frame.Kind) {
      case TMapKind::kPlan:
        // The continue below goes on to the next frame, so the city plan itself adds no places,
        // and the centre map's places skip the conversion to units.
        if (frame.Record.Id == kCentreMap) CentrePlaces(city, frame, places);
        continue;
      case TMapKind::kMetro:
        scheme = MetroSchemeStations(city);
        break;
      case TMapKind::kOblast:
        scheme = OblastTowns(city);
        break;
      case TMapKind::kOkrug:
        scheme = OkrugPlaces(city, DistrictRegions(city));
        break;
    }
    for (const TSchemePlace& place : scheme) {
      const TPt units = frame.Units(place.At);
      places.push_back({frame.Record.Id, place.Name, units.x, units.y});
    }
  }
  return places;
}

std::string Real(double value) {
  char text[64];
  // to_chars gives the shortest text that reads back as the same value, with a point in any
  // locale. A whole number such as 4 becomes 4.0, so the field still reads as a real.
  const auto result = std::to_chars(text, text + sizeof text, value);
  std::string s(text, result.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so the check after it also catches a late write error, as well as
  // a file that could not be opened. Binary mode keeps the line ends as given.
  out.close();
  if (!out) throw std::runtime_error(file.string() + ": cannot write the file");
}

void WriteMapIni(const TMapFrame& frame, const std::filesystem::path& file) {
  // Level-1 pixels per overview pixel: 8192 / 200 = 40.96 for a plan of 32 blocks, 2048 / 200 =
  // 10.24 for the schemes.
  const double overviewScale = static_cast<double>(frame.Pixels()) / kOverviewPixels;
  std::string ini;
  auto line = [&ini](const std::string& text) { ini += text + "\r\n"; };
  line("[map]");
  line("FileFormat=gif");
  line("Background=bg.gif");
  line("scaleCount=" + std::to_string(frame.Levels));
  line("scaleDef=" + std::to_string(frame.ScaleDef));
  line("HorizontalBlocks=" + std::to_string(frame.Blocks));
  line("VerticalBlocks=" + std::to_string(frame.Blocks));
  line("BlockWidth=" + std::to_string(kTile));
  line("BlockHeight=" + std::to_string(kTile));
  line("XOffset=" + std::to_string(frame.XOffset));
  line("YOffset=" + std::to_string(frame.YOffset));
  line("ScaleX=" + Real(frame.Scale));
  line("ScaleY=" + Real(frame.Scale));
  line("XCenter=" + std::to_string(frame.XCenter));
  line("YCenter=" + std::to_string(frame.YCenter));
  line("");
  line("[smallmap]");
  line("Image=small.gif");
  line("XOffset=0");
  line("YOffset=0");
  line("ScaleX=" + Real(overviewScale));
  line("ScaleY=" + Real(overviewScale));
  WriteText(file, ini);
}

// The metro line colours matter only to the plan and metro palettes; the other two are fixed.
QList<QRgb> PaletteOf(const TCity& city, TMapKind kind) {
  std::vector<uint32_t> lines;
  for (const TMetroLine& line : city.MetroLines) lines.push_back(line.Rgb);
  switch (kind) {
    case TMapKind::kPlan:
      return CityPlanPalette(lines);
    case TMapKind::kMetro:
      return MetroSchemePalette(lines);
    case TMapKind::kOblast:
      return OblastSchemePalette();
    case TMapKind::kOkrug:
      return OkrugSchemePalette();
  }
  return {};
}

// The picture of a map at zoom (level pixels per level-1 pixel); regions
// only for the okrug scheme.
TMapScene SceneOf(const TCity& city, const TMapFrame& frame, const TDistrictRegions* regions,
                  double zoom, QSize size, bool labels) {
  switch (frame.Kind) {
    case TMapKind::kPlan: {
      TPlanView view;
      // Zoom 1/2 doubles the metres per pixel. Left and Top stay metric, so every zoom starts at
      // the same corner.
      view.MetresPerPixel = frame.Scale / zoom;
      view.Left = frame.XOffset;
      view.Top = frame.YOffset;
      view.Size = size;
      view.Labels = labels;
      return CityPlanScene(city, view);
    }
    case TMapKind::kMetro:
      return MetroSchemeScene(city, zoom, size, labels);
    case TMapKind::kOblast:
      return OblastScene(city, zoom, size, labels);
    case TMapKind::kOkrug:
      // regions must not be null here; DrawMaps fills it for exactly this kind.
      return OkrugScene(city, *regions, zoom, size, labels);
  }
  throw std::logic_error("unknown map kind");
}

// The colour of a map's empty ground, also its background picture.
QRgb BackgroundOf(TMapKind kind) {
  switch (kind) {
    case TMapKind::kPlan:
      return map_colour::kLand;
    case TMapKind::kOblast:
      return map_colour::kField;
    case TMapKind::kMetro:
    case TMapKind::kOkrug:
      return map_colour::kWhite;
  }
  return map_colour::kWhite;
}

// Uses the same halving as DrawMaps, so the progress total matches the tiles written: 32 blocks
// and 5 levels give 1024 + 256 + 64 + 16 + 4 = 1364.
int64_t TilesOf(const TMapFrame& frame) {
  int64_t tiles = 0;
  for (int32_t level = 1; level <= frame.Levels; ++level) {
    const int64_t side = frame.Blocks >> (level - 1);
    tiles += side * side;
  }
  return tiles;
}

}  // namespace

std::vector<TMapRecord> MapRecords(const TCity& city) {
  std::vector<TMapRecord> records;
  // The 32 need not match the blocks drawn, as the records do not depend on it.
  for (const TMapFrame& frame : Frames(city, 32)) records.push_back(frame.Record);
  return records;
}

std::vector<TMapPlace> MapPlaces(const TCity& city) {
  return PlacesOf(city, Frames(city, 32));
}

void WriteMapTables(const TCity& city, const std::filesystem::path& bookDir) {
  {
    synth::TJsonLines out(bookDir / "dbMap.jsonl");
    for (const TMapRecord& record : MapRecords(city)) {
      out.BeginRecord(record.Id);
      out.Int("ID", record.Id);
      out.Real("scaleX", record.ScaleX);
      out.Real("scaleY", record.ScaleY);
      out.Int("offsetX", record.OffsetX);
      out.Int("offsetY", record.OffsetY);
      out.Int("OrbKoeffX", record.OrbKoeffX);
      out.Int("OrbKoeffY", record.OrbKoeffY);
      out.Str("mapPath", record.Path);
      out.Str("descript", record.Descript);
      out.EndRecord();
    }
    out.Close();
  }
  synth::TJsonLines out(bookDir / "dbMapDescript.jsonl");
  // Places have no id of their own, so they are numbered from 1 in the order PlacesOf lists them.
  int64_t number = 0;
  for (const TMapPlace& place : MapPlaces(city)) {
    out.BeginRecord(++number);
    out.Int("mapRec", place.Map);
    out.Str("name", place.Name);
    out.Int("coordX", place.X);
    out.Int("coordY", place.Y);
    out.EndRecord();
  }
  out.Close();
}

void DrawMaps(const TCity& city, const TMapOptions& options, const std::filesystem::path& dataDir) {
  // The four-level plan halves its side three times, hence the multiple of 8. With at most 256
  // blocks the highest tile index is 255, so tile names stay at two digits.
  if (options.Blocks < 8 || options.Blocks > 256 || options.Blocks % 8 != 0) {
    throw std::invalid_argument("map blocks must be a multiple of 8 from 8 to 256");
  }
  // Texts are set from the machine's fonts, which need the application object.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    throw std::runtime_error("drawing the maps needs a QGuiApplication");
  }
  if (QFontDatabase::families(QFontDatabase::Cyrillic).isEmpty()) {
    throw std::runtime_error("no font with Cyrillic letters for the map labels");
  }
  const std::vector<TMapFrame> frames = Frames(city, options.Blocks);
  int64_t total = 0;
  for (const TMapFrame& frame : frames) total += TilesOf(frame);
  int64_t done = 0;
  int32_t shown = -1;
  // Runs on the calling thread only, so shown needs no lock. Starting from -1 lets 0 percent
  // through, and later calls pass on only a changed percentage.
  auto report = [&](int64_t tiles) {
    if (!options.Progress) return;
    const auto percent = static_cast<int32_t>(std::min<int64_t>(100, tiles * 100 / total));
    if (percent != shown) {
      shown = percent;
      options.Progress(percent);
    }
  };
  report(0);
  for (const TMapFrame& frame : frames) {
    const std::filesystem::path folder = dataDir / frame.Record.Path;
    std::error_code error;
    // Clears everything in the map's folder, so no tiles of an earlier, larger grid remain. A
    // folder that does not exist is not an error.
    std::filesystem::remove_all(folder, error);
    if (error) throw std::runtime_error(folder.string() + ": " + error.message());
    std::filesystem::create_directories(folder, error);
    if (error) throw std::runtime_error(folder.string() + ": " + error.message());

    // One palette serves all pictures of the map, from the tiles to the small ones.
    const TNearestColour palette(PaletteOf(city, frame.Kind));
    // The okrug scheme's regions, worked out once for all its pictures.
    std::optional<TDistrictRegions> regions;
    if (frame.Kind == TMapKind::kOkrug) regions = DistrictRegions(city);
    const TDistrictRegions* shared = regions ? &*regions : nullptr;
    QImage background(kTile, kTile, QImage::Format_RGB32);
    background.fill(BackgroundOf(frame.Kind));

    for (int32_t level = 1; level <= frame.Levels; ++level) {
      const int32_t side = frame.Blocks >> (level - 1);
      // Level 1 lies in the map's own folder, the others in Scale2, Scale3 and so on below it.
      const std::filesystem::path levelFolder =
          level == 1 ? folder : folder / ("Scale" + std::to_string(level));
      const TMapScene scene = SceneOf(city, frame, shared, 1.0 / (1 << (level - 1)),
                                      QSize(side * kTile, side * kTile), true);
      WriteTiles(scene, TTileGrid{side, side, kTile, kTile}, palette, levelFolder, options.Threads,
                 [&](int32_t written) { report(done + written); });
      // Added only after the level is finished, because the callback above adds its own count to
      // done.
      done += static_cast<int64_t>(side) * side;
      // Must follow WriteTiles, which creates the level's folder.
      WriteGifInPalette(background, palette, levelFolder / "bg.gif");
    }
    // The whole map shrinks to the overview's side, 200 / 8192 for 32 blocks, and is painted
    // without labels.
    const double overviewZoom = static_cast<double>(kOverviewPixels) / frame.Pixels();
    const QRect overview(0, 0, kOverviewPixels, kOverviewPixels);
    WriteGifInPalette(
        SceneOf(city, frame, shared, overviewZoom, overview.size(), false).Render(overview),
        palette, folder / "small.gif");
    // Compares the id, not the kind, because the centre map is a plan as well.
    if (frame.Record.Id == kCityPlanMap) {
      const double previewZoom = static_cast<double>(kPreviewPixels) / frame.Pixels();
      const QRect preview(0, 0, kPreviewPixels, kPreviewPixels);
      WriteGifInPalette(
          SceneOf(city, frame, shared, previewZoom, preview.size(), false).Render(preview), palette,
          folder / "small2.gif");
    }
    // Written after the pictures, so a drawing that fails midway leaves this folder without a
    // map.ini.
    WriteMapIni(frame, folder / "map.ini");
  }
  report(total);
}

}  // namespace zor::sample
