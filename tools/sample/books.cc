/*
 * Turns one generated pool of firms into source tables, with a folder of files for each book.
 * WriteBooks checks the number of firms and builds a single TBooksWriter, whose constructor makes
 * the pool, the dictionaries and the detail maker that the books share, then calls Write book by
 * book. Write collects the book's firms and rubrics as sorted records, from which the company,
 * name and geo data are taken. Adverts must run before Companies, because it chooses the
 * advertisers and fills the map of picture numbers that Companies reads. The chosen adverts also
 * gather in the result across the books.
 */
#include "tools/sample/books.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "tools/sample/firms_details.h"
#include "tools/sample/firms_dict.h"
#include "tools/sample/firms_pool.h"
#include "tools/sample/geo_tables.h"
#include "tools/sample/maps.h"
#include "tools/sample/random.h"
#include "tools/sample/rubrics.h"
#include "tools/synth/json_lines.h"

namespace zor::sample {

namespace {

namespace fs = std::filesystem;
using synth::TJsonLines;

constexpr int64_t kMaxFirms = 4186111;  // the most records a source table takes

// The mask of a book in the Books fields: book 2 gives 4. Eight bits leave room for books 0 to 7.
uint8_t Bit(int32_t book) {
  return static_cast<uint8_t>(1u << book);
}

// The result depends on seed and value alone, not on earlier draws, so a firm keeps its value
// whatever other firms are handled. The multiplication spreads neighbouring values, such as
// consecutive IDs, over the 64 bits before they seed the generator.
uint64_t Mix(uint64_t seed, uint64_t value) {
  TRandom random(seed ^ (value * 0x9E3779B97F4A7C15ull));
  return random.Next();
}

// A firm under one of its rubrics, which makes one row of dbCompany. Ordering by name and then
// firm keeps the rows of a firm side by side, and Companies relies on that.
struct TRecord {
  uint32_t NameId = 0;
  uint32_t Firm = 0;  // index into the pool
  uint16_t Rubric = 0;
  bool operator<(const TRecord& other) const {
    if (NameId != other.NameId) return NameId < other.NameId;
    if (Firm != other.Firm) return Firm < other.Firm;
    return Rubric < other.Rubric;
  }
};

class TBooksWriter {
 public:
  TBooksWriter(const TCity& city, const TBooksOptions& options)
      : FCity(city),
        FCatalogue(RubricCatalogue()),
        FDictionaries(MakeDictionaries(city.Code)),
        FPool(MakeFirmPool(city, options.Seed, options.Firms)),
        FDetails(city, FDictionaries, options.Seed),
        FSeed(TRandom(options.Seed).Fork("books.adverts").Next()) {
    // Inverts NameIds, which leads from a name's index to its ID. The extra slot makes
    // Names.size() itself a valid ID.
    FNameById.assign(FPool.Names.size() + 1, 0);
    for (size_t i = 0; i < FPool.NameIds.size(); ++i)
      FNameById[FPool.NameIds[i]] = static_cast<uint32_t>(i);
  }

  void Write(int32_t book, const fs::path& dir, TBooksResult& result) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error || !fs::is_directory(dir))
      throw std::runtime_error("cannot create the folder " + dir.string());
    std::vector<TRecord> records;
    for (size_t i = 0; i < FPool.Firms.size(); ++i) {
      const TPoolFirm& firm = FPool.Firms[i];
      if (!(firm.Books & Bit(book))) continue;
      for (uint8_t r = 0; r < firm.RubricCount; ++r)
        if (FCatalogue.Rubric(firm.Rubrics[r]).Books & Bit(book))
          records.push_back({FPool.NameIds[firm.Name], static_cast<uint32_t>(i), firm.Rubrics[r]});
    }
    // Record order is name order: the search window's order «по названию».
    std::sort(records.begin(), records.end());
    // Counts records, not distinct firms: a firm in the book with three rubrics, two of them in
    // the book, adds 2.
    result.Firms[book] = static_cast<int64_t>(records.size());
    const std::vector<uint32_t> adverts = Adverts(book, records, result);
    Companies(records, adverts, dir);
    Names(records, dir);
    Rubrics(book, dir);
    WriteDictionaries(FDictionaries, dir);
    WriteGeoTables(FCity, Geo(book, records), dir);
    WriteMapTables(FCity, dir);
  }

 private:
  // Advert firms of the book (IDs ascending) with their picture numbers.
  std::vector<uint32_t> Adverts(int32_t book, const std::vector<TRecord>& records,
                                TBooksResult& result) {
    std::vector<uint32_t> firms;  // pool indexes, ascending
    for (const TRecord& record : records) firms.push_back(record.Firm);
    std::sort(firms.begin(), firms.end());
    // A firm listed under several rubrics must stand here once, or it would have more than one
    // chance in the draw.
    firms.erase(std::unique(firms.begin(), firms.end()), firms.end());
    // Shops, services and offices advertise; authorities do not.
    std::vector<uint32_t> eligible;
    // The first rubric alone decides: if its group is kPublic the firm is left out, whatever its
    // other rubrics are.
    for (uint32_t f : firms)
      if (FCatalogue.Group(FCatalogue.Rubric(FPool.Firms[f].Rubrics[0]).Group).Place !=
          TPlacement::kPublic)
        eligible.push_back(f);
    // One advert per 100 records, held between 5 and 300 and never more than there are eligible
    // firms: 300 records ask for 5, 2000 for 20 and 50000 for 300.
    const int64_t wanted =
        std::min<int64_t>(static_cast<int64_t>(eligible.size()),
                          std::clamp<int64_t>(static_cast<int64_t>(records.size()) / 100, 5, 300));
    // An even choice of `wanted` firms (selection sampling).
    TRandom random(FSeed ^ static_cast<uint64_t>(book + 1));
    std::vector<uint32_t> chosen;
    // A firm is taken with the chance need / left, for example 3 in 10. Once need equals left each
    // remaining firm is taken, so exactly `wanted` are chosen, and they keep their ascending
    // order.
    int64_t left = static_cast<int64_t>(eligible.size()), need = wanted;
    for (uint32_t f : eligible) {
      if (random.Below(left) < need) {
        chosen.push_back(f);
        --need;
      }
      --left;
    }
    // Picture numbers hold for one book, so those of the previous book are dropped.
    FAdvertImage.clear();
    std::vector<uint32_t> advertFirms;
    TFirmDetails details;
    for (uint32_t f : chosen) {
      const TPoolFirm& firm = FPool.Firms[f];
      TAdvertFirm advert;
      advert.Book = book;
      advert.Id = firm.Id;
      // The factor 4 leaves room for the book number, so a firm can get different picture numbers
      // in different books: ID 42 in book 1 mixes the value 169.
      const uint64_t roll = Mix(FSeed, firm.Id * 4 + static_cast<uint64_t>(book)) % 10;
      // Rolls 0 to 3 give 0, which adds no number to the file name. Rolls 4 to 9 give 2, 3, 1, 2,
      // 3, 1, so each of the three numbers has two chances in ten.
      advert.ImageNo = roll < 4 ? 0 : static_cast<uint32_t>(roll % 3 + 1);
      advert.Name = FPool.Names[firm.Name];
      // Takes the first rubric that is in this book. There is one, since the firm came from a
      // record of the book.
      for (uint8_t r = 0; r < firm.RubricCount; ++r) {
        const TRubricDef& rubric = FCatalogue.Rubric(firm.Rubrics[r]);
        if (rubric.Books & Bit(book)) {
          advert.Rubric = rubric.Name;
          break;
        }
      }
      FDetails.Make(firm, advert.Name, details);
      // Takes the first phone whose type is not 2. If there is none, Phone stays empty and Banner
      // draws no telephone strip.
      for (const TPhoneEntry& phone : details.Phones)
        if (phone.Type != 2) {
          advert.Phone = FDetails.DisplayText(phone);
          break;
        }
      FAdvertImage[f] = advert.ImageNo;
      result.Adverts.push_back(std::move(advert));
      advertFirms.push_back(f);
    }
    return advertFirms;
  }

  void Companies(const std::vector<TRecord>& records, const std::vector<uint32_t>& adverts,
                 const fs::path& dir) {
    TJsonLines out(dir / "dbCompany.jsonl");
    TFirmDetails details;
    // Remembers whose details are loaded, so a firm with several adjacent records has them made
    // once. UINT32_MAX stands for none yet.
    uint32_t detailsOf = UINT32_MAX;
    int64_t rec = 0;
    for (const TRecord& record : records) {
      const TPoolFirm& firm = FPool.Firms[record.Firm];
      if (record.Firm != detailsOf) {
        FDetails.Make(firm, FPool.Names[firm.Name], details);
        detailsOf = record.Firm;
      }
      out.BeginRecord(++rec);
      out.Int("ID", firm.Id);
      out.Int("parentID", firm.HeadId);
      // HeadName, Street and Address count from 1, with 0 for none, so 5 means element 4 of its
      // vector. streetRec and addressRec get the number unshifted.
      if (firm.HeadName > 0) out.Int("UpnameRec", FPool.NameIds[firm.HeadName - 1]);
      out.Int("nameRec", record.NameId);
      const TAddress* address = firm.Address > 0 ? &FCity.Addresses[firm.Address - 1] : nullptr;
      if (address != nullptr) out.Int("postcodeRec", address->Postcode);
      if (firm.Street > 0) out.Int("regionRec", FCity.Streets[firm.Street - 1].Region);
      out.Int("streetRec", firm.Street);
      out.Int("addressRec", firm.Address);
      out.Int("addressmoreRec", details.AddressMore);
      out.Int("postboxRec", details.PostBox);
      out.Int("RubricRec", record.Rubric);
      if (!details.Phones.empty()) {
        out.BeginArray("PhFax");
        for (const TPhoneEntry& phone : details.Phones) {
          out.BeginObject();
          out.Int("numberType", phone.Type);
          out.Int("phCodeRec", phone.Code);
          out.Int("number", phone.Number);
          out.Str("numberadd", phone.Text);
          out.Int("descriptRec", phone.Descript);
          out.EndObject();
        }
        out.EndArray();
      }
      Links(out, "Url", details.Urls);
      Links(out, "Mail", details.Mails);
      if (!details.Dic.empty()) {
        out.BeginArray("Dic");
        for (uint16_t value : details.Dic) out.Value(value);
        out.EndArray();
      }
      if (!details.DicRemarks.empty()) {
        out.BeginArray("DicRemark");
        for (const TDicRemarkEntry& remark : details.DicRemarks) {
          out.BeginObject();
          out.Int("dicIndex", remark.Index);
          out.Int("typeRec", remark.Type);
          out.Str("remark", remark.Text);
          out.EndObject();
        }
        out.EndArray();
      }
      if (!details.Times.empty()) {
        out.BeginArray("TimeDic");
        for (uint16_t time : details.Times) out.Value(time);
        out.EndArray();
      }
      if (!details.Metro.empty()) {
        out.BeginArray("Metro");
        for (const TMetroNear& metro : details.Metro) {
          out.BeginObject();
          out.Int("MetroRec", metro.Station);
          // Keeps the distance within 16 unsigned bits: 70000 is written as 65535 and a negative
          // value as 0.
          out.Int("Radius", std::clamp(metro.Metres, 0, 65535));
          out.Int("MetroGroup", metro.Group);
          out.Int("Direct", metro.Direction);
          out.EndObject();
        }
        out.EndArray();
      }
      // The binary search needs adverts in ascending order, as Adverts returns them. Each record
      // of an advertising firm gets the mark, not just its first.
      if (std::binary_search(adverts.begin(), adverts.end(), record.Firm)) {
        // The advert bit cannot be derived; the other bits still are.
        out.BeginObject("infoByte");
        out.Bool("advert", true);
        out.EndObject();
        out.Int("imageNo", FAdvertImage[record.Firm]);
      }
      out.Int("lastUpdate", details.LastUpdate);
      out.Str("keyWords", details.KeyWords);
      out.Str("remark", details.Remark);
      out.EndRecord();
    }
    out.Close();
  }

  static void Links(TJsonLines& out, std::string_view field, const std::vector<TLinkEntry>& links) {
    // An empty list writes no field at all, like the optional arrays in Companies.
    if (links.empty()) return;
    out.BeginArray(field);
    for (const TLinkEntry& link : links) {
      out.BeginObject();
      out.Str("addr", link.Addr);
      out.Int("descriptRec", link.Descript);
      out.EndObject();
    }
    out.EndArray();
  }

  void Names(const std::vector<TRecord>& records, const fs::path& dir) {
    std::vector<uint32_t> ids;
    for (const TRecord& record : records) {
      ids.push_back(record.NameId);
      const TPoolFirm& firm = FPool.Firms[record.Firm];
      // UpnameRec refers to the head firm's name, which may belong to no record of this book, so
      // its ID is added as well.
      if (firm.HeadName > 0) ids.push_back(FPool.NameIds[firm.HeadName - 1]);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    TJsonLines out(dir / "dbName.jsonl");
    for (uint32_t id : ids) {
      // The record number equals the ID, so the nameRec and UpnameRec values written by Companies
      // lead straight to the record.
      out.BeginRecord(id);
      out.Int("ID", id);
      out.Str("name", FPool.Names[FNameById[id]]);
      out.EndRecord();
    }
    out.Close();
  }

  void Rubrics(int32_t book, const fs::path& dir) {
    const auto present = [&](uint16_t id) {
      return (FCatalogue.Rubric(id).Books & Bit(book)) != 0;
    };
    // Groups that hold anything of the book, deepest first.
    std::vector<bool> groupIn(FCatalogue.Groups.size() + 2, false);
    // Going backwards settles subgroups before the group that holds them, provided a subgroup
    // stands after its parent in Groups. In the other order groupIn[sub] would still be false and
    // the parent could be lost.
    for (auto it = FCatalogue.Groups.rbegin(); it != FCatalogue.Groups.rend(); ++it) {
      bool any = false;
      for (uint16_t member : it->Members) any |= present(member);
      for (uint16_t sub : it->Subgroups) any |= groupIn[sub];
      groupIn[it->Id] = any;
    }
    TJsonLines out(dir / "dbRubric.jsonl");
    out.BeginRecord(FCatalogue.Root);
    out.Int("ID", FCatalogue.Root);
    out.Str("name", FCatalogue.RootName);
    out.Int("rubricType", 3);
    out.BeginArray("Childs");
    // Child lists here and below pass the same tests as the records themselves, so they name no
    // group or rubric that is left out of this book.
    for (const TRubricGroup& group : FCatalogue.Groups)
      if (group.Parent == FCatalogue.Root && groupIn[group.Id]) out.Value(group.Id);
    out.EndArray();
    out.EndRecord();
    for (const TRubricGroup& group : FCatalogue.Groups) {
      if (!groupIn[group.Id]) continue;
      out.BeginRecord(group.Id);
      out.Int("ID", group.Id);
      out.Str("name", group.Name);
      out.Int("rubricType", 2);
      out.BeginArray("Childs");
      for (uint16_t sub : group.Subgroups)
        if (groupIn[sub]) out.Value(sub);
      for (uint16_t member : group.Members)
        if (present(member)) out.Value(member);
      out.EndArray();
      out.EndRecord();
    }
    for (const TRubricDef& rubric : FCatalogue.Rubrics) {
      if (!present(rubric.Id)) continue;
      out.BeginRecord(rubric.Id);
      out.Int("ID", rubric.Id);
      out.Str("name", rubric.Name);
      out.Int("rubricType", rubric.Type);
      // Looks ahead so that a rubric with no child in the book gets no Childs field instead of an
      // empty array.
      bool any = false;
      for (uint16_t child : rubric.Childs) any |= present(child);
      if (any) {
        out.BeginArray("Childs");
        for (uint16_t child : rubric.Childs)
          if (present(child)) out.Value(child);
        out.EndArray();
      }
      out.EndRecord();
    }
    out.Close();
  }

  // Addresses come from the book's records, each once and ascending. Streets come from the city's
  // list and the pool's book bits instead, so a street can be selected without any firm on it.
  TGeoSelection Geo(int32_t book, const std::vector<TRecord>& records) const {
    TGeoSelection selection;
    for (const TRecord& record : records) {
      const uint32_t address = FPool.Firms[record.Firm].Address;
      if (address > 0) selection.Addresses.push_back(address);
    }
    std::sort(selection.Addresses.begin(), selection.Addresses.end());
    selection.Addresses.erase(std::unique(selection.Addresses.begin(), selection.Addresses.end()),
                              selection.Addresses.end());
    for (const TStreet& street : FCity.Streets)
      if (street.Type == 0 && !street.Metro && (FPool.StreetBooks[street.Id - 1] & Bit(book)))
        selection.Streets.push_back(street.Id);
    return selection;
  }

  // Members are initialised in this order, whatever the constructor's list says. FDetails is given
  // FDictionaries, so it must stay below it. The city is held by reference and has to outlive the
  // writer.
  const TCity& FCity;
  const TRubricCatalogue& FCatalogue;
  TDictionaries FDictionaries;
  TFirmPool FPool;
  TDetailMaker FDetails;
  uint64_t FSeed;
  std::vector<uint32_t> FNameById;            // dbName ID -> index into FPool.Names
  std::map<uint32_t, uint32_t> FAdvertImage;  // pool index -> imageNo in the current book
};

}  // namespace

// Half the firms plus 2000, but at least 3000: 10000 firms give 7000, while 1000 would give 2500
// and get 3000.
int64_t AddressesFor(int64_t firms) {
  return std::max<int64_t>(3000, firms / 2 + 2000);
}

TBooksResult WriteBooks(const TCity& city, const TBooksOptions& options,
                        const std::filesystem::path& sourceRoot) {
  // Checked before the writer exists, since its constructor already builds the whole pool.
  if (options.Firms < 1 || options.Firms > kMaxFirms)
    throw std::runtime_error("the number of firms must be 1 .. " + std::to_string(kMaxFirms));
  // One writer serves the books in turn, so a firm that is in several of them has the same ID and
  // name in each.
  TBooksWriter writer(city, options);
  TBooksResult result;
  for (int32_t book = 0; book < kBookCount; ++book)
    writer.Write(book, sourceRoot / ("zor" + std::to_string(book)), result);
  return result;
}

}  // namespace zor::sample
