/*
 * Builds the pool of firms for several books from a city, a seed and a number of records. It first
 * marks which streets each book knows and weighs addresses and rubrics, then fills book 0, and
 * then gives each smaller book a share of the firms of book 0 plus some of its own. Budgets count
 * records, one per rubric a firm is listed under, not firms. The firms come from one random
 * stream, FRandom, so adding, dropping or reordering a draw changes everything after it.
 */
#include "tools/sample/firms_pool.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "tools/sample/firm_names.h"
#include "tools/sample/random.h"
#include "tools/sample/rubrics.h"

namespace zor::sample {

namespace {

// Hashes a value by one draw of a fresh generator. The result depends on the seed and the value
// alone, so streets and buildings keep their marks whatever order they are visited in, and FRandom
// is not advanced.
uint64_t Mix(uint64_t seed, uint64_t value) {
  TRandom random(seed ^ (value * 0x9E3779B97F4A7C15ull));
  return random.Next();
}

// Draws items in proportion to their weights.
class TWeighted {
 public:
  void Add(uint32_t item, double weight) {
    if (weight <= 0) return;
    FTotal += weight;
    FItems.push_back(item);
    FSums.push_back(FTotal);
  }
  bool Empty() const { return FItems.empty(); }
  // Finds the first running sum above a random point. Weights 2, 1, 1 give sums 2, 3, 4: a point
  // at 1.9 picks item 0 and one at 2.0 picks item 1. Needs at least one item, as size() - 1 would
  // wrap on an empty list.
  uint32_t Pick(TRandom& random) const {
    const double at = random.Unit() * FTotal;
    auto index =
        static_cast<size_t>(std::upper_bound(FSums.begin(), FSums.end(), at) - FSums.begin());
    // The minimum covers a point that rounds up to the total, where upper_bound returns the end.
    return FItems[std::min(index, FItems.size() - 1)];
  }

 private:
  std::vector<uint32_t> FItems;
  std::vector<double> FSums;
  double FTotal = 0;
};

bool Ordinary(const TStreet& street) {
  return street.Type == 0 && !street.Metro;
}

// Book 0 is 1, book 1 is 2 and book 2 is 4, so 7 means all three.
uint8_t Bit(int32_t book) {
  return static_cast<uint8_t>(1u << book);
}

class TPoolBuilder {
 public:
  TPoolBuilder(const TCity& city, uint64_t seed)
      : FCity(city),
        FCatalogue(RubricCatalogue()),
        FSeed(seed),
        FRandom(TRandom(seed).Fork("books.pool")),
        FNamer(city) {}

  // Call it once, since it moves FPool out. Share needs the finished firms of book 0, and NameIds
  // needs all names, so the steps cannot be swapped.
  TFirmPool Run(int64_t firms) {
    Streets();
    Addresses();
    for (int32_t book = 0; book < kBookCount; ++book) RubricSampler(book);
    FNextId = static_cast<uint32_t>(1000 + FRandom.Between(1, 50));

    int64_t budget = firms;
    while (budget > 0) AddFirms(Bit(0), 0, budget);
    FPool.Records[0] = firms;
    // Two fifths and three twentieths of the records, rounded: 100 gives 40 and 15, of which at
    // most about 34 and 12 are to be shared.
    const int64_t targets[kBookCount] = {firms, (firms * 2 + 2) / 5, (firms * 3 + 10) / 20};
    for (int32_t book = 1; book < kBookCount; ++book) {
      const int64_t shared = Share(book, targets[book] * 17 / 20);
      // At least one own firm when the book has a target. Share may overshoot, so Records takes
      // shared + own, not the target.
      int64_t own = std::max<int64_t>(targets[book] - shared, targets[book] > 0 ? 1 : 0);
      FPool.Records[book] = shared + own;
      while (own > 0) AddFirms(Bit(book), book, own);
    }
    NameIds();
    return std::move(FPool);
  }

 private:
  void Streets() {
    const uint64_t seed = TRandom(FSeed).Fork("books.streets").Next();
    // Streets skipped below, such as those that are not ordinary, stay in all books.
    FPool.StreetBooks.assign(FCity.Streets.size(), 7);
    for (const TStreet& street : FCity.Streets) {
      if (!Ordinary(street) || street.Id == 0 || street.Id > FCity.Streets.size()) continue;
      // Disjoint sets of streets missing from one book each: new streets
      // that book 0 does not know yet, and streets without firms of the
      // smaller books.
      const uint64_t h = Mix(seed, street.Id) % 1000;
      uint8_t& books = FPool.StreetBooks[street.Id - 1];
      // Out of 1000 streets about 12 miss book 0 (6 = 2 + 4), 60 miss book 1 (5 = 1 + 4) and 120
      // miss book 2 (3 = 1 + 2).
      if (h < 12)
        books = 6;
      else if (h < 72)
        books = 5;
      else if (h < 192)
        books = 3;
    }
  }

  const TStreet* StreetOf(uint32_t id) const {
    return id > 0 && id <= FCity.Streets.size() ? &FCity.Streets[id - 1] : nullptr;
  }

  // Fills one sampler per TPlacement value, the index Place uses. Samplers store address Ids, and
  // Place reads Addresses[id - 1], so Ids must follow positions.
  void Addresses() {
    const uint64_t seed = TRandom(FSeed).Fork("books.buildings").Next();
    const double half = kCitySize / 2.0;
    const double cx = FCity.Centre.x != 0 || FCity.Centre.y != 0 ? FCity.Centre.x : half;
    const double cy = FCity.Centre.x != 0 || FCity.Centre.y != 0 ? FCity.Centre.y : half;
    for (const TAddress& address : FCity.Addresses) {
      const TStreet* street = StreetOf(address.Street);
      if (street == nullptr || !Ordinary(*street)) continue;
      const int32_t rank = std::clamp(street->Rank, 0, 3);
      const bool centre = rank <= 2 && Mix(seed, address.Id) % 100 < 4;  // an office building
      const double dx = (address.At.x - cx) / half, dy = (address.At.y - cy) / half;
      // 0 at the centre, capped at 1 from half the city size outwards. The cap keeps 1.5 - far at
      // 0.5 or more, so office weights stay positive.
      const double far = std::min(1.0, std::sqrt(dx * dx + dy * dy));
      const double vague = address.CoordType > 3 ? 0.5 : 1.0;
      static constexpr double kShop[] = {6, 4, 2, 1};
      static constexpr double kOffice[] = {3, 2, 0.7, 0.3};
      FByPlace[0].Add(address.Id, vague * (kShop[rank] + (centre ? 3 : 0)));
      FByPlace[1].Add(address.Id, vague * (centre ? 40 : kOffice[rank] * (1.5 - far)));
      FByPlace[2].Add(address.Id, vague * (centre ? 0.2 : rank == 3 ? 1.5 : 1.0));
      FByPlace[3].Add(address.Id, vague * (centre ? 0.1 : 0.3 + 2 * far * far));
    }
  }

  void RubricSampler(int32_t book) {
    for (const TRubricDef& rubric : FCatalogue.Rubrics) {
      if (rubric.Type != 0 || !(rubric.Books & Bit(book))) continue;
      // Rubrics found in this smaller book alone weigh four times as much, which makes them show
      // up among its few own firms.
      const bool own = book > 0 && rubric.Books == Bit(book);
      FRubrics[book].Add(rubric.Id, rubric.Weight * (own ? 4.0 : 1.0));
    }
  }

  uint32_t NextId() {
    FNextId += static_cast<uint32_t>(FRandom.Between(1, 3));
    return FNextId;
  }

  // Returns the 0-based index of a name and stores each name once. NameIds relies on that
  // uniqueness for a definite order.
  uint32_t NameIndex(const std::string& name) {
    auto [it, added] = FNameIndex.emplace(name, static_cast<uint32_t>(FPool.Names.size()));
    if (added) FPool.Names.push_back(name);
    return it->second;
  }

  bool StreetIn(uint32_t street, int32_t book) const {
    return street == 0 || street > FPool.StreetBooks.size() ||
           (FPool.StreetBooks[street - 1] & Bit(book)) != 0;
  }

  // An address (or only a street, or nothing) for a firm of the book.
  void Place(TPoolFirm& firm, TPlacement place, int32_t book) {
    // Of 100 rolls, 0 to 2 leave the firm without a place, 3 and 4 give a street alone, and the
    // rest give a full address.
    const int roll = static_cast<int>(FRandom.Below(100));
    if (roll < 3) return;
    const TWeighted& addresses = FByPlace[static_cast<size_t>(place)];
    if (addresses.Empty()) return;
    // An address on a street the book lacks is drawn again; after 20 misses the firm stays without
    // a place.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const TAddress& address = FCity.Addresses[addresses.Pick(FRandom) - 1];
      if (!StreetIn(address.Street, book)) continue;
      firm.Street = address.Street;
      if (roll >= 5) firm.Address = address.Id;
      return;
    }
  }

  // Reads firm.Street and firm.Address, so Place has to run first. The district name ends before
  // '^', or is taken whole without one.
  TNamePlace PlaceOf(const TPoolFirm& firm) const {
    TNamePlace place;
    if (const TStreet* street = StreetOf(firm.Street)) {
      const TStreet* district = StreetOf(street->Parent);
      if (district != nullptr && district->Type == 1)
        place.District = district->Name.substr(0, district->Name.find('^'));
    }
    if (firm.Address > 0 && firm.Address <= FCity.Addresses.size()) {
      const uint32_t postcode = FCity.Addresses[firm.Address - 1].Postcode;
      if (postcode > 0 && postcode <= FCity.Postcodes.size())
        place.Postcode = FCity.Postcodes[postcode - 1].Code;
    }
    return place;
  }

  // Rubrics of the book related to a rubric: its links and its group.
  std::vector<uint16_t> Related(const TRubricDef& rubric, int32_t book) const {
    std::vector<uint16_t> related;
    const auto add = [&](uint16_t id) {
      if (id == rubric.Id || !FCatalogue.IsRubric(id)) return;
      const TRubricDef& other = FCatalogue.Rubric(id);
      if (other.Type == 0 && (other.Books & Bit(book)) &&
          std::find(related.begin(), related.end(), id) == related.end())
        related.push_back(id);
    };
    // Linked rubrics first; the rest of the group when there are none.
    for (uint16_t id : rubric.Childs) add(id);
    if (related.empty())
      for (uint16_t id : FCatalogue.Group(rubric.Group).Members) add(id);
    return related;
  }

  // One firm, or a head organisation with its branches, within the budget
  // of records.
  void AddFirms(uint8_t books, int32_t book, int64_t& budget) {
    const TRubricDef& rubric =
        FCatalogue.Rubric(static_cast<uint16_t>(FRubrics[book].Pick(FRandom)));
    const TRubricGroup& group = FCatalogue.Group(rubric.Group);
    bool numbered = false;
    for (const TNameStyle& style : rubric.Styles) numbered |= style.Kind == 'n';
    static constexpr int kChainPerMille[] = {30, 20, 10, 15};
    // Integer division: 15 per mille becomes 7 in the smaller books.
    const int chance =
        (numbered ? 60 : kChainPerMille[static_cast<size_t>(group.Place)]) / (book == 0 ? 1 : 2);
    // Three records leave room for a listed head and two branches, so a chain always uses up some
    // budget.
    if (budget >= 3 && FRandom.Below(1000) < chance)
      AddChain(books, book, rubric, budget);
    else
      AddSingle(books, book, rubric, budget);
  }

  void AddSingle(uint8_t books, int32_t book, const TRubricDef& rubric, int64_t& budget) {
    TPoolFirm firm;
    firm.Id = NextId();
    firm.Books = books;
    Place(firm, FCatalogue.Group(rubric.Group).Place, book);
    firm.Name = NameIndex(FNamer.Name(FRandom, rubric, PlaceOf(firm)).Name);
    firm.Rubrics[0] = rubric.Id;
    firm.RubricCount = 1;
    if (FRandom.Percent(8)) {
      // The firm is listed under further rubrics too.
      std::vector<uint16_t> related = Related(rubric, book);
      // Capped by the budget left after the main rubric, so the budget ends at exactly 0. A firm
      // has at most three rubrics.
      const int64_t extra = std::min<int64_t>(FRandom.Percent(30) ? 2 : 1, budget - 1);
      for (int64_t i = 0; i < extra && !related.empty(); ++i) {
        const size_t at = static_cast<size_t>(FRandom.Below(static_cast<int64_t>(related.size())));
        firm.Rubrics[firm.RubricCount++] = related[at];
        related.erase(related.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    budget -= firm.RubricCount;
    FPool.Firms.push_back(firm);
  }

  void AddChain(uint8_t books, int32_t book, const TRubricDef& rubric, int64_t& budget) {
    const TRubricGroup& group = FCatalogue.Group(rubric.Group);
    TPoolFirm head;
    head.Id = NextId();
    head.Head = true;
    // Some heads are not in the directory at all (a head office elsewhere).
    const bool absent = FRandom.Percent(10);
    // An absent head uses no record but stays in the pool, so the HeadId of its branches still
    // refers to a firm there.
    head.Books = absent ? 0 : books;
    if (!absent) Place(head, group.Place, book);
    const TFirmName headName = FNamer.Commercial(FRandom, group, true);
    head.Name = NameIndex(headName.Name);
    head.Rubrics[0] = rubric.Id;
    head.RubricCount = 1;
    if (!absent) --budget;
    FPool.Firms.push_back(head);

    const int roll = static_cast<int>(FRandom.Below(100));
    const int64_t branches = roll < 70   ? FRandom.Between(2, 5)
                             : roll < 95 ? FRandom.Between(6, 12)
                                         : FRandom.Between(13, 30);
    const std::vector<uint16_t> related = Related(rubric, book);
    for (int64_t i = 0; i < branches && budget > 0; ++i) {
      // The test for empty comes first, so Pick is not called on an empty list.
      const bool same = related.empty() || FRandom.Percent(75);
      const TRubricDef& where = same ? rubric : FCatalogue.Rubric(FRandom.Pick(related));
      TPoolFirm branch;
      branch.Id = NextId();
      branch.Books = books;
      branch.HeadId = head.Id;
      // Index plus one, which leaves 0 for firms without a head.
      branch.HeadName = head.Name + 1;
      Place(branch, FCatalogue.Group(where.Group).Place, book);
      branch.Name = NameIndex(FNamer.BranchName(FRandom, headName, where, same, PlaceOf(branch)));
      branch.Rubrics[0] = where.Id;
      branch.RubricCount = 1;
      --budget;
      FPool.Firms.push_back(branch);
    }
  }

  int32_t ScopeRecords(const TPoolFirm& firm, int32_t book) const {
    int32_t records = 0;
    for (uint8_t i = 0; i < firm.RubricCount; ++i)
      if (FCatalogue.Rubric(firm.Rubrics[i]).Books & Bit(book)) ++records;
    return records;
  }

  // Lists firms of book 0 in the book too, about `records` records of them,
  // chosen evenly (selection sampling over the firms that fit the book).
  int64_t Share(int32_t book, int64_t records) {
    int64_t eligible = 0;
    for (const TPoolFirm& firm : FPool.Firms)
      if ((firm.Books & 1) && StreetIn(firm.Street, book)) eligible += ScopeRecords(firm, book);
    // Each firm is taken with probability wanted / eligible, both counted in records still ahead:
    // 34 of 100 at first, then 33 of 99 after a hit of one record. Firms with several records can
    // make the total slightly higher or lower than asked. Heads and branches are judged
    // separately.
    int64_t wanted = std::min(records, eligible);
    int64_t shared = 0;
    for (TPoolFirm& firm : FPool.Firms) {
      if (!(firm.Books & 1) || !StreetIn(firm.Street, book)) continue;
      const int32_t count = ScopeRecords(firm, book);
      if (count == 0) continue;
      if (wanted > 0 &&
          FRandom.Unit() * static_cast<double>(eligible) < static_cast<double>(wanted)) {
        firm.Books |= Bit(book);
        wanted -= count;
        shared += count;
      }
      eligible -= count;
    }
    return shared;
  }

  // Gives each name its rank in sort order, from 1. With the order 2, 0, 1, name 2 gets 1, name 0
  // gets 2 and name 1 gets 3.
  void NameIds() {
    std::vector<std::string> keys(FPool.Names.size());
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = NameSortKey(FPool.Names[i]);
    std::vector<uint32_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      if (keys[a] != keys[b]) return keys[a] < keys[b];
      // Breaks ties between equal keys, so the result does not depend on how std::sort treats
      // equals.
      return FPool.Names[a] < FPool.Names[b];
    });
    FPool.NameIds.assign(order.size(), 0);
    for (size_t rank = 0; rank < order.size(); ++rank)
      FPool.NameIds[order[rank]] = static_cast<uint32_t>(rank + 1);
  }

  const TCity& FCity;
  const TRubricCatalogue& FCatalogue;
  uint64_t FSeed;
  TRandom FRandom;
  TFirmNamer FNamer;
  TWeighted FByPlace[4];
  TWeighted FRubrics[kBookCount];
  uint32_t FNextId = 0;
  std::unordered_map<std::string, uint32_t> FNameIndex;  // lookups only
  TFirmPool FPool;
};

}  // namespace

TFirmPool MakeFirmPool(const TCity& city, uint64_t seed, int64_t firms) {
  return TPoolBuilder(city, seed).Run(firms);
}

// Counts like ScopeRecords but returns 0 for a firm not listed in the book; Share needs the count
// before the firm is listed.
int32_t RecordsIn(const TPoolFirm& firm, int32_t book) {
  if (!(firm.Books & Bit(book))) return 0;
  const TRubricCatalogue& catalogue = RubricCatalogue();
  int32_t records = 0;
  for (uint8_t i = 0; i < firm.RubricCount; ++i)
    if (catalogue.Rubric(firm.Rubrics[i]).Books & Bit(book)) ++records;
  return records;
}

}  // namespace zor::sample
