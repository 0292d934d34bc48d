/*
 * Checks the generated reference data against a small hand-made city whose right answers can be
 * worked out from its streets, addresses and post codes. SmallCity supplies that city, and each
 * test writes the source into the fixture's folder before looking at it. One test compiles the
 * source and queries the engine's indexes and relations; another reads the JSON lines directly to
 * see how houses are divided between offices. The remaining two match picture files to records and
 * compare runs with equal and different seeds. Table text is in code page 1251 and the literals
 * here are UTF-8, so queries and results are converted on the way.
 */
#include "tools/sample/reference_gen.h"

#include <gtest/gtest.h>

#include <QImageReader>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "directory/record_view.h"
#include "directory/reference.h"
#include "directory/testing/fixture.h"
#include "directory/word_query.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"
#include "tools/sample/photos.h"
#include "tools/source/book_build.h"
#include "tools/source/schema.h"

namespace zor::sample {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Parses each non-empty line as one JSON record, in file order. A malformed line throws from
// json::parse; a file that cannot be opened yields no records.
std::vector<json> ReadLines(const fs::path& path) {
  std::vector<json> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) records.push_back(json::parse(line));
  return records;
}

// Binary mode keeps the bytes as they are, so that JPEG files can be compared as well as JSON
// ones. A file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Turns a bit set of record numbers into a vector that can be compared and looped over. A null
// reference counts as no matches.
std::vector<int32_t> Members(const TBitIDRef& ref) {
  std::vector<int32_t> out;
  if (!ref) return out;
  orb::TAbstractBitArray& bits = orb::BitsOf(*ref);
  // The buffer gets one slot more than there are set bits, so data() points at real storage even
  // for an empty set. The second resize cuts it to the number ListBits returned.
  out.resize(static_cast<size_t>(bits.Count()) + 1);
  out.resize(static_cast<size_t>(bits.ListBits(out.data(), static_cast<int32_t>(out.size()))));
  return out;
}

// A small city: two regions, streets along lines, houses every `step` metres
// on alternate sides, each in the area of the nearest of four post offices (one of
// them serving a settlement outside the city).
TCity SmallCity(double step = 90) {
  // Street and post office Ids are positions plus one, so street 2 is city.Streets[1]. The loops
  // below and the tests index by Id - 1, so new entries must keep this numbering.
  TCity city;
  city.Name = "Северогорск";
  city.Code = "095";
  city.Centre = {16000, 16000};
  city.Regions = {{1, "Центральный"}, {2, "Северный"}};
  auto street = [&city](std::string name, int32_t type, std::vector<TPt> line, int32_t rank) {
    TStreet s;
    s.Id = static_cast<uint32_t>(city.Streets.size() + 1);
    s.Name = std::move(name);
    s.Type = type;
    s.Line = std::move(line);
    s.Rank = rank;
    s.Region = 1;
    city.Streets.push_back(std::move(s));
  };
  // The city itself stands first as a street of type 3 with a single point. Like the station at
  // the end, it gets no houses and is not expected among the post streets.
  street("Северогорск", 3, {{16000, 16000}}, 3);
  street("Калиновская ул.", 0, {{14000, 16000}, {18000, 16000}}, 0);
  street("Садовая ул.^(Заречье)", 0, {{16000, 15000}, {16000, 18500}}, 1);
  street("Речной пер.", 0, {{15000, 17000}, {15500, 17000}}, 3);
  street("Тупиковый пр.", 0, {{19000, 19000}, {19200, 19000}}, 3);  // no houses
  street("Театральная", kMetroStreetType, {{16100, 16050}}, 3);
  city.Streets.back().Metro = true;
  // The positions decide how a street is divided. Along Калиновская the border between offices 1
  // and 2 is at x 16000: house 22, 1980 m from the start, goes to office 1, and house 23, at 2070
  // m, to office 2.
  city.Postcodes = {{1, "123001", {15000, 16000}, "", 1},
                    {2, "123002", {17000, 16000}, "", 1},
                    {3, "123105", {16000, 17500}, "", 2},
                    {4, "141980", {16000, 18600}, "Заречный", 2}};
  for (const uint32_t id : {2u, 3u, 4u}) {
    const TStreet& s = city.Streets[id - 1];
    const TPt a = s.Line.front(), b = s.Line.back();
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    // Houses are numbered from 1 and stop strictly before the end of the line. With the default
    // step the streets of 4000, 3500 and 500 m get 44, 38 and 5 houses, 87 in all.
    for (int32_t n = 1; n * step < length; ++n) {
      TAddress address;
      address.Id = static_cast<uint32_t>(city.Addresses.size() + 1);
      address.Street = id;
      address.House = std::to_string(n);
      // Letters and the building form put house texts into the data that are not plain numbers, so
      // the division into ranges is tested on them too.
      if (n % 9 == 0) address.House += "А";
      if (n == 4) address.Building = "+";  // "к.4"
      const double t = n * step / length;
      // Even and odd houses stand 25 m to either side, shifted in y on a horizontal street and in
      // x on the vertical one. On Садовая this matters for the post codes: near its lower end the
      // odd houses at x 15975 are closer to office 1 and the even ones at x 16025 to office 2, so
      // the division there goes by parity.
      const int32_t side = n % 2 == 0 ? 25 : -25;
      address.At = {static_cast<int32_t>(a.x + (b.x - a.x) * t) + (a.y == b.y ? 0 : side),
                    static_cast<int32_t>(a.y + (b.y - a.y) * t) + (a.y == b.y ? side : 0)};
      if (n % 11 == 0) address.CoordType = 4;
      // Linear search for the nearest office. The strict comparison leaves a tie with the office
      // of the lower Id.
      uint32_t best = 1;
      for (const TPostcode& p : city.Postcodes) {
        const TPt q = city.Postcodes[best - 1].At;
        if (std::hypot(p.At.x - address.At.x, p.At.y - address.At.y) <
            std::hypot(q.x - address.At.x, q.y - address.At.y))
          best = p.Id;
      }
      address.Postcode = best;
      city.Addresses.push_back(std::move(address));
    }
  }
  return city;
}

class ReferenceGenTest : public fixture::DirectoryTest {
 protected:
  // Reads from the table's buffer, which holds the record of the last Read, so the wanted record
  // must be read first. The slot is the width of the field, as in 101 for a country's name.
  static std::string Text(TvntTable* table, int32_t offset, int32_t slot) {
    return Cp1251ToUtf8(GetStr(table->Buffer(), offset, slot));
  }
  // Returns the matching record numbers of one index. The terms vector is required by the call but
  // not used afterwards.
  static std::vector<int32_t> Query(const std::string& utf8, TvntStringIndex* index) {
    std::vector<std::string> terms;
    return Members(DoQueryOrbTable(Utf8ToCp1251(utf8), terms, {index}));
  }
};

// The houses texts: "все", or items "a-b" (numbers of a's parity from a to
// b), "n" and texts such as "к.4".
bool Covers(const std::string& houses, const std::string& house, int32_t number) {
  if (houses == "все") return true;
  std::stringstream in(houses);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty() && item.front() == ' ') item.erase(0, 1);
    // The exact text is tried first. For a building such as "к.4", passed with number 0, it is the
    // only way to match.
    if (item == house) return true;
    const size_t dash = item.find('-');
    // Number 0 means that ranges do not apply to this house. The digit test also keeps std::stoi
    // away from texts, on which it would throw.
    if (number == 0 || dash == std::string::npos || item[0] < '0' || item[0] > '9') {
      // A single number covers a lettered house as well: item "9" matches "9А", which comes with
      // number 9.
      if (number != 0 && item == std::to_string(number)) return true;
      continue;
    }
    const int32_t low = std::stoi(item.substr(0, dash)), high = std::stoi(item.substr(dash + 1));
    // The lower end sets the parity: "1-21" covers 1, 3 and so on up to 21, so house 9 is in it
    // and house 10 is not.
    if (number >= low && number <= high && number % 2 == low % 2) return true;
  }
  return false;
}

TEST_F(ReferenceGenTest, SourceBuildsAndAnswersTheReferenceQueries) {
  const TCity city = SmallCity();
  WriteReferenceSource(city, 7, Path("info"));
  source::TBuildRequest request;
  request.Kind = source::TSchemaKind::kReference;
  request.Source = Path("info");
  request.OutBase = Path("ref");
  const source::TBuildReport report = source::BuildFromSource(request);
  // Each problem is reported before the assertion stops the test, so a failed build shows all its
  // messages.
  for (const std::string& message : report.Errors.Messages()) ADD_FAILURE() << message;
  ASSERT_TRUE(report.Errors.Messages().empty());

  orb::OrbPtr<TphContext> ref = orb::OrbNew<TphContext>(Path("ref"), 0);
  // This search has to come first, since the next line reads the record number it leaves in
  // HomeCountry.
  ASSERT_TRUE(ref->FindHomeCountry());
  ASSERT_TRUE(ref->dbCompany->Read(ref->HomeCountry));
  EXPECT_EQ(Text(ref->dbCompany, ref::country::kName, 101), "Россия");
  EXPECT_GE(orb::BitsOf(*ref->dbCompany->AllRecords()).Count(), 220);

  // A country by its calling code; "7" finds Russia and Kazakhstan.
  std::set<std::string> found;
  for (const int32_t rec : Query("380", ref->strCountryPhCode)) {
    ASSERT_TRUE(ref->dbCompany->Read(rec));
    found.insert(Text(ref->dbCompany, ref::country::kName, 101));
  }
  EXPECT_EQ(found, std::set<std::string>{"Украина"});
  found.clear();
  for (const int32_t rec : Query("7", ref->strCountryPhCode)) {
    ASSERT_TRUE(ref->dbCompany->Read(rec));
    found.insert(Text(ref->dbCompany, ref::country::kName, 101));
  }
  EXPECT_EQ(found, (std::set<std::string>{"Россия", "Казахстан"}));

  // Towns by name with their codes, regions and zones; the home city is the
  // capital with its own code.
  struct TTownCase {
    std::string Name, Code, State;
  };
  for (const TTownCase& c : {TTownCase{"Санкт-Петербург", "812", "Санкт-Петербург"},
                             TTownCase{"Химки", "095", "Северогорская обл."},
                             TTownCase{"Северогорск", "095", "Северогорск"},
                             TTownCase{"Харьков", "572", "Харьковская обл."}}) {
    const std::vector<int32_t> towns = Query(c.Name + "!", ref->strTownName);
    ASSERT_EQ(towns.size(), 1u) << c.Name;
    ASSERT_TRUE(ref->dbTown->Read(towns[0]));
    EXPECT_EQ(Text(ref->dbTown, ref::town::kPhCode, 256), c.Code) << c.Name;
    const int32_t state = GetU16(ref->dbTown->Buffer(), ref::town::kStateRec);
    const int32_t zone = GetU8(ref->dbTown->Buffer(), ref::town::kTarifZone);
    ASSERT_TRUE(ref->dbState->Read(state)) << c.Name;
    EXPECT_EQ(Text(ref->dbState, ref::state::kName, 101), c.State);
    // Both sides are truth values: the home city must have zone 0, and each of the other three
    // towns a zone other than 0.
    EXPECT_EQ(zone != 0, c.Name != city.Name) << c.Name;
  }
  // The towns of a region, through the relation the window uses.
  const std::vector<int32_t> region = Query("Ленинградская", ref->strStateName);
  ASSERT_EQ(region.size(), 1u);
  EXPECT_GE(orb::BitsOf(*ref->relTownState->RecordsReferring(region[0])).Count(), 5);

  // Post codes: the city's own offices carry exactly the city's codes, under
  // their post towns; the others have parents and some old codes.
  std::set<int32_t> cityCodes, homeCodes;
  for (const TPostcode& p : city.Postcodes) cityCodes.insert(std::stoi(p.Code));
  int32_t withParent = 0, withOld = 0;
  for (const int32_t rec : Members(ref->dbPostCode->AllRecords())) {
    ASSERT_TRUE(ref->dbPostCode->Read(rec));
    const uint8_t* b = ref->dbPostCode->Buffer();
    std::string country, state, full, town;
    ref->PostTownText(GetU16(b, ref::postcode::kPostTownRec), country, state, full, town);
    const int32_t code = GetI32(b, ref::postcode::kPostCodeNo);
    town = Cp1251ToUtf8(town);
    // Заречный is the settlement served by the city's fourth office, 141980, so its codes belong
    // to the expected set. A missing code or an extra one under either town makes the sets differ.
    if (town == city.Name || town == "Заречный") homeCodes.insert(code);
    // The comparison adds 1 when true, so this counts the records with a parent.
    withParent += GetI32(b, ref::postcode::kPostCodeParent) != 0;
    withOld += GetI32(b, ref::postcode::kPostCodeOld) != 0;
    if (town == "Харьков") {
      EXPECT_EQ(Cp1251ToUtf8(full), "[Украина] Харьковская обл., Харьков");
    }
  }
  EXPECT_EQ(homeCodes, cityCodes);
  EXPECT_GT(withParent, 1000);
  EXPECT_GT(withOld, 100);
  const std::vector<int32_t> codes = Members(ref->FindPostCodes("123002", "", ""));
  ASSERT_EQ(codes.size(), 1u);
  ASSERT_TRUE(ref->dbPostCode->Read(codes[0]));
  std::string country, state, full, town;
  ref->PostTownText(GetU16(ref->dbPostCode->Buffer(), ref::postcode::kPostTownRec), country, state,
                    full, town);
  EXPECT_EQ(Cp1251ToUtf8(full), "Северогорск");
  EXPECT_GT(Members(ref->FindPostCodes("", Utf8ToCp1251("Ленинградская"), Utf8ToCp1251("Гатчина")))
                .size(),
            1u);

  // A post street with the houses of each office it is divided between.
  const std::vector<int32_t> streets = Query("Калиновская", ref->strPostStreetName);
  ASSERT_EQ(streets.size(), 1u);
  ASSERT_TRUE(ref->dbPostStreet->Read(streets[0]));
  EXPECT_EQ(Text(ref->dbPostStreet, ref::poststreet::kName, 256), "Калиновская улица");
  std::multimap<int32_t, std::string> served;  // code -> houses
  // Goes from the street to the records that refer to it; each gives one office's code and the
  // houses it serves on this street.
  for (const int32_t rec : Members(ref->relPost2StreetStreet->RecordsReferring(streets[0]))) {
    ASSERT_TRUE(ref->dbPost2Street->Read(rec));
    served.emplace(GetI32(ref->dbPost2Street->Buffer(), ref::post2street::kPostCodeNo),
                   Text(ref->dbPost2Street, ref::post2street::kHouses, 129));
  }
  std::set<int32_t> servedCodes, addressCodes;
  std::set<uint32_t> streetsOf123001;
  for (const auto& entry : served) servedCodes.insert(entry.first);
  // The expected sets come from the addresses themselves. Street 2 is Калиновская, divided between
  // 123001 and 123002, so more than one code must appear.
  for (const TAddress& a : city.Addresses) {
    const int32_t code = std::stoi(city.Postcodes[a.Postcode - 1].Code);
    if (a.Street == 2) addressCodes.insert(code);
    if (code == 123001) streetsOf123001.insert(a.Street);
  }
  EXPECT_EQ(servedCodes, addressCodes);
  EXPECT_GT(servedCodes.size(), 1u);
  // An office's records by its code: one per street it serves.
  EXPECT_EQ(Query("123001!", ref->strPost2StreetCode).size(), streetsOf123001.size());

  // Photos: found by a word of their name and around their point.
  const std::vector<int32_t> theatres = Query("театр", ref->strFotoName);
  EXPECT_FALSE(theatres.empty());
  for (const int32_t rec : Members(ref->dbFoto->AllRecords())) {
    ASSERT_TRUE(ref->dbFoto->Read(rec));
    // A point is packed into 32 bits, x in the low 16 and y in the high 16: (16000, 16000) is
    // 16000 * 65536 + 16000 = 1048592000. The unsigned cast makes the shift bring in zeros even
    // when y is 32768 or more.
    const auto point = static_cast<uint32_t>(GetI32(ref->dbFoto->Buffer(), ref::foto::kCoords));
    if (point == 0) continue;
    const std::vector<int32_t> near = Members(ref->FotosInRadius(
        static_cast<int32_t>(point & 0xFFFF), static_cast<int32_t>(point >> 16), 10));
    // Houses along a street are 90 m apart, so a radius of 10 must return this photo alone. One
    // record with a point is enough, and the loop ends after it.
    EXPECT_EQ(near, std::vector<int32_t>{rec});
    break;
  }
  ref->CloseContext();
}

// Every address lies in the houses of its own post code on its street, and
// in no other office's; a street without houses belongs to one office whole.
TEST_F(ReferenceGenTest, PostStreetHousesFollowTheAddressesPostCodes) {
  const TCity city = SmallCity();
  WriteReferenceSource(city, 7, Path("info"));
  std::map<std::string, int64_t> streetRec;
  for (const json& s : ReadLines(fs::path(Path("info")) / "dbPostStreet.jsonl"))
    streetRec[s.at("Name").get<std::string>()] = s.at("_nRec").get<int64_t>();
  EXPECT_EQ(streetRec.size(), 4u);  // the four ordinary streets, not the root or the station
  ASSERT_EQ(streetRec.count("Садовая улица (Заречье)"), 1u);
  // Links are grouped by street record, each with its post code and houses text. An absent Houses
  // field becomes an empty text, which covers no house.
  std::multimap<int64_t, std::pair<int32_t, std::string>> links;
  for (const json& l : ReadLines(fs::path(Path("info")) / "dbPost2Street.jsonl"))
    links.emplace(l.at("PostStreetRec").get<int64_t>(),
                  std::pair{l.at("PostCodeNo").get<int32_t>(), l.value("Houses", "")});
  // Indexed by street Id; the first two stay empty because no address has street 0 or 1. The
  // source is expected to write the street kinds out in full, and to replace the ^ before the
  // bracketed part with a space.
  const std::vector<std::string> names = {"", "", "Калиновская улица", "Садовая улица (Заречье)",
                                          "Речной переулок"};
  for (const TAddress& a : city.Addresses) {
    const int32_t code = std::stoi(city.Postcodes[a.Postcode - 1].Code);
    // A building gets 0, so that Covers accepts only its exact text. For "9А" std::stoi stops at
    // the letter and gives 9.
    const int32_t number = a.Building == "+" ? 0 : std::stoi(a.House);
    const std::string house = HouseText(a);
    const auto [begin, end] = links.equal_range(streetRec.at(names.at(a.Street)));
    // All links of the street are counted instead of stopping at the first match, so a house
    // listed twice by its own office shows up as 2.
    int32_t own = 0, other = 0;
    for (auto it = begin; it != end; ++it) {
      if (!Covers(it->second.second, house, number)) continue;
      (it->second.first == code ? own : other) += 1;
    }
    EXPECT_EQ(own, 1) << AddressLabel(city, a);
    EXPECT_EQ(other, 0) << AddressLabel(city, a);
  }
  const auto [begin, end] = links.equal_range(streetRec.at("Тупиковый проезд"));
  // The count is asserted first because begin is dereferenced next.
  ASSERT_EQ(std::distance(begin, end), 1);
  EXPECT_EQ(begin->second.second, "все");
}

TEST_F(ReferenceGenTest, PhotoFilesMatchTheRecordsAndDecode) {
  // A step of 150 m gives 26, 23 and 3 houses, so the photographs are planned over 52 addresses
  // instead of 87.
  const TCity city = SmallCity(150);
  WriteReferenceSource(city, 7, Path("info"));
  // The seed must be the one given to WriteReferenceSource, because the files are matched below to
  // the record numbers it wrote.
  DrawPhotos(city, 7, Path("Foto"));
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(Path("Foto")))
    files.insert(entry.path().filename().string());

  // Finds an address by its exact point. The pointers lead into city.Addresses, which must not
  // change while the map is in use.
  std::map<std::pair<int32_t, int32_t>, const TAddress*> addresses;
  for (const TAddress& a : city.Addresses) addresses[{a.At.x, a.At.y}] = &a;
  const std::vector<json> records = ReadLines(fs::path(Path("info")) / "dbFoto.jsonl");
  ASSERT_GE(records.size(), 20u);
  std::map<int32_t, int32_t> byPictures;  // pictures (3 = three or more) -> records
  size_t expectedFiles = 0;
  for (const json& r : records) {
    const int64_t id = r.at("_nRec").get<int64_t>();
    const auto point = r.value("Coords", 0u);
    const std::string name = r.at("Name").get<std::string>();
    if (point != 0) {
      // At an address of the city, named after it.
      EXPECT_EQ(r.value("MapID", 0), 1);
      const auto found =
          addresses.find({static_cast<int32_t>(point & 0xFFFF), static_cast<int32_t>(point >> 16)});
      ASSERT_NE(found, addresses.end()) << name;
      EXPECT_NE(name.find(AddressLabel(city, *found->second)), std::string::npos) << name;
    }
    // Counts from picture 1 up to the first missing file. With 5.jpg and 5-3.jpg present it stops
    // at 1, and the expected total then falls short of the two files found.
    int32_t pictures = 0;
    while (files.count(PhotoFileName(static_cast<uint32_t>(id), pictures + 1)) != 0) ++pictures;
    expectedFiles += static_cast<size_t>(pictures);
    ++byPictures[std::min(pictures, 3)];
  }
  EXPECT_EQ(files.size(), expectedFiles);  // no file without its record or out of sequence
  // The plan has to contain records without a picture, with one and with several, or the checks
  // above would not have met all three cases.
  EXPECT_GT(byPictures[0], 0);
  EXPECT_GT(byPictures[1], 0);
  EXPECT_GT(byPictures[2] + byPictures[3], 0);

  for (const std::string& file : files) {
    QImageReader reader(QString::fromStdString((fs::path(Path("Foto")) / file).string()));
    EXPECT_EQ(reader.format(), "jpeg") << file;
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << file << ": " << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(kPhotoWidth, kPhotoHeight));
  }
  // The same seed draws the same picture.
  for (const TPhoto& photo : PlanPhotos(city, 7)) {
    if (photo.Pictures < 2) continue;
    // Picture 2 is drawn by itself, without picture 1 before it. The bytes agree only if a picture
    // depends on its photo and number and not on what was drawn earlier.
    WritePhoto(photo, 2, Path("again.jpg"));
    EXPECT_EQ(ReadAll(Path("again.jpg")),
              ReadAll(fs::path(Path("Foto")) / PhotoFileName(photo.Id, 2)));
    break;
  }
}

TEST_F(ReferenceGenTest, SameSeedSameSourceOtherSeedOtherPhotos) {
  const TCity city = SmallCity();
  // Folders a and b share a seed and must agree in each table of the schema. Folder c has another
  // seed and is required to differ only in dbFoto; nothing is asserted about its other tables.
  WriteReferenceSource(city, 7, Path("a"));
  WriteReferenceSource(city, 7, Path("b"));
  WriteReferenceSource(city, 8, Path("c"));
  for (const source::TTableDef& def : source::SchemaTables(source::TSchemaKind::kReference)) {
    const std::string file = std::string(def.Name) + ".jsonl";
    EXPECT_EQ(ReadAll(fs::path(Path("a")) / file), ReadAll(fs::path(Path("b")) / file)) << file;
  }
  EXPECT_NE(ReadAll(fs::path(Path("a")) / "dbFoto.jsonl"),
            ReadAll(fs::path(Path("c")) / "dbFoto.jsonl"));
}

}  // namespace
}  // namespace zor::sample
