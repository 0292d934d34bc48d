// The maps of the sample city, drawn once from a small hand-made city at 8
// blocks: every tile the map rules name for the city plan exists at every
// level and decodes to the tile size, all pictures of a map share the
// overview's palette, the map.ini transforms put an address onto its street,
// every map has its folder and places, and the map tables pass the source
// reader. The GIF writer round-trips pictures exactly.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFontDatabase>
#include <QImageReader>
#include <QPainter>
#include <QSettings>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/storage/temp_storage.h"
#include "tools/sample/gif_writer.h"
#include "tools/sample/map_palette.h"
#include "tools/sample/map_tiles.h"
#include "tools/sample/maps.h"
#include "tools/source/source_reader.h"

namespace zor::sample {
namespace {

namespace fs = std::filesystem;
using namespace map_colour;

// Wipes and recreates the folder, so leftovers of an aborted run cannot satisfy an existence
// check. The process ID keeps parallel runs apart, and the name keeps the tests of one process
// apart: a second call with the same name would delete what the first caller still uses. The
// caller removes the folder when done.
fs::path TempFolder(const std::string& name) {
  const fs::path folder =
      fs::temp_directory_path() / ("zor_maps_test_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A GIF file as giflib reads it.
struct TGif {
  int Width = 0;
  int Height = 0;
  std::vector<QRgb> Colours;
  std::vector<uint8_t> Pixels;
  // The palette index of a pixel, rows stored one after another from the top: in a picture 7 wide,
  // At(2, 3) is Pixels[23]. The caller keeps x below Width and y below Height.
  uint8_t At(int x, int y) const { return Pixels[static_cast<size_t>(y * Width + x)]; }
};

// Uses giflib directly rather than QImage, because the tests compare raw palette indexes and the
// colour table itself. A file that cannot be read is recorded as a test failure and gives an empty
// TGif, so the calling test goes on after the call.
TGif ReadGif(const fs::path& file) {
  TGif result;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(file.string().c_str(), &error);
  if (gif == nullptr) {
    ADD_FAILURE() << file << ": " << GifErrorString(error);
    return result;
  }
  // Exactly one picture with a global colour map is accepted. A file carrying only a local colour
  // map ends in the failure branch, since Colours is filled from the screen's table.
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1 && gif->SColorMap != nullptr) {
    result.Width = gif->SWidth;
    result.Height = gif->SHeight;
    // ColorCount is the size of the stored table, a power of two, so Colours can hold padding
    // entries after the colours the picture was given.
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
      const GifColorType& c = gif->SColorMap->Colors[i];
      result.Colours.push_back(qRgb(c.Red, c.Green, c.Blue));
    }
    const SavedImage& image = gif->SavedImages[0];
    // The copy has to come before DGifCloseFile, which frees the raster. Its length follows the
    // picture's own size while Width and Height are the screen's, so At is right for a picture
    // that fills its screen.
    result.Pixels.assign(image.RasterBits,
                         image.RasterBits + image.ImageDesc.Width * image.ImageDesc.Height);
  } else {
    ADD_FAILURE() << file << ": not one picture with a colour map";
  }
  DGifCloseFile(gif, &error);
  return result;
}

// A small city: a river in the south, a park in the north-east, a block by
// a street, an avenue across, a ring, two stations on one line.
TCity TestCity() {
  // The order of the add calls below is part of the data: IDs are handed out in sequence, and
  // later lines refer to streets by literal index or ID. Several tests also read pixels at fixed
  // points of this geometry, so moving a shape can break them.
  TCity city;
  city.Name = "Тестовск";
  city.Code = "095";
  city.Centre = {16000, 16000};
  city.Regions = {{1, "Центральный"}, {2, "Заречный"}};
  auto add = [&city](const std::string& name, int32_t type, std::vector<TPt> line,
                     int32_t rank = 3) {
    TStreet street;
    // IDs start at 1 and follow the position in the vector, so the street with ID n is Streets[n -
    // 1]. The lines below and the address test rely on this.
    street.Id = static_cast<uint32_t>(city.Streets.size() + 1);
    street.Name = name;
    street.Type = type;
    street.Line = std::move(line);
    street.Rank = rank;
    city.Streets.push_back(street);
    return street.Id;
  };
  city.Root = add("Тестовск", 3, {{16000, 16000}});
  const uint32_t okrug = add("Центральный", 2, {{16000, 17000}});
  add("Арбатский", 1, {{12000, 22000}});
  add("Заречный", 1, {{20000, 5000}});
  // Indexes 2 and 3 are the streets with IDs 3 and 4, the two added just above. Another add before
  // them would hang the parent on the wrong records.
  city.Streets[2].Parent = city.Streets[3].Parent = okrug;
  add("Садовая^ ул.", 0, {{4000, 20000}, {28000, 20000}}, 2);
  add("Ленинский^ пр-т", 0, {{16500, 2000}, {16500, 30000}}, 0);
  add("Бульварное^ кольцо", 0,
      {{14000, 14000}, {19000, 14000}, {19000, 19000}, {14000, 19000}, {14000, 14000}}, 0);
  add("Театральная^ пл.", 0, {{15500, 16500}, {17000, 16500}}, 2);
  // Unnamed, so that no label covers it: the address test reads its pixels.
  const uint32_t drive = add("", 0, {{2000, 12000}, {13000, 12000}}, 0);
  const uint32_t a = add("Театральная", kMetroStreetType, {{16500, 20000}});
  const uint32_t b = add("Заречная", kMetroStreetType, {{16500, 6000}});
  // Station IDs turn into vector positions by subtracting 1; here a is 10 and b is 11, so
  // positions 9 and 10 are marked.
  for (uint32_t station : {a, b}) {
    city.Streets[station - 1].Metro = true;
    city.Streets[station - 1].MetroLine = 0;
  }
  city.Streets[a - 1].MetroGroup = 1;
  city.MetroLines = {{"Сокольническая линия", 0xE42313, {a, b}}};
  // The second vertex, (10000, 8600), is the point where the transform test expects water at every
  // level.
  city.River = {{0, 8000}, {10000, 8600}, {22000, 8200}, {32768, 9000}};
  city.RiverWidth = 160;
  // The park spans 24000 to 30000 both ways. The transform test reads it at (25000, 29500) on the
  // tiles and at its middle, (27000, 27000), on the preview.
  city.Areas = {
      {TArea::TKind::kPark,
       "Парк Победы",
       {{24000, 24000}, {30000, 24000}, {30000, 30000}, {24000, 30000}}},
      {TArea::TKind::kBlock, "", {{5000, 20100}, {9000, 20100}, {9000, 23000}, {5000, 23000}}},
      {TArea::TKind::kIndustry, "", {{22000, 2000}, {30000, 2000}, {30000, 6000}, {22000, 6000}}},
      {TArea::TKind::kWater,
       "Чистый пруд",
       {{2000, 26000}, {5000, 26000}, {5000, 29000}, {2000, 29000}}}};
  TAddress on;
  on.Id = 1;
  on.Street = drive;
  on.House = "12";
  // Lies exactly on the unnamed street, which runs along y = 12000 from x = 2000 to 13000, so the
  // pixel of this address has to show the street's colour.
  on.At = {8000, 12000};
  on.CoordType = 4;
  on.District = 4;
  TAddress house;
  house.Id = 2;
  // ID 5 is the fifth street added, the one along y = 20000. The house stands 300 above that line,
  // inside the block area.
  house.Street = 5;
  house.House = "7";
  house.At = {7000, 20300};
  house.District = 3;
  city.Addresses = {on, house};
  return city;
}

// A tile index as the map rules write it: upper-case hexadecimal, at least two digits.
std::string Hex(int32_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[n % 16]);
    n /= 16;
  } while (n > 0);
  return text.size() < 2 ? "0" + text : text;
}

// The keys of a map.ini as the program reads them.
struct TMapIni {
  explicit TMapIni(const fs::path& file)
      : Settings(QString::fromStdString(file.string()), QSettings::IniFormat) {}
  // Goes through a string so that a missing key or a value that is not a whole number leaves ok
  // false. The failure then names the key, and 0 is returned.
  int Int(const char* key) const {
    bool ok = false;
    const int value = Settings.value(key).toString().toInt(&ok);
    EXPECT_TRUE(ok) << key;
    return value;
  }
  double Real(const char* key) const {
    bool ok = false;
    const double value = Settings.value(key).toString().toDouble(&ok);
    EXPECT_TRUE(ok) << key;
    return value;
  }
  // Unlike Int and Real, a missing key gives an empty string and records no failure.
  QString Text(const char* key) const { return Settings.value(key).toString(); }
  QSettings Settings;
};

// Drawing the maps is the costly step, so it is done once for the suite, and the tests share the
// city, the folder and the progress values as read-only data. A test that changed the folder would
// affect those run after it.
class MapsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The labels of the test city are Cyrillic and DrawMaps needs a font that has such letters.
    // The assertion leaves this function before anything is drawn.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Cyrillic).isEmpty());
    FCity = new TCity(TestCity());
    FData = new fs::path(TempFolder("data"));
    TMapOptions options;
    // The smallest valid size: 8 blocks halve to 4, 2 and 1, which gives four whole levels with
    // the fewest tiles to draw.
    options.Blocks = 8;
    // The lambda captures nothing and looks up the static FPercents when it is called, so the
    // vector has to be created before DrawMaps runs, not before this line.
    options.Progress = [](int32_t percent) { FPercents->push_back(percent); };
    FPercents = new std::vector<int32_t>;
    DrawMaps(*FCity, options, *FData);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*FData);
    delete FData;
    delete FCity;
    delete FPercents;
  }
  static const TCity& City() { return *FCity; }
  static const fs::path& Data() { return *FData; }
  static const std::vector<int32_t>& Percents() { return *FPercents; }

  // Returns a copy, since the list from MapRecords lives only as long as the loop. An unknown ID
  // is recorded as a failure and gives a default record with Id 0.
  static TMapRecord Record(uint32_t id) {
    for (const TMapRecord& record : MapRecords(City())) {
      if (record.Id == id) return record;
    }
    ADD_FAILURE() << "no map " << id;
    return {};
  }

 private:
  static inline TCity* FCity = nullptr;
  static inline fs::path* FData = nullptr;
  static inline std::vector<int32_t>* FPercents = nullptr;
};

TEST(GifWriter, RoundTripsAnIndexedPictureExactly) {
  const fs::path folder = TempFolder("gif");
  QImage picture(7, 5, QImage::Format_Indexed8);
  const QList<QRgb> table = {qRgb(255, 255, 255), qRgb(200, 10, 20), qRgb(0, 0, 0),
                             qRgb(10, 120, 250), qRgb(33, 66, 99)};
  picture.setColorTable(table);
  // The formula uses all five colours and changes along both axes, so swapped, shifted or skewed
  // rows would not compare equal.
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) picture.setPixel(x, y, static_cast<uint>((x * 3 + y) % 5));
  }
  WriteGif(picture, folder / "small.gif");
  const TGif gif = ReadGif(folder / "small.gif");
  ASSERT_EQ(gif.Width, 7);
  ASSERT_EQ(gif.Height, 5);
  ASSERT_EQ(gif.Colours.size(), 8u);  // a power of two
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gif.Colours[static_cast<size_t>(i)], table[i]);
  // A second decoder, Qt's, reads the same file, so the result does not rest on giflib alone, a
  // library that could share a mistake between writing and reading.
  const QImage decoded(QString::fromStdString((folder / "small.gif").string()));
  ASSERT_EQ(decoded.size(), QSize(7, 5));
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(gif.At(x, y), picture.pixelIndex(x, y));
      // The alpha byte is forced to opaque on the decoded side, because qRgb colours carry 0xFF
      // there and the comparison covers all 32 bits.
      EXPECT_EQ(decoded.pixel(x, y) | 0xFF000000u, picture.pixel(x, y));
    }
  }
  // A true-colour picture in a palette: its own colours stay exact.
  QImage colours(3, 1, QImage::Format_RGB32);
  colours.setPixel(0, 0, kPark);
  colours.setPixel(1, 0, kWater);
  colours.setPixel(2, 0, qRgb(254, 254, 250));  // near white
  const QList<QRgb> palette = CityPlanPalette({});
  WriteGifInPalette(colours, palette, folder / "palette.gif");
  const TGif in = ReadGif(folder / "palette.gif");
  ASSERT_EQ(in.Colours.size(), 256u);
  EXPECT_EQ(in.Colours[in.At(0, 0)], kPark);
  EXPECT_EQ(in.Colours[in.At(1, 0)], kWater);
  EXPECT_EQ(in.Colours[in.At(2, 0)], kWhite);
  fs::remove_all(folder);
}

TEST(GifWriter, RefusesWhatAGifCannotHoldAndLeavesNoFile) {
  const fs::path folder = TempFolder("gif_errors");
  QImage rgb(4, 4, QImage::Format_RGB32);
  rgb.fill(Qt::white);
  QImage stray(4, 4, QImage::Format_Indexed8);
  stray.setColorTable({qRgb(0, 0, 0)});
  stray.fill(0);
  // Written straight into the scan line because setPixel refuses an index outside the colour
  // table. The table holds one colour, so 0 is its sole valid index.
  stray.scanLine(3)[2] = 1;  // a value the table has no colour for
  struct TCase {
    const char* Name;
    QImage Picture;
    fs::path File;
  };
  const TCase cases[] = {{"true colour", rgb, folder / "rgb.gif"},
                         {"pixel without colour", stray, folder / "stray.gif"},
                         {"empty", QImage(), folder / "empty.gif"},
                         {"missing folder", stray, folder / "no" / "such.gif"}};
  for (const TCase& c : cases) {
    try {
      WriteGif(c.Picture, c.File);
      ADD_FAILURE() << c.Name << ": written";
    } catch (const std::runtime_error& error) {
      // The message has to contain the path. An exception of another type is not caught here and
      // fails the test by itself.
      EXPECT_NE(std::string(error.what()).find(c.File.string()), std::string::npos) << c.Name;
    }
    EXPECT_FALSE(fs::exists(c.File)) << c.Name;
  }
  fs::remove_all(folder);
}

TEST(MapPalette, EveryPaletteHoldsItsColoursAndMapsThemToThemselves) {
  const std::vector<uint32_t> lines = {0xE42313, 0x4BAF4F, 0x0072BA, 0x1EBCEF, 0x915133, 0xF07E24,
                                       0x943E90, 0xFFCD1C, 0xADACAC, 0xB1D332, 0x5091BB, 0x85D4F3};
  struct TCase {
    const char* Name;
    QList<QRgb> Palette;
    std::vector<QRgb> Needed;
  };
  std::vector<QRgb> lineRgb;
  // The line colours are plain 0xRRGGBB, while QRgb values compare with their alpha byte, so the
  // opaque alpha is added before they are looked up in a palette.
  for (uint32_t line : lines) lineRgb.push_back(0xFF000000u | line);
  std::vector<QRgb> plan = {kLand,   kBlock, kPark, kWater,    kCasing,  kStreet,
                            kAvenue, kRing,  kText, kMetroRed, kIndustry};
  plan.insert(plan.end(), lineRgb.begin(), lineRgb.end());
  std::vector<QRgb> metro = {kWhite, kText, kSchemeWater};
  metro.insert(metro.end(), lineRgb.begin(), lineRgb.end());
  std::vector<QRgb> okrug = {kWhite, kOkrugBorder, kOkrugText};
  okrug.insert(okrug.end(), kOkrugFills.begin(), kOkrugFills.end());
  const TCase cases[] = {{"plan", CityPlanPalette(lines), plan},
                         {"plan without metro", CityPlanPalette({}), {kLand, kAvenue}},
                         {"metro", MetroSchemePalette(lines), metro},
                         {"okrug", OkrugSchemePalette(), okrug},
                         {"oblast", OblastSchemePalette(), {kField, kForest, kHighway, kTown}}};
  for (const TCase& c : cases) {
    ASSERT_EQ(c.Palette.size(), 256) << c.Name;
    // With 256 distinct colours, a palette colour has exactly one index at distance zero. This is
    // what entitles the loop below to expect Index to return i itself.
    const std::set<QRgb> distinct(c.Palette.begin(), c.Palette.end());
    EXPECT_EQ(distinct.size(), 256u) << c.Name;
    for (QRgb colour : c.Needed) EXPECT_TRUE(distinct.count(colour)) << c.Name << " " << colour;
    const TNearestColour nearest(c.Palette);
    for (qsizetype i = 0; i < c.Palette.size(); ++i) {
      EXPECT_EQ(nearest.Index(c.Palette[i]), i) << c.Name;
    }
  }
  // A colour between the palette's is the nearest one.
  const TNearestColour three({qRgb(0, 0, 0), qRgb(128, 128, 128), qRgb(255, 255, 255)});
  // In squared RGB distance, the grey at 128 is 28² + 18² + 8² = 1172 away, against 36500 for
  // black and 63275 for white.
  EXPECT_EQ(three.Index(qRgb(100, 110, 120)), 1);
  EXPECT_EQ(three.Index(qRgb(250, 240, 230)), 2);
  // A design of more colours than a GIF holds is refused.
  std::vector<QRgb> many;
  // Red takes 20 steps of 13 and green 15 steps of 17, which makes 300 different colours. Dropping
  // duplicates therefore cannot bring the design down to 256.
  for (int i = 0; i < 300; ++i) many.push_back(qRgb(i % 20 * 13, i / 20 * 17, 128));
  EXPECT_THROW(DesignPalette(many, {}), std::logic_error);
}

// Literal names check both TileName and the Hex helper, on which the other tests depend to find
// their tiles.
TEST(MapTiles, NamesAreUpperCaseHexOfAtLeastTwoDigits) {
  for (const auto& [index, name] : std::vector<std::pair<int32_t, std::string>>{
           {0, "00"}, {10, "0A"}, {255, "FF"}, {256, "100"}, {4095, "FFF"}}) {
    EXPECT_EQ(TileName(index), name);
    EXPECT_EQ(Hex(index), name);
  }
}

TEST(MapTiles, EveryTileIsItsPartOfTheSceneOnAnyNumberOfThreads) {
  // 33 columns: wider than one band, so a row is painted in two pieces.
  const fs::path folder = TempFolder("threads");
  const TTileGrid grid{33, 2, 8, 8};
  TMapScene scene(QSize(33 * 8, 16), kLand);
  // Both shapes run across many tile borders and over both rows, so a tile painted with a wrong
  // offset, or a seam between two bands, would differ from the whole picture.
  scene.Polygon(QPolygonF({QPointF(3, 2), QPointF(250, 5), QPointF(120, 15)}), kPark, kParkEdge,
                1.5);
  scene.Polyline(QPolygonF({QPointF(0, 9), QPointF(264, 6)}), kAvenue, 3);
  const TNearestColour palette(CityPlanPalette({}));
  // The reference is rendered in one piece and converted with the same palette as the tiles, so
  // pixels can be compared as indexes, with no tolerance.
  const QImage whole = palette.Convert(scene.Render(QRect(0, 0, 33 * 8, 16)));
  for (int32_t threads : {1, 3}) {
    std::vector<int32_t> counts;
    const fs::path out = folder / std::to_string(threads);
    WriteTiles(scene, grid, palette, out, threads, [&counts](int32_t n) { counts.push_back(n); });
    // The last value reported must be the full tile count, 33 columns by 2 rows, whatever the
    // number of threads.
    EXPECT_EQ(counts.back(), 66) << threads;
    for (int32_t column = 0; column < grid.Columns; ++column) {
      for (int32_t row = 0; row < grid.Rows; ++row) {
        const TGif tile = ReadGif(out / Hex(column) / (Hex(row) + ".gif"));
        ASSERT_EQ(tile.Width, 8);
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 8; ++x) {
            // An assertion rather than an expectation, so that the first wrong pixel ends the test
            // instead of flooding the log with thousands of failures.
            ASSERT_EQ(tile.At(x, y), whole.pixelIndex(column * 8 + x, row * 8 + y))
                << threads << " " << column << "," << row;
          }
        }
      }
    }
  }
  fs::remove_all(folder);
}

TEST_F(MapsTest, EveryTileOfTheCityPlanExistsAtEveryLevelInTheOverviewsPalette) {
  const fs::path folder = Data() / Record(kCityPlanMap).Path;
  const TMapIni ini(folder / "map.ini");
  const int levels = ini.Int("map/scaleCount");
  const int columns = ini.Int("map/HorizontalBlocks");
  const int rows = ini.Int("map/VerticalBlocks");
  const int width = ini.Int("map/BlockWidth");
  const int height = ini.Int("map/BlockHeight");
  EXPECT_GE(levels, 4);
  EXPECT_EQ(columns, 8);
  EXPECT_EQ(rows, 8);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 256);
  const std::string format = ini.Text("map/FileFormat").toStdString();
  EXPECT_EQ(format, "gif");
  const int scaleDef = ini.Int("map/scaleDef");
  EXPECT_TRUE(scaleDef >= 1 && scaleDef <= levels);

  const TGif overview = ReadGif(folder / ini.Text("smallmap/Image").toStdString());
  ASSERT_EQ(overview.Colours.size(), 256u);
  EXPECT_EQ(overview.Width, 200);
  // The overview transform covers the level-1 picture.
  EXPECT_DOUBLE_EQ(columns * width / ini.Real("smallmap/ScaleX"), overview.Width);
  EXPECT_DOUBLE_EQ(rows * height / ini.Real("smallmap/ScaleY"), overview.Height);
  const TGif preview = ReadGif(folder / "small2.gif");
  EXPECT_EQ(preview.Width, 64);
  EXPECT_EQ(preview.Height, 64);
  EXPECT_EQ(preview.Colours, overview.Colours);

  int tiles = 0;
  for (int level = 1; level <= levels; ++level) {
    // The grid is divided by d while the tile size stays the same: the 8 columns become 4, 2 and 1
    // at levels 2, 3 and 4.
    const int d = 1 << (level - 1);
    // Level 1 lies directly in the map's folder; the further levels have folders of their own,
    // Scale2 and up.
    const fs::path scaleFolder = level == 1 ? folder : folder / ("Scale" + std::to_string(level));
    ASSERT_TRUE(fs::exists(scaleFolder / ini.Text("map/Background").toStdString())) << level;
    for (int column = 0; column < columns / d; ++column) {
      for (int row = 0; row < rows / d; ++row) {
        const fs::path tile = scaleFolder / Hex(column) / (Hex(row) + "." + format);
        QImageReader reader(QString::fromStdString(tile.string()));
        const QImage picture = reader.read();
        ASSERT_FALSE(picture.isNull()) << tile << ": " << reader.errorString().toStdString();
        EXPECT_EQ(picture.size(), QSize(width, height)) << tile;
        // Every tile in the overview's palette (the canvas is 8-bit in it).
        if ((column + row) % 3 == 0) {
          // ReadGif decodes the tile a second time, so about a third of the tiles, spread along
          // diagonals, stands for the rest.
          EXPECT_EQ(ReadGif(tile).Colours, overview.Colours) << tile;
        }
        ++tiles;
      }
    }
    // Nothing beyond the grid.
    EXPECT_FALSE(fs::exists(scaleFolder / Hex(columns / d))) << level;
  }
  // The sum 8² + 4² + 2² + 1² also pins the number of levels to four, where the check above asks
  // for at least four.
  EXPECT_EQ(tiles, 64 + 16 + 4 + 1);
  EXPECT_FALSE(fs::exists(folder / ("Scale" + std::to_string(levels + 1))));
  // Progress rose to 100.
  ASSERT_FALSE(Percents().empty());
  // Repeated values are allowed; a step back is not.
  EXPECT_TRUE(std::is_sorted(Percents().begin(), Percents().end()));
  EXPECT_EQ(Percents().back(), 100);
}

TEST_F(MapsTest, TheTransformsOfMapIniPutAnAddressOnItsStreet) {
  const TMapRecord record = Record(kCityPlanMap);
  const fs::path folder = Data() / record.Path;
  const TMapIni ini(folder / "map.ini");
  const double xOffset = ini.Int("map/XOffset");
  const double yOffset = ini.Int("map/YOffset");
  const double scaleX = ini.Real("map/ScaleX");
  const double scaleY = ini.Real("map/ScaleY");
  const int width = ini.Int("map/BlockWidth");
  const int height = ini.Int("map/BlockHeight");
  const TGif overview = ReadGif(folder / "small.gif");
  // Looks a colour up in the overview's table. The resulting index can be compared with pixels of
  // tiles and of the preview because they share that table.
  auto index = [&overview](QRgb colour) {
    const auto found = std::find(overview.Colours.begin(), overview.Colours.end(), colour);
    EXPECT_NE(found, overview.Colours.end());
    return static_cast<uint8_t>(found - overview.Colours.begin());
  };
  // The pixel of a point in map coordinates at a level, by the map rules.
  auto pixel = [&](TPt point, int level) {
    // Map units become metres, then pixels of level 1, then pixels of the wanted level, rounding
    // at both pixel steps. Rows grow downwards while y grows upwards, hence the minus sign. With
    // by = -1300 at level 2, ly is 650, which is tile row 2 and pixel row 138 in it. The point has
    // to lie on the map, or lx and ly would not name a tile.
    const double mx = point.x * record.OrbKoeffX;
    const double my = point.y * record.OrbKoeffY;
    const double bx = std::nearbyint((mx - xOffset) / scaleX);
    const double by = std::nearbyint((my - yOffset) / scaleY);
    const double d = 1 << (level - 1);
    const int lx = static_cast<int>(std::nearbyint(bx / d));
    const int ly = static_cast<int>(-std::nearbyint(by / d));
    const fs::path scaleFolder = level == 1 ? folder : folder / ("Scale" + std::to_string(level));
    const TGif tile = ReadGif(scaleFolder / Hex(lx / width) / (Hex(ly / height) + ".gif"));
    return tile.At(lx % width, ly % height);
  };
  const TAddress& address = City().Addresses[0];
  // The colours expected below are those of a big street, so the address must stand on a street of
  // rank 0.
  ASSERT_EQ(City().Streets[address.Street - 1].Rank, 0);
  const TPt park{25000, 29500};  // off the park's name
  const TPt river{10000, 8600};
  for (int level = 1; level <= ini.Int("map/scaleCount"); ++level) {
    const uint8_t street = pixel(address.At, level);
    // A big street is cased where it is wide enough, one line where not.
    EXPECT_TRUE(street == index(kAvenue) || street == index(kAvenueCasing)) << level;
    EXPECT_EQ(pixel(park, level), index(kPark)) << level;
    EXPECT_EQ(pixel(river, level), index(kWater)) << level;
    // The other side of the city is not the street.
    EXPECT_NE(pixel(TPt{address.At.x, kCitySize - address.At.y}, level), street) << level;
  }
  // The preview of the search window: record transform onto small2.gif.
  const TGif preview = ReadGif(folder / "small2.gif");
  const TPt middle{27000, 27000};
  // The dbMap record has its own transform to the preview, separate from map.ini: the offsets are
  // added in pixels after the division, and y is negated first.
  const int px = static_cast<int>(std::lround(middle.x / record.ScaleX + record.OffsetX));
  const int py = static_cast<int>(std::lround(-middle.y / record.ScaleY + record.OffsetY));
  EXPECT_EQ(preview.At(px, py), index(kPark));
}

TEST_F(MapsTest, EveryMapHasItsFolderTilesAndPlaces) {
  const std::vector<TMapRecord> records = MapRecords(City());
  std::set<uint32_t> ids;
  for (const TMapRecord& record : records) ids.insert(record.Id);
  // The hint and the addresses around a point on 1, 4 and 5; hidden on 2 and 3.
  EXPECT_EQ(ids, (std::set<uint32_t>{1, 2, 3, 4, 5}));
  const std::vector<TMapPlace> places = MapPlaces(City());
  for (const TMapRecord& record : records) {
    SCOPED_TRACE(record.Path);
    const fs::path folder = Data() / record.Path;
    // The path must be a single folder name without separators.
    EXPECT_EQ(fs::path(record.Path).filename(), fs::path(record.Path));
    const TMapIni ini(folder / "map.ini");
    // Every key the map window reads is written.
    for (const char* key :
         {"map/FileFormat", "map/Background", "map/scaleCount", "map/scaleDef",
          "map/HorizontalBlocks", "map/VerticalBlocks", "map/BlockWidth", "map/BlockHeight",
          "map/XOffset", "map/YOffset", "map/ScaleX", "map/ScaleY", "map/XCenter", "map/YCenter",
          "smallmap/Image", "smallmap/XOffset", "smallmap/YOffset", "smallmap/ScaleX",
          "smallmap/ScaleY"}) {
      EXPECT_TRUE(ini.Settings.contains(key)) << key;
    }
    const int levels = ini.Int("map/scaleCount");
    const int columns = ini.Int("map/HorizontalBlocks");
    EXPECT_GE(levels, 1);
    EXPECT_TRUE(fs::exists(folder / ini.Text("map/Background").toStdString()));
    // The start point lies on the map.
    const double startColumn =
        (ini.Int("map/XCenter") - ini.Int("map/XOffset")) / ini.Real("map/ScaleX");
    // The order of the subtraction is the reverse of the column's, as the offset is the top edge
    // and y falls going down the picture.
    const double startRow =
        (ini.Int("map/YOffset") - ini.Int("map/YCenter")) / ini.Real("map/ScaleY");
    // One side length serves for both axes here, and the tile loop below does the same, so these
    // checks hold for square maps.
    const double picture = columns * ini.Int("map/BlockWidth");
    EXPECT_TRUE(startColumn > 0 && startColumn < picture && startRow > 0 && startRow < picture);
    const TGif overview = ReadGif(folder / "small.gif");
    ASSERT_EQ(overview.Colours.size(), 256u);
    for (int level = 1; level <= levels; ++level) {
      const int side = columns >> (level - 1);
      const fs::path scaleFolder = level == 1 ? folder : folder / ("Scale" + std::to_string(level));
      // The tile in the far corner exists only if the level was drawn to its end. With 8 columns
      // at level 4 the side is 1, and the corner is 00/00.gif.
      const fs::path last = scaleFolder / Hex(side - 1) / (Hex(side - 1) + ".gif");
      EXPECT_EQ(ReadGif(last).Colours, overview.Colours) << level;
    }
    const double xOffset = ini.Int("map/XOffset");
    const double yOffset = ini.Int("map/YOffset");
    const double scale = ini.Real("map/ScaleX");
    const double extent = columns * ini.Int("map/BlockWidth");
    int count = 0;
    for (const TMapPlace& place : places) {
      if (place.Map != record.Id) continue;
      ++count;
      // Inside the picture by the map's own transform.
      const double bx = (place.X * record.OrbKoeffX - xOffset) / scale;
      // Places are stored in map units, so OrbKoeff has to be applied before the offset and scale,
      // which are in metres. Rows count down from the top edge.
      const double row = (yOffset - place.Y * record.OrbKoeffY) / scale;
      EXPECT_TRUE(bx >= 0 && bx < extent && row >= 0 && row < extent) << place.Name;
      EXPECT_FALSE(place.Name.empty());
    }
    // Places belong to the schemes: the city plan must have none and each other map at least one.
    EXPECT_EQ(count > 0, record.Id != kCityPlanMap);
    if (record.Id == kMetroSchemeMap) {
      // The test city has two metro stations.
      EXPECT_EQ(count, 2);
    }
    if (record.Id == kOkrugMap) {
      EXPECT_EQ(count, 3);
    }
  }
}

TEST(Maps, RefuseBlocksTheLevelsCannotHalve) {
  const fs::path data = TempFolder("blocks");
  // Level 4 has an eighth of the blocks, so 12 would go 6, 3, 1.5, and 4 would end at a half. 264
  // is a multiple of 8 and has to be refused for its size.
  for (int32_t blocks : {0, 4, 12, 264}) {
    TMapOptions options;
    options.Blocks = blocks;
    EXPECT_THROW(DrawMaps(TCity(), options, data), std::invalid_argument) << blocks;
  }
  // The options must be checked before anything is written.
  EXPECT_TRUE(fs::is_empty(data));
  fs::remove_all(data);
}

TEST_F(MapsTest, MapTablesPassTheSourceReader) {
  const fs::path book = TempFolder("book");
  WriteMapTables(City(), book);
  orb::OpenTempContainer("");
  {
    // The inner block destroys the source that was read before the temporary container is closed.
    source::TSource read;
    source::TErrorList errors;
    std::string failure;
    ASSERT_TRUE(source::ReadSource(book, source::TSchemaKind::kBook, read, errors, failure))
        << failure;
    // ReadSource can succeed and still collect messages; any of them fails the test.
    for (const std::string& message : errors.Messages()) ADD_FAILURE() << message;
    EXPECT_EQ(read.Table("dbMap")->Records.size(), 5u);
    std::ifstream places(book / "dbMapDescript.jsonl");
    size_t lines = 0;
    for (std::string line; std::getline(places, line);) ++lines;
    EXPECT_GT(lines, 0u);
    // One record is stored per line, so equal counts show that the reader dropped none.
    EXPECT_EQ(read.Table("dbMapDescript")->Records.size(), lines);
  }
  orb::CloseTempContainer();
  std::ifstream in(book / "dbMap.jsonl");
  std::string line;
  std::getline(in, line);
  const nlohmann::json first = nlohmann::json::parse(line);
  EXPECT_EQ(first.at("ID"), 1);
  EXPECT_EQ(first.at("OrbKoeffX"), 1);
  EXPECT_EQ(first.at("OrbKoeffY"), 1);
  // Ties the two outputs together: the folder named in the table must be one that DrawMaps filled.
  EXPECT_TRUE(fs::exists(Data() / first.at("mapPath").get<std::string>() / "map.ini"));
  fs::remove_all(book);
}

}  // namespace
}  // namespace zor::sample
