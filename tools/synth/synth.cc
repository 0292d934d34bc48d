/*
 * Generates a consistent set of tables and writes each as a JSON Lines file. WriteSource checks
 * its input and creates the folder, SizesFor derives the table sizes from the number of firms, and
 * TGenerator makes the records. References can be written before the table they point into,
 * because record numbers follow from the sizes by formula. Most random choices come from one
 * shared generator, so adding, removing or reordering a draw changes the data made after it. Names
 * are collected while the firms are written, hence their table follows the firms.
 */
#include "tools/synth/synth.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tools/synth/json_lines.h"

namespace zor::synth {

namespace {

namespace fs = std::filesystem;

// splitmix64: fast, and the same sequence on every machine.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : FState(seed) {}
  uint64_t Next() {
    // The odd increment makes the state pass through all 64-bit values before it repeats, so any
    // seed will do, zero included.
    uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n - 1 (n > 0).
  int64_t Below(int64_t n) { return static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }
  // Both ends are included: Between(1, 3) is 1 + Below(3), so 1, 2 or 3. It needs high >= low,
  // else Below gets no positive range.
  int64_t Between(int64_t low, int64_t high) { return low + Below(high - low + 1); }
  // Uses up one number whatever the outcome.
  bool Percent(int p) { return Below(100) < p; }

 private:
  uint64_t FState;
};

struct TSyllable {
  std::string_view Cyr, Lat;
};

// Cyr and Lat are the same syllable, so a word built in step from both columns can serve as a name
// and as a web address. First letters must be ones Capitalized can raise.
constexpr std::array<TSyllable, 48> kSyllables = {{
    {"ба", "ba"},   {"ве", "ve"},   {"ви", "vi"},   {"га", "ga"},   {"да", "da"},   {"до", "do"},
    {"ка", "ka"},   {"ко", "ko"},   {"ла", "la"},   {"ле", "le"},   {"ли", "li"},   {"ло", "lo"},
    {"ма", "ma"},   {"ми", "mi"},   {"мо", "mo"},   {"на", "na"},   {"не", "ne"},   {"ни", "ni"},
    {"но", "no"},   {"ра", "ra"},   {"ре", "re"},   {"ри", "ri"},   {"ро", "ro"},   {"са", "sa"},
    {"се", "se"},   {"со", "so"},   {"та", "ta"},   {"те", "te"},   {"ти", "ti"},   {"то", "to"},
    {"ва", "va"},   {"за", "za"},   {"зо", "zo"},   {"ру", "ru"},   {"лу", "lu"},   {"ту", "tu"},
    {"кра", "kra"}, {"сто", "sto"}, {"гра", "gra"}, {"тро", "tro"}, {"вер", "ver"}, {"мир", "mir"},
    {"лен", "len"}, {"сил", "sil"}, {"дар", "dar"}, {"бор", "bor"}, {"мар", "mar"}, {"тал", "tal"},
}};

struct TWordPair {
  std::string_view Cyr, Lat;
};

// Lat is lower case and need not be a transliteration, only fit for a host name.
constexpr std::array<TWordPair, 14> kSecondWords = {{
    {"Плюс", "plus"},
    {"Сервис", "servis"},
    {"Торг", "torg"},
    {"Строй", "stroy"},
    {"Мед", "med"},
    {"Авто", "avto"},
    {"Групп", "group"},
    {"Трейд", "trade"},
    {"Инвест", "invest"},
    {"Маркет", "market"},
    {"Центр", "centr"},
    {"Люкс", "lux"},
    {"Стиль", "style"},
    {"Дом", "dom"},
}};

constexpr std::array<std::string_view, 10> kFirmNouns = {
    "Аптека", "Кафе",    "Салон",     "Магазин",  "Студия",
    "Ателье", "Клиника", "Агентство", "Ресторан", "Мастерская",
};

constexpr std::array<std::string_view, 10> kOkrugs = {
    "Центральный",     "Северный",         "Южный",        "Западный",      "Восточный",
    "Северо-Западный", "Северо-Восточный", "Юго-Западный", "Юго-Восточный", "Зеленоградский",
};

// Suffix is glued to the syllables, and Kind follows after "^ ", as in "Марская^ ул.".
struct TStreetKind {
  std::string_view Suffix, Kind;
};

constexpr std::array<TStreetKind, 8> kStreetKinds = {{
    {"ская", "ул."},
    {"ная", "ул."},
    {"овая", "ул."},
    {"ский", "пр-т"},
    {"ный", "пер."},
    {"овый", "пр-д"},
    {"ский", "б-р"},
    {"ское", "ш."},
}};

// The order is tied to kRubricNouns: group g owns nouns 2g and 2g + 1. The array size also caps
// the number of groups in SizesFor.
constexpr std::array<std::string_view, 20> kRubricGroups = {
    "Медицина",    "Торговля",   "Услуги",         "Строительство", "Транспорт",
    "Образование", "Питание",    "Финансы",        "Связь",         "Культура",
    "Спорт",       "Туризм",     "Промышленность", "Недвижимость",  "Красота",
    "Автомобили",  "Компьютеры", "Право",          "Реклама",       "Безопасность",
};

// Two rubrics for each group of kRubricGroups, in the groups' order.
constexpr std::array<std::string_view, 40> kRubricNouns = {
    "Аптеки",
    "Больницы",
    "Продукты",
    "Одежда",
    "Ремонт обуви",
    "Химчистки",
    "Стройматериалы",
    "Сантехника",
    "Такси",
    "Грузоперевозки",
    "Школы",
    "Детские сады",
    "Кафе",
    "Рестораны",
    "Банки",
    "Страхование",
    "Связь и интернет",
    "Почтовые услуги",
    "Музеи",
    "Театры",
    "Фитнес-клубы",
    "Бассейны",
    "Гостиницы",
    "Турагентства",
    "Типографии",
    "Металлообработка",
    "Агентства недвижимости",
    "Аренда офисов",
    "Парикмахерские",
    "Салоны красоты",
    "Автосервисы",
    "Автозапчасти",
    "Компьютеры",
    "Программное обеспечение",
    "Нотариусы",
    "Адвокаты",
    "Рекламные агентства",
    "Наружная реклама",
    "Охранные услуги",
    "Видеонаблюдение",
};

// Rubrics go through all 40 nouns with one qualifier before they take the next, so 9 x 40 = 360
// distinct names exist; SizesFor caps the rubrics there.
constexpr std::array<std::string_view, 9> kRubricQualifiers = {
    "",          " оптом",    " в розницу",      " - ремонт",       " - продажа",
    " - аренда", " - сервис", " - производство", " - консультации",
};

struct TDicValue {
  // Record number in dbDicType, thus the position in kDicTypes plus one.
  int Type;
  std::string_view Name;
};

// dbDicType: 1..3 have values of their own, 4 groups the sub-type 5.
struct TDicTypeRow {
  // Record number of the parent type; 0 means none and is left out of the file.
  int Parent;
  std::string_view Name;
  int WhereOut;
};
constexpr std::array<TDicTypeRow, 5> kDicTypes = {{
    {0, "Оплата", 1},
    {0, "Доставка", 1},
    {0, "Парковка", 0},
    {0, "Услуги", 1},
    {4, "Языки", 1},
}};
// Positions give the dbDic record numbers that WriteFirm draws, counted from 1.
constexpr std::array<TDicValue, 10> kDicValues = {{
    {1, "Наличными"},
    {1, "Картой"},
    {1, "Безналичный расчёт"},
    {2, "Курьером"},
    {2, "Почтой"},
    {2, "Самовывоз"},
    {3, "Бесплатная"},
    {3, "Платная"},
    {5, "Английский"},
    {5, "Немецкий"},
}};

// Positions matter: WriteFirm uses record 2 for faxes and 5 for web addresses, and draws 1 to 4
// for ordinary telephones. Insert new entries at the end.
constexpr std::array<std::string_view, 6> kDescripts = {
    "приёмная", "факс", "бухгалтерия", "справочная", "сайт", "отдел продаж",
};
constexpr std::array<std::string_view, 5> kTimes = {
    "пн-пт 9-18", "пн-пт 10-19", "круглосуточно", "ежедневно 10-22", "пн-сб 9-20",
};
constexpr std::array<std::string_view, 4> kRemarks = {
    "Скидки пенсионерам",
    "Работаем без выходных",
    "Бесплатная консультация",
    "Доставка по городу",
};
// This and kPostBoxes are both the size of a table and the upper limit of the references to it in
// WriteFirm, which keeps the two in agreement.
constexpr int kAddressMores = 10;
constexpr int kPostBoxes = 10;
constexpr int kMapPlaces = 8;

// The limits must fit 32 bits, as the narrowing comes after the clamp; low must not exceed high.
int32_t Clamp(int64_t value, int64_t low, int64_t high) {
  return static_cast<int32_t>(std::clamp(value, low, high));
}

// Upper case of the first letter (Cyrillic а..я or Latin a..z) in UTF-8.
std::string Capitalized(std::string text) {
  if (text.empty()) return text;
  auto* b = reinterpret_cast<unsigned char*>(text.data());
  if (b[0] >= 'a' && b[0] <= 'z') {
    b[0] = static_cast<unsigned char>(b[0] - 0x20);
  } else if (text.size() >= 2 && b[0] == 0xD0 && b[1] >= 0xB0 && b[1] <= 0xBF) {
    // The lead byte stays: а is D0 B0 and А is D0 90.
    b[1] = static_cast<unsigned char>(b[1] - 0x20);  // а..п
  } else if (text.size() >= 2 && b[0] == 0xD1 && b[1] >= 0x80 && b[1] <= 0x8F) {
    // Here the capital lies under the other lead byte: р is D1 80 and Р is D0 A0. The letter ё (D1
    // 91) is outside the range and stays as it is.
    b[0] = 0xD0;  // р..я
    b[1] = static_cast<unsigned char>(b[1] + 0x20);
  }
  return text;
}

struct TWord {
  std::string Cyr, Lat;
};

// Draws one syllable at a time for both spellings. Only Cyr gets a capital; Lat stays lower case
// for host names.
TWord SyllableWord(TRandom& random, int syllables) {
  TWord word;
  for (int i = 0; i < syllables; ++i) {
    const TSyllable& s = kSyllables[static_cast<size_t>(random.Below(kSyllables.size()))];
    word.Cyr += s.Cyr;
    word.Lat += s.Lat;
  }
  word.Cyr = Capitalized(word.Cyr);
  return word;
}

template <typename T, size_t N>
const T& Pick(TRandom& random, const std::array<T, N>& items) {
  return items[static_cast<size_t>(random.Below(static_cast<int64_t>(N)))];
}

// A firm name and the Latin form its web and mail addresses use.
TWord FirmName(TRandom& random) {
  TWord word = SyllableWord(random, static_cast<int>(random.Between(2, 3)));
  // Of 100 values, 0 to 49 keep the bare word, 50 to 74 add a second word after a space, 75 to 89
  // put a noun before the quoted word, and 90 to 99 add a second word after a hyphen.
  const int form = static_cast<int>(random.Below(100));
  if (form < 50) return word;
  if (form < 75 || form >= 90) {
    const TWordPair& second = Pick(random, kSecondWords);
    const std::string_view joint = form < 75 ? " " : "-";
    word.Cyr = word.Cyr + std::string(joint) + std::string(second.Cyr);
    // A hyphen in both forms, since a host name cannot hold a space.
    word.Lat = word.Lat + "-" + std::string(second.Lat);
    return word;
  }
  // Lat keeps the bare word here, so the noun does not show in the addresses.
  word.Cyr = std::string(Pick(random, kFirmNouns)) + " «" + word.Cyr + "»";
  return word;
}

struct TStreet {
  // Region and Postcode are record numbers counted from 1. Addresses and firms take their data
  // from here, so they match their street.
  int32_t Region = 0;
  int32_t Postcode = 0;
  int32_t X = 0, Y = 0;
  std::string Name;
};

struct TAddress {
  // Index into FStreets from 0, not a record number. 16 bits are enough because SizesFor allows at
  // most 4000 streets.
  uint16_t Street = 0;
};

// Holds the state the tables share: streets, rubric kinds, address streets, names and head firms.
// Later steps refer to what earlier ones left there.
class TGenerator {
 public:
  TGenerator(const fs::path& dir, const TSynthOptions& options)
      : FDir(dir),
        FRandom(options.Seed),
        FFirms(static_cast<int32_t>(options.Firms)),
        FSizes(SizesFor(options.Firms)),
        FSeed(options.Seed) {}

  // The first four steps draw from FRandom and depend on each other: Addresses needs the streets,
  // and Firms needs the streets, rubrics and addresses. Names needs the list that Firms fills. The
  // last four draw nothing from FRandom, so changes in them leave the other tables as they are.
  void Run() {
    FirstStreetRecords();
    Rubrics();
    Addresses();
    Firms();
    Streets();
    RubricTable();
    Names();
    SmallTables();
  }

 private:
  fs::path File(std::string_view table) const { return FDir / (std::string(table) + ".jsonl"); }

  // Record numbers of dbStreet: 1 the root, then okrugs, districts, stations
  // and the ordinary streets.
  int32_t OkrugRec(int32_t i) const { return 2 + i; }
  // With 1000000 firms there are 10 okrugs, 20 districts, 40 stations and 4000 streets, so okrugs
  // have records 2 to 11, districts 12 to 31, stations 32 to 71 and streets 72 to 4071.
  int32_t DistrictRec(int32_t i) const { return 2 + FSizes.Okrugs + i; }
  int32_t StationRec(int32_t i) const { return 2 + FSizes.Okrugs + FSizes.Districts + i; }
  int32_t StreetRec(int32_t i) const { return StationRec(FSizes.Stations) + i; }
  // Cuts the streets into consecutive runs of nearly equal length: with 4000 streets and 20
  // districts, streets 0 to 199 fall into district 0 and 200 to 399 into district 1.
  int32_t DistrictOf(int32_t street) const { return street * FSizes.Districts / FSizes.Streets; }

  // Prepares stations and streets in memory only; Streets writes them out later.
  void FirstStreetRecords() {
    for (int32_t i = 0; i < FSizes.Stations; ++i) {
      // A generator for each station, seeded by its number, so station names depend neither on the
      // seed option nor on the sizes and leave FRandom untouched.
      TRandom names(0x57A7 + static_cast<uint64_t>(i));
      FStationNames.push_back(SyllableWord(names, 2).Cyr + "ская");
    }
    std::unordered_set<std::string> used;
    FStreets.resize(static_cast<size_t>(FSizes.Streets));
    for (int32_t i = 0; i < FSizes.Streets; ++i) {
      TStreet& street = FStreets[static_cast<size_t>(i)];
      // Tries again while the name is taken. After 20 failures the last name stays although it is
      // a duplicate, so the loop ends even if names run short.
      for (int attempt = 0; attempt < 20; ++attempt) {
        const TStreetKind& kind = Pick(FRandom, kStreetKinds);
        const TWord root = SyllableWord(FRandom, static_cast<int>(FRandom.Between(2, 3)));
        street.Name = root.Cyr + std::string(kind.Suffix) + "^ " + std::string(kind.Kind);
        if (used.insert(street.Name).second) break;
      }
      // Must agree with the Childs lists in Streets, where districts are dealt to the okrugs in
      // turn. Street 2500 of 4000 lies in district 12 of 20, and 12 % 10 + 1 gives region 3.
      street.Region = DistrictOf(i) % FSizes.Okrugs + 1;
      street.Postcode = static_cast<int32_t>(FRandom.Between(1, FSizes.Postcodes));
      // The margin of 2000 leaves room for the offset of up to 800 that Addresses adds within 16
      // bits.
      street.X = static_cast<int32_t>(FRandom.Between(2000, 63000));
      street.Y = static_cast<int32_t>(FRandom.Between(2000, 63000));
    }
  }

  // Writes the records in the order of the number formulas above, which keeps them ascending. The
  // streetType is 3 for the root, 2 for okrugs, 1 for districts and 4 for stations; ordinary
  // streets carry none.
  void Streets() {
    TJsonLines out(File("dbStreet"));
    out.BeginRecord(1);
    out.Int("ID", 1);
    out.Str("name", "Город");
    out.Int("streetType", 3);
    out.BeginArray("Childs");
    for (int32_t i = 0; i < FSizes.Okrugs; ++i) out.Value(OkrugRec(i));
    out.EndArray();
    out.EndRecord();
    for (int32_t i = 0; i < FSizes.Okrugs; ++i) {
      out.BeginRecord(OkrugRec(i));
      out.Int("ID", OkrugRec(i));
      out.Str("name", kOkrugs[static_cast<size_t>(i)]);
      out.Int("streetType", 2);
      out.BeginArray("Childs");
      // Every Okrugs-th district belongs here: with 10 okrugs and 20 districts, okrug 0 lists
      // districts 0 and 10. The regionRec of a district below uses the same rule.
      for (int32_t d = i; d < FSizes.Districts; d += FSizes.Okrugs) out.Value(DistrictRec(d));
      out.EndArray();
      out.Int("regionRec", i + 1);
      out.EndRecord();
    }
    // Grouped in one pass, so the streets are not searched again for each district.
    std::vector<std::vector<int32_t>> districtStreets(static_cast<size_t>(FSizes.Districts));
    for (int32_t s = 0; s < FSizes.Streets; ++s)
      districtStreets[static_cast<size_t>(DistrictOf(s))].push_back(StreetRec(s));
    for (int32_t d = 0; d < FSizes.Districts; ++d) {
      // Seeded by the district number, as the stations are, so writing this table does not move
      // FRandom.
      TRandom names(0xD157 + static_cast<uint64_t>(d));
      out.BeginRecord(DistrictRec(d));
      out.Int("ID", DistrictRec(d));
      out.Str("name", SyllableWord(names, 2).Cyr + (d % 2 == 0 ? "ово" : "ино"));
      out.Int("streetType", 1);
      out.BeginArray("Childs");
      for (const int32_t child : districtStreets[static_cast<size_t>(d)]) out.Value(child);
      out.EndArray();
      out.Int("regionRec", d % FSizes.Okrugs + 1);
      out.EndRecord();
    }
    for (int32_t i = 0; i < FSizes.Stations; ++i) {
      // Spreads the stations evenly over the street list and borrows region and position: of 40
      // stations among 4000 streets, station 3 takes street 300. Stations appear in no Childs
      // list.
      const TStreet& near = FStreets[static_cast<size_t>(i * FSizes.Streets / FSizes.Stations)];
      out.BeginRecord(StationRec(i));
      out.Int("ID", StationRec(i));
      out.Str("name", FStationNames[static_cast<size_t>(i)]);
      out.Int("streetType", 4);
      out.Int("regionRec", near.Region);
      out.Int("mapRec", 1);
      out.Int("coordX", near.X);
      out.Int("coordY", near.Y);
      out.EndRecord();
    }
    for (int32_t i = 0; i < FSizes.Streets; ++i) {
      const TStreet& street = FStreets[static_cast<size_t>(i)];
      out.BeginRecord(StreetRec(i));
      out.Int("ID", StreetRec(i));
      out.Str("name", street.Name);
      out.Int("regionRec", street.Region);
      out.Int("mapRec", 1);
      out.Int("coordX", street.X);
      out.Int("coordY", street.Y);
      out.EndRecord();
    }
    out.Close();
  }

  // dbRubric: 1 the root, then the groups, then the rubrics.
  int32_t GroupRec(int32_t i) const { return 2 + i; }
  // With 20 groups the first rubric has record 22.
  int32_t RubricRec(int32_t i) const { return 2 + FSizes.RubricGroups + i; }
  // Rubric 45 has noun 5, and 5 / 2 gives group 2. The last modulo matters when fewer than 20
  // groups exist: with 2 groups the same rubric goes to group 0.
  int32_t GroupOf(int32_t rubric) const {
    return (rubric % static_cast<int32_t>(kRubricNouns.size())) / 2 % FSizes.RubricGroups;
  }

  // Fixes kind and link of each rubric before Firms runs, as firms may only use the ordinary ones
  // gathered in FFirmRubrics.
  void Rubrics() {
    const int32_t count = FSizes.Rubrics;
    FRubricType.assign(static_cast<size_t>(count), 0);
    FRubricLink.assign(static_cast<size_t>(count), 0);
    for (int32_t i = 0; i < count; ++i) {
      // The first two rubrics are always ordinary, so FFirmRubrics holds at least two entries and
      // NewFirm can draw from it.
      if (i >= 2 && FRandom.Percent(5)) {
        FRubricType[static_cast<size_t>(i)] = 1;  // a reference to another rubric only
        // The target has a lower index, so links cannot form a loop or point to themselves. A link
        // value of 0 means none, as no rubric has that record number.
        FRubricLink[static_cast<size_t>(i)] = RubricRec(static_cast<int32_t>(FRandom.Below(i)));
      } else {
        FFirmRubrics.push_back(RubricRec(i));
        if (i >= 2 && FRandom.Percent(5))
          FRubricLink[static_cast<size_t>(i)] = RubricRec(static_cast<int32_t>(FRandom.Below(i)));
      }
    }
  }

  void RubricTable() {
    TJsonLines out(File("dbRubric"));
    out.BeginRecord(1);
    out.Int("ID", 1);
    out.Str("name", "Все рубрики");
    out.Int("rubricType", 3);
    out.BeginArray("Childs");
    for (int32_t g = 0; g < FSizes.RubricGroups; ++g) out.Value(GroupRec(g));
    out.EndArray();
    out.EndRecord();
    for (int32_t g = 0; g < FSizes.RubricGroups; ++g) {
      out.BeginRecord(GroupRec(g));
      out.Int("ID", GroupRec(g));
      out.Str("name", kRubricGroups[static_cast<size_t>(g)]);
      out.Int("rubricType", 2);
      out.BeginArray("Childs");
      // A full scan for each group is cheap: at most 20 groups times 360 rubrics.
      for (int32_t i = 0; i < FSizes.Rubrics; ++i)
        if (GroupOf(i) == g) out.Value(RubricRec(i));
      out.EndArray();
      out.EndRecord();
    }
    for (int32_t i = 0; i < FSizes.Rubrics; ++i) {
      const size_t noun = static_cast<size_t>(i) % kRubricNouns.size();
      // Rubric 85 gets noun 85 % 40 = 5 and qualifier 85 / 40 = 2. The largest index, 359, gives
      // 8, the last qualifier.
      const size_t qualifier = static_cast<size_t>(i) / kRubricNouns.size();
      out.BeginRecord(RubricRec(i));
      out.Int("ID", RubricRec(i));
      out.Str("name", std::string(kRubricNouns[noun]) + std::string(kRubricQualifiers[qualifier]));
      out.Int("rubricType", FRubricType[static_cast<size_t>(i)]);
      // A rubric's own Childs holds its link, if it has one, while a group's Childs lists its
      // members.
      if (FRubricLink[static_cast<size_t>(i)] != 0) {
        out.BeginArray("Childs");
        out.Value(FRubricLink[static_cast<size_t>(i)]);
        out.EndArray();
      }
      out.EndRecord();
    }
    out.Close();
  }

  void Addresses() {
    TJsonLines out(File("dbAddress"));
    // One slot more than records, so a record number is the index; slot 0 stays unused.
    FAddresses.resize(static_cast<size_t>(FSizes.Addresses) + 1);
    for (int32_t rec = 1; rec <= FSizes.Addresses; ++rec) {
      const auto streetIndex = static_cast<int32_t>(FRandom.Below(FSizes.Streets));
      const TStreet& street = FStreets[static_cast<size_t>(streetIndex)];
      const auto house = static_cast<int32_t>(FRandom.Between(1, 150));
      // Kept so that NewFirm can give a firm the street of its address.
      FAddresses[static_cast<size_t>(rec)].Street = static_cast<uint16_t>(streetIndex);
      out.BeginRecord(rec);
      out.Int("ID", rec);
      out.Int("streetRec", StreetRec(streetIndex));
      out.Str("house", std::to_string(house));
      // The second draw happens only when the first succeeds, so the number of draws varies from
      // address to address.
      if (FRandom.Percent(8)) out.Str("fraction", std::to_string(FRandom.Between(1, 4)));
      if (FRandom.Percent(10)) out.Str("building", std::to_string(FRandom.Between(1, 5)));
      if (FRandom.Percent(5)) out.Str("stroen", std::to_string(FRandom.Between(1, 3)));
      if (FRandom.Percent(2)) out.Int("addressposRec", FRandom.Between(1, 2));
      out.Int("mapRec", 1);
      // Both coordinates must fit 16 bits, as x fills the low half of Coords and y the high half.
      // For x = 3000 and y = 40000 the packed value exceeds the signed range and is written as
      // -1673524296.
      const int64_t x = std::clamp<int64_t>(street.X + FRandom.Between(-800, 800), 1, 65535);
      const int64_t y = std::clamp<int64_t>(street.Y + FRandom.Between(-800, 800), 1, 65535);
      // The packed point as the signed 32-bit value the field holds.
      out.Int("Coords", static_cast<int32_t>(static_cast<uint32_t>(x | (y << 16))));
      if (FRandom.Percent(30)) {
        out.BeginArray("Metro");
        out.BeginObject();
        out.Int("MetroRec", StationRec(static_cast<int32_t>(FRandom.Below(FSizes.Stations))));
        out.Int("Radius", FRandom.Between(100, 2500));
        out.Int("Direct", FRandom.Between(1, 8));
        out.EndObject();
        out.EndArray();
      }
      out.EndRecord();
    }
    out.Close();
  }

  // The Rec fields count from 1 with 0 for none, and Int leaves a 0 out of the record. StreetIndex
  // counts from 0 and is always usable, even without an address.
  struct TFirm {
    int32_t Id = 0;
    int32_t ParentId = 0;
    int32_t UpnameRec = 0;
    int32_t NameRec = 0;
    int32_t AddressRec = 0;
    int32_t StreetIndex = 0;
  };

  // A new firm: a head organisation or a branch of an earlier one.
  TFirm NewFirm(int32_t id, int32_t& rubric) {
    TFirm firm;
    firm.Id = id;
    // IDs start at 1001, so the first ten firms are heads and a branch finds some to choose from.
    const bool branch = id > 1010 && !FHeads.empty() && FRandom.Percent(8);
    // About one firm in twenty shares a name already in use. The first firm must make a new one,
    // as there is nothing to share.
    if (FNames.empty() || !FRandom.Percent(5)) {
      FNames.push_back(FirmName(FRandom));
      // The size after the push is the record number of the new name.
      firm.NameRec = static_cast<int32_t>(FNames.size());
    } else {
      firm.NameRec = static_cast<int32_t>(FRandom.Between(1, static_cast<int64_t>(FNames.size())));
    }
    // Drawn for a branch too, although the head's rubric replaces it below; skipping it would
    // shift the later draws.
    rubric =
        FFirmRubrics[static_cast<size_t>(FRandom.Below(static_cast<int64_t>(FFirmRubrics.size())))];
    if (branch) {
      const THead& head =
          FHeads[static_cast<size_t>(FRandom.Below(static_cast<int64_t>(FHeads.size())))];
      firm.ParentId = head.Id;
      firm.UpnameRec = head.NameRec;
      rubric = head.Rubric;
    } else {
      // Only heads enter the list, so a branch cannot be the parent of another branch.
      FHeads.push_back({id, firm.NameRec, rubric});
    }
    // The street comes from the address, so streetRec and addressRec agree. The other two percent
    // get a street but no address.
    if (FRandom.Percent(98)) {
      firm.AddressRec = static_cast<int32_t>(FRandom.Between(1, FSizes.Addresses));
      firm.StreetIndex = FAddresses[static_cast<size_t>(firm.AddressRec)].Street;
    } else {
      firm.StreetIndex = static_cast<int32_t>(FRandom.Below(FSizes.Streets));
    }
    return firm;
  }

  // Appends one element to the array the caller has opened. A descript of 0 leaves descriptRec
  // out.
  void Phone(TRandom& random, TJsonLines& out, int type, int descript) {
    out.BeginObject();
    out.Int("numberType", type);
    // The second draw applies to the remaining tenth only, so the shares are 90, 8 and 2 percent.
    const int code = random.Percent(90) ? 1 : random.Percent(80) ? 2 : 3;
    out.Int("phCodeRec", code);
    if (random.Percent(2)) {
      // Given as text, with an extension.
      out.Str("numberadd", std::to_string(random.Between(2000000, 9999999)) + "^" +
                               std::to_string(random.Between(10, 999)));
    } else {
      out.Int("number", random.Between(2000000, 9999999));
      // With a number, numberadd is the extension alone.
      if (random.Percent(3)) out.Str("numberadd", std::to_string(random.Between(1, 99)));
    }
    out.Int("descriptRec", descript);
    out.EndObject();
  }

  // One dbCompany record. Everything but the rubric comes from a generator
  // seeded by the firm's ID, so that the records of one firm in several
  // rubrics agree.
  void WriteFirm(TJsonLines& out, int32_t rec, const TFirm& firm, int32_t rubric) {
    // Draw from this local generator only: FRandom would give repeated records of a firm different
    // data and shift the firms after it.
    TRandom random(FSeed ^ (static_cast<uint64_t>(firm.Id) * 0x9E3779B97F4A7C15ull));
    TStreet& street = FStreets[static_cast<size_t>(firm.StreetIndex)];

    out.BeginRecord(rec);
    out.Int("ID", firm.Id);
    out.Int("parentID", firm.ParentId);
    out.Int("UpnameRec", firm.UpnameRec);
    out.Int("nameRec", firm.NameRec);
    // A firm has a post box or a postcode, not both.
    if (random.Percent(2))
      out.Int("postboxRec", random.Between(1, kPostBoxes));
    else
      out.Int("postcodeRec", street.Postcode);
    // Region, like the postcode above, is read from the street, so the three references fit
    // together.
    out.Int("regionRec", street.Region);
    out.Int("streetRec", StreetRec(firm.StreetIndex));
    out.Int("addressRec", firm.AddressRec);
    if (random.Percent(5)) out.Int("addressmoreRec", random.Between(1, kAddressMores));
    out.Int("RubricRec", rubric);

    out.BeginArray("PhFax");
    const int phones = static_cast<int>(random.Between(1, 3));
    for (int i = 0; i < phones; ++i)
      Phone(random, out, 1, random.Percent(5) ? static_cast<int>(random.Between(1, 4)) : 0);
    // A fax goes into the same array as the telephones, told apart by type 2.
    if (random.Percent(15)) {
      Phone(random, out, 2, 2);
    }
    out.EndArray();

    // Record numbers start at 1, the vector at 0. NewFirm always sets NameRec, so the index is
    // valid.
    const TWord& name = FNames[static_cast<size_t>(firm.NameRec - 1)];
    if (random.Percent(20)) {
      out.BeginArray("Url");
      out.BeginObject();
      out.Str("addr", "www." + name.Lat + ".ru");
      if (random.Percent(10)) out.Int("descriptRec", 5);
      out.EndObject();
      out.EndArray();
    }
    if (random.Percent(25)) {
      out.BeginArray("Mail");
      out.BeginObject();
      out.Str("addr", "info@" + name.Lat + ".ru");
      out.EndObject();
      out.EndArray();
    }
    if (random.Percent(30)) {
      out.BeginArray("Dic");
      const auto first = static_cast<size_t>(random.Below(kDicValues.size()));
      const size_t values = random.Percent(30) ? 2 : 1;
      for (size_t v = 0; v < values; ++v) {
        // The step of 3 keeps two values distinct, and the modulo keeps them in the table: first =
        // 8 gives indexes 8 and 1, written as records 9 and 2.
        const size_t value = (first + v * 3) % kDicValues.size();
        out.Value(static_cast<int64_t>(value) + 1);
      }
      out.EndArray();
    }
    if (random.Percent(40)) {
      out.BeginArray("TimeDic");
      out.Value(random.Between(1, kTimes.size()));
      out.EndArray();
    }
    if (random.Percent(20)) {
      out.BeginArray("Metro");
      out.BeginObject();
      out.Int("MetroRec", StationRec(static_cast<int32_t>(random.Below(FSizes.Stations))));
      out.Int("Radius", random.Between(100, 2500));
      out.Int("Direct", random.Between(1, 8));
      out.EndObject();
      out.EndArray();
    }
    if (random.Percent(3)) out.Str("remark", Pick(random, kRemarks));
    out.EndRecord();
  }

  // Writes exactly FFirms records, but fewer firms when some are repeated: a repeat gets a new
  // record number and keeps its ID.
  void Firms() {
    TJsonLines out(File("dbCompany"));
    // Lives outside the loop because a repeat reuses the firm of the previous round.
    TFirm firm;
    int32_t nextId = 1001;
    for (int32_t rec = 1; rec <= FFirms; ++rec) {
      int32_t rubric = 0;
      // Only a head is repeated, as a branch has to stay in the rubric of its head. The test of
      // rec comes first because no firm exists before the first round.
      if (rec > 1 && firm.ParentId == 0 && FFirmRubrics.size() > 1 && FRandom.Percent(4)) {
        // The previous firm once more, in another rubric.
        rubric = FFirmRubrics[static_cast<size_t>(
            FRandom.Below(static_cast<int64_t>(FFirmRubrics.size())))];
      } else {
        // The ID advances here only, so IDs run from 1001 without gaps.
        firm = NewFirm(nextId++, rubric);
      }
      WriteFirm(out, rec, firm, rubric);
    }
    out.Close();
  }

  // Must run after Firms, which fills FNames; the order of the vector gives the numbers the firms
  // already refer to.
  void Names() {
    TJsonLines out(File("dbName"));
    for (size_t i = 0; i < FNames.size(); ++i) {
      const auto rec = static_cast<int64_t>(i) + 1;
      out.BeginRecord(rec);
      out.Int("ID", rec);
      out.Str("name", FNames[i].Cyr);
      out.EndRecord();
    }
    out.Close();
  }

  template <size_t N>
  void NamedTable(std::string_view table, std::string_view field,
                  const std::array<std::string_view, N>& names) {
    // The position in the array becomes both record number and ID, so reordering a list redirects
    // the references to it.
    TJsonLines out(File(table));
    for (size_t i = 0; i < N; ++i) {
      out.BeginRecord(static_cast<int64_t>(i) + 1);
      out.Int("ID", static_cast<int64_t>(i) + 1);
      out.Str(field, names[i]);
      out.EndRecord();
    }
    out.Close();
  }

  // Writes the tables that are fixed or depend only on the sizes. Each block has its own writer,
  // closed before the next file is opened.
  void SmallTables() {
    {
      TJsonLines out(File("dbMap"));
      // The one map, to which every mapRec written here refers.
      out.BeginRecord(1);
      out.Int("ID", 1);
      out.Real("scaleX", 1.0);
      out.Real("scaleY", 1.0);
      out.Int("OrbKoeffX", 1);
      out.Int("OrbKoeffY", 1);
      out.Str("mapPath", "map1");
      out.Str("descript", "Город");
      out.EndRecord();
      out.Close();
    }
    {
      TJsonLines out(File("dbMapDescript"));
      // A fixed seed, so the places are the same in every source.
      TRandom places(0x91ACE);
      for (int i = 1; i <= kMapPlaces; ++i) {
        out.BeginRecord(i);
        out.Int("mapRec", 1);
        out.Str("name", "Площадь " + SyllableWord(places, 2).Cyr + "ская");
        out.Int("coordX", places.Between(2000, 63000));
        out.Int("coordY", places.Between(2000, 63000));
        out.EndRecord();
      }
      out.Close();
    }
    {
      TJsonLines out(File("dbPhCode"));
      // Phone refers to these by position: record 1 is the code most numbers get.
      const std::array<std::array<std::string_view, 2>, 3> codes = {
          {{"7", "495"}, {"7", "499"}, {"7", "800"}}};
      for (size_t i = 0; i < codes.size(); ++i) {
        out.BeginRecord(static_cast<int64_t>(i) + 1);
        out.Int("ID", static_cast<int64_t>(i) + 1);
        out.Str("codeCountry", codes[i][0]);
        out.Str("codeTown", codes[i][1]);
        out.EndRecord();
      }
      out.Close();
    }
    {
      TJsonLines out(File("dbPostcode"));
      for (int32_t i = 1; i <= FSizes.Postcodes; ++i) {
        out.BeginRecord(i);
        out.Int("ID", i);
        // Steps of 13 keep the numbers distinct and at six digits: record 400 gives 101000 + 399 *
        // 13 = 106187.
        out.Str("PostcodeNo", std::to_string(101000 + (i - 1) * 13));
        out.EndRecord();
      }
      out.Close();
    }
    {
      TJsonLines out(File("dbPostBox"));
      for (int i = 1; i <= kPostBoxes; ++i) {
        out.BeginRecord(i);
        out.Int("ID", i);
        // Wraps round when there are fewer postcodes than boxes: with 5 postcodes, box 6 refers to
        // postcode 1 again.
        out.Int("postcodeRec", (i - 1) % FSizes.Postcodes + 1);
        out.Str("PostBoxNo", std::to_string(i * 7));
        out.EndRecord();
      }
      out.Close();
    }
    {
      TJsonLines out(File("dbRegion"));
      // Region i + 1 carries the name of okrug i, which is what regionRec expects in streets and
      // firms.
      for (int32_t i = 0; i < FSizes.Regions; ++i) {
        out.BeginRecord(i + 1);
        out.Int("ID", i + 1);
        out.Str("name", std::string(kOkrugs[static_cast<size_t>(i)]) + " округ");
        out.EndRecord();
      }
      out.Close();
    }
    NamedTable("dbDescript", "name", kDescripts);
    NamedTable("dbTimeDic", "timeDescript", kTimes);
    NamedTable("dbAddressPos", "name",
               std::array<std::string_view, 2>{"вход со двора", "вход с торца"});
    NamedTable("dbDicRemarkType", "Descript", std::array<std::string_view, 1>{"примечание"});
    {
      TJsonLines out(File("dbAddressMore"));
      for (int i = 1; i <= kAddressMores; ++i) {
        out.BeginRecord(i);
        out.Int("ID", i);
        out.Str("Name", "офис " + std::to_string(i * 10));
        out.EndRecord();
      }
      out.Close();
    }
    {
      TJsonLines out(File("dbDicType"));
      for (size_t i = 0; i < kDicTypes.size(); ++i) {
        const auto rec = static_cast<int64_t>(i) + 1;
        out.BeginRecord(rec);
        out.Int("ID", rec);
        // Refers to a row of this same table; top-level types have 0, which is left out.
        out.Int("dicTypeRec", kDicTypes[i].Parent);
        out.Str("name", kDicTypes[i].Name);
        out.Int("whereOut", kDicTypes[i].WhereOut);
        out.EndRecord();
      }
      out.Close();
    }
    {
      TJsonLines out(File("dbDic"));
      for (size_t i = 0; i < kDicValues.size(); ++i) {
        const auto rec = static_cast<int64_t>(i) + 1;
        out.BeginRecord(rec);
        out.Int("ID", rec);
        out.Str("name", kDicValues[i].Name);
        out.Int("dicTypeRec", kDicValues[i].Type);
        out.EndRecord();
      }
      out.Close();
    }
  }

  fs::path FDir;
  // Shared by the steps up to Firms; its state depends on all draws made so far.
  TRandom FRandom;
  int32_t FFirms;
  TSynthSizes FSizes;
  // By street index from 0; StreetRec turns an index into a record number.
  std::vector<TStreet> FStreets;
  std::vector<std::string> FStationNames;
  std::vector<TAddress> FAddresses;               // by record number
  std::vector<int32_t> FRubricType, FRubricLink;  // by rubric index
  std::vector<int32_t> FFirmRubrics;              // record numbers of type-0 rubrics
  std::vector<TWord> FNames;                      // dbName record n at n - 1
  struct THead {
    // Rubric is the one drawn when the head was created; its branches take it over, not that of a
    // later repeat.
    int32_t Id, NameRec, Rubric;
  };
  std::vector<THead> FHeads;
  // Kept apart because FRandom has moved on by the time WriteFirm seeds its generators.
  uint64_t FSeed;
};

}  // namespace

// Expects firms within 1 to kMaxFirms. The lower limits keep tiny sources usable: 100 firms still
// give 20 streets, 1 district, 1 okrug, 3 stations, 12 rubrics in 2 groups, 5 postcodes and 75
// addresses.
TSynthSizes SizesFor(int64_t firms) {
  TSynthSizes sizes;
  sizes.Streets = Clamp(firms / 100, 20, 4000);
  // Rounded up: 201 streets need 2 districts.
  sizes.Districts = (sizes.Streets + 199) / 200;  // at most 200 Childs each
  sizes.Okrugs = Clamp(sizes.Districts / 2, 1, static_cast<int64_t>(kOkrugs.size()));
  // Regions and okrugs must stay equal in number, as region numbers are computed from okrug
  // indexes.
  sizes.Regions = sizes.Okrugs;
  sizes.Stations = Clamp(sizes.Streets / 100, 3, 40);
  sizes.Rubrics =
      Clamp(firms / 1000, 12, static_cast<int64_t>(kRubricNouns.size() * kRubricQualifiers.size()));
  sizes.RubricGroups = Clamp(sizes.Rubrics / 15, 2, static_cast<int64_t>(kRubricGroups.size()));
  sizes.Postcodes = Clamp(sizes.Streets / 10, 5, 400);
  // Three addresses for four firms, so firms share some. The lower limit matters for a single
  // firm, where 3 / 4 gives 0.
  sizes.Addresses = Clamp(firms * 3 / 4, 1, kMaxFirms);
  return sizes;
}

void WriteSource(const fs::path& dir, const TSynthOptions& options) {
  // Checked before the disk is touched; it also makes the narrowing to 32 bits in TGenerator
  // lossless.
  if (options.Firms < 1 || options.Firms > kMaxFirms)
    throw std::runtime_error("the number of firms must be 1 .. " + std::to_string(kMaxFirms));
  std::error_code error;
  // An existing folder is no error. Tables of the same name in it are overwritten, and other files
  // stay.
  fs::create_directories(dir, error);
  if (error || !fs::is_directory(dir))
    throw std::runtime_error("cannot create the folder " + dir.string());
  TGenerator(dir, options).Run();
}

}  // namespace zor::synth
