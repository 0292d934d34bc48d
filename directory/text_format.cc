/*
 * Turns records of the current book into Windows-1251 strings for directory entries. Lookups go
 * through ReadRecord, which loads a record into its table's buffer or yields null, and callers
 * then copy the fields out. Those buffers are shared state: another read of the same table
 * replaces the contents, so values are taken before further lookups. Street, address and station
 * texts are composed from the simpler ones with Join, which leaves out the separator beside an
 * empty part. MetroListText differs in that it works on records the caller has already read into
 * the company and address buffers.
 */
#include "directory/text_format.h"

#include <vector>

#include "directory/book_context.h"
#include "directory/book_layout.h"
#include "directory/current.h"
#include "directory/record_view.h"
#include "directory/reference.h"
#include "directory/text_utils.h"
#include "engine/storage/orb_error.h"
#include "platform/cp1251.h"

namespace zor {

namespace {

using TableMember = TvntTable* TvntContext::*;

// The current book's table, or null.
TvntTable* BookTable(TableMember member) {
  TvntContext* book = CurrentContext();
  return book == nullptr ? nullptr : book->*member;
}

// Reads record rec of a table of the current book into its buffer; null when
// there is no book, rec <= 0, the record does not exist or the read fails.
const uint8_t* ReadRecord(TableMember member, int32_t rec) {
  if (rec <= 0) return nullptr;
  TvntTable* table = BookTable(member);
  if (table == nullptr) return nullptr;
  // A read can fail by returning false or by raising EOrbError, and both become null here. Other
  // exception types still reach the caller.
  try {
    if (!table->Read(rec)) return nullptr;
  } catch (const orb::EOrbError&) {
    return nullptr;
  }
  // The pointer leads into the table's own buffer, so it shows this record only until the next
  // Read of the same table.
  return table->Buffer();
}

// Copies a single string field out of the buffer. An unreadable record and an empty field give the
// same empty string, so callers that must tell them apart use ReadRecord directly.
std::string ReadText(TableMember member, int32_t rec, int32_t offset, int32_t slot) {
  const uint8_t* r = ReadRecord(member, rec);
  return r == nullptr ? std::string() : GetStr(r, offset, slot);
}

// The compass points of directions 1..8.
const std::string_view kCompass[8] = {u8"С"_cp, u8"СВ"_cp, u8"В"_cp, u8"ЮВ"_cp,
                                      u8"Ю"_cp, u8"ЮЗ"_cp, u8"З"_cp, u8"СЗ"_cp};

// One metro station near a firm or address. Station is a record number in dbStreet, Group 0 means
// no group, and Direction 0 makes StationText return nothing, which ends the list.
struct TMetroEntry {
  int32_t Station, Radius, Group, Direction;
};

// The Metro entries of a record buffer (company and address share the layout).
std::vector<TMetroEntry> MetroEntries(const uint8_t* record, const TArrayField& field) {
  namespace c = book::company;
  std::vector<TMetroEntry> entries;
  const int32_t count = field.Count(record);
  for (int32_t i = 0; i < count; ++i) {
    // The kMetro offsets are relative to the start of an element, so the same ones serve both
    // tables once field has given the position.
    const int32_t at = field.Element(i);
    entries.push_back({GetU16(record, at + c::kMetroRec), GetU16(record, at + c::kMetroRadius),
                       GetU8(record, at + c::kMetroGroup), GetU8(record, at + c::kMetroDirect)});
  }
  return entries;
}

bool Contains(const std::vector<int32_t>& list, int32_t value) {
  for (int32_t v : list)
    if (v == value) return true;
  return false;
}

}  // namespace

std::string NameText(int32_t rec) {
  return ReadText(&TvntContext::dbName, rec, book::name::kName, book::kSlot256);
}

std::string RubricText(int32_t rec) {
  return ReadText(&TvntContext::dbRubric, rec, book::rubric::kName, book::kSlot256);
}

std::string PostcodeText(int32_t rec) {
  const uint8_t* r = ReadRecord(&TvntContext::dbPostcode, rec);
  if (r == nullptr) return "";
  std::string text = GetStr(r, book::postcode::kPostcodeNo, book::kSlot9);
  // Number "125009" with addition "Москва" gives "125009, Москва"; without an addition the number
  // stands alone.
  Join(text, GetStr(r, book::postcode::kPostcodeMore, book::kSlot31), ", ");
  return text;
}

std::string RegionText(int32_t rec, bool shortForm) {
  const uint8_t* r = ReadRecord(&TvntContext::dbRegion, rec);
  if (r == nullptr) return "";
  const int32_t id = GetU8(r, book::region::kID);
  // The test is on the ID field stored in the record, not on the record number rec.
  if (shortForm && (id == 1 || id == 2)) return "";
  return GetStr(r, book::region::kName, book::kSlot71);
}

std::string MapPlaceText(int32_t rec) {
  return ReadText(&TvntContext::dbMapDescript, rec, book::mapdescript::kName, book::kSlot71);
}

std::string AddressPosText(int32_t rec) {
  return ReadText(&TvntContext::dbAddressPos, rec, book::addresspos::kName, book::kSlot71);
}

std::string AddressMoreText(int32_t rec) {
  return ReadText(&TvntContext::dbAddressMore, rec, book::addressmore::kName, book::kSlot71);
}

std::string DescriptText(int32_t rec) {
  return ReadText(&TvntContext::dbDescript, rec, book::descript::kName, book::kSlot71);
}

std::string DicTypeText(int32_t rec, bool lower) {
  const std::string text =
      ReadText(&TvntContext::dbDicType, rec, book::dictype::kName, book::kSlot256);
  return lower ? LowerCp1251(text) : text;
}

std::string DicText(int32_t rec, int32_t& type) {
  // Set before the read so that a failed lookup leaves 0 rather than the caller's old value.
  type = 0;
  const uint8_t* r = ReadRecord(&TvntContext::dbDic, rec);
  if (r == nullptr) return "";
  type = GetU8(r, book::dic::kDicTypeRec);
  return GetStr(r, book::dic::kName, book::kSlot256);
}

std::string TimeText(int32_t rec) {
  return ReadText(&TvntContext::dbTimeDic, rec, book::timedic::kTimeDescript, book::kSlot71);
}

namespace {

// StreetText; false when the street record cannot be read.
bool ReadStreetText(int32_t streetRec, int32_t& streetID, int32_t form, bool shortForm,
                    bool withRegion, std::string& text) {
  // Both outputs are reset first, so a false return leaves ID 0 and an empty text.
  streetID = 0;
  text.clear();
  const uint8_t* r = ReadRecord(&TvntContext::dbStreet, streetRec);
  if (r == nullptr) return false;
  streetID = GetU16(r, book::street::kID);
  std::string name = GetStr(r, book::street::kName, book::kSlot256);
  const int32_t regionRec = GetU8(r, book::street::kRegionRec);
  // Only the first "^" splits the name. "Ленинский^ пр-т" gives "Ленинский пр-т" in form 0,
  // "Ленинский[ пр-т]" in form 1 and "Ленинский" in form 2; a name without the mark is the same in
  // every form.
  const size_t caret = name.find('^');
  if (caret != std::string::npos) {
    const std::string before = name.substr(0, caret);
    const std::string after = name.substr(caret + 1);
    if (form == 2) {
      name = before;
    } else if (form == 1) {
      name = before + "[" + after + "]";
    } else {
      name = before + after;
    }
  }
  // The region comes first. When the short form empties it, Join adds the name without a leading
  // comma.
  if (withRegion) text = RegionText(regionRec, shortForm);
  Join(text, name, ", ");
  return true;
}

}  // namespace

std::string StreetText(int32_t streetRec, int32_t& streetID, int32_t form, bool shortForm,
                       bool withRegion) {
  std::string text;
  ReadStreetText(streetRec, streetID, form, shortForm, withRegion, text);
  return text;
}

void AddressText(int32_t addressRec, const std::string& prefixText, std::string& text,
                 bool buildStreet, int32_t& linkLength, std::string& posText,
                 const std::string& streetText) {
  namespace a = book::address;
  text.clear();
  posText.clear();
  linkLength = 0;
  const uint8_t* r = ReadRecord(&TvntContext::dbAddress, addressRec);
  // Without a record there is no street to build, so the caller's prefix and street are used even
  // when buildStreet is set, and all of the text counts as the link.
  if (r == nullptr) {
    Join(text, prefixText, ", ");
    Join(text, streetText, ", ");
    linkLength = static_cast<int32_t>(text.size());
    return;
  }
  // Take every field before other tables are read.
  const int32_t streetRec = GetU16(r, a::kStreetRec);
  const std::string streetMore = GetStr(r, a::kStreetMore, book::kSlot31);
  const std::string house = GetStr(r, a::kHouse, a::kPartSlot);
  const std::string fraction = GetStr(r, a::kFraction, a::kPartSlot);
  const std::string building = GetStr(r, a::kBuilding, a::kPartSlot);
  const std::string stroen = GetStr(r, a::kStroen, a::kPartSlot);
  const std::string possession = GetStr(r, a::kPossession, a::kPartSlot);
  const int32_t addressposRec = GetU16(r, a::kAddressposRec);

  if (buildStreet) {
    int32_t streetID = 0;
    text = StreetText(streetRec, streetID, 2, true, true);
  } else {
    Join(text, prefixText, ", ");
    Join(text, streetText, ", ");
  }
  // The link ends after the street for now. It is extended below only if a house follows, so
  // streetMore is counted when it stands between street and house, but not when it ends the text.
  linkLength = static_cast<int32_t>(text.size());
  Join(text, streetMore, ", ");
  // A "+" in building, stroen or possession is a mark, not a number: it says which prefix the
  // house number takes. House "5" with building "+" gives "к.5". The first mark found in this
  // order wins.
  if (!house.empty()) {
    std::string prefix;
    if (building == "+") {
      prefix = u8"к."_cp;
    } else if (stroen == "+") {
      prefix = u8"стр."_cp;
    } else if (possession == "+") {
      prefix = u8"влад."_cp;
    }
    Join(text, prefix + house, ", ");
    linkLength = static_cast<int32_t>(text.size());
  }
  // The fraction attaches to the house with a slash, as in "10/2", and lies outside linkLength
  // like the parts after it.
  Join(text, fraction, "/");
  // The "+" mark has already been used as the house prefix, so it must not be printed again as a
  // number here and in the next two parts.
  if (!building.empty() && building != "+") Join(text, std::string(u8"к."_cp) + building, ", ");
  if (!stroen.empty() && stroen != "+") Join(text, std::string(u8"стр."_cp) + stroen, ", ");
  if (!possession.empty() && possession != "+")
    Join(text, std::string(u8"влад."_cp) + possession, ", ");
  posText = AddressPosText(addressposRec);
}

std::string PostBoxText(int32_t postboxRec, int32_t& postcodeRec) {
  const uint8_t* r = ReadRecord(&TvntContext::dbPostBox, postboxRec);
  if (r == nullptr) return "";
  const int32_t boxPostcode = GetU16(r, book::postbox::kPostcodeRec);
  const std::string boxNo = GetStr(r, book::postbox::kPostBoxNo, book::kSlot71);
  // The caller's 0 is replaced before the comparison below, so a box that supplies the post code
  // never repeats it in its own text.
  if (postcodeRec == 0) postcodeRec = boxPostcode;
  // The post code is written out only when it differs from the caller's: with postcodeRec 2 and a
  // box under record 1 the text starts with the post code of record 1.
  std::string text = boxPostcode == postcodeRec ? std::string() : PostcodeText(boxPostcode);
  Join(text, std::string(u8"а/я "_cp) + boxNo, ", ");
  return text;
}

std::string PhoneCodeText(int32_t phCodeRec, bool display) {
  namespace p = book::phcode;
  const uint8_t* r = ReadRecord(&TvntContext::dbPhCode, phCodeRec);
  if (r == nullptr) return "";
  const std::string country = GetStr(r, p::kCodeCountry, p::kCodeSlot);
  const std::string town = GetStr(r, p::kCodeTown, p::kCodeSlot);
  // The plain form keeps the tab even when a part is empty, so the two fields can still be split.
  if (!display) return country + "\t" + town;
  std::string text;
  // Country "7" is left out of the display form: "7" and "812" give "(812)", while "380" and "44"
  // give "+380(44)".
  if (!country.empty() && country != "7") text = "+" + country;
  if (town.empty()) return text;
  // This town code is dropped only together with country "7"; under another country it is shown.
  if (country == "7" && town == "095") return text;
  return text + "(" + town + ")";
}

std::string NumberWithExtension(int32_t number, const std::string& numberadd, bool display) {
  std::string text;
  std::string extension;
  // A nonzero number makes numberadd the extension as a whole, "^" included. With 0, numberadd
  // holds the number itself and "^" separates the extension, so "911^3" gives "911" and "3".
  if (number != 0) {
    text = display ? NumberText(number) : std::to_string(number);
    extension = numberadd;
  } else {
    const size_t caret = numberadd.find('^');
    // Without a caret, substr up to npos takes the entire string.
    text = numberadd.substr(0, caret);
    if (caret != std::string::npos) extension = numberadd.substr(caret + 1);
  }
  if (!extension.empty()) {
    if (display) {
      Join(text, std::string(u8"доб."_cp) + extension, " ");
    } else {
      Join(text, extension, "*");
    }
  }
  return text;
}

std::string StationText(int32_t stationRec, int32_t radius, int32_t direction) {
  if (direction == 0) return "";
  int32_t streetID = 0;
  std::string name;
  // The bool is needed because a readable station may still have a name that is cut to nothing
  // below, and that must not count as a missing record.
  if (!ReadStreetText(stationRec, streetID, 0, true, false, name)) return "";
  // Form 0 has turned "Пушкинская^ метро" into "Пушкинская метро"; cutting the last six bytes, one
  // per character in this code page, leaves "Пушкинская".
  name = CutTail6(name);
  // Guards the kCompass index. A direction outside 1..8 still gives the name, without a distance.
  if (direction < 1 || direction > 8) return name;
  std::string distance;
  if (radius <= 200) {
    distance = u8"рядом"_cp;
  } else {
    // Rounds up to the next ten: 342 gives 351 / 10 * 10 = 350, and 350 stays 350. The 64-bit sum
    // cannot overflow for a radius near the int32_t limit.
    const int64_t rounded = (static_cast<int64_t>(radius) + 9) / 10 * 10;
    distance =
        std::to_string(rounded) + std::string(u8"м на "_cp) + std::string(kCompass[direction - 1]);
  }
  return name + " (" + distance + ")";
}

std::string MetroListText(bool addressOnly) {
  TvntTable* companies = BookTable(&TvntContext::dbCompany);
  TvntTable* addresses = BookTable(&TvntContext::dbAddress);
  if (companies == nullptr || addresses == nullptr) return "";
  // Copies of the entries: formatting a station reads other tables.
  const uint8_t* firm = companies->Buffer();
  const std::vector<TMetroEntry> own = MetroEntries(firm, book::company::kMetro);
  // The address buffer may still hold another firm's address, so its stations are used for this
  // firm only if it has an address record.
  const bool hasAddress = GetI32(firm, book::company::kAddressRec) != 0;
  const std::vector<TMetroEntry> near = MetroEntries(addresses->Buffer(), book::address::kMetro);

  std::string text;
  std::vector<int32_t> stations, groups;
  auto remember = [&](const TMetroEntry& e) {
    stations.push_back(e.Station);
    if (e.Group != 0) groups.push_back(e.Group);
  };
  if (!addressOnly) {
    for (const TMetroEntry& e : own) {
      const std::string t = StationText(e.Station, e.Radius, e.Direction);
      // The first entry without a text ends the list, and it is not remembered, so the address may
      // still supply that station.
      if (t.empty()) break;
      Join(text, t + "!", "; ");
      remember(e);
    }
  }
  if (addressOnly || hasAddress) {
    for (const TMetroEntry& e : near) {
      // Skips a station already listed and one whose nonzero group is taken. This comes before the
      // text check, so a skipped entry does not end the list.
      if (Contains(stations, e.Station) || (e.Group != 0 && Contains(groups, e.Group))) continue;
      const std::string t = StationText(e.Station, e.Radius, e.Direction);
      if (t.empty()) break;
      Join(text, t, "; ");
      remember(e);
    }
  }
  return text;
}

}  // namespace zor
