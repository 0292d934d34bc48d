/*
 * Turns the sample city and the calling-code tables into JSON-lines tables of countries, states,
 * towns, post offices, streets and photos, and draws the photo pictures separately. Tables refer
 * to each other by record number, counted from 1 in the order of writing, or by post code as a
 * plain number, with 0 for none. Countries, states and towns follow the calling-code tables row by
 * row, while post offices are first gathered in memory, the home city's before the other towns',
 * because the later ones must avoid the earlier codes. Random choices come from one stream, so the
 * order of the draws is part of the result.
 */
#include "tools/sample/reference_gen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "tools/sample/calling_codes.h"
#include "tools/sample/photos.h"
#include "tools/sample/random.h"
#include "tools/synth/json_lines.h"

namespace zor::sample {

namespace {

namespace fs = std::filesystem;
using synth::TJsonLines;

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), so a two-byte Cyrillic letter
// counts once.
size_t Chars(std::string_view utf8) {
  size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The text cut to at most `chars` characters (code page 1251 bytes).
std::string Fit(std::string_view utf8, size_t chars) {
  // The cut falls on the first byte of character number chars + 1, so a multi-byte letter is never
  // split. Fit("дом", 2) reaches the lead byte of "м" at i = 4 with n = 2 and returns the first
  // four bytes.
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && n++ == chars)
      return std::string(utf8.substr(0, i));
  }
  return std::string(utf8);
}

// "Северогорск" -> "Северогорская обл.", "Тверь" -> "Тверская обл.".
std::string RegionOf(const std::string& town) {
  std::string stem = town;
  if (EndsWith(stem, "ск") || EndsWith(stem, "цк")) return stem + "ая обл.";
  // At most one ending goes, hence the break. Sizes are in bytes: a Cyrillic ending takes two, so
  // a Cyrillic name must have at least three letters to lose one.
  for (std::string_view end : {"ь", "а", "я", "о", "е", "ы", "и", "й"}) {
    if (EndsWith(stem, end) && stem.size() > end.size() + 2) {
      stem.resize(stem.size() - end.size());
      break;
    }
  }
  return stem + "ская обл.";
}

// The post-code directory spells the kind of street out: "Калиновская улица".
std::string PostStreetName(const std::string& name) {
  // Keys are matched against whole words, full stop included, so "пр." and "просп." cannot be
  // confused. The views point at literals and stay valid for the life of the static map.
  static const std::map<std::string_view, std::string_view> kWords = {
      {"ул.", "улица"},   {"пер.", "переулок"},   {"просп.", "проспект"}, {"пр-т", "проспект"},
      {"пр.", "проезд"},  {"пр-д", "проезд"},     {"пл.", "площадь"},     {"наб.", "набережная"},
      {"б-р", "бульвар"}, {"бул.", "бульвар"},    {"ш.", "шоссе"},        {"туп.", "тупик"},
      {"ал.", "аллея"},   {"мкр.", "микрорайон"}, {"пос.", "посёлок"},
  };
  // Only the first caret is taken out, with a space put in its place when neither side has one:
  // "Калиновская^ул." becomes "Калиновская ул." and then "Калиновская улица". Without a caret,
  // substr(0, npos) takes the whole name.
  const size_t caret = name.find('^');
  std::string text = name.substr(0, caret);
  if (caret != std::string::npos) {
    const std::string after = name.substr(caret + 1);
    if (!after.empty() && !text.empty() && text.back() != ' ' && after.front() != ' ') text += ' ';
    text += after;
  }
  std::string out;
  size_t start = 0;
  // The last word ends at text.size(), which moves start one past it and stops the loop. Empty
  // words are dropped, so repeated, leading and trailing spaces disappear. The word is a view into
  // text, which must not change in here.
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view word(text.data() + start, end - start);
    const auto found = kWords.find(word);
    if (!word.empty()) {
      if (!out.empty()) out += ' ';
      out += found == kWords.end() ? word : found->second;
    }
    start = end + 1;
  }
  return out;
}

// Gives 0 for an empty code, for one with a character that is not a digit and for a number of ten
// digits or more; callers take 0 as no usable code. The limit is tested before multiplying, so the
// largest result is 999999999 and fits int32_t. Leading zeros are lost.
int32_t CodeNumber(const std::string& code) {
  int32_t value = 0;
  for (const char c : code) {
    if (c < '0' || c > '9') return 0;
    if (value > 99999999) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Squared distance is enough for comparing and needs no root. The products are formed in 64 bits
// because squares of map coordinates can exceed 32.
int64_t Distance2(TPt a, TPt b) {
  const int64_t dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// Puts x in the low 16 bits and y in the high 16, so {3, 2} gives 2 * 65536 + 3 = 131075. Clamping
// keeps a large or negative x from spilling into y. The result 0 doubles as "no position" in
// Fotos.
uint32_t PackPoint(TPt p) {
  return static_cast<uint32_t>(std::clamp<int32_t>(p.x, 0, 65535)) |
         static_cast<uint32_t>(std::clamp<int32_t>(p.y, 0, 65535)) << 16;
}

// These values are written as PostTypeRec, so each must equal the position, from 1, of its text in
// kPostTypes. Adding or moving a type means changing both together.
enum : int32_t {
  kTypeOffice = 1,
  kTypePostamt = 2,
  kTypeMainPostamt = 3,
  kTypePoint = 4,
  kTypeTransport = 5,
  kTypeSorting = 6,
  kTypeNode = 7,
};
constexpr std::string_view kPostTypes[] = {
    "Отделение почтовой связи",
    "Почтамт",
    "Главпочтамт",
    "Пункт почтовой связи",
    "Отделение перевозки почты",
    "Сортировочный центр",
    "Узел почтовой связи",
};

// One future dbPostCode record. Offices are linked to each other by code and not by record number,
// so their order in the list can change without breaking Parent.
struct TOffice {
  int32_t Town = 0;  // dbPostTown record
  int32_t Type = kTypeOffice;
  int32_t Code = 0;
  // Code of the office above this one; 0 for an office at the top.
  int32_t Parent = 0;
  // Former code, 0 if the office was not renumbered.
  int32_t Old = 0;
  std::string Name;
};

struct TPostTown {
  int32_t State = 0;  // dbState record (0 none)
  std::string Name;
  // Lowest and highest office code of the town. They stay 0 until PostCodes has all the offices.
  int32_t Min = 0, Max = 0;
};

// Writes the reference tables; one instance per call.
class TReferenceWriter {
 public:
  // Keeps a reference to the city, which must outlive the writer. The forked stream serves the
  // post offices alone, while the plain seed is kept for PlanPhotos. An empty city name or code
  // gets a default, so later steps can rely on both being filled.
  TReferenceWriter(const TCity& city, uint64_t seed, const fs::path& dir)
      : FCity(city), FSeed(seed), FRandom(TRandom(seed).Fork("reference")), FDir(dir) {
    FHomeName = city.Name.empty() ? std::string("Северогорск") : city.Name;
    FHomeCode = city.Code.empty() ? std::string("095") : city.Code;
  }

  // Call it once per object: PostCodes appends to FTowns and FOffices, and a second run would add
  // every office again.
  void Write() {
    Countries();
    States();
    Zones();
    Towns();
    PostTypes();
    PostCodes();
    PostStreets();
    Fotos();
  }

 private:
  const TCodeTables& Codes() const { return CallingCodes(); }

  // Two marks in the state table stand for the home city and its region. Their names are made here
  // from FHomeName, so dbState and the test in TownOffices see the same text.
  std::string StateName(const TStateCode& state) const {
    if (state.Name == kHomeMark) return FHomeName;
    if (state.Name == kHomeRegionMark) return RegionOf(FHomeName);
    return std::string(state.Name);
  }

  // Every row is written, in table order, because States and Towns compute CountryRec as the table
  // index plus 1. Leaving a row out would shift all those links.
  void Countries() {
    TJsonLines out(FDir / "dbCompany.jsonl");
    int64_t rec = 0;
    for (const TCountryCode& country : Codes().Countries) {
      out.BeginRecord(++rec);
      out.Str("Name", country.Name);
      out.Str("PhCode", country.Code);
      out.EndRecord();
    }
    out.Close();
  }

  void States() {
    TJsonLines out(FDir / "dbState.jsonl");
    int64_t rec = 0;
    for (const TStateCode& state : Codes().States) {
      out.BeginRecord(++rec);
      // Country is an index from 0 in the table, and the record number is one more.
      out.Int("CountryRec", state.Country + 1);
      out.Str("Name", StateName(state));
      out.EndRecord();
    }
    out.Close();
  }

  void Zones() {
    TJsonLines out(FDir / "dbTarifZone.jsonl");
    int64_t rec = 0;
    for (const std::string_view zone : Codes().Zones) {
      out.BeginRecord(++rec);
      out.Str("Name", zone);
      out.EndRecord();
    }
    out.Close();
  }

  // The local directory enquiries of a town, where the country has them.
  static std::string InfoPhone(std::string_view country, const TTownCode& town, bool home) {
    // Countries are recognised by their exact name in the table; one that is not listed gets an
    // empty text. In Russia a town with 20 post offices or more gets both numbers, as the home
    // city does whatever its size.
    if (country == "Россия") return home || town.PostOffices >= 20 ? "09, 009" : "09";
    if (country == "Украина" || country == "Казахстан") return "09";
    if (country == "Беларусь") return "109";
    if (country == "США" || country == "Канада") return "411";
    if (country == "Германия") return "11833";
    if (country == "Великобритания") return "118 500";
    return {};
  }

  void Towns() {
    TJsonLines out(FDir / "dbTown.jsonl");
    int64_t rec = 0;
    for (const TTownCode& town : Codes().Towns) {
      const bool home = town.Name == kHomeMark;
      out.BeginRecord(++rec);
      out.Int("CountryRec", town.Country + 1);
      // A negative State means none: -1 becomes record 0.
      out.Int("StateRec", town.State + 1);
      out.Str("Name", home ? FHomeName : std::string(town.Name));
      out.Str("PhCode", home ? FHomeCode : std::string(town.Code));
      out.Str("InfoPhone",
              InfoPhone(Codes().Countries[static_cast<size_t>(town.Country)].Name, town, home));
      out.Int("TarifZone", town.Zone);
      out.EndRecord();
    }
    out.Close();
  }

  void PostTypes() {
    TJsonLines out(FDir / "dbPostType.jsonl");
    int64_t rec = 0;
    for (const std::string_view type : kPostTypes) {
      out.BeginRecord(++rec);
      out.Str("Name", type);
      out.EndRecord();
    }
    out.Close();
  }

  // The size after the push is the new town's record number, so the town itself is at
  // FTowns[record - 1]. Names are not checked for duplicates here; that is left to the callers.
  int32_t AddTown(int32_t state, const std::string& name) {
    FTowns.push_back({state, name});
    return static_cast<int32_t>(FTowns.size());
  }

  // Gives 0, which is written as "no state", when the table has no such mark.
  int32_t StateRecordOf(std::string_view mark) const {
    const std::vector<TStateCode>& states = Codes().States;
    for (size_t i = 0; i < states.size(); ++i)
      if (states[i].Name == mark) return static_cast<int32_t>(i + 1);
    return 0;
  }

  // The home city's offices: exactly the city's post codes. The one nearest
  // the centre is the main post office; in each region the one nearest the
  // middle of the region's offices is its post office, the parent of the
  // others there.
  void HomeOffices(std::set<std::string>& outsideNames) {
    // The home city is added before the test for empty codes, so it is always record 1 of
    // dbPostTown, even with no offices.
    const int32_t homeTown = AddTown(0, FHomeName);
    const int32_t regionState = StateRecordOf(kHomeRegionMark);
    std::map<std::string, int32_t> outsideTowns;
    const std::vector<TPostcode>& codes = FCity.Postcodes;
    if (codes.empty()) return;
    // The main office has a round code ("101000") where there is one.
    size_t main = 0;
    // A round code beats any distance: 101000 wins over 101005 even if the latter is nearer the
    // centre. Between two round or two other codes the nearer wins, and on a tie the earlier one
    // stays.
    auto better = [&](size_t a, size_t b) {
      const bool roundA = CodeNumber(codes[a].Code) % 1000 == 0;
      const bool roundB = CodeNumber(codes[b].Code) % 1000 == 0;
      if (roundA != roundB) return roundA;
      return Distance2(codes[a].At, FCity.Centre) < Distance2(codes[b].At, FCity.Centre);
    };
    for (size_t i = 1; i < codes.size(); ++i)
      if (better(i, main)) main = i;
    // The main office is kept out of the groups, so it cannot also be chosen as a region's post
    // office.
    std::map<uint32_t, std::vector<size_t>> byRegion;
    for (size_t i = 0; i < codes.size(); ++i)
      if (i != main) byRegion[codes[i].Region].push_back(i);
    std::map<uint32_t, size_t> regionOffice;
    for (const auto& [region, members] : byRegion) {
      int64_t sx = 0, sy = 0;
      for (const size_t i : members) sx += codes[i].At.x, sy += codes[i].At.y;
      // The middle is the average position. For offices at x = 0, 10 and 50 on one line it is 20,
      // the squared distances are 400, 100 and 900, and the second office is chosen.
      const TPt middle{static_cast<int32_t>(sx / static_cast<int64_t>(members.size())),
                       static_cast<int32_t>(sy / static_cast<int64_t>(members.size()))};
      size_t best = members.front();
      for (const size_t i : members)
        if (Distance2(codes[i].At, middle) < Distance2(codes[best].At, middle)) best = i;
      // A region with only one or two offices besides the main one gets no post office of its own;
      // they report directly to the main office.
      if (members.size() >= 3) regionOffice[region] = best;
    }
    // All current codes of the city, gathered before the loop so that a former code can be checked
    // against offices not yet reached.
    std::set<int32_t> used;
    for (const TPostcode& code : codes) used.insert(CodeNumber(code.Code));
    const int32_t mainCode = CodeNumber(codes[main].Code);

    // Office numbers follow the codes' order.
    std::vector<size_t> order(codes.size());
    // Sorts indices and not the codes themselves, since main and regionOffice hold indices into
    // the original list.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return CodeNumber(codes[a].Code) < CodeNumber(codes[b].Code);
    });
    // Counts the home city's offices, including those whose numbered name is replaced below. If
    // 101000 is the main office and comes first, it uses up number 1 and the next office is called
    // "-2".
    int32_t number = 0;
    std::map<int32_t, int32_t> outsideNumbers;
    for (const size_t i : order) {
      const TPostcode& code = codes[i];
      TOffice office;
      office.Code = CodeNumber(code.Code);
      const bool outside = !code.More.empty() && code.More != FHomeName;
      if (outside) {
        // The first office of an outside town creates its record under the home region; later ones
        // reuse it. The name also goes to outsideNames, so that TownOffices does not add the same
        // town again.
        auto [it, added] = outsideTowns.try_emplace(code.More, 0);
        if (added) {
          it->second = AddTown(regionState, code.More);
          outsideNames.insert(code.More);
        }
        office.Town = it->second;
        office.Name = code.More + "-" + std::to_string(++outsideNumbers[office.Town]);
      } else {
        office.Town = homeTown;
        office.Name = FHomeName + "-" + std::to_string(++number);
      }
      const auto regional = std::find_if(regionOffice.begin(), regionOffice.end(),
                                         [i](const auto& entry) { return entry.second == i; });
      // Region counts from 1. With an unknown region the name is empty, and a regional post office
      // then keeps its numbered name.
      const std::string regionName = code.Region >= 1 && code.Region <= FCity.Regions.size()
                                         ? FCity.Regions[code.Region - 1].Name
                                         : std::string();
      // The main office keeps Parent 0 and is the top of the city's tree. Regional post offices
      // hang under it, and the others under their region's post office if there is one.
      if (i == main) {
        office.Type = kTypeMainPostamt;
        office.Name = FHomeName + " главпочтамт";
      } else if (regional != regionOffice.end()) {
        office.Type = kTypePostamt;
        office.Parent = mainCode;
        if (!regionName.empty()) office.Name = regionName + " почтамт";
      } else {
        const auto parent = regionOffice.find(code.Region);
        office.Parent =
            parent == regionOffice.end() ? mainCode : CodeNumber(codes[parent->second].Code);
        if (FRandom.Percent(4)) office.Type = kTypePoint;
      }
      // Some offices were renumbered: their former code is free now.
      if (FRandom.Percent(6)) {
        // The former code counts only if it stays in the same thousand and no city office uses it
        // now. 101350 + 400 = 101750 may pass, while 101700 + 400 = 102100 is dropped and Old
        // stays 0, so fewer than 6 in 100 offices may end up with one.
        const int32_t old = office.Code + static_cast<int32_t>(FRandom.Between(300, 600));
        if (old / 1000 == office.Code / 1000 && used.count(old) == 0) office.Old = old;
      }
      FOffices.push_back(std::move(office));
    }
  }

  // The offices of the other towns of the post-code directory. A town whose
  // codes the city model gave to its own offices is left out.
  void TownOffices(const std::set<std::string>& skip) {
    std::set<int32_t> taken;
    for (const TOffice& office : FOffices) taken.insert(office.Code);
    for (const TTownCode& town : Codes().Towns) {
      // Towns without a base code or without offices have no place in the post-code directory.
      if (town.PostBase == 0 || town.PostOffices <= 0) continue;
      const std::string name(town.Name);
      if (skip.count(name) != 0) continue;
      // Large towns number their offices in several thousands.
      const int32_t thousands = 1 + (town.PostOffices - 1) / 50;
      // Element 0 is the head office, and office i is at i + 1. Offices are dealt out in turn over
      // the thousands, at most 50 to each: 120 offices give 1 + 119 / 50 = 3 thousands, so the
      // codes run base + 1, base + 1001, base + 2001, base + 2 and so on.
      std::vector<int32_t> codes = {town.PostBase};
      for (int32_t i = 0; i < town.PostOffices; ++i)
        codes.push_back(town.PostBase + (i % thousands) * 1000 + i / thousands + 1);
      // A single clash with a home office drops the whole town. The test comes before AddTown and
      // before any random draw, so a dropped town leaves no empty record and does not shift the
      // numbers of the next.
      if (std::any_of(codes.begin(), codes.end(), [&](int32_t c) { return taken.count(c) != 0; }))
        continue;
      const TStateCode* state =
          town.State >= 0 ? &Codes().States[static_cast<size_t>(town.State)] : nullptr;
      // A town that is its own region (a federal city) shows without it.
      const int32_t stateRec = state == nullptr || StateName(*state) == name ? 0 : town.State + 1;
      const int32_t rec = AddTown(stateRec, name);
      // Here it means a town of the first country in the table, unlike in Towns, where it marks
      // the home city itself.
      const bool home = town.Country == 0;
      TOffice main;
      main.Town = rec;
      main.Code = town.PostBase;
      // Size decides the head office: from 60 offices a main post office, from 8 to 59 a post
      // office, below that a node.
      main.Type = town.PostOffices >= 60  ? kTypeMainPostamt
                  : town.PostOffices >= 8 ? kTypePostamt
                                          : kTypeNode;
      main.Name = name + (main.Type == kTypeNode ? " узел связи" : " почтамт");
      // A head office in the first country never gets a former code. Where other offices get one,
      // it keeps their distance from the base: with base 170000 and old base 180000, 171002 was
      // 181002.
      if (town.OldBase != 0 && !home) main.Old = town.OldBase;
      FOffices.push_back(main);
      for (int32_t i = 0; i < town.PostOffices; ++i) {
        TOffice office;
        office.Town = rec;
        office.Code = codes[static_cast<size_t>(i) + 1];
        office.Parent = town.PostBase;
        office.Name = name + "-" + std::to_string(i + 1);
        // From 20 offices the last one handles transport, and from 60 the last but one does the
        // sorting. These two are settled before the random draw and use none.
        if (town.PostOffices >= 20 && i == town.PostOffices - 1) {
          office.Type = kTypeTransport;
          office.Name = name + " ОПП";
        } else if (town.PostOffices >= 60 && i == town.PostOffices - 2) {
          office.Type = kTypeSorting;
          office.Name = name + " сортировочный центр";
        } else if (FRandom.Percent(5)) {
          office.Type = kTypePoint;
        }
        // Foreign towns renumbered all their offices; ours only a few.
        if (town.OldBase != 0 && (!home || FRandom.Percent(20)))
          office.Old = town.OldBase + (office.Code - town.PostBase);
        FOffices.push_back(std::move(office));
      }
    }
  }

  // HomeOffices must run first: it fills the set of names to skip and the codes that TownOffices
  // has to avoid.
  void PostCodes() {
    std::set<std::string> outside;
    HomeOffices(outside);
    TownOffices(outside);
    // Keeps office record numbers within 16 bits. The check comes before either table is started.
    if (FOffices.size() > std::numeric_limits<uint16_t>::max())
      throw std::runtime_error("too many post offices for the reference base");
    for (const TOffice& office : FOffices) {
      TPostTown& town = FTowns[static_cast<size_t>(office.Town - 1)];
      // Code 0 means the text was not a number. It is left out of the range, where 0 also marks a
      // Min not set yet.
      if (office.Code == 0) continue;
      town.Min = town.Min == 0 ? office.Code : std::min(town.Min, office.Code);
      town.Max = std::max(town.Max, office.Code);
    }
    TJsonLines towns(FDir / "dbPostTown.jsonl");
    for (size_t i = 0; i < FTowns.size(); ++i) {
      towns.BeginRecord(static_cast<int64_t>(i + 1));
      towns.Int("StateRec", FTowns[i].State);
      towns.Str("Name", FTowns[i].Name);
      towns.Int("PostCodeMin", FTowns[i].Min);
      towns.Int("PostCodeMax", FTowns[i].Max);
      towns.EndRecord();
    }
    towns.Close();
    TJsonLines out(FDir / "dbPostCode.jsonl");
    for (size_t i = 0; i < FOffices.size(); ++i) {
      const TOffice& office = FOffices[i];
      out.BeginRecord(static_cast<int64_t>(i + 1));
      out.Int("PostTownRec", office.Town);
      out.Int("PostTypeRec", office.Type);
      out.Int("PostCodeNo", office.Code);
      out.Int("PostCodeParent", office.Parent);
      out.Int("PostCodeOld", office.Old);
      out.Str("Name", Fit(office.Name, 60));
      out.EndRecord();
    }
    out.Close();
  }

  // The houses of one street served by one office: runs of odd and of even
  // numbers ("1-15, 2-20") and houses without a plain number ("к.5").
  struct THouse {
    int32_t Number = 0;  // 0: listed by its text
    int32_t Code = 0;
    std::string Text;
  };

  // Needs the houses of all offices on the street, not just those of the given code, because a
  // house of another office is what ends a run.
  static std::vector<std::string> HouseParts(const std::vector<THouse>& houses, int32_t code) {
    std::vector<std::pair<int32_t, std::string>> parts;  // first number, text
    // Odd and even numbers are usually on opposite sides of a street, so each side forms its own
    // runs.
    for (const int32_t parity : {1, 0}) {
      std::vector<const THouse*> side;
      for (const THouse& h : houses)
        if (h.Number > 0 && h.Number % 2 == parity) side.push_back(&h);
      std::stable_sort(side.begin(), side.end(),
                       [](const THouse* a, const THouse* b) { return a->Number < b->Number; });
      // A run goes on while the next house on this side has the same code; gaps in the numbering
      // do not end it. With 1, 3 and 7 served by this office and 5 by another, the parts are "1-3"
      // and "7".
      for (size_t i = 0; i < side.size();) {
        size_t j = i;
        while (j + 1 < side.size() && side[j + 1]->Code == side[i]->Code) ++j;
        if (side[i]->Code == code) {
          const int32_t low = side[i]->Number, high = side[j]->Number;
          parts.emplace_back(low, low == high ? std::to_string(low)
                                              : std::to_string(low) + "-" + std::to_string(high));
        }
        i = j + 1;
      }
    }
    // Sorting by the first number and not by text puts 9 before 10 and mixes the odd and even runs
    // in house order.
    std::sort(parts.begin(), parts.end());
    std::vector<std::string> out;
    for (auto& part : parts) out.push_back(std::move(part.second));
    // The set drops repeated texts and gives them a fixed order; they follow all the numbered
    // runs.
    std::set<std::string> texts;
    for (const THouse& h : houses)
      if (h.Number == 0 && h.Code == code) texts.insert(h.Text);
    out.insert(out.end(), texts.begin(), texts.end());
    return out;
  }

  // Reads the digits at the start: "12А" gives 12, and a text that starts with a letter gives 0.
  // More than six digits also gives 0, apart from leading zeros, so the house is then listed by
  // its text.
  static int32_t LeadingNumber(const std::string& house) {
    int32_t n = 0;
    for (const char c : house) {
      if (c < '0' || c > '9') break;
      if (n > 99999) return 0;
      n = n * 10 + (c - '0');
    }
    return n;
  }

  void PostStreets() {
    std::map<uint32_t, std::vector<THouse>> houses;  // by street
    for (const TAddress& a : FCity.Addresses) {
      if (a.Postcode < 1 || a.Postcode > FCity.Postcodes.size()) continue;
      if (a.Street < 1 || a.Street > FCity.Streets.size()) continue;
      THouse house;
      house.Code = CodeNumber(FCity.Postcodes[a.Postcode - 1].Code);
      if (house.Code == 0) continue;
      // A "+" in either field keeps Number at 0, so the house is listed by its full text and takes
      // no part in the runs.
      if (a.Building != "+" && a.Stroen != "+") house.Number = LeadingNumber(a.House);
      if (house.Number == 0) house.Text = HouseText(a);
      if (house.Number == 0 && house.Text.empty()) continue;
      houses[a.Street].push_back(std::move(house));
    }
    TJsonLines streets(FDir / "dbPostStreet.jsonl");
    TJsonLines links(FDir / "dbPost2Street.jsonl");
    int64_t streetRec = 0, linkRec = 0;
    // Takes streetRec by reference and so links to the street written last. Call it only after
    // that street's record has been written.
    auto link = [&](int32_t code, const std::string& text) {
      links.BeginRecord(++linkRec);
      links.Int("PostCodeNo", code);
      links.Int("PostStreetRec", streetRec);
      links.Str("Houses", text);
      links.EndRecord();
    };
    for (const TStreet& street : FCity.Streets) {
      if (street.Type != 0 || street.Metro) continue;
      const std::string name = Fit(PostStreetName(street.Name), 255);
      // Skipped before streetRec is raised, so the record numbers have no gaps.
      if (name.empty()) continue;
      streets.BeginRecord(++streetRec);
      streets.Str("Name", name);
      streets.EndRecord();
      // Addresses refer to a street by its position from 1, and this lookup goes by Id, so the two
      // must agree for the houses to be found.
      const auto found = houses.find(street.Id);
      if (found == houses.end()) {
        // A street without buildings of its own: the office nearest its middle.
        const int32_t code = NearestCode(street);
        if (code != 0) link(code, "все");
        continue;
      }
      std::set<int32_t> codes;
      for (const THouse& h : found->second) codes.insert(h.Code);
      // One office for all the houses needs no list, only the word for "all".
      if (codes.size() == 1) {
        link(*codes.begin(), "все");
        continue;
      }
      for (const int32_t code : codes) {
        std::string text;
        for (const std::string& part : HouseParts(found->second, code)) {
          // A record holds at most 128 characters of houses, and the 2 is for ", ". With 120
          // characters collected and "101-115" next, 120 + 2 + 7 = 129, so the text is written and
          // a new record begins with that part. An office may thus have several records for one
          // street.
          if (!text.empty() && Chars(text) + 2 + Chars(part) > 128) {
            link(code, text);
            text.clear();
          }
          text += (text.empty() ? "" : ", ") + Fit(part, 128);
        }
        if (!text.empty()) link(code, text);
      }
    }
    // The number of streets is known only after the loop, so the limit of 16 bits is tested once
    // both tables are written but not yet closed.
    if (streetRec > std::numeric_limits<uint16_t>::max())
      throw std::runtime_error("too many post streets for the reference base");
    streets.Close();
    links.Close();
  }

  // Takes the middle point of the line's list, not the middle of its length. Post codes at {0, 0}
  // have no position and are passed over. If nothing is left the result is 0, and the caller
  // writes no link.
  int32_t NearestCode(const TStreet& street) const {
    if (street.Line.empty() || FCity.Postcodes.empty()) return 0;
    const TPt middle = street.Line[street.Line.size() / 2];
    const TPostcode* best = nullptr;
    for (const TPostcode& code : FCity.Postcodes) {
      if (code.At.x == 0 && code.At.y == 0) continue;
      if (best == nullptr || Distance2(code.At, middle) < Distance2(best->At, middle)) best = &code;
    }
    return best == nullptr ? 0 : CodeNumber(best->Code);
  }

  // Records are numbered by photo.Id and not by a counter, since the picture files are named after
  // it. The plan uses the plain seed, as DrawPhotos does; a forked one here would give records
  // that do not match the pictures.
  void Fotos() {
    TJsonLines out(FDir / "dbFoto.jsonl");
    for (const TPhoto& photo : PlanPhotos(FCity, FSeed)) {
      out.BeginRecord(photo.Id);
      out.Str("Name", photo.Name);
      // Views without a place have no map either.
      const uint32_t point = PackPoint(photo.At);
      out.Int("MapID", point != 0 ? 1 : 0);
      out.Int("Coords", point);
      out.EndRecord();
    }
    out.Close();
  }

  const TCity& FCity;
  uint64_t FSeed;
  // Shared by HomeOffices and TownOffices. An added or removed draw changes all the choices after
  // it.
  TRandom FRandom;
  fs::path FDir;
  std::string FHomeName;
  std::string FHomeCode;
  // Both lists are in record order: element i becomes record i + 1.
  std::vector<TPostTown> FTowns;
  std::vector<TOffice> FOffices;
};

}  // namespace

// Creates the directory before the writer opens its tables in it. One that already exists is no
// error; any failure is thrown as std::runtime_error with the path.
void WriteReferenceSource(const TCity& city, uint64_t seed, const fs::path& infoDir) {
  std::error_code error;
  fs::create_directories(infoDir, error);
  if (error) throw std::runtime_error("cannot create " + infoDir.string() + ": " + error.message());
  TReferenceWriter writer(city, seed, infoDir);
  writer.Write();
}

// Must get the same city and seed as WriteReferenceSource for the pictures to match dbFoto. A
// photo with Pictures = 0 passes through the inner loop without a file.
void DrawPhotos(const TCity& city, uint64_t seed, const fs::path& fotoDir) {
  std::error_code error;
  fs::create_directories(fotoDir, error);
  if (error) throw std::runtime_error("cannot create " + fotoDir.string() + ": " + error.message());
  for (const TPhoto& photo : PlanPhotos(city, seed))
    for (int32_t picture = 1; picture <= photo.Pictures; ++picture)
      WritePhoto(photo, picture, fotoDir / PhotoFileName(photo.Id, picture));
}

}  // namespace zor::sample
