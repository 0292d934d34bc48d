/*
 * Sets up the database of reference tables and answers lookups on it. The declarations describe
 * the records, OpenFurther checks the version and opens the two further containers, and
 * DefineSchema registers the tables and creates the indexes and caches. The lookups work through
 * the members DefineSchema fills, so it has to run before them. They also share each table's
 * single read buffer: a later Read on the same table replaces what an earlier one left there.
 */
#include "directory/reference.h"

#include <algorithm>
#include <string>
#include <vector>

#include "directory/book_context.h"
#include "directory/book_files.h"
#include "directory/radius.h"
#include "directory/record_view.h"
#include "directory/word_query.h"
#include "engine/storage/orb_error.h"
#include "engine/tables/record_type.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"

namespace zor {

ORB_CLASS_DEFINE_ABSTRACT(TphContext, orb::TOneFileContextV01, 20)

namespace {

using orb::FieldDecl;
using orb::ftByte;
using orb::ftEnd;
using orb::ftLong;
using orb::ftShortStr;
using orb::ftWord;
using orb::TFieldDecl;

// Every table below is registered in this container, the .db1 file.
constexpr uint8_t kMainContainer = 1;
constexpr uint8_t kThirdContainer = 7;

// Record declarations of the reference tables: (type, name, IndexID, count, slot size).

const TFieldDecl kCountryDecl[] = {
    FieldDecl(ftByte, "Id", 1, 1, 1),
    FieldDecl(ftShortStr, "Name", 2, 1, 101),
    FieldDecl(ftShortStr, "PhCode", 3, 1, 16),
    FieldDecl(ftEnd, ""),
};

// CountryRec holds a record number in one byte, so a state can refer only to country records up to
// 255; 0 means no country. String slots include the length byte, so Name holds 100 characters.
const TFieldDecl kStateDecl[] = {
    FieldDecl(ftWord, "Id", 1, 1, 2),
    FieldDecl(ftByte, "CountryRec", 2, 1, 1),
    FieldDecl(ftShortStr, "Name", 3, 1, 101),
    FieldDecl(ftEnd, ""),
};

const TFieldDecl kTarifZoneDecl[] = {
    FieldDecl(ftShortStr, "Name", 1, 1, 31),
    FieldDecl(ftEnd, ""),
};

// Name and PhCode use slots of 256 bytes, the most a one-byte length can describe: 255 characters.
const TFieldDecl kTownDecl[] = {
    FieldDecl(ftByte, "CountryRec", 1, 1, 1),
    FieldDecl(ftWord, "StateRec", 2, 1, 2),
    FieldDecl(ftShortStr, "Name", 3, 1, 256),
    FieldDecl(ftShortStr, "PhCode", 4, 1, 256),
    FieldDecl(ftShortStr, "InfoPhone", 5, 1, 71),
    FieldDecl(ftByte, "TarifZone", 6, 1, 1),
    FieldDecl(ftEnd, ""),
};

// PostCodeNo and PostCodeOld are stored as numbers but indexed as text, through the callbacks
// below; PostCodeParent gets an integer index.
const TFieldDecl kPostCodeDecl[] = {
    FieldDecl(ftWord, "Id", 1, 1, 2),
    FieldDecl(ftWord, "PostTownRec", 2, 1, 2),
    FieldDecl(ftByte, "PostTypeRec", 3, 1, 1),
    FieldDecl(ftLong, "PostCodeNo", 4, 1, 4),
    FieldDecl(ftLong, "PostCodeParent", 5, 1, 4),
    FieldDecl(ftLong, "PostCodeOld", 6, 1, 4),
    FieldDecl(ftShortStr, "Name", 7, 1, 61),
    FieldDecl(ftEnd, ""),
};

// PostTownText reads Name with the same slot size of 256, so the two must change together.
const TFieldDecl kPostTownDecl[] = {
    FieldDecl(ftWord, "Id", 1, 1, 2),          FieldDecl(ftWord, "StateRec", 2, 1, 2),
    FieldDecl(ftShortStr, "Name", 3, 1, 256),  FieldDecl(ftLong, "PostCodeMin", 4, 1, 4),
    FieldDecl(ftLong, "PostCodeMax", 5, 1, 4), FieldDecl(ftEnd, ""),
};

const TFieldDecl kPostTypeDecl[] = {
    FieldDecl(ftByte, "Id", 1, 1, 1),
    FieldDecl(ftShortStr, "Name", 2, 1, 61),
    FieldDecl(ftEnd, ""),
};

// Links a post code, by its number and not by a record number, to a street record. The code is
// found through a word index and the street through a relation index.
const TFieldDecl kPost2StreetDecl[] = {
    FieldDecl(ftLong, "PostCodeNo", 1, 1, 4),
    FieldDecl(ftWord, "PostStreetRec", 2, 1, 2),
    FieldDecl(ftShortStr, "Houses", 3, 1, 129),
    FieldDecl(ftEnd, ""),
};

const TFieldDecl kPostStreetDecl[] = {
    FieldDecl(ftWord, "Id", 1, 1, 2),
    FieldDecl(ftShortStr, "Name", 2, 1, 256),
    FieldDecl(ftEnd, ""),
};

// Coords is a packed point that FotosInRadius reads through a cache; a value of 0 stands for no
// position and is not found.
const TFieldDecl kFotoDecl[] = {
    FieldDecl(ftWord, "Id", 1, 1, 2),
    FieldDecl(ftShortStr, "Name", 2, 1, 128),
    FieldDecl(ftByte, "MapID", 3, 1, 1),
    FieldDecl(ftLong, "Coords", 4, 1, 4),
    FieldDecl(ftEnd, ""),
};

// Keys of the post-code word indexes: the number as text (none for 0).
bool PostCodeNoText(void*, const uint8_t* record, int32_t k, std::string& text) {
  // Each record offers one key, number 1; any other k is answered with false.
  if (k != 1) return false;
  text = NumberText(GetI32(record, ref::postcode::kPostCodeNo));
  return true;
}

bool PostCodeOldText(void*, const uint8_t* record, int32_t k, std::string& text) {
  if (k != 1) return false;
  text = NumberText(GetI32(record, ref::postcode::kPostCodeOld));
  return true;
}

// Builds its keys the same way as PostCodeNoText, so a code has the same text in both tables'
// indexes.
bool Post2StreetCodeText(void*, const uint8_t* record, int32_t k, std::string& text) {
  if (k != 1) return false;
  text = NumberText(GetI32(record, ref::post2street::kPostCodeNo));
  return true;
}

// A query may give no set at all or a set without members, and both count as empty.
bool IsEmpty(const TBitIDRef& set) {
  return !set || orb::BitsOf(*set).Count() == 0;
}

// Empties the set in place and needs a non-null one; the const applies to the reference, not to
// the bits.
void Clear(const TBitIDRef& set) {
  orb::BitsOf(*set).Clear();
}

// Keeps in the first set only the records that are also in the second. Both must be non-null, so
// callers test with IsEmpty first.
void IntersectInto(const TBitIDRef& set, const TBitIDRef& other) {
  orb::BitsOf(*set).Combine(&orb::BitsOf(*other), orb::boAnd);
}

}  // namespace

// Seven-digit numbers get a dash after the third digit: 1234567 becomes 123-4567, while 123456
// stays as it is. Zero gives an empty text.
std::string NumberText(int64_t value) {
  if (value == 0) return std::string();
  // The magnitude in unsigned arithmetic, so the most negative value is safe.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  // The sign is not part of the digits yet, so -1234567 is still seen as seven digits and becomes
  // -123-4567.
  if (digits.size() == 7) digits.insert(3, 1, '-');
  return value < 0 ? "-" + digits : digits;
}

// ---------------------------------------------------------------------------
// TphContext

TphContext::TphContext(const std::string& base, int32_t mode)
    : orb::TOneFileContextV01(kMainContainer, base + ".db1", mode == -1 ? 0 : mode), FBase(base) {
  // A mode of -1 reaches the base class as 0, while MainFileExists below still gets the mode as it
  // was passed.
  RegisterDirectoryClasses();
  // DefineSchema casts the registered tables to this class.
  FTableClass = &TvntTable::Class();
  // Checked before the main container is opened (and created).
  FMainExisted = MainFileExists(base, mode);
  RefuseUnfinishedReplacement(base);
}

std::string TphContext::GetContSignature() {
  return std::string(u8"База дополнений для ЗОР"_cp);
}

void TphContext::OpenFurther() {
  orb::TAbstractPacketContainer* main = MainContainer();
  // A new database, or any opened in mode 6, is stamped with the current version; otherwise the
  // stored version has to match exactly.
  if (FMode == 6 || !FMainExisted) {
    main->SetParam(kVersionParam, kReferenceVersion);
  } else {
    const int32_t version = main->GetParam(kVersionParam);
    if (version != kReferenceVersion)
      orb::OrbErrorFmt("Invalid DB version: %d, but not %d", version, kReferenceVersion);
  }
  // The index container and the third one come after the version check, so a database of another
  // version is reported before they are touched.
  OpenContainer(kIndexContainer, FBase + ".db2", FMode);
  OpenContainer(kThirdContainer, FBase + ".db3", FMode);
}

// Registers the tables from one list and then creates their indexes and caches. A new table needs
// a declaration, a size constant, a member and a row in the list.
void TphContext::DefineSchema() {
  struct TTableEntry {
    TvntTable* TphContext::*Member;
    const char* Name;
    uint8_t Number;
    const TFieldDecl* Declaration;
    int32_t Size;
  };
  using namespace ref;
  // In this context dbCompany is the table of countries, as its number and declaration show; the
  // relation indexes below use it as such.
  const TTableEntry tables[] = {
      {&TphContext::dbCompany, "dbCompany", tnCountry, kCountryDecl, country::kSize},
      {&TphContext::dbState, "dbState", tnState, kStateDecl, state::kSize},
      {&TphContext::dbTarifZone, "dbTarifZone", tnTarifZone, kTarifZoneDecl, tarifzone::kSize},
      {&TphContext::dbTown, "dbTown", tnTown, kTownDecl, town::kSize},
      {&TphContext::dbPostCode, "dbPostCode", tnPostCode, kPostCodeDecl, postcode::kSize},
      {&TphContext::dbPostTown, "dbPostTown", tnPostTown, kPostTownDecl, posttown::kSize},
      {&TphContext::dbPostType, "dbPostType", tnPostType, kPostTypeDecl, posttype::kSize},
      {&TphContext::dbPost2Street, "dbPost2Street", tnPost2Street, kPost2StreetDecl,
       post2street::kSize},
      {&TphContext::dbPostStreet, "dbPostStreet", tnPostStreet, kPostStreetDecl, poststreet::kSize},
      {&TphContext::dbFoto, "dbFoto", tnFoto, kFotoDecl, foto::kSize},
  };
  for (const TTableEntry& entry : tables) {
    auto* table = static_cast<TvntTable*>(
        RegisterTable(entry.Name, entry.Number, entry.Declaration, entry.Size, kMainContainer));
    // Reported by name here, before the null pointer would be used for the Id index.
    if (table == nullptr) orb::OrbErrorFmt("Table %s not found in the database", entry.Name);
    this->*entry.Member = table;
    // Null for the tables without an Id field (dbTarifZone, dbTown, dbPost2Street).
    table->IdIndex = table->CreateUsualIndex("Id");
  }

  // The indexes, in the order of their creation. relTownState keeps the
  // country table as its master, as the stored schema declares it.
  relStateCountry = dbState->CreateRelationIndex(dbCompany, "CountryRec");
  // A relation index ties a field that holds record numbers to the master table they refer to,
  // here CountryRec to the country records.
  relTownCountry = dbTown->CreateRelationIndex(dbCompany, "CountryRec");
  relTownState = dbTown->CreateRelationIndex(dbCompany, "StateRec");
  relPostCodeTown = dbPostCode->CreateRelationIndex(dbPostTown, "PostTownRec");
  relPostTownState = dbPostTown->CreateRelationIndex(dbState, "StateRec");
  relPost2StreetStreet = dbPost2Street->CreateRelationIndex(dbPostStreet, "PostStreetRec");
  strCountryName = dbCompany->CreateStringIndex("Name", true);
  strCountryPhCode = dbCompany->CreateStringIndex("PhCode", true);
  strStateName = dbState->CreateStringIndex("Name", true);
  strTownName = dbTown->CreateStringIndex("Name", true);
  strTownPhCode = dbTown->CreateStringIndex("PhCode", true);
  strPostTownName = dbPostTown->CreateStringIndex("Name", true);
  strPostStreetName = dbPostStreet->CreateStringIndex("Name", true);
  // The field is a number, so a callback supplies the text to index. The callbacks ignore the
  // context pointer they are given.
  strPostCodeNo =
      dbPostCode->CreateStringIndexByCallback(inPostCodeNo, false, &PostCodeNoText, this);
  strPostCodeOld =
      dbPostCode->CreateStringIndexByCallback(inPostCodeOld, false, &PostCodeOldText, this);
  intPostCodeParent = dbPostCode->CreateIntegerIndex("PostCodeParent");
  strPost2StreetCode =
      dbPost2Street->CreateStringIndexByCallback(inPostCodeNo, false, &Post2StreetCodeText, this);
  cachePostCodeTown = dbPostCode->CreateIntCache("PostTownRec");
  cachePost2StreetStreet = dbPost2Street->CreateIntCache("PostStreetRec");
  strFotoName = dbFoto->CreateStringIndex("Name", true);
  intFotoMap = dbFoto->CreateIntegerIndex("MapID");
  // FotosInRadius dereferences this cache without a check.
  cacheFotoCoords = dbFoto->CreateIntCache("Coords");
}

// The home country is the one with ID 1. Its record number is kept rather than the ID, because
// PostTownText compares it with CountryRec, which is a record number.
bool TphContext::FindHomeCountry() {
  int32_t recNo = 0;
  const bool found = dbCompany->FindByID(1, recNo);
  // After a failed search the value is 0, which matches no country, so PostTownText then names
  // every country it can read.
  HomeCountry = found ? recNo : 0;
  return found;
}

// Builds the full name from the town outwards: "Town", then "State, Town", then "[Country] State,
// Town". It stops at the first link that is missing or cannot be read, and the texts found so far
// stay valid. The read buffers of up to three tables are overwritten on the way.
void TphContext::PostTownText(int32_t postTownRec, std::string& country, std::string& state,
                              std::string& full, std::string& town) {
  // Cleared first, so that an early return leaves empty texts and not those of an earlier call.
  country.clear();
  state.clear();
  full.clear();
  town.clear();
  // A negative number keeps what the buffer holds from the last read (zeros
  // after a failed one).
  if (postTownRec >= 0 && !dbPostTown->Read(postTownRec)) return;
  const uint8_t* record = dbPostTown->Buffer();
  town = GetStr(record, ref::posttown::kName, 256);
  full = town;
  const int32_t stateRec = GetU16(record, ref::posttown::kStateRec);
  if (stateRec == 0 || !dbState->Read(stateRec)) return;
  const uint8_t* stateRecord = dbState->Buffer();
  state = GetStr(stateRecord, ref::state::kName, 101);
  full = state + ", " + full;
  const int32_t countryRec = GetU8(stateRecord, ref::state::kCountryRec);
  // For the home country both the country text and the bracketed prefix are left out.
  if (countryRec == 0 || countryRec == HomeCountry || !dbCompany->Read(countryRec)) return;
  country = GetStr(dbCompany->Buffer(), ref::country::kName, 101);
  full = "[" + country + "] " + full;
}

// Narrows the post codes step by step: states select towns, and towns select codes. An empty text
// sets no condition, so three empty texts give all records.
TBitIDRef TphContext::FindPostCodes(const std::string& codeText, const std::string& stateText,
                                    const std::string& townText) {
  std::vector<std::string> terms;
  TBitIDRef codes = codeText.empty() ? dbPostCode->AllRecords()
                                     : DoQueryOrbTable(codeText, terms, {strPostCodeNo});
  // Without a state or town condition the code set is already the answer. It may be null when the
  // query found nothing, so callers have to allow for that.
  if ((stateText.empty() && townText.empty()) || IsEmpty(codes)) return codes;

  TBitIDRef towns = townText.empty() ? dbPostTown->AllRecords()
                                     : DoQueryOrbTable(townText, terms, {strPostTownName});
  if (!stateText.empty()) {
    const TBitIDRef states = DoQueryOrbTable(stateText, terms, {strStateName});
    if (IsEmpty(states)) {
      // A state text that matches nothing must leave no towns; skipping the step would drop the
      // condition and return too many codes.
      Clear(towns);
    } else {
      // Turns the set of states into the set of towns that refer to them, which is then
      // intersected with the towns found by name.
      const TBitIDRef t = relPostTownState->nRec2MasterNRec(states);
      if (IsEmpty(t))
        Clear(towns);
      else
        IntersectInto(towns, t);
    }
  }
  if (IsEmpty(towns)) {
    Clear(codes);
  } else {
    // The same step one level down: from towns to the post codes that refer to them.
    const TBitIDRef c = relPostCodeTown->nRec2MasterNRec(towns);
    if (IsEmpty(c))
      Clear(codes);
    else
      IntersectInto(codes, c);
  }
  return codes;
}

// Goes through the cache on each call and looks only at the coordinates. MapID is not considered,
// so points of different maps can come back together; the tag marks the result as records of
// dbFoto.
TBitIDRef TphContext::FotosInRadius(int32_t x, int32_t y, int32_t r) {
  return PointsInRadius(*cacheFotoCoords, x, y, r, ref::tnFoto);
}

}  // namespace zor
