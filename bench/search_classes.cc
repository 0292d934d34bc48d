/*
 * Builds the benchmark's list of firm searches by probing an open directory book, and runs such
 * searches through RunQuery. Fixed words give the name classes, while the helper scans pick a
 * rubric group, an address, telephone digits and a post code from the book itself, so the list
 * depends on the book's contents. A scan that finds nothing suitable throws std::runtime_error.
 * Read loads a record and Buffer shows it, so values are taken out before the same table is read
 * again. Record sets become ascending vectors that callers can compare or turn into firm IDs.
 */
#include "bench/search_classes.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "directory/book_layout.h"
#include "directory/record_view.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"

namespace zor::bench {

namespace {

using orb::BitsOf;

// The members of a set, ascending.
std::vector<int32_t> Members(const TBitIDRef& set) {
  if (!set) return {};
  orb::TAbstractBitArray& bits = BitsOf(*set);
  // Count gives the room ListBits needs; the vector is then cut to the number ListBits returns, so
  // no unused elements remain.
  std::vector<int32_t> out(static_cast<size_t>(bits.Count()));
  const int32_t n = bits.ListBits(out.data(), static_cast<int32_t>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The record of a table whose name field equals `name` (0: none).
int32_t RecordNamed(TvntTable& table, int32_t nameOffset, int32_t slot, std::string_view name) {
  // Members is ascending, so of several records with the same name the lowest numbered one is
  // returned.
  for (const int32_t rec : Members(table.AllRecords())) {
    if (table.Read(rec) && GetStr(table.Buffer(), nameOffset, slot) == name) return rec;
  }
  return 0;
}

// The first group of rubrics (type 2) holding further groups: the fallback
// when the named group is missing.
int32_t FirstGroupOfGroups(TvntContext& book) {
  TvntTable& rubrics = *book.dbRubric;
  for (const int32_t rec : Members(book.intRubricType->RecordsWithValue(2))) {
    if (!rubrics.Read(rec)) continue;
    // The child numbers are copied out first: the test below reads children through the same
    // table, and its buffer would then show a child instead of the group.
    std::vector<int32_t> childs;
    const int32_t count = book::rubric::kChilds.Count(rubrics.Buffer());
    for (int32_t i = 0; i < count; ++i)
      childs.push_back(GetU16(rubrics.Buffer(), book::rubric::kChilds.Element(i)));
    for (const int32_t child : childs)
      if (child != 0 && rubrics.Read(child) &&
          GetU8(rubrics.Buffer(), book::rubric::kRubricType) == 2)
        return rec;
  }
  return 0;
}

// A word of a street name as a user types it: the longest run of letters
// before the qualifier ("^"), lower case.
std::string StreetWord(const std::string& name) {
  // Without a "^" find returns npos and the whole name is searched for words.
  const std::string text = LowerCp1251(name.substr(0, name.find('^')));
  std::string best;
  std::string word;
  auto flush = [&] {
    // The strict comparison keeps the earlier of two equally long words. "Большая Полянская^ул"
    // gives "полянская", nine letters against seven.
    if (word.size() > best.size()) best = word;
    word.clear();
  };
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    // In code page 1251 the letters А to я fill 0xC0 to 0xFF and ё is 0xB8, so digits, blanks,
    // hyphens and Latin letters end a word.
    if (c >= 0xC0 || c == 0xB8)  // Cyrillic letters
      word += ch;
    else
      flush();
  }
  // Takes in the last word, which has no separator after it.
  flush();
  return best;
}

// Serves two classes: the street with its house, and the radius search around Point, a packed pair
// split by PointX and PointY.
struct TBusyAddress {
  int32_t Rec = 0;
  std::string Street;  // the street word
  std::string House;
  uint32_t Point = 0;
};

// The address with the most firms among those with a house number, a street
// word and a point on map 1.
TBusyAddress BusiestAddress(TvntContext& book) {
  orb::TIntCasheV01& cache = *book.cacheCompanyAddress;
  const int32_t last = std::min(cache.EntryCount() - 1, orb::kRecordMask);
  std::unordered_map<int32_t, int32_t> firms;
  for (int32_t rec = 1; rec <= last; ++rec) {
    // The cache is indexed by firm record and yields the firm's address record; values of zero or
    // less are not counted.
    const int32_t address = cache.CachedValue(rec);
    if (address > 0) ++firms[address];
  }
  std::vector<std::pair<int32_t, int32_t>> ranked(firms.begin(), firms.end());
  // The map's iteration order is unspecified, so equal counts are ordered by address record. The
  // same book then gives the same address on every run.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  namespace a = book::address;
  for (const auto& [address, count] : ranked) {
    if (!book.dbAddress->Read(address)) continue;
    const uint8_t* buffer = book.dbAddress->Buffer();
    TBusyAddress busy;
    busy.Rec = address;
    busy.House = GetStr(buffer, a::kHouse, a::kPartSlot);
    busy.Point = static_cast<uint32_t>(GetI32(buffer, a::kCoords));
    const int32_t map = GetU8(buffer, a::kMapRec);
    const int32_t street = GetU16(buffer, a::kStreetRec);
    // An address that lacks one of the parts is passed over and the next in rank is tried, so the
    // result may have fewer firms than the top one.
    if (busy.House.empty() || busy.Point == 0 || map != 1 || !book.dbStreet->Read(street)) continue;
    busy.Street = StreetWord(GetStr(book.dbStreet->Buffer(), book::street::kName, book::kSlot256));
    // A street word under three letters also sends the search on to the next address.
    if (busy.Street.size() >= 3) return busy;
  }
  throw std::runtime_error("the book has no address with firms, a house and a map point");
}

// The post code with the most firms of its own.
std::string BusiestPostCode(TvntContext& book) {
  int32_t bestCount = 0;
  std::string best;
  for (const int32_t rec : Members(book.dbPostcode->AllRecords())) {
    const TBitIDRef firms = book.relCompanyPostcode->RecordsReferring(rec);
    const int32_t count = firms ? BitsOf(*firms).Count() : 0;
    // Starting from zero, this drops codes without firms, and it keeps the lower record when
    // counts are equal. The record is read only for a better count.
    if (count <= bestCount || !book.dbPostcode->Read(rec)) continue;
    std::string code = GetStr(book.dbPostcode->Buffer(), book::postcode::kPostcodeNo, book::kSlot9);
    if (code.empty()) continue;
    // Updated only once the code text is known to be there, so a record with an empty code cannot
    // shut out later ones.
    bestCount = count;
    best = std::move(code);
  }
  if (best.empty()) throw std::runtime_error("the book has no post code with firms");
  return best;
}

// The leading digits of the first telephone number of the book's first firm.
std::string PhoneDigits(TvntContext& book, size_t digits) {
  namespace c = book::company;
  for (const int32_t rec : Members(book.dbCompany->AllRecords())) {
    if (!book.dbCompany->Read(rec)) continue;
    const uint8_t* buffer = book.dbCompany->Buffer();
    const int32_t count = c::kPhFax.Count(buffer);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t number = GetI32(buffer, c::kPhFax.Element(i) + c::kPhNumber);
      const std::string text = std::to_string(number);
      // Numbers that are zero, negative or too short are skipped, and the search goes on through
      // further numbers and firms. With three digits, 2681234 gives "268".
      if (number > 0 && text.size() >= digits) return text.substr(0, digits);
    }
  }
  throw std::runtime_error("the book has no telephone number");
}

std::string Utf8(const std::string& cp1251) {
  return Cp1251ToUtf8(cp1251);
}

TQueryRec NameQuery(std::string_view text, uint8_t inRubrics = 0) {
  TQueryRec q;
  q.Kind = qkFirms;
  q.Name.Text = std::string(text);
  q.NameInRubrics = inRubrics;
  return q;
}

}  // namespace

// Eight name classes come first, then one each for rubric group, street with house, telephone,
// post code, radius and combined flags: fourteen in all.
std::vector<TSearchClass> SearchClasses(TvntContext& book) {
  std::vector<TSearchClass> classes;
  // Labels are made before the query is moved in.
  auto add = [&](std::string label, const TQueryRec& query) {
    classes.push_back({std::move(label), query});
  };
  // The text is in code page 1251 for the query and is converted back to UTF-8 for the label.
  auto named = [&](const char* what, std::string_view text, uint8_t inRubrics = 0) {
    add(std::string(what) + " \"" + Utf8(std::string(text)) + "\"", NameQuery(text, inRubrics));
  };
  named("name prefix, common", u8"маг"_cp);
  named("name prefix, rare", u8"краевед"_cp);
  named("two words", u8"салон красоты"_cp);
  named("alternatives", u8"аптека,оптика"_cp);
  named("exact word", u8"ока!"_cp);
  named("substring", u8"*трейд*"_cp);
  named("suffix", u8"*строй"_cp);
  named("name in rubric names too", u8"аптек"_cp, 1);

  {
    int32_t group = RecordNamed(*book.dbRubric, book::rubric::kName, book::kSlot256,
                                u8"Медицина и здоровье"_cp);
    // The name is tried first; only a book without that group gets the first group that holds
    // another group.
    if (group == 0) group = FirstGroupOfGroups(book);
    if (group == 0) throw std::runtime_error("the book has no group of rubric groups");
    TQueryRec q;
    q.Rubric.IDs = std::to_string(group);
    add("rubric group by IDs (" + q.Rubric.IDs + ") with its subtree", q);
  }

  const TBusyAddress busy = BusiestAddress(book);
  {
    TQueryRec q;
    q.Street.Text = busy.Street;
    q.House = busy.House;
    add("street and house \"" + Utf8(busy.Street) + "\", \"" + Utf8(busy.House) + "\"", q);
  }
  {
    TQueryRec q;
    q.Phone = PhoneDigits(book, 3);
    add("telephone digits \"" + q.Phone + "\"", q);
  }
  {
    TQueryRec q;
    q.PostCode = BusiestPostCode(book);
    add("post code \"" + q.PostCode + "\"", q);
  }
  {
    TQueryRec q;
    q.MapID = 1;
    q.CenterX = PointX(busy.Point);
    q.CenterY = PointY(busy.Point);
    q.Radius = 1000;  // map 1 is in metres
    add("1 km radius around (" + std::to_string(q.CenterX) + ", " + std::to_string(q.CenterY) + ")",
        q);
  }
  {
    TQueryRec q;
    // The three conditions must hold together for one firm, so this class measures an
    // intersection.
    q.NeedFax = 1;
    q.NeedWeb = 1;
    q.Rubric.Text = std::string(u8"оборуд"_cp);
    add("fax + web + rubric \"" + Utf8(q.Rubric.Text) + "\"", q);
  }
  return classes;
}

std::vector<int32_t> OurFirmRecords(TvntContext& book, const TQueryRec& query) {
  TQueryRec q = query;  // RunQuery cleans some fields in place
  TQueryResult result;
  RunQuery(book, result, q);
  return Members(result.Records);
}

std::vector<int32_t> OurFirmIds(TvntContext& book, const std::vector<int32_t>& records) {
  std::vector<int32_t> ids;
  ids.reserve(records.size());
  for (const int32_t rec : records)
    if (book.dbCompany->Read(rec))
      ids.push_back(GetI32(book.dbCompany->Buffer(), book::company::kID));
  // std::unique drops only neighbouring duplicates, so the IDs have to be sorted first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace zor::bench
