// The sample city, generated once at a small scale: the sources pass the
// book compiler, searches on the built book find what the sources say they
// should, every tile the map rules name exists, every picture decodes, every
// advert firm has its picture, the help document is RTF in code page 1251,
// a seed gives the same sources, and a cancelled run replaces nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "directory/book_context.h"
#include "directory/book_layout.h"
#include "directory/record_view.h"
#include "directory/text_utils.h"
#include "engine/storage/temp_storage.h"
#include "platform/cp1251.h"
#include "tools/query/query_tool.h"
#include "tools/sample/adverts.h"
#include "tools/sample/sample.h"

namespace zor::sample {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Reads the raw bytes, so comparisons are exact. A file that can't be opened gives an empty
// string, which is why a missing stamp simply counts as out of date.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The records of a source table by record number.
std::map<int64_t, Json> ReadTable(const fs::path& file) {
  // One JSON object per line. A missing file gives an empty map, malformed JSON throws, and of two
  // lines with the same number the first is kept. The map is ordered, so loops that pick the first
  // match pick the same one in every run over the same sources.
  std::map<int64_t, Json> records;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Json record = Json::parse(line);
    // Taken out before the record is moved into the map on the next line.
    const int64_t nRec = record.at("_nRec").get<int64_t>();
    records.emplace(nRec, std::move(record));
  }
  return records;
}

// An absent or null field reads as 0. The tests rely on this: a reference of 0 means that the firm
// has no such record and must not be looked up with at().
int64_t Int(const Json& record, const char* field) {
  const auto it = record.find(field);
  return it == record.end() || it->is_null() ? 0 : it->get<int64_t>();
}
std::string Str(const Json& record, const char* field) {
  const auto it = record.find(field);
  return it == record.end() || it->is_null() ? std::string() : it->get<std::string>();
}
// Returns a reference so that callers can loop over it directly. The shared static array stands in
// for an absent or null field and outlives the call; otherwise the reference points into the
// record.
const Json& Array(const Json& record, const char* field) {
  static const Json empty = Json::array();
  const auto it = record.find(field);
  return it == record.end() || it->is_null() ? empty : *it;
}
// A point field as (x, y); (0, 0) when none.
std::pair<int64_t, int64_t> Point(const Json& record, const char* field) {
  const auto it = record.find(field);
  if (it == record.end() || it->is_null()) return {0, 0};
  // The packed form holds x in the low 16 bits and y in the high 16: 0x00030005 gives (5, 3). The
  // cast to unsigned keeps y positive when the stored number is negative, so -65536 gives (0,
  // 65535).
  if (it->is_number()) {
    const auto packed = static_cast<uint32_t>(it->get<int64_t>());
    return {packed & 0xFFFF, packed >> 16};
  }
  return {Int(*it, "x"), Int(*it, "y")};
}
// The flag comes in two forms: a number whose bit of value 2 is tested (3 has it, 1 does not), or
// an object with a boolean "advert". Anything absent or null counts as not set.
bool AdvertBit(const Json& record) {
  const auto it = record.find("infoByte");
  if (it == record.end() || it->is_null()) return false;
  if (it->is_number()) return (it->get<int64_t>() & 2) != 0;
  const auto bit = it->find("advert");
  return bit != it->end() && bit->get<bool>();
}

// One recorded Progress call, as read back from the cached progress file.
struct TProgressCall {
  std::string Stage;
  int32_t Percent;
};

// Suite set-up fills Dir, Failure and Calls once per process, and the tests then only read the
// generated folder. A test that changed files there would affect later processes too, because the
// stamp tells only which executable made the sample.
class SampleTest : public ::testing::Test {
 protected:
  // ctest runs every test in a process of its own: the first process that
  // needs the sample generates it beside the executable (under a lock) and
  // the others reuse it while its stamp names this build of the executable.
  static void SetUpTestSuite() {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    const fs::path cache = exe.parent_path() / (exe.filename().string() + ".sample");
    // Set whether or not the sample has to be generated, since a process that reuses it needs the
    // path as well.
    Dir() = cache / "sample";
    // Size and modification time of the executable: relinking it changes the key and so forces a
    // new sample.
    const std::string key = std::to_string(fs::file_size(exe)) + " " +
                            std::to_string(fs::last_write_time(exe).time_since_epoch().count()) +
                            "\n";
    fs::create_directories(cache);
    // The lock file is only something to hold flock on. Closing the descriptor at the end of the
    // block releases the lock.
    const int lock = ::open((cache / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ::flock(lock, LOCK_EX);
    // Compared only while the lock is held: a process that waited here finds the stamp its
    // predecessor wrote and skips the generation.
    if (ReadFile(cache / "stamp") != key) {
      // Removed before any work, so that a run that dies halfway leaves no stamp vouching for a
      // partial sample.
      fs::remove(cache / "stamp");
      std::string progress;
      TSampleOptions options = SmallOptions();
      // Progress may come from several threads but not at the same time, so a plain string is
      // enough. The tab and the newline separate the fields, so a stage name may contain neither.
      options.Progress = [&progress](std::string_view stage, int32_t percent) {
        progress += std::string(stage) + "\t" + std::to_string(percent) + "\n";
      };
      try {
        GenerateSample(Dir(), options);
        std::ofstream(cache / "progress") << progress;
        // Written last, after the sample and the progress file, because its presence means that
        // both are complete. The temporary stream is closed at the end of the statement, before
        // the lock is released.
        std::ofstream(cache / "stamp") << key;
      } catch (const std::exception& e) {
        // Kept rather than rethrown, so that SetUp can fail each test of the fixture with the
        // reason.
        Failure() = e.what();
      }
    }
    ::close(lock);
    // Both the generating process and the reusing ones take the calls from the file, so the
    // progress test sees the same list either way. A line "building zor0", tab, "40" is split at
    // the tab and then at the newline.
    std::ifstream in(cache / "progress");
    std::string stage, percent;
    while (std::getline(in, stage, '\t') && std::getline(in, percent))
      Calls().push_back({stage, std::stoi(percent)});
  }
  // A fatal failure here keeps the test body from running on an incomplete sample.
  void SetUp() override { ASSERT_EQ(Failure(), "") << "the generation failed"; }

  // Shared by the cached sample and the same-seed test, which compares its own sources with the
  // cached ones and so needs identical options.
  static TSampleOptions SmallOptions() {
    TSampleOptions options;
    options.Seed = 7;
    options.Firms = 1500;
    options.MapBlocks = 8;
    return options;
  }
  // A function-local static returned by reference: suite set-up assigns through it and the tests
  // read the same object. Failure and Calls work the same way.
  static fs::path& Dir() {
    static fs::path dir;
    return dir;
  }
  static std::string& Failure() {
    static std::string failure;
    return failure;
  }
  static std::vector<TProgressCall>& Calls() {
    static std::vector<TProgressCall> calls;
    return calls;
  }
  static fs::path Data() { return Dir() / "DATA"; }
  static fs::path Book0() { return Dir() / "source" / "zor0"; }

  // zor-query on the sample's zor0 with --json; the records found.
  static Json Query(std::vector<std::string> args) {
    // args is a copy, so the caller's filter list stays as it was.
    args.insert(args.begin(), {"--data", Data().string(), "--json"});
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream sets buffer and size when the stream is flushed or closed, so they are read
    // only after fclose. The memory then belongs to the caller and is released with free.
    std::FILE* out = open_memstream(&buffer, &size);
    std::FILE* err = std::tmpfile();
    const int status = query_cli::RunQueryTool(args, "", out, err);
    std::fclose(out);
    // The position is at the end after the tool has written, so it goes back to the start. The
    // text must be read before fclose, which deletes a tmpfile.
    std::rewind(err);
    std::string errors;
    for (int c; (c = std::fgetc(err)) != EOF;) errors += static_cast<char>(c);
    std::fclose(err);
    const std::string text(buffer, size);
    std::free(buffer);
    EXPECT_EQ(status, 0) << errors;
    // On failure the error text is already reported, and an empty array lets the calling test
    // carry on without parsing partial output.
    return status == 0 ? Json::parse(text) : Json::array();
  }
  // A set gives the sorted order that std::includes needs and allows direct comparison with the
  // expected record numbers.
  static std::set<int64_t> Records(const Json& found) {
    std::set<int64_t> records;
    for (const Json& firm : found) records.insert(firm.at("nrec").get<int64_t>());
    return records;
  }
};

TEST_F(SampleTest, WritesTheWholeDataFolderWithProgress) {
  for (const char* base : {"zor0", "zor1", "zor2", "info"})
    for (const char* ext : {".db1", ".db2", ".db3"})
      EXPECT_TRUE(fs::is_regular_file(Data() / (std::string(base) + ext))) << base << ext;
  for (const char* folder : {"Foto", "ADVERT"}) EXPECT_TRUE(fs::is_directory(Data() / folder));
  EXPECT_TRUE(fs::is_regular_file(Dir() / "readme.doc"));
  for (const char* book : {"zor0", "zor1", "zor2", "info"})
    EXPECT_TRUE(fs::is_directory(Dir() / "source" / book)) << book;
  // Nothing of the work folder is left.
  for (const fs::directory_entry& entry : fs::directory_iterator(Dir()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();

  const auto& calls = Calls();
  ASSERT_FALSE(calls.empty());
  // Equal percentages in a row are allowed; a step backwards is not.
  for (size_t i = 1; i < calls.size(); ++i)
    EXPECT_LE(calls[i - 1].Percent, calls[i].Percent) << calls[i].Stage;
  EXPECT_EQ(calls.back().Stage, "done");
  EXPECT_EQ(calls.back().Percent, 100);
  const auto seen = [&calls](std::string_view stage) {
    return std::any_of(calls.begin(), calls.end(),
                       [stage](const TProgressCall& c) { return c.Stage == stage; });
  };
  EXPECT_TRUE(seen("building zor0"));
  EXPECT_TRUE(seen("building info"));
}

// Expected record numbers are worked out from the source tables and compared with what the query
// tool returns. Word and telephone searches may match more than the chosen record, so there the
// expected set only has to be contained; the radius and contact filters must match exactly.
TEST_F(SampleTest, SearchesFindTheFirmsOfTheSource) {
  const auto firms = ReadTable(Book0() / "dbCompany.jsonl");
  const auto addresses = ReadTable(Book0() / "dbAddress.jsonl");
  const auto rubrics = ReadTable(Book0() / "dbRubric.jsonl");
  const auto streets = ReadTable(Book0() / "dbStreet.jsonl");
  const auto maps = ReadTable(Book0() / "dbMap.jsonl");
  ASSERT_GT(firms.size(), 1000u);

  // The longest word of a name (before a "^" qualifier).
  const auto word = [](std::string name) {
    // Without a "^", find gives npos and substr keeps the whole name.
    name = name.substr(0, name.find('^'));
    std::string best, current;
    // The added space closes the last word. Lengths are in bytes, and the first of equally long
    // words wins: "Auto (parts, tyres)" gives "parts". The separators are ASCII, so they cannot
    // split a multi-byte UTF-8 letter.
    for (char c : name + " ") {
      if (c == ' ' || c == ',' || c == '(' || c == ')' || c == '"') {
        if (current.size() > best.size()) best = current;
        current.clear();
      } else {
        current += c;
      }
    }
    return best;
  };
  const auto includes = [](const std::set<int64_t>& found, const std::set<int64_t>& expected) {
    return std::includes(found.begin(), found.end(), expected.begin(), expected.end());
  };

  {  // A rubric: the rubric with the most firm records.
    std::map<int64_t, std::set<int64_t>> byRubric;
    for (const auto& [nRec, firm] : firms) byRubric[Int(firm, "RubricRec")].insert(nRec);
    // Firms without a rubric were gathered under 0, which is no record and could otherwise be the
    // largest group.
    byRubric.erase(0);
    ASSERT_FALSE(byRubric.empty());
    const auto& [rubric, expected] = *std::max_element(
        byRubric.begin(), byRubric.end(),
        [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    const std::string text = word(Str(rubrics.at(rubric), "name"));
    const std::set<int64_t> found = Records(Query({"--rubric", text}));
    EXPECT_TRUE(includes(found, expected)) << "rubric " << text;
  }

  {  // A street with a house: the address with the most firms on its own street.
    std::map<int64_t, std::set<int64_t>> byAddress;
    for (const auto& [nRec, firm] : firms) {
      const int64_t address = Int(firm, "addressRec");
      // The test for 0 comes first because at(0) would throw for a firm without an address.
      if (address == 0 || Str(addresses.at(address), "house").empty()) continue;
      // A firm whose own street differs from that of its address is left out of the expected set.
      if (Int(firm, "streetRec") != Int(addresses.at(address), "streetRec")) continue;
      byAddress[address].insert(nRec);
    }
    ASSERT_FALSE(byAddress.empty());
    const auto& [address, expected] = *std::max_element(
        byAddress.begin(), byAddress.end(),
        [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    const Json& at = addresses.at(address);
    const std::string street = word(Str(streets.at(Int(at, "streetRec")), "name"));
    const std::string house = Str(at, "house");
    // House 12 is passed as "12!". The loop below requires each hit to have that very house, apart
    // from letter case.
    const Json found = Query({"--street", street, "--house", house + "!"});
    EXPECT_TRUE(includes(Records(found), expected)) << street << ", " << house;
    for (const Json& firm : found) {  // the exact house only
      const Json& record = firms.at(firm.at("nrec").get<int64_t>());
      // Upper case is taken on code page 1251 bytes, so the UTF-8 source text is converted first
      // on both sides.
      EXPECT_EQ(UpperCp1251(Utf8ToCp1251(Str(addresses.at(Int(record, "addressRec")), "house"))),
                UpperCp1251(Utf8ToCp1251(house)))
          << firm.dump();
    }
  }

  {  // A telephone: a seven-digit number of some firm.
    int64_t number = 0;
    for (const auto& [nRec, firm] : firms) {
      for (const Json& phone : Array(firm, "PhFax"))
        if (Int(phone, "numberType") != 2 && Int(phone, "number") >= 1000000) {
          number = Int(phone, "number");
          break;
        }
      // The inner break leaves only the loop over one firm's numbers; this one ends the search.
      if (number != 0) break;
    }
    ASSERT_NE(number, 0);
    std::set<int64_t> expected;
    for (const auto& [nRec, firm] : firms)
      for (const Json& phone : Array(firm, "PhFax"))
        if (Int(phone, "number") == number) expected.insert(nRec);
    const std::string digits = std::to_string(number);
    // 2345678 becomes "234-56-78".
    const std::string dashed =
        digits.substr(0, 3) + "-" + digits.substr(3, 2) + "-" + digits.substr(5);
    const std::set<int64_t> found = Records(Query({"--phone", dashed}));
    EXPECT_TRUE(includes(found, expected)) << dashed;
    for (const int64_t nRec : found) {  // each with that number, as a number or as text
      bool has = false;
      for (const Json& phone : Array(firms.at(nRec), "PhFax")) {
        std::string text = Str(phone, "numberadd");
        // Text such as "234-56-78^..." is cut at the "^" and stripped of dashes to give "2345678".
        // The comparison is by prefix, so anything after the digits is accepted.
        text = text.substr(0, text.find('^'));
        text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
        has |= Int(phone, "number") == number || text.rfind(digits, 0) == 0;
      }
      EXPECT_TRUE(has) << nRec;
    }
  }

  {  // 1 km around the busiest address of map 1: exactly the firms whose address is inside.
    // The sign of the scale is dropped, since only distance matters here. The division is whole:
    // at 4 per unit, 1000 gives a radius of 250 units; at 3 it gives 333.
    const int64_t unit = std::abs(Int(maps.at(1), "OrbKoeffX"));
    ASSERT_GT(unit, 0);
    const int64_t radius = 1000 / unit;
    std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>> placed;  // firm, point
    for (const auto& [nRec, firm] : firms) {
      const int64_t address = Int(firm, "addressRec");
      if (address == 0 || Int(addresses.at(address), "mapRec") != 1) continue;
      const auto point = Point(addresses.at(address), "Coords");
      // (0, 0) stands for no point, so such firms are expected in no circle.
      if (point.first != 0 || point.second != 0) placed.push_back({nRec, point});
    }
    ASSERT_FALSE(placed.empty());
    const auto inside = [&placed, radius](std::pair<int64_t, int64_t> centre) {
      std::set<int64_t> records;
      for (const auto& [nRec, point] : placed) {
        const int64_t dx = point.first - centre.first, dy = point.second - centre.second;
        // Squares are compared in whole numbers, with the edge included: with radius 250, an
        // offset of (150, 200) gives 22500 + 40000 = 62500, exactly the limit, and counts as
        // inside.
        if (dx * dx + dy * dy <= radius * radius) records.insert(nRec);
      }
      return records;
    };
    std::pair<int64_t, int64_t> centre = placed[0].second;
    // Tries each firm's point as the centre and keeps the first with the highest count. The work
    // grows with the square of the number of firms, 2.25 million distance checks for 1500, which
    // is one reason to keep the sample small.
    size_t most = 0;
    for (const auto& [nRec, point] : placed)
      if (const size_t n = inside(point).size(); n > most) {
        most = n;
        centre = point;
      }
    const std::string text = std::to_string(centre.first) + "," + std::to_string(centre.second);
    const std::set<int64_t> found = Records(Query({"--center", text, "--radius", "1000"}));
    EXPECT_GT(found.size(), 20u);
    EXPECT_EQ(found, inside(centre)) << text;
  }

  // The contact filters: exactly the records with such an entry.
  const auto with = [&firms](bool fax, bool web, bool mail) {
    std::set<int64_t> records;
    for (const auto& [nRec, firm] : firms) {
      bool hasFax = false;
      for (const Json& phone : Array(firm, "PhFax")) hasFax |= Int(phone, "numberType") == 2;
      // A filter that is off passes every firm; those that are on must all hold.
      if ((!fax || hasFax) && (!web || !Array(firm, "Url").empty()) &&
          (!mail || !Array(firm, "Mail").empty()))
        records.insert(nRec);
    }
    return records;
  };
  // The flags must say the same as Args, since they produce the expected set for that command
  // line.
  struct TFilter {
    std::vector<std::string> Args;
    bool Fax, Web, Mail;
  };
  for (const TFilter& filter :
       std::vector<TFilter>{{{"--fax"}, true, false, false},
                            {{"--web"}, false, true, false},
                            {{"--mail"}, false, false, true},
                            {{"--fax", "--web", "--mail"}, true, true, true}}) {
    const Json found = Query(filter.Args);
    const std::set<int64_t> expected = with(filter.Fax, filter.Web, filter.Mail);
    // Guards against two empty sets comparing equal and proving nothing.
    EXPECT_FALSE(expected.empty()) << filter.Args[0];
    EXPECT_EQ(Records(found), expected) << filter.Args.size() << " " << filter.Args[0];
    for (const Json& firm : found) {
      EXPECT_TRUE(!filter.Fax || !firm.at("faxes").empty()) << firm.dump();
      EXPECT_TRUE(!filter.Web || !firm.at("web").empty()) << firm.dump();
      EXPECT_TRUE(!filter.Mail || !firm.at("mail").empty()) << firm.dump();
    }
  }
}

// map.ini as section.key (lower case) -> value.
std::map<std::string, std::string> ReadIni(const fs::path& file) {
  // A repeated key keeps its last value. Keys are lowered and values keep their case; a key before
  // any section is stored with a leading dot.
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  std::string line, section;
  const auto lower = [](std::string s) {
    // tolower is undefined for negative values, which bytes above 0x7F would give where char is
    // signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const auto trim = [](std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
  };
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // For "[Map]" the bracket is found at 4, so substr(1, 3) gives "Map", stored as "map".
      section = lower(line.substr(1, line.find(']') - 1));
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      // Split at the first "=", so a value may itself contain one.
      values[section + "." + lower(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
    }
  }
  return values;
}

// At least two upper-case digits, as tile folders and files are named: 10 gives "0A", 31 gives
// "1F".
std::string Hex(int32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(n));
  return text;
}

TEST_F(SampleTest, EveryTileOfTheCityPlanExistsAtEveryLevel) {
  // The map folder from the built book's map record 1.
  std::string mapPath;
  {
    // The container has to be open while the book is in use. The inner block ends first, so the
    // book is released before the container is closed.
    orb::OpenTempContainer("");
    {
      orb::OrbPtr<TvntContext> book = orb::OrbNew<TvntContext>((Data() / "zor0").string(), 0);
      ASSERT_TRUE(book->dbMap->Read(1));
      mapPath = GetStr(book->dbMap->Buffer(), book::map::kMapPath, 71);
    }
    orb::CloseTempContainer();
  }
  // The stored path uses backslashes, which would be ordinary characters in a file name here.
  std::replace(mapPath.begin(), mapPath.end(), '\\', '/');
  ASSERT_FALSE(mapPath.empty());
  const fs::path folder = Data() / Cp1251ToUtf8(mapPath);
  const auto ini = ReadIni(folder / "map.ini");
  const auto value = [&ini](const std::string& key, const std::string& fallback) {
    const auto it = ini.find(key);
    return it == ini.end() ? fallback : it->second;
  };
  const std::string format = value("map.fileformat", "gif");
  const int32_t levels = std::stoi(value("map.scalecount", "1"));
  const int32_t columns = std::stoi(value("map.horizontalblocks", "1"));
  const int32_t rows = std::stoi(value("map.verticalblocks", "1"));
  // With a fallback of 0, a missing block size fails the checks below instead of passing as a
  // plausible size.
  const int32_t width = std::stoi(value("map.blockwidth", "0"));
  const int32_t height = std::stoi(value("map.blockheight", "0"));
  EXPECT_GE(levels, 4);
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  EXPECT_TRUE(fs::is_regular_file(folder / value("smallmap.image", "small." + format)));
  EXPECT_TRUE(fs::is_regular_file(folder / "small2.gif"));
  EXPECT_TRUE(fs::is_regular_file(folder / value("map.background", "bg." + format)));

  int64_t tiles = 0;
  for (int32_t level = 1; level <= levels; ++level) {
    // Each level halves the tile count per side: 8 columns become 8, 4, 2 and 1 at levels 1 to 4.
    // A fifth level would give 8 / 16 = 0, which the assertions below catch; otherwise the loops
    // would quietly check nothing.
    const int32_t d = 1 << (level - 1);
    const fs::path scaleFolder = level == 1 ? folder : folder / ("Scale" + std::to_string(level));
    ASSERT_GE(columns / d, 1) << level;
    ASSERT_GE(rows / d, 1) << level;
    for (int32_t c = 0; c < columns / d; ++c)
      for (int32_t r = 0; r < rows / d; ++r) {
        // Column 10, row 3 at level 2 of a gif map is Scale2/0A/03.gif; level 1 has no Scale
        // folder.
        const fs::path tile = scaleFolder / Hex(c) / (Hex(r) + "." + format);
        ASSERT_TRUE(fs::is_regular_file(tile)) << tile;
        if (c == columns / d - 1 && r == rows / d - 1) {  // one tile per level: its size
          const QImage picture(QString::fromStdString(tile.string()));
          EXPECT_EQ(picture.width(), width) << tile;
          EXPECT_EQ(picture.height(), height) << tile;
        }
        ++tiles;
      }
  }
  EXPECT_GE(tiles, int64_t{columns} * rows);
}

TEST_F(SampleTest, EveryPictureDecodes) {
  int64_t gifs = 0, jpegs = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Data())) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".gif" && ext != ".jpg" && ext != ".jpeg") continue;
    (ext == ".gif" ? gifs : jpegs)++;
    // A reader is used instead of loading a QImage by path because it can say why decoding failed.
    QImageReader reader(QString::fromStdString(entry.path().string()));
    const QImage picture = reader.read();
    EXPECT_FALSE(picture.isNull()) << entry.path() << ": " << reader.errorString().toStdString();
  }
  // The minimum counts keep the test from passing on a folder with hardly any pictures.
  EXPECT_GT(gifs, 100);
  EXPECT_GT(jpegs, 10);
  // Records with several pictures and records without any.
  const auto photos = ReadTable(Dir() / "source" / "info" / "dbFoto.jsonl");
  int64_t several = 0, none = 0;
  for (const auto& [id, photo] : photos) {
    const fs::path first = Data() / "Foto" / (std::to_string(id) + ".jpg");
    const fs::path second = Data() / "Foto" / (std::to_string(id) + "-2.jpg");
    // Each comparison adds 0 or 1. Record 5 has several pictures when both 5.jpg and 5-2.jpg
    // exist, and none when 5.jpg is absent.
    several += fs::exists(first) && fs::exists(second);
    none += !fs::exists(first);
  }
  EXPECT_GT(several, 0);
  EXPECT_GT(none, 0);
}

TEST_F(SampleTest, EveryAdvertFirmHasItsPicture) {
  const fs::path adverts = Data() / "ADVERT";
  for (int book = 0; book < 3; ++book) {
    EXPECT_TRUE(fs::is_regular_file(adverts / ("zor" + std::to_string(book) + ".gif")));
    const auto firms =
        ReadTable(Dir() / "source" / ("zor" + std::to_string(book)) / "dbCompany.jsonl");
    int64_t count = 0;
    for (const auto& [nRec, firm] : firms) {
      if (!AdvertBit(firm)) continue;
      ++count;
      // The name as the search window builds it.
      std::string n = IntPadLeft(Int(firm, "ID"), 6, "0");
      // The image number follows without padding, and 0 adds nothing. In book 1, ID 42 with image
      // 3 gives "0000423", which splits into folder 100 and file 00423.gif.
      if (Int(firm, "imageNo") != 0) n += std::to_string(Int(firm, "imageNo"));
      const fs::path picture =
          adverts / (std::to_string(book) + n.substr(0, 2)) / (n.substr(2) + ".gif");
      EXPECT_TRUE(fs::is_regular_file(picture)) << picture;
    }
    EXPECT_GT(count, 0) << "book " << book;
  }
}

TEST(AdvertNameTest, FollowsTheSearchWindowsRule) {
  EXPECT_EQ(AdvertPictureName(1, 42, 3), "100/00423.gif");
  EXPECT_EQ(AdvertPictureName(0, 42, 0), "000/0042.gif");
  // An ID of more than six digits keeps its first six: 1234567 becomes "123456", hence folder 212
  // and file 3456.gif.
  EXPECT_EQ(AdvertPictureName(2, 1234567, 0), "212/3456.gif");
  EXPECT_EQ(AdvertPictureName(0, 987654, 12), "098/765412.gif");
}

TEST_F(SampleTest, HelpDocumentIsRtfInCodePage1251) {
  const std::string rtf = ReadFile(Dir() / "readme.doc");
  ASSERT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1251", 0), 0u);
  // Plain ASCII with balanced groups; the Cyrillic as \'xx escapes.
  int depth = 0;
  std::string text;
  for (size_t i = 0; i < rtf.size(); ++i) {
    const auto c = static_cast<unsigned char>(rtf[i]);
    ASSERT_LT(c, 0x80) << "at " << i;
    // Escaped backslashes and braces are taken first, so that a literal brace in the text does not
    // count as a group.
    if (c == '\\' && i + 1 < rtf.size() &&
        std::string_view("\\{}").find(rtf[i + 1]) != std::string_view::npos) {
      text += rtf[++i];
    } else if (c == '\\' && i + 3 < rtf.size() && rtf[i + 1] == '\'') {
      // \'cf becomes the byte 0xCF. Skipping 3 leaves i on the last hex digit, and the loop's own
      // step moves past it.
      text += static_cast<char>(std::stoi(rtf.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      ASSERT_GT(depth, 0) << "at " << i;
      if (--depth == 0) {
        // Once the outermost group closes, only line breaks may follow.
        EXPECT_EQ(rtf.find_first_not_of("\r\n", i + 1), std::string::npos);
      }
    } else {
      // Control words land in the text as well, so a phrase below is found only where no
      // formatting or line break interrupts it.
      text += rtf[i];
    }
  }
  EXPECT_EQ(depth, 0);
  const std::string utf8 = Cp1251ToUtf8(text);
  for (const char* phrase :
       {"Поиск организаций", "Карты и схемы", "Фотоальбом", "Справочная информация",
        "Записная книжка", "Вывод данных ...", "в радиусе", "Комментарий к текущей записи ...",
        "Почтовые индексы России"})
    EXPECT_NE(utf8.find(phrase), std::string::npos) << phrase;
}

TEST_F(SampleTest, OneSeedGivesTheSameSources) {
  const fs::path scratch =
      fs::temp_directory_path() / ("zor-sample-seed-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  const fs::path again = scratch / "again";
  WriteSampleSource(again, SmallOptions());
  const fs::path original = Dir() / "source";
  std::map<std::string, std::string> files;
  // Files are keyed by path relative to their root, so the two trees can be compared by name.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(original))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), original).string()] = ReadFile(entry.path());
  std::map<std::string, std::string> filesAgain;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(again))
    if (entry.is_regular_file())
      filesAgain[fs::relative(entry.path(), again).string()] = ReadFile(entry.path());
  ASSERT_GT(files.size(), 20u);
  ASSERT_EQ(files.size(), filesAgain.size());
  // With equal counts, matching each name is enough; a name absent from the second map reads as an
  // empty string. Comparing inside EXPECT_TRUE keeps whole file contents out of the failure
  // message.
  for (const auto& [name, content] : files) EXPECT_TRUE(content == filesAgain[name]) << name;

  fs::remove_all(scratch);
}

TEST(SampleRunTest, CancelledRunReplacesNothing) {
  const fs::path dir =
      fs::temp_directory_path() / ("zor-sample-cancel-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "DATA");
  { std::ofstream(dir / "DATA" / "zor0.db1") << "old"; }
  { std::ofstream(dir / "readme.doc") << "old"; }

  TSampleOptions options;
  options.Seed = 3;
  options.Firms = kMinFirms;
  options.MapBlocks = 8;
  // The drawings stop at once; the main line once the sources are written
  // and the first book is to be built.
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<int> mainPolls{0};
  // Other threads are told to stop at once and, because of the short circuit, are not counted. The
  // main thread gets false for polls 1 to 3 and true at the fourth, so a change in how often
  // GenerateSample polls before the first book needs a new limit here and in the check below.
  options.Cancelled = [&] { return std::this_thread::get_id() != mainThread || ++mainPolls > 3; };
  EXPECT_THROW(GenerateSample(dir, options), TSampleCancelled);
  EXPECT_EQ(mainPolls.load(), 4);  // the sources were written

  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
    names.insert(fs::relative(entry.path(), dir).string());
  // The exact set of names shows that neither a source folder nor any temporary folder stayed
  // behind.
  EXPECT_EQ(names, (std::set<std::string>{"DATA", "DATA/zor0.db1", "readme.doc"}));
  EXPECT_EQ(ReadFile(dir / "DATA" / "zor0.db1"), "old");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zor::sample
