/*
 * Puts a fixed load on an opened base, so that only the files differ from run to run. The work is
 * cut into steps run through Try: an engine error ends one step and the later ones still go ahead.
 * Query results feed the ordering routines, firm records feed the text routines, and what they
 * return is summed into one shared sink. Many of the text routines take only record numbers and no
 * book, which is why the right book must be current before they are called.
 */
#include "fuzz/book_work.h"

#include <cstdint>
#include <string>
#include <vector>

#include "directory/book_layout.h"
#include "directory/query.h"
#include "directory/record_view.h"
#include "directory/result_order.h"
#include "directory/state_handle.h"
#include "directory/text_format.h"
#include "engine/storage/orb_error.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"
#include "tools/query/firm_texts.h"

namespace zor::fuzz {

namespace {

// Bounds that keep one input in milliseconds whatever the files claim.
constexpr int32_t kMaxRecordsPerTable = 400;
constexpr int32_t kMaxFirmsFormatted = 60;
// Highest row number ReadRows asks for, so a long list costs at most 61 calls, rows 0 to 60.
constexpr int32_t kMaxRowsRead = 60;

// Volatile, so the compiler must carry out the additions and cannot drop the calls that feed them.
// The sum is never examined and may wrap, which unsigned arithmetic allows.
volatile size_t gSink;

// The literals here are UTF-8 and the engine's texts are in code page 1251. Plain ASCII is the
// same in both and is assigned without this call.
std::string Cp(const char* utf8) {
  return Utf8ToCp1251(utf8);
}

// Up to `max` members of the set, ascending (the set is left as it is).
std::vector<int32_t> Members(const TBitIDRef& set, int32_t max) {
  // ListBits writes to raw memory and is told only the cap, so the buffer gets its full size first
  // and is cut to the number listed afterwards. A negative count becomes zero, since cast to
  // size_t it would ask for a huge vector.
  std::vector<int32_t> out(static_cast<size_t>(max));
  if (!set) return {};
  const int32_t n = orb::BitsOf(*set).ListBits(out.data(), max);
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

// Catches the engine's error alone; any other exception passes through and surfaces as a finding.
// Whatever f had left to do is skipped, so the more one call holds, the more a single damaged
// record can hide.
template <class F>
void Try(F&& f) {
  try {
    f();
  } catch (const orb::EOrbError&) {
    // The engine's error is the expected answer to damaged files.
  }
}

template <class Context>
void ReadTables(Context& context) {
  // Asks for every value a uint8_t id can take, so no list of tables has to be kept in step here.
  // The cast gives null both for a null member and for one that is not a table.
  for (int id = 0; id < 256; ++id) {
    auto* table = dynamic_cast<TvntTable*>(context.Member(static_cast<uint8_t>(id)));
    if (!table) continue;
    Try([&] {
      for (const int32_t n : Members(table->AllRecords(), kMaxRecordsPerTable)) {
        gSink = gSink + table->Read(n);
        gSink = gSink + table->Buffer()[0];
      }
      // Edge numbers: zero, a negative and one beyond the slot count. They follow the listed
      // records, so an error they raise cannot cut that reading short, though it does skip the ID
      // lookups below.
      gSink = gSink + table->Read(0) + table->Read(-1) + table->Read(table->SlotCount() + 1);
      // The lookups below need the index. This return leaves only the lambda, and the loop goes on
      // to the next id.
      if (!table->IdIndex) return;
      int32_t recNo = 0;
      gSink = gSink + table->FindByID(1, recNo) + static_cast<size_t>(recNo);
      gSink = gSink + static_cast<size_t>(orb::BitsOf(*table->RecordsWithID(2)).Count());
    });
  }
}

// The fixed queries: every step of RunQuery and every kind, with the values
// the standard fixture book answers to. The results of a few (all firms, a
// subset, a circle) are ordered by every key.
struct TFixedQuery {
  TQueryRec Query;
  // Sends the result on to OrderResult, which repeats its work for each key.
  bool Ordered = false;
};

// Each entry starts from a default TQueryRec and sets just the fields it exercises, so a new query
// takes one more add call.
std::vector<TFixedQuery> BookQueries() {
  std::vector<TFixedQuery> queries;
  auto add = [&](auto fill, bool ordered = false) {
    TFixedQuery q;
    fill(q.Query);
    q.Ordered = ordered;
    queries.push_back(q);
  };
  add([](TQueryRec&) {});
  add([](TQueryRec& q) { q.FirmID = 105; });
  add([](TQueryRec& q) { q.FirmID = -110; });
  add([](TQueryRec& q) {
    q.FirmID = -110;
    q.RubricFilter = 7;
  });
  add([](TQueryRec& q) { q.RubricFilter = 7; });
  add([](TQueryRec& q) { q.RubricFilter = -1; });
  add([](TQueryRec& q) {
    q.NeedFax = 1;
    q.NeedMail = 1;
    q.NeedWeb = 1;
  });
  add([](TQueryRec& q) { q.NeedWeb = 1; }, true);
  add([](TQueryRec& q) { q.RegionID = 3; });
  add([](TQueryRec& q) {
    q.RegionID = 3;
    q.Street.Text = Cp("ленина");
  });
  add([](TQueryRec& q) { q.StreetID = 1; });
  add([](TQueryRec& q) { q.StreetID = 3; });
  add([](TQueryRec& q) { q.Street.IDs = "4,13,16"; });
  add([](TQueryRec& q) { q.Street.Text = Cp("ленина!, арбат* тверская"); });
  add([](TQueryRec& q) { q.House = "12,14"; });
  add([](TQueryRec& q) {
    q.House = "7";
    q.NeedFax = 1;
  });
  add([](TQueryRec& q) {
    q.DicTypeIDs = "1";
    q.DicIDs = "4";
  });
  add([](TQueryRec& q) { q.DicTypeIDs = "2,4"; });
  // The list mixes in a word and a zero, so the ID parser also meets entries that are not positive
  // numbers.
  add([](TQueryRec& q) { q.Rubric.IDs = "5,abc,0,7,6"; });
  add([](TQueryRec& q) { q.RubricID = 1; }, true);
  add([](TQueryRec& q) { q.RubricID = 4; });
  add([](TQueryRec& q) {
    q.Rubric.Text = Cp("кафе");
    q.RubricID = 3;
  });
  add([](TQueryRec& q) { q.Rubric.Text = Cp("апт*"); });
  add([](TQueryRec& q) { q.Name.Text = Cp("аптека"); });
  add([](TQueryRec& q) {
    q.Name.Text = Cp("Аптеки, мед* техника!");
    q.NameInRubrics = 1;
  });
  add([](TQueryRec& q) { q.Name.IDs = "8,3"; });
  add([](TQueryRec& q) { q.PostCode = "101000"; });
  add([](TQueryRec& q) { q.PostCode = "1"; });
  add([](TQueryRec& q) { q.PhoneCode = "812"; });
  add([](TQueryRec& q) { q.PhoneCode = "095"; });
  add([](TQueryRec& q) { q.Phone = "123-4567"; });
  add([](TQueryRec& q) { q.Phone = "555"; });
  add([](TQueryRec& q) { q.Phone = "345678"; });
  add(
      [](TQueryRec& q) {
        q.MapID = 1;
        q.CenterX = 1000;
        q.CenterY = 1000;
        q.Radius = 50;
      },
      true);
  add([](TQueryRec& q) {
    q.MapID = 2;
    q.MapUnit = 1;
    q.CenterX = 10;
    q.CenterY = 20;
    q.Radius = 400;
    q.Name.Text = "*";
  });
  add([](TQueryRec& q) { q.Radius = 10; });  // a radius without a map
  // Three queries for each kind, both ends included: the kind alone, with texts, and with record
  // numbers and an ID list. Capturing kind by reference works because add calls the lambda at once
  // and keeps only the filled record.
  for (uint8_t kind = qkNames; kind <= qkRubricsInRubric; ++kind) {
    add([&](TQueryRec& q) { q.Kind = kind; });
    add([&](TQueryRec& q) {
      q.Kind = kind;
      q.Name.Text = Cp("аптека");
      q.Street.Text = Cp("ленин*");
      q.Rubric.Text = Cp("аптеки");
      q.RegionID = 1;
    });
    add([&](TQueryRec& q) {
      q.Kind = kind;
      q.StreetID = 1;
      q.RubricID = 2;
      q.Name.IDs = "3, 5";
    });
  }
  return queries;
}

int32_t FirmCount(const TQueryResult& result) {
  return result.Records ? orb::BitsOf(*result.Records).Count() : 0;
}

// Goes from row 0 to count + 1, so a short list is also asked for a row past its end. A count of 5
// reads rows 0 to 6; a count of 200 stops at row 60.
void ReadRows(TBasicStateHandle& state) {
  const int32_t count = state.Count();
  for (int32_t row = 0; row <= std::min(count + 1, kMaxRowsRead); ++row)
    gSink = gSink + static_cast<size_t>(state.RecordAt(row));
  gSink = gSink + static_cast<size_t>(state.RowOf(1));
}

void OrderResult(TvntContext& book, TQueryResult& result) {
  if (!result.Records) return;
  // Refers into the set held by result, so result.Records must not be replaced before the function
  // ends.
  orb::TAbstractBitArray& set = orb::BitsOf(*result.Records);
  for (uint8_t key = okNatural; key <= okDistance; ++key) {
    Try([&] {
      TBasicStateHandle state;
      OrderFirms(book, &set, key, 1000, 1000, &state);
      ReadRows(state);
      TOrderSpec order;
      order.SetCenter(PackPoint(10, 20));
      // Reorders the same state by two key bytes: the next key modulo 4, then 2. A key of 1 gives
      // 2 and 2, a repeated key; a key of 3 gives 0 and 2, and the zero survives because the
      // string is built by count.
      order.SetKeys(std::string(1, static_cast<char>((key + 1) % 4)) + "\x02");
      state.ApplyOrder(order);
      ReadRows(state);
    });
  }
  Try([&] {
    TBitIDRef addresses = FirmAddressesOnMap(book, set, 1);
    if (!addresses) return;
    for (uint8_t key = okNatural; key <= okDistance; ++key) {
      // The inner Try keeps an error under one key from ending the loop over the others.
      Try([&] {
        TBasicStateHandle state;
        OrderAddresses(book, &orb::BitsOf(*addresses), key, 500, 600, &state);
        ReadRows(state);
      });
    }
  });
  Try([&] {
    TCoordRecArray points;
    FirmMapPoints(book, set, 2, points);
    gSink = gSink + points.size();
  });
}

void FormatFirm(TvntContext& book, int32_t nRec) {
  namespace c = book::company;
  query_cli::TFirmTexts texts;
  if (!query_cli::FirmTexts(book, nRec, texts)) return;
  gSink = gSink + texts.Name.size() + texts.Address.size() + texts.Phones.size();
  if (!book.dbCompany->Read(nRec)) return;
  // Works on a copy, so f stays good whatever record a later call reads into the table's buffer.
  const std::vector<uint8_t> firm(book.dbCompany->Buffer(), book.dbCompany->Buffer() + c::kSize);
  const uint8_t* f = firm.data();
  for (int32_t i = 0; i < c::kDic.Count(f); ++i) {
    int32_t type = 0;
    // DicText fills type, which DicTypeText needs next, so the two stay separate statements in
    // this order.
    gSink = gSink + DicText(GetU16(f, c::kDic.Element(i)), type).size();
    gSink = gSink + DicTypeText(type, i % 2 == 0).size();
  }
  for (int32_t i = 0; i < c::kTimeDic.Count(f); ++i)
    gSink = gSink + TimeText(GetU16(f, c::kTimeDic.Element(i))).size();
  for (int32_t i = 0; i < c::kMetro.Count(f); ++i) {
    // Element gives an offset from the start of the record; the metro fields are then offsets from
    // m.
    const uint8_t* m = f + c::kMetro.Element(i);
    gSink = gSink + StationText(GetU16(m, c::kMetroRec), GetU16(m, c::kMetroRadius),
                                GetU8(m, c::kMetroDirect))
                        .size();
  }
  std::string text, position;
  int32_t linkLength = 0, streetId = 0;
  AddressText(GetI32(f, c::kAddressRec), "", text, true, linkLength, position, "");
  gSink = gSink + text.size() + position.size() + static_cast<size_t>(linkLength);
  // Form 0 runs with both flags off, form 1 with the first on, form 2 with the second on.
  for (int32_t form = 0; form < 3; ++form)
    gSink =
        gSink + StreetText(GetU16(f, c::kStreetRec), streetId, form, form == 1, form == 2).size();
  gSink = gSink + RegionText(GetU8(f, c::kRegionRec), true).size();
  gSink = gSink + AddressPosText(1).size() + MapPlaceText(1).size();
  // The metro texts read the firm from the table's buffer and the address last
  // read into the address table's buffer.
  book.dbCompany->Read(nRec);
  book.dbAddress->Read(GetI32(f, c::kAddressRec));
  gSink = gSink + MetroListText(true).size() + MetroListText(false).size();
  gSink = gSink + static_cast<size_t>(FirmCoords(book, nRec));
}

}  // namespace

void ReadEveryTable(TvntContext& book) {
  ReadTables(book);
}

void ReadEveryTable(TphContext& reference) {
  ReadTables(reference);
}

void RunBookQueries(TvntContext& book) {
  static const std::vector<TFixedQuery> queries = BookQueries();
  for (const TFixedQuery& fixed : queries) {
    // RunQuery gets its own copy, so nothing it writes there can reach the static list that later
    // inputs reuse.
    TQueryRec query = fixed.Query;
    TQueryResult result;
    Try([&] {
      gSink = gSink + RunQuery(book, result, query);
      gSink = gSink + static_cast<size_t>(result.Count - FirmCount(result));
      if (fixed.Ordered) OrderResult(book, result);
    });
  }
  Try([&] {
    // The list holds an entry that is not a number, and record 2 is then added by hand. Both sets
    // are turned back into text, one with its table given and one without.
    TBitIDRef streets = IdListToSet(book, *book.dbStreet, "1,3,13,x,16", true);
    orb::BitsOf(*streets).Put(2, true);
    TBitIDRef tree = orb::NewBitID(book::tnStreet);
    AddSubtree(book, orb::BitsOf(*tree), *book.dbStreet, 3);
    AddSubtree(book, orb::BitsOf(*tree), *book.dbRubric, 1);
    gSink = gSink + SetToIdList(book, orb::BitsOf(*streets), book.dbStreet).size();
    gSink = gSink + SetToIdList(book, orb::BitsOf(*tree)).size();
  });
  Try([&] {
    TBitIDRef firms = IdListToSet(book, *book.dbCompany, "101;105;110", true, ';', 2);
    gSink = gSink + SetToIdList(book, orb::BitsOf(*firms), book.dbCompany).size();
  });
  Try([&] {
    gSink =
        gSink + static_cast<size_t>(orb::BitsOf(*AddressesInRadius(book, 1000, 1000, 50)).Count());
  });
  Try([&] {
    gSink =
        gSink + static_cast<size_t>(FirstOfType(book, qkStreets) + FirstOfType(book, qkRubrics));
  });
}

void FormatFirms(TvntContext& book) {
  // Declared outside Try so that it outlives the step: if AllRecords throws, the set stays null,
  // Members returns nothing and the loop below is skipped.
  TBitIDRef firms;
  Try([&] { firms = book.dbCompany->AllRecords(); });
  for (const int32_t n : Members(firms, kMaxFirmsFormatted)) Try([&] { FormatFirm(book, n); });
  // Runs even when the book yields no firms. One error skips the remaining texts of that rec only.
  // The number passed to NumberWithExtension grows from 0 to 3703701.
  for (int32_t rec = 0; rec < 4; ++rec) {
    Try([&] {
      int32_t postcodeRec = 0, type = 0;
      gSink = gSink + NameText(rec).size() + RubricText(rec).size() + PostcodeText(rec).size() +
              AddressMoreText(rec).size() + DescriptText(rec).size() +
              PhoneCodeText(rec, rec % 2).size() + PostBoxText(rec, postcodeRec).size() +
              DicText(rec, type).size() + NumberWithExtension(1234567 * rec, "12", rec % 2).size();
    });
  }
}

void RunReferenceQueries(TphContext& reference) {
  Try([&] { gSink = gSink + reference.FindHomeCountry(); });
  std::string country, state, full, town;
  // Starts below zero and has a Try per number, so an error for one record leaves the others to
  // run.
  for (int32_t rec = -1; rec <= 5; ++rec)
    Try([&] {
      reference.PostTownText(rec, country, state, full, town);
      gSink = gSink + full.size();
    });
  struct TCodes {
    const char* Code;
    const char* State;
    const char* Town;
  };
  // Blank fields, whole and partial codes, comma lists, and entries made of punctuation and
  // asterisks.
  static const TCodes kCodes[] = {
      {"", "", ""},           {"", "", "Химки, Тверь"},
      {"", "Московская", ""}, {"", "обл", "Химки"},
      {"141400", "", ""},     {"1414", "", ""},
      {"*4567 123", "", ""},  {"141400, 170000", "", "Тверь"},
      {"-!", "*", "**"},
  };
  for (const TCodes& c : kCodes) {
    Try([&] {
      TBitIDRef found = reference.FindPostCodes(Cp(c.Code), Cp(c.State), Cp(c.Town));
      for (const int32_t n : Members(found, 20)) gSink = gSink + reference.dbPostCode->Read(n);
    });
  }
  struct TCircle {
    int32_t X, Y, R;
  };
  // The square of 46340 is 2147395600, which still fits a signed 32-bit integer, while that of
  // 46341 does not. The other rows include a negative radius and a coordinate of 65535.
  static const TCircle kCircles[] = {{100, 100, 6}, {0, 0, 46340}, {100, 100, -5}, {65535, 0, 1}};
  for (const TCircle& c : kCircles)
    Try([&] {
      gSink =
          gSink + static_cast<size_t>(orb::BitsOf(*reference.FotosInRadius(c.X, c.Y, c.R)).Count());
    });
}

}  // namespace zor::fuzz
