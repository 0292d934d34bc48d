// Query paths of the directory on a synthetic book: word searches of firm
// names in every match mode, rubric and street trees, houses, phones, post
// codes, a radius on the map, flag filters, the three result orders, row
// access and address formatting. The book (ZOR_BENCH_FIRMS firms, 100 000 by
// default) is written once per process into a temporary folder with its
// indexes built in bulk, then reopened read-only for the measurements.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <numbers>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "directory/book_context.h"
#include "directory/book_layout.h"
#include "directory/current.h"
#include "directory/debug_log.h"
#include "directory/query.h"
#include "directory/record_builder.h"
#include "directory/record_view.h"
#include "directory/result_order.h"
#include "directory/state_handle.h"
#include "directory/text_format.h"
#include "engine/storage/temp_storage.h"
#include "engine/tables/locking_index.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"

namespace zor {
namespace {

using Clock = std::chrono::steady_clock;

// Reads the clock again on each call, so two calls with the same start give different values. A
// phase is therefore measured once, straight after its work, and the figure kept.
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Sizes of the synthetic book, derived from the firm count.
struct TBookShape {
  // With these defaults the street table runs: root 1, okrugs 2 to 11, districts 12 to 111,
  // streets 112 to 1911, stations 1912 to 2061. The rubric table runs: root 1, top groups 2 to 9,
  // sub-groups 10 to 41, rubrics 42 to 489, references 490 to 499.
  int32_t Firms = 100000;
  int32_t Names = 0;
  int32_t Addresses = 0;
  int32_t Okrugs = 10;             // street type 2, one region each
  int32_t DistrictsPerOkrug = 10;  // street type 1
  int32_t StreetsPerDistrict = 18;
  int32_t Stations = 150;  // street type 4
  int32_t TopGroups = 8;   // rubric type 2 under the root
  int32_t SubGroups = 4;   // rubric type 2 under each top group
  int32_t RubricsPerSub = 14;
  int32_t References = 10;  // rubric type 1
  int32_t Postcodes = 500;
  int32_t PostBoxes = 200;
  int32_t PhoneCodes = 20;

  // Record numbers of the street and rubric tables.
  int32_t FirstDistrict() const { return 2 + Okrugs; }
  // Each range starts where the one before it ends, so a changed count moves the later ranges by
  // itself. The writer must store exactly these counts, as child links are set to record numbers
  // that are filled later.
  int32_t FirstStreet() const { return FirstDistrict() + Okrugs * DistrictsPerOkrug; }
  int32_t StreetCount() const { return Okrugs * DistrictsPerOkrug * StreetsPerDistrict; }
  int32_t FirstStation() const { return FirstStreet() + StreetCount(); }
  int32_t FirstSubGroup() const { return 2 + TopGroups; }
  int32_t FirstRubric() const { return FirstSubGroup() + TopGroups * SubGroups; }
  int32_t RubricCount() const { return TopGroups * SubGroups * RubricsPerSub; }
  int32_t FirstReference() const { return FirstRubric() + RubricCount(); }
};

// Everything the benchmarks share: the book, its figures and the query texts
// picked from its contents.
struct TBench {
  std::filesystem::path Folder;
  std::string Base;
  TBookShape Shape;
  orb::OrbPtr<TvntContext> Book;
  std::string RareName;    // the start of one generated name word
  std::string StreetWord;  // the name word of a firm's street
  std::string House;       // and its house number
  std::string PostCode;
  std::string PhonePrefix;
  std::vector<int32_t> Sample;  // 10 000 firm record numbers (fewer in a small book)
  int64_t DebugMessages = 0;
};

// Set by main before the book is built and cleared after it is released. The benchmark functions
// reach the book and the query texts through it, since the library hands them nothing but the
// state.
TBench* gBench = nullptr;

void CountDebugMessage(const std::string& message) {
  // Prints the first five messages and goes on counting the rest, so a noisy run does not flood
  // the output. Without a TBench nothing is counted or printed.
  if (gBench && gBench->DebugMessages++ < 5)
    std::fprintf(stderr, "debug message: %s\n", message.c_str());
}

// ---------------------------------------------------------------------------
// Synthetic texts (code page 1251)

constexpr std::string_view kSyllables[] = {
    u8"ка"_cp,  u8"ло"_cp,  u8"ми"_cp,  u8"не"_cp,  u8"ру"_cp,  u8"ста"_cp, u8"вер"_cp, u8"го"_cp,
    u8"пол"_cp, u8"дан"_cp, u8"три"_cp, u8"бес"_cp, u8"ку"_cp,  u8"зо"_cp,  u8"фи"_cp,  u8"ха"_cp,
    u8"ар"_cp,  u8"тон"_cp, u8"мир"_cp, u8"лес"_cp, u8"сол"_cp, u8"вик"_cp, u8"ор"_cp,  u8"ник"_cp,
    u8"сан"_cp, u8"тек"_cp, u8"мед"_cp, u8"рос"_cp, u8"ал"_cp,  u8"ин"_cp,  u8"ком"_cp, u8"лан"_cp,
    u8"бор"_cp, u8"гра"_cp, u8"ден"_cp, u8"жел"_cp, u8"зар"_cp, u8"кир"_cp, u8"лад"_cp, u8"мар"_cp,
};

// Frequent words of firm names, most frequent first.
constexpr std::string_view kNameWords[] = {
    u8"Магазин"_cp,    u8"Аптека"_cp,         u8"Кафе"_cp,     u8"Салон"_cp,
    u8"Сервис"_cp,     u8"Центр"_cp,          u8"Торговый"_cp, u8"Дом"_cp,
    u8"Студия"_cp,     u8"Мастерская"_cp,     u8"Клиника"_cp,  u8"Ресторан"_cp,
    u8"Автосервис"_cp, u8"Гостиница"_cp,      u8"Банк"_cp,     u8"Агентство"_cp,
    u8"Компания"_cp,   u8"Стройматериалы"_cp, u8"Мебель"_cp,   u8"Продукты"_cp,
    u8"Книги"_cp,      u8"Цветы"_cp,          u8"Оптика"_cp,   u8"Ателье"_cp,
    u8"Школа"_cp,      u8"Фитнес"_cp,         u8"Бюро"_cp,     u8"Склад"_cp,
    u8"Типография"_cp, u8"Нотариус"_cp,
};

constexpr std::string_view kGroupWords[] = {
    u8"Медицина"_cp,      u8"Торговля"_cp,    u8"Услуги"_cp,  u8"Транспорт"_cp,
    u8"Строительство"_cp, u8"Образование"_cp, u8"Питание"_cp, u8"Отдых"_cp,
};

constexpr std::string_view kRubricWords[] = {
    u8"Аптеки"_cp,    u8"Больницы"_cp,  u8"Продукты"_cp, u8"Кафе"_cp,      u8"Рестораны"_cp,
    u8"Ремонт"_cp,    u8"Автомойки"_cp, u8"Такси"_cp,    u8"Школы"_cp,     u8"Курсы"_cp,
    u8"Гостиницы"_cp, u8"Банки"_cp,     u8"Мебель"_cp,   u8"Одежда"_cp,    u8"Обувь"_cp,
    u8"Книги"_cp,     u8"Цветы"_cp,     u8"Оптика"_cp,   u8"Нотариусы"_cp, u8"Типографии"_cp,
};

constexpr std::string_view kStreetKinds[] = {
    u8"ская^ ул."_cp, u8"ский^ пр-т"_cp, u8"ский^ пер."_cp, u8"ская^ наб."_cp, u8"ое^ ш."_cp,
};

// One letter is one byte in this code page, so changing the first byte is enough. The cast to
// uint8_t matters because Cyrillic letters lie above 127, where a signed char would be negative.
std::string Capitalized(std::string word) {
  if (!word.empty()) word[0] = static_cast<char>(UpperCp1251(static_cast<uint8_t>(word[0])));
  return word;
}

std::string Syllables(std::mt19937& rng, int32_t least, int32_t most) {
  std::string word;
  // Both ends are included: least 2 and most 4 give 2 + (0..2), that is two to four syllables.
  // most must not be below least, or the divisor could be zero.
  const int32_t count = least + static_cast<int32_t>(rng() % (most - least + 1));
  for (int32_t i = 0; i < count; ++i) word += kSyllables[rng() % std::size(kSyllables)];
  return word;
}

// Index 0 most often: about 1 / (k + 1) weights.
template <size_t N>
std::string_view Frequent(std::mt19937& rng, const std::string_view (&words)[N]) {
  // Built once per array length, which is enough because the weights depend on N alone. For the 30
  // name words the weights add up to about 3.995, so the first word is drawn about 25% of the time
  // and the second about 12.5%.
  static std::discrete_distribution<size_t> pick = [] {
    std::vector<double> weights(N);
    for (size_t k = 0; k < N; ++k) weights[k] = 1.0 / static_cast<double>(k + 1);
    return std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }();
  return words[pick(rng)];
}

// ---------------------------------------------------------------------------
// Writing the book

struct TPoint {
  int32_t X, Y;
};

// Fills an empty book table by table from one random stream. Streets leaves centres, regions,
// stems and stations for Addresses and Firms, and Addresses leaves the street and house of each
// address for Firms, so the order in Write must stay. The shape is held by reference and must be
// complete before Write runs.
class TBookWriter {
 public:
  TBookWriter(TvntContext& book, TBench& bench) : B(book), Bench(bench), S(bench.Shape) {}

  void Write() {
    Small();
    Regions();
    Streets();
    Rubrics();
    Names();
    Addresses();
    Firms();
  }

 private:
  // The small tables, whose record numbers the later steps rely on: Firms picks phone codes, post
  // boxes, postcodes, descriptions, hours and dictionary entries by number.
  void Small() {
    TRecordBuilder map(*B.dbMap);
    map.Set("ID", 1).Real("scaleX", 1.0).Real("scaleY", 1.0).Set("offsetX", 0).Set("offsetY", 0);
    map.Set("OrbKoeffX", 1).Set("OrbKoeffY", 1).Text("mapPath", "map1");
    map.Text("descript", u8"Город"_cp).Store(1);

    TRecordBuilder code(*B.dbPhCode);
    for (int32_t rec = 1; rec <= S.PhoneCodes; ++rec) {
      // Record 1 is the code most phones get and record 2 the one BM_PhoneCode asks for. The
      // others follow from the number: record 3 gives 321, record 20 gives 440.
      const std::string town = rec == 1 ? "495" : rec == 2 ? "812" : std::to_string(300 + rec * 7);
      code.Set("ID", rec).Text("codeCountry", "7").Text("codeTown", town).Store(rec);
    }

    TRecordBuilder post(*B.dbPostcode);
    for (int32_t rec = 1; rec <= S.Postcodes; ++rec) {
      post.Set("ID", rec).Text("PostcodeNo", std::to_string(101000 + rec * 3));
      if (rec % 10 == 0) post.Text("PostcodeMore", u8"Москва"_cp);
      post.Store(rec);
    }
    // The text of the middle record: with 500 postcodes, record 250 and 101000 + 750 = 101750.
    // Firms gives record 250 to streets whose index leaves 249 when divided by 500, which is four
    // of the 1800 streets.
    Bench.PostCode = std::to_string(101000 + (S.Postcodes / 2) * 3);
    TRecordBuilder box(*B.dbPostBox);
    for (int32_t rec = 1; rec <= S.PostBoxes; ++rec) {
      box.Set("ID", rec).Set("postcodeRec", 1 + rec % S.Postcodes);
      box.Text("PostBoxNo", std::to_string(rec)).Store(rec);
    }

    TRecordBuilder descript(*B.dbDescript);
    int32_t rec = 1;
    // The order fixes the numbers: Firms refers to record 2 for a fax and record 3 for a web
    // address.
    for (const std::string_view name : {u8"приёмная"_cp, u8"факс"_cp, u8"сайт"_cp}) {
      descript.Set("ID", rec).Text("name", name).Store(rec);
      ++rec;
    }
    TRecordBuilder time(*B.dbTimeDic);
    time.Set("ID", 1).Text("timeDescript", u8"пн-пт 9-18"_cp).Store(1);
    time.Set("ID", 2).Text("timeDescript", u8"круглосуточно"_cp).Store(2);
    time.Set("ID", 3).Text("timeDescript", u8"без выходных"_cp).Store(3);

    TRecordBuilder type(*B.dbDicType);
    type.Set("ID", 1).Text("name", u8"Оплата"_cp).Set("howChilds", 4).Set("whereOut", 1).Store(1);
    type.Set("ID", 2).Text("name", u8"Доставка"_cp).Set("howChilds", 4).Set("whereOut", 1);
    type.Store(2);
    type.Set("ID", 3).Text("name", u8"Парковка"_cp).Set("howChilds", 4).Store(3);
    TRecordBuilder dic(*B.dbDic);
    rec = 1;
    // Four names per type, in the order of the types above: records 1 to 4 get type 1, 5 to 8 type
    // 2 and 9 to 12 type 3. Firms draws from 1 to 12, so a longer or shorter list needs that range
    // changed too.
    for (const std::string_view name :
         {u8"Наличными"_cp, u8"Картой"_cp, u8"Переводом"_cp, u8"В кредит"_cp, u8"Курьером"_cp,
          u8"Почтой"_cp, u8"Самовывоз"_cp, u8"Бесплатно"_cp, u8"Бесплатная"_cp, u8"Платная"_cp,
          u8"Подземная"_cp, u8"Нет"_cp}) {
      dic.Set("ID", rec).Text("name", name).Set("dicTypeRec", 1 + (rec - 1) / 4).Store(rec);
      ++rec;
    }
  }

  // Region o + 1 belongs to okrug record 2 + o. Its name is drawn separately, so the two names are
  // not related.
  void Regions() {
    TRecordBuilder region(*B.dbRegion);
    for (int32_t rec = 1; rec <= S.Okrugs; ++rec) {
      region.Set("ID", rec).Text("name", Capitalized(Syllables(Rng, 2, 3))).Store(rec);
    }
  }

  TPoint RandomPoint(int32_t from, int32_t to) {
    std::uniform_int_distribution<int32_t> coord(from, to);
    // A braced list is evaluated from left to right, so X is drawn before Y on any compiler.
    // Passing the two draws as function arguments would lose that order and with it the repeatable
    // book.
    return {coord(Rng), coord(Rng)};
  }

  // Root, okrugs (one region each), districts, streets, metro stations.
  void Streets() {
    TRecordBuilder b(*B.dbStreet);
    b.Set("ID", 1).Set("streetType", 3).Text("name", u8"Город"_cp);
    // The third argument is the element of the repeated field, counted from 1, while the loops
    // here count from 0.
    for (int32_t o = 0; o < S.Okrugs; ++o) b.Set("Childs", 2 + o, o + 1);
    b.Store(1);
    for (int32_t o = 0; o < S.Okrugs; ++o) {
      b.Set("ID", 2 + o).Set("streetType", 2).Set("regionRec", o + 1);
      b.Text("name", Capitalized(Syllables(Rng, 2, 3)) + std::string(u8"ский округ"_cp));
      for (int32_t d = 0; d < S.DistrictsPerOkrug; ++d)
        b.Set("Childs", S.FirstDistrict() + o * S.DistrictsPerOkrug + d, d + 1);
      b.Store(2 + o);
    }
    const int32_t districts = S.Okrugs * S.DistrictsPerOkrug;
    for (int32_t d = 0; d < districts; ++d) {
      const int32_t rec = S.FirstDistrict() + d;
      // Whole division finds the parent okrug: district index 57 gives 1 + 57 / 10 = region 6, the
      // same okrug whose child list names this district.
      b.Set("ID", rec).Set("streetType", 1).Set("regionRec", 1 + d / S.DistrictsPerOkrug);
      b.Text("name", Capitalized(Syllables(Rng, 2, 3)) + std::string(u8"ский район"_cp));
      for (int32_t s = 0; s < S.StreetsPerDistrict; ++s)
        b.Set("Childs", S.FirstStreet() + d * S.StreetsPerDistrict + s, s + 1);
      b.Store(rec);
    }
    StreetCentres.resize(static_cast<size_t>(S.StreetCount()));
    StreetRegions.resize(static_cast<size_t>(S.StreetCount()));
    for (int32_t s = 0; s < S.StreetCount(); ++s) {
      const int32_t rec = S.FirstStreet() + s;
      const std::string stem = Capitalized(Syllables(Rng, 2, 3));
      const std::string_view kind = kStreetKinds[Rng() % std::size(kStreetKinds)];
      // The margin of about 1500 to the map limits is three standard deviations of the address
      // offset used later, so few addresses are pushed onto the edge by the clamp.
      const TPoint centre = RandomPoint(1500, 30500);
      StreetCentres[static_cast<size_t>(s)] = centre;
      // Must agree with the region of the parent district. Street index 500 gives 1 + 500 / 180 =
      // 3, and its district, index 500 / 18 = 27, gives 1 + 27 / 10 = 3 as well.
      StreetRegions[static_cast<size_t>(s)] = 1 + s / (S.DistrictsPerOkrug * S.StreetsPerDistrict);
      b.Set("ID", rec).Set("streetType", 0).Set("regionRec", StreetRegions[static_cast<size_t>(s)]);
      b.Text("name", stem + std::string(kind)).Set("mapRec", 1);
      b.Set("coordX", centre.X).Set("coordY", centre.Y);
      b.Store(rec);
      // Kept without the ending from kStreetKinds, so the street query searches for the stem
      // alone. Appending in loop order makes the position equal to the street index.
      StreetStems.push_back(LowerCp1251(stem));
    }
    for (int32_t m = 0; m < S.Stations; ++m) {
      const int32_t rec = S.FirstStation() + m;
      const TPoint point = RandomPoint(1000, 31000);
      // The position in this list is the station's offset from FirstStation, which Addresses uses
      // to turn an index back into a record number.
      Stations.push_back(point);
      // Regions are dealt out in turn and have nothing to do with where the station lies on the
      // map.
      b.Set("ID", rec).Set("streetType", 4).Set("regionRec", 1 + m % S.Okrugs);
      b.Text("name", Capitalized(Syllables(Rng, 2, 3)) + std::string(u8"ская метро"_cp))
          .Set("mapRec", 1);
      b.Set("coordX", point.X).Set("coordY", point.Y).Store(rec);
    }
  }

  // Root, top groups, sub-groups, rubrics, references.
  void Rubrics() {
    TRecordBuilder b(*B.dbRubric);
    b.Set("ID", 1).Set("rubricType", 3).Text("name", u8"Все рубрики"_cp);
    for (int32_t g = 0; g < S.TopGroups; ++g) b.Set("Childs", 2 + g, g + 1);
    b.Store(1);
    for (int32_t g = 0; g < S.TopGroups; ++g) {
      // The remainder lets TopGroups grow beyond the eight words; names then repeat.
      b.Set("ID", 2 + g).Set("rubricType", 2).Text("name", kGroupWords[g % std::size(kGroupWords)]);
      for (int32_t k = 0; k < S.SubGroups; ++k)
        b.Set("Childs", S.FirstSubGroup() + g * S.SubGroups + k, k + 1);
      b.Store(2 + g);
    }
    for (int32_t k = 0; k < S.TopGroups * S.SubGroups; ++k) {
      const int32_t rec = S.FirstSubGroup() + k;
      b.Set("ID", rec).Set("rubricType", 2);
      // Dividing by SubGroups finds the parent: sub-group index 9 with four per group belongs to
      // group index 2 and starts with that group's word.
      b.Text("name", std::string(kGroupWords[(k / S.SubGroups) % std::size(kGroupWords)]) + ": " +
                         Syllables(Rng, 2, 3));
      for (int32_t r = 0; r < S.RubricsPerSub; ++r)
        b.Set("Childs", S.FirstRubric() + k * S.RubricsPerSub + r, r + 1);
      b.Store(rec);
    }
    for (int32_t r = 0; r < S.RubricCount(); ++r) {
      const int32_t rec = S.FirstRubric() + r;
      b.Set("ID", rec).Set("rubricType", 0);
      b.Text("name", std::string(kRubricWords[Rng() % std::size(kRubricWords)]) + " " +
                         Syllables(Rng, 2, 3));
      b.Store(rec);
    }
    // Each reference has a single child, some ordinary rubric. No group lists the references among
    // its children, so a walk down from the root does not meet them.
    for (int32_t r = 0; r < S.References; ++r) {
      const int32_t rec = S.FirstReference() + r;
      b.Set("ID", rec).Set("rubricType", 1);
      b.Text("name",
             std::string(kRubricWords[r % std::size(kRubricWords)]) + std::string(u8" (см.)"_cp));
      b.Set("Childs", S.FirstRubric() + static_cast<int32_t>(Rng() % S.RubricCount()));
      b.Store(rec);
    }
  }

  // One to three frequent words and one or two generated ones.
  void Names() {
    TRecordBuilder b(*B.dbName);
    for (int32_t rec = 1; rec <= S.Names; ++rec) {
      std::string name;
      // One draw decides the form: 0 to 59 gives one frequent word, 60 to 74 two, and 75 to 99
      // none. Two-word names thus make up 15% and purely generated ones 25%.
      const uint32_t form = Rng() % 100;
      if (form < 75) name = std::string(Frequent(Rng, kNameWords));
      if (form >= 60 && form < 75) name += " " + std::string(Frequent(Rng, kNameWords));
      const std::string word = Syllables(Rng, 2, 4);
      // The separator depends on whether a frequent word came first, so purely generated names do
      // not start with a space. word itself stays in lower case for the query text below.
      name += (name.empty() ? "" : " ") + Capitalized(word);
      if (Rng() % 4 == 0) name += " " + Capitalized(Syllables(Rng, 2, 3));
      b.Set("ID", rec).Text("name", name).Store(rec);
      // Taken from the middle name, record 47 500 of 95 000, and cut to six letters. Names must be
      // at least 2 for this to happen; the smallest accepted book has 95.
      if (rec == S.Names / 2) Bench.RareName = word.substr(0, std::min<size_t>(word.size(), 6));
    }
  }

  // The metro direction (1 north .. 8 north-west) from a point to a station.
  static int32_t Direction(TPoint from, TPoint to) {
    // The arguments are swapped against the usual y, x order, which puts zero at growing Y and
    // lets the angle grow towards growing X. Two equal points give 0, hence north.
    const double angle = std::atan2(to.X - from.X, to.Y - from.Y);  // 0 north, clockwise
    // The added 1/16 turn centres each sector on its direction. Due east is 0.25 + 0.0625 = 0.3125
    // turns, times 8 is 2.5, so sector 2 and result 3.
    const double turns = angle / (2 * std::numbers::pi) + 1.0 / 16;
    // Subtracting the floor brings negative turns into range: north-west is -0.125 + 0.0625 =
    // -0.0625, becomes 0.9375 and then 7.5, so result 8. Rounding can turn a tiny negative value
    // into a full 1.0 and sector 8; the remainder below maps that back to north.
    const int32_t sector = static_cast<int32_t>(std::floor((turns - std::floor(turns)) * 8));
    return 1 + sector % 8;
  }

  void Addresses() {
    TRecordBuilder b(*B.dbAddress);
    std::vector<int32_t> houses(static_cast<size_t>(S.StreetCount()), 0);
    std::normal_distribution<double> offset(0.0, 500.0);
    // One element more than there are addresses, because records count from 1 and index the
    // vectors directly. Element 0 stays unused.
    AddressStreets.resize(static_cast<size_t>(S.Addresses) + 1);
    AddressHouses.resize(static_cast<size_t>(S.Addresses) + 1);
    for (int32_t rec = 1; rec <= S.Addresses; ++rec) {
      const auto s = static_cast<size_t>(Rng() % S.StreetCount());
      // Houses are numbered 1, 2, 3 and so on within a street, so a street record and a house
      // number together name one address.
      const int32_t house = ++houses[s];
      AddressStreets[static_cast<size_t>(rec)] = static_cast<int32_t>(s);
      AddressHouses[static_cast<size_t>(rec)] = house;
      const TPoint c = StreetCentres[s];
      // Addresses scatter around the centre of their street, and the clamp keeps them on the map.
      // X is again drawn before Y thanks to the braces.
      const TPoint p{std::clamp(c.X + static_cast<int32_t>(offset(Rng)), 1, 32000),
                     std::clamp(c.Y + static_cast<int32_t>(offset(Rng)), 1, 32000)};
      b.Set("ID", rec).Set("streetRec", S.FirstStreet() + static_cast<int32_t>(s));
      b.Text("house", std::to_string(house));
      if (Rng() % 10 == 0) b.Text("building", std::to_string(1 + Rng() % 3));
      if (Rng() % 20 == 0) b.Text("fraction", std::to_string(1 + Rng() % 5));
      b.Set("mapRec", 1).Set("Coords", static_cast<int64_t>(PackPoint(p.X, p.Y)));
      // The two nearest stations.
      int32_t first = -1, second = -1;
      int64_t firstD = INT64_MAX, secondD = INT64_MAX;
      // A full scan, so the work is addresses times stations: 40 000 x 150 = 6 million distances
      // for the default book. Squared distances are enough for comparing; the root is taken for
      // the two winners only.
      for (int32_t m = 0; m < S.Stations; ++m) {
        const int64_t dx = Stations[static_cast<size_t>(m)].X - p.X;
        const int64_t dy = Stations[static_cast<size_t>(m)].Y - p.Y;
        const int64_t d = dx * dx + dy * dy;
        if (d < firstD) {
          // The old nearest station moves to second place before it is overwritten; the other
          // order would lose it. On a tie the earlier station stays first, since the test is
          // strict.
          second = first, secondD = firstD;
          first = m, firstD = d;
        } else if (d < secondD) {
          second = m, secondD = d;
        }
      }
      int32_t element = 1;
      // Element 1 is the nearest station and element 2 the next. At least two stations are
      // required, as second would otherwise still be -1 and be used as an index.
      for (const int32_t m : {first, second}) {
        const TPoint st = Stations[static_cast<size_t>(m)];
        const auto radius =
            static_cast<int32_t>(std::sqrt(static_cast<double>(m == first ? firstD : secondD)));
        b.Set("Metro.MetroRec", S.FirstStation() + m, element);
        b.Set("Metro.Radius", std::min(radius, 65535), element);
        // Three stations in a row share a group: indexes 0 to 2 give 1, 3 to 5 give 2.
        b.Set("Metro.MetroGroup", 1 + m / 3, element);
        b.Set("Metro.Direct", Direction(p, st), element);
        ++element;
      }
      b.Store(rec);
    }
  }

  void Phone(TRecordBuilder& b, int32_t element, int32_t type) {
    // Four in five phones take code 1 outright and the rest draw among all 20, so code 1 ends at
    // about 81% and each other code at about 1%.
    const int32_t code = Rng() % 5 == 0 ? 1 + static_cast<int32_t>(Rng() % S.PhoneCodes) : 1;
    b.Set("PhFax.numberType", type, element).Set("PhFax.phCodeRec", code, element);
    // Seven digits without a leading zero, 1000000 to 9999999. Numbers beginning with 234 are 10
    // 000 of these 9 million values, about one in 900.
    b.Set("PhFax.number", 1000000 + static_cast<int32_t>(Rng() % 9000000), element);
    if (Rng() % 10 == 0) b.Text("PhFax.numberadd", std::to_string(Rng() % 100), element);
  }

  void Firms() {
    TRecordBuilder b(*B.dbCompany);
    for (int32_t rec = 1; rec <= S.Firms; ++rec) {
      // The first firms take the names one to one, so no name is left without a firm. With 100 000
      // firms the last 5000 reuse a random name.
      const int32_t name =
          rec <= S.Names ? rec : 1 + static_cast<int32_t>(Rng() % static_cast<uint32_t>(S.Names));
      const int32_t address = 1 + static_cast<int32_t>(Rng() % S.Addresses);
      const int32_t s = AddressStreets[static_cast<size_t>(address)];
      // The street query takes both texts from one stored firm, so the pair of street and house
      // exists in the book.
      if (rec == S.Firms / 3) {
        Bench.StreetWord = StreetStems[static_cast<size_t>(s)];
        Bench.House = std::to_string(AddressHouses[static_cast<size_t>(address)]);
      }
      // The ID is deliberately not the record number here: firm record 5 has ID 1005. Samples and
      // result sets in this bench hold record numbers.
      b.Set("ID", 1000 + rec).Set("nameRec", name);
      b.Set("RubricRec", S.FirstRubric() + static_cast<int32_t>(Rng() % S.RubricCount()));
      b.Set("regionRec", StreetRegions[static_cast<size_t>(s)]);
      b.Set("streetRec", S.FirstStreet() + s).Set("addressRec", address);
      // Sorts by street first, then by the last four digits of the address record: street index 12
      // and address 34567 give 124567. Addresses 10 000 apart on one street share a key. The
      // largest value, just under 18 million, fits 32 bits.
      b.Set("orderByAddr", s * 10000 + address % 10000);
      // A firm gets either a post box, one in twenty, or the postcode of its street, not both. A
      // whole street shares one postcode record.
      if (Rng() % 20 == 0)
        b.Set("postboxRec", 1 + static_cast<int32_t>(Rng() % S.PostBoxes));
      else
        b.Set("postcodeRec", 1 + s % S.Postcodes);
      const int32_t phones = 1 + static_cast<int32_t>(Rng() % 3);
      int32_t element = 1;
      for (; element <= phones; ++element) Phone(b, element, 1);
      int32_t info = 0;
      if (Rng() % 100 < 15) {
        // After the loop element stands one past the last phone, so the fax becomes the next entry
        // of the same repeated field. Bit 1 of infoByte is set together with it.
        Phone(b, element, 2);
        b.Set("PhFax.descriptRec", 2, element);
        info |= 1;
      }
      if (Rng() % 100 < 20) {
        b.Text("Url.addr", "www.firm" + std::to_string(rec) + ".ru").Set("Url.descriptRec", 3);
      }
      if (Rng() % 100 < 30) b.Text("Mail.addr", "info@firm" + std::to_string(rec) + ".ru");
      // None to three entries, drawn independently, so a firm may carry the same entry twice.
      const int32_t dics = static_cast<int32_t>(Rng() % 4);
      for (int32_t d = 1; d <= dics; ++d) b.Set("Dic", 1 + static_cast<int32_t>(Rng() % 12), d);
      if (Rng() % 2 == 0) b.Set("TimeDic", 1 + static_cast<int32_t>(Rng() % 3));
      if (Rng() % 50 == 0) info |= 2;
      b.Set("infoByte", info);
      b.Store(rec);
    }
  }

  TvntContext& B;
  TBench& Bench;
  const TBookShape& S;
  // The fixed seed repeats the same book for the same shape and standard library. All steps draw
  // from this one generator, so an extra draw anywhere changes everything written after it.
  std::mt19937 Rng{20240611};
  std::vector<TPoint> StreetCentres;
  std::vector<int32_t> StreetRegions;
  std::vector<std::string> StreetStems;  // lower case, by street index
  std::vector<int32_t> AddressStreets;   // by address record: street index
  std::vector<int32_t> AddressHouses;    // by address record
  std::vector<TPoint> Stations;
};

// The list drives three steps in BuildBook: marking indexes for rebuild, rebuilding them and
// checking their state. A table added to the writer belongs here too, or its indexes would escape
// all three.
std::vector<TvntTable*> BookTables(TvntContext& book) {
  return {book.dbCompany,     book.dbMap,     book.dbMapDescript,  book.dbPhCode,  book.dbPostcode,
          book.dbRegion,      book.dbStreet,  book.dbAddressPos,   book.dbAddress, book.dbDescript,
          book.dbRubric,      book.dbName,    book.dbDicType,      book.dbDic,     book.dbTimeDic,
          book.dbAddressMore, book.dbPostBox, book.dbDicRemarkType};
}

uintmax_t FileSize(const std::string& path) {
  std::error_code error;
  // The error-code form does not throw, so a missing file is reported as size 0.
  const uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

std::string Mb(uintmax_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// Goes both to the console and into the benchmark library's context. Call it before the benchmarks
// run, because the context is written with the report header.
void Report(const std::string& key, const std::string& value) {
  std::printf("%-28s %s\n", key.c_str(), value.c_str());
  benchmark::AddCustomContext(key, value);
}

// Writes the book with the indexes waiting for a bulk rebuild, rebuilds them
// table by table, closes and reopens it read-only.
void BuildBook(TBench& bench) {
  TBookShape& shape = bench.Shape;
  if (const char* env = std::getenv("ZOR_BENCH_FIRMS")) {
    const long firms = std::strtol(env, nullptr, 10);
    // Text that is not a number reads as 0 and, like other values out of range, leaves the
    // default. The lower limit keeps the picks at Names / 2 and Firms / 3 on real records; the
    // upper one keeps Firms * 95 within 32 bits.
    if (firms >= 100 && firms <= 2000000) shape.Firms = static_cast<int32_t>(firms);
  }
  shape.Names = std::max(1, shape.Firms * 95 / 100);
  shape.Addresses = std::max(1, shape.Firms * 4 / 10);

  const Clock::time_point start = Clock::now();
  orb::OrbPtr<TvntContext> book = orb::OrbNew<TvntContext>(bench.Base, 6);
  // Must come before the first record is stored, otherwise those records would be written with
  // index upkeep and the store time would mean something else.
  for (TvntTable* table : BookTables(*book))
    table->SetIndexStates(orb::lsRebuild, nullptr, nullptr);
  const Clock::time_point writing = Clock::now();
  TBookWriter(*book, bench).Write();
  const double writeSeconds = Seconds(writing);

  const Clock::time_point rebuilding = Clock::now();
  double companySeconds = 0;
  for (TvntTable* table : BookTables(*book)) {
    const Clock::time_point one = Clock::now();
    table->RebuildIndexes(nullptr, nullptr);
    if (table == book->dbCompany) companySeconds = Seconds(one);
  }
  const double rebuildSeconds = Seconds(rebuilding);
  // Every index must have left the rebuild state.
  int32_t pending = 0;
  // The count is reported and does not stop the run, so a value other than 0 under
  // build.indexes_not_normal puts the query figures in doubt.
  for (TvntTable* table : BookTables(*book))
    for (orb::TAbstractBaseIndex* index : table->Indexes())
      if (index->LockState() != orb::lsNormal) ++pending;

  const Clock::time_point closing = Clock::now();
  // The writing context is closed and released before the file sizes are read and the same files
  // are opened again.
  book->CloseContext();
  book.reset();
  const double closeSeconds = Seconds(closing);
  const double totalSeconds = Seconds(start);

  char text[96];
  Report("book.firms", std::to_string(shape.Firms));
  Report("book.names/addresses",
         std::to_string(shape.Names) + " / " + std::to_string(shape.Addresses));
  Report("book.streets/rubrics", std::to_string(shape.FirstStation() + shape.Stations - 1) + " / " +
                                     std::to_string(shape.FirstReference() + shape.References - 1));
  std::snprintf(text, sizeof text, "%.2f s", writeSeconds);
  Report("build.store_records", text);
  std::snprintf(text, sizeof text, "%.2f s (dbCompany %.2f s)", rebuildSeconds, companySeconds);
  Report("build.rebuild_indexes", text);
  std::snprintf(text, sizeof text, "%.2f s", closeSeconds);
  Report("build.close", text);
  std::snprintf(text, sizeof text, "%.2f s", totalSeconds);
  Report("build.total", text);
  Report("build.indexes_not_normal", std::to_string(pending));
  for (const char* ext : {".db1", ".db2", ".db3"})
    Report(std::string("file") + ext, Mb(FileSize(bench.Base + ext)));

  const Clock::time_point opening = Clock::now();
  bench.Book = orb::OrbNew<TvntContext>(bench.Base, 0);
  std::snprintf(text, sizeof text, "%.3f s", Seconds(opening));
  Report("open.read_only", text);
  // AddressText and MetroListText are given no book, so the current one is set here. main clears
  // it before releasing the book.
  SetCurrentContext(bench.Book.get());

  // The sample of firms for the orders and the formatting.
  std::mt19937 rng(5);
  std::vector<int32_t> all(static_cast<size_t>(shape.Firms));
  // Shuffling all record numbers and cutting the list gives a sample without duplicates; the final
  // sort puts it in record order. Its own seed keeps the sample independent of the draws made
  // while writing.
  std::iota(all.begin(), all.end(), 1);
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(std::min<size_t>(all.size(), 10000));
  std::sort(all.begin(), all.end());
  bench.Sample = std::move(all);
  bench.PhonePrefix = "234";
}

// ---------------------------------------------------------------------------
// Benchmarks

TvntContext& Book() {
  return *gBench->Book;
}

void SetResults(benchmark::State& state, int64_t count) {
  state.counters["results"] = static_cast<double>(count);
}

// Runs the query once to warm up, then in the timing loop.
void QueryBench(benchmark::State& state, const TQueryRec& query) {
  TQueryResult result;
  TQueryRec q = query;
  RunQuery(Book(), result, q);
  for (auto _ : state) {
    // Each pass starts from the caller's query, whatever the previous run left in q. The copy is
    // inside the timed part, while result is reused from pass to pass.
    q = query;
    RunQuery(Book(), result, q);
    benchmark::DoNotOptimize(result.Count);
  }
  SetResults(state, result.Count);
}

TQueryRec NameQuery(const std::string& text) {
  TQueryRec q;
  q.Name.Text = text;
  return q;
}

void BM_NameCommonPrefix(benchmark::State& state) {
  // These two letters begin the most frequent name word and one more of the list, so the result is
  // large.
  QueryBench(state, NameQuery(std::string(u8"ма"_cp)));
}
void BM_NameRarePrefix(benchmark::State& state) {
  QueryBench(state, NameQuery(gBench->RareName + "*"));
}
void BM_NameTwoWords(benchmark::State& state) {
  // Both words occur together only in names with two frequent words, about 90 of the 95 000.
  QueryBench(state, NameQuery(std::string(u8"магазин продукты"_cp)));
}
void BM_NameAlternatives(benchmark::State& state) {
  QueryBench(state, NameQuery(std::string(u8"аптека, кафе"_cp)));
}
void BM_NameExact(benchmark::State& state) {
  QueryBench(state, NameQuery(std::string(u8"центр!"_cp)));
}
void BM_NameSubstring(benchmark::State& state) {
  // Matches inside words: the text is a syllable of generated words and also sits within the
  // second most frequent name word.
  QueryBench(state, NameQuery(std::string(u8"*тек*"_cp)));
}
void BM_NameSuffix(benchmark::State& state) {
  // None of the listed name words ends this way, so the hits come from generated words, whose last
  // syllable is this one in one case out of 40.
  QueryBench(state, NameQuery(std::string(u8"*ник"_cp)));
}
void BM_NameInRubrics(benchmark::State& state) {
  // The stem fits both the singular in the firm names and the plural in the rubric names.
  TQueryRec q = NameQuery(std::string(u8"аптек"_cp));
  q.NameInRubrics = 1;
  QueryBench(state, q);
}
void BM_RubricGroupSubtree(benchmark::State& state) {
  TQueryRec q;
  // Covers 4 x 14 = 56 of the 448 rubrics, so about an eighth of the firms.
  q.Rubric.IDs = "2";  // a top group: its sub-groups and their rubrics
  QueryBench(state, q);
}
void BM_StreetHouse(benchmark::State& state) {
  TQueryRec q;
  q.Street.Text = gBench->StreetWord;
  q.House = gBench->House;
  QueryBench(state, q);
}
void BM_PhoneDigits(benchmark::State& state) {
  TQueryRec q;
  q.Phone = gBench->PhonePrefix;
  QueryBench(state, q);
}
void BM_PhoneCode(benchmark::State& state) {
  TQueryRec q;
  q.PhoneCode = "812";
  QueryBench(state, q);
}
void BM_PostCode(benchmark::State& state) {
  TQueryRec q;
  q.PostCode = gBench->PostCode;
  QueryBench(state, q);
}
void BM_Radius1km(benchmark::State& state) {
  TQueryRec q;
  q.MapID = 1;
  // The middle of the map square. A circle of radius 1000 covers about 0.3% of it.
  q.CenterX = 16000;
  q.CenterY = 16000;
  q.Radius = 1000;
  QueryBench(state, q);
}
void BM_FaxWebRubric(benchmark::State& state) {
  TQueryRec q;
  // 15% of firms have a fax, 20% of them a web address, and the sub-group holds 14 of 448 rubrics,
  // which leaves about 94 firms out of 100 000.
  q.NeedFax = 1;
  q.NeedWeb = 1;
  q.Rubric.IDs = std::to_string(gBench->Shape.FirstSubGroup());
  QueryBench(state, q);
}
// Registration happens before main starts, when gBench is still null, so nothing taken from the
// book may appear in these lines.
BENCHMARK(BM_NameCommonPrefix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NameRarePrefix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NameTwoWords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NameAlternatives)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NameExact)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NameSubstring)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NameSuffix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NameInRubrics)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RubricGroupSubtree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreetHouse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhoneDigits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhoneCode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostCode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Radius1km)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FaxWebRubric)->Unit(benchmark::kMicrosecond);

// A temporary set of the sample firms.
TBitIDRef SampleSet() {
  TBitIDRef set = orb::NewBitID(book::tnCompany);
  for (const int32_t firm : gBench->Sample) orb::BitsOf(*set).Put(firm, true);
  return set;
}

void OrderBench(benchmark::State& state, uint8_t key) {
  // Held for the whole function, because OrderFirms is handed a pointer to the bits inside it.
  const TBitIDRef set = SampleSet();
  TBasicStateHandle handle;
  // An untimed first run, after which the same handle is filled again in each pass. The point
  // 16000, 16000 is passed for all keys to keep one code path.
  OrderFirms(Book(), &orb::BitsOf(*set), key, 16000, 16000, &handle);
  for (auto _ : state) {
    OrderFirms(Book(), &orb::BitsOf(*set), key, 16000, 16000, &handle);
    benchmark::DoNotOptimize(handle.Count());
  }
  SetResults(state, handle.Count());
}
void BM_OrderByRubric(benchmark::State& state) {
  OrderBench(state, okRubric);
}
void BM_OrderByAddress(benchmark::State& state) {
  OrderBench(state, okAddress);
}
void BM_OrderByDistance(benchmark::State& state) {
  OrderBench(state, okDistance);
}
BENCHMARK(BM_OrderByRubric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderByAddress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderByDistance)->Unit(benchmark::kMillisecond);

// Every row of an ordered result, one RecordAt each.
void BM_RecordAtAllRows(benchmark::State& state) {
  const TBitIDRef set = SampleSet();
  TBasicStateHandle handle;
  OrderFirms(Book(), &orb::BitsOf(*set), okAddress, 0, 0, &handle);
  const int32_t rows = handle.Count();
  int64_t sum = 0;
  for (auto _ : state) {
    // Rows count from 1. The sum is carried across passes to give the reads a visible result; 64
    // bits leave ample room for it.
    for (int32_t row = 1; row <= rows; ++row) sum += handle.RecordAt(row);
    benchmark::DoNotOptimize(sum);
  }
  SetResults(state, rows);
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_RecordAtAllRows)->Unit(benchmark::kMicrosecond);

// The address and metro texts of 1 000 firms as a result list shows them.
void BM_FormatAddresses(benchmark::State& state) {
  TvntContext& book = Book();
  // The sample is sorted, so these are its lowest record numbers: with 100 000 firms they come
  // from roughly the first tenth of the book.
  const size_t firms = std::min<size_t>(gBench->Sample.size(), 1000);
  int64_t bytes = 0;
  for (auto _ : state) {
    // Cleared in each pass, so bytes/firm describes one pass and not the total of all.
    bytes = 0;
    for (size_t i = 0; i < firms; ++i) {
      // Read must come first, as the address number is taken from the table's record buffer, which
      // the next Read fills anew.
      book.dbCompany->Read(gBench->Sample[i]);
      const int32_t address = GetI32(book.dbCompany->Buffer(), book::company::kAddressRec);
      std::string text, pos;
      int32_t link = 0;
      AddressText(address, "", text, true, link, pos, "");
      // Takes no address of its own, so keep it directly after the AddressText call for the same
      // firm.
      const std::string metro = MetroListText(false);
      bytes += static_cast<int64_t>(text.size() + metro.size());
    }
    benchmark::DoNotOptimize(bytes);
  }
  SetResults(state, static_cast<int64_t>(firms));
  state.counters["bytes/firm"] = static_cast<double>(bytes) / static_cast<double>(firms);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(firms));
}
BENCHMARK(BM_FormatAddresses)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zor

int main(int argc, char** argv) {
  // Removes the flags the library knows from argv. Whatever is left is reported as an error, and
  // the program ends before anything has been opened or created.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zor::RegisterDirectoryClasses();
  orb::OpenTempContainer("");
  zor::TBench bench;
  zor::gBench = &bench;
  zor::SetDebugSink(&zor::CountDebugMessage);
  int status = 0;
  std::error_code error;
  try {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "directory_bench.XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the writable buffer of the string. Folder
    // is set only after it succeeds, which keeps the removal at the end from touching a folder
    // this run did not create.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    bench.Folder = pattern;
    bench.Base = (bench.Folder / "book").string();
    zor::BuildBook(bench);
    benchmark::RunSpecifiedBenchmarks();
    // Messages are reported but leave the exit status alone; only an exception makes it 1.
    if (bench.DebugMessages > 0)
      std::fprintf(stderr, "debug messages: %lld\n", static_cast<long long>(bench.DebugMessages));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "directory_bench: %s\n", e.what());
    status = 1;
  }
  // Reached after success and after an exception alike. The order matters: the current context is
  // cleared before its book goes, the sink stays until gBench is null, and the files are deleted
  // once the book is released. The error-code form of remove_all keeps a failed deletion from
  // throwing out of main.
  zor::SetCurrentContext(nullptr);
  bench.Book.reset();
  zor::gBench = nullptr;
  zor::SetDebugSink(nullptr);
  orb::CloseTempContainer();
  if (!bench.Folder.empty()) std::filesystem::remove_all(bench.Folder, error);
  benchmark::Shutdown();
  return status;
}
