/*
 * Opens the container files of a directory book and builds its schema of tables and indexes on
 * them. The constructor notes whether the .db1 file existed, and OpenFurther uses that note to
 * decide between storing the schema version and checking it, before it opens .db2 and .db3.
 * DefineSchema registers the tables in the main container first and then creates the indexes,
 * since an index may refer to any table. The free functions turn a raw record into keys, flags or
 * text and are passed to the computed indexes as callbacks. They share one protocol: k counts from
 * 1, true delivers a value for that k, and false says there are no more.
 */
#include "directory/book_context.h"

#include <string>
#include <string_view>

#include "directory/book_files.h"
#include "engine/storage/orb_error.h"
#include "engine/tables/record_type.h"
#include "platform/cp1251.h"

namespace zor {

ORB_CLASS_DEFINE_ABSTRACT(TvntContext, orb::TOneFileContextV01, 20)

namespace {

using orb::FieldDecl;
using orb::ftByte;
using orb::ftEnd;
using orb::ftGroup;
using orb::ftLong;
using orb::ftQuad;
using orb::ftShortStr;
using orb::ftWord;
using orb::TFieldDecl;

// DefineSchema registers every book table in this container; the index and third containers are
// opened separately in OpenFurther.
constexpr uint8_t kMainContainer = 1;
constexpr uint8_t kThirdContainer = 7;

// Record declarations of the book tables. Groups carry no IndexID; their
// sub-fields follow them directly.

const TFieldDecl kCompanyDecl[] = {
    FieldDecl(ftLong, "ID", 1),
    FieldDecl(ftLong, "parentID", 2),
    FieldDecl(ftLong, "UpnameRec", 3),
    FieldDecl(ftLong, "nameRec", 4),
    FieldDecl(ftWord, "postcodeRec", 5),
    FieldDecl(ftByte, "regionRec", 6),
    FieldDecl(ftWord, "streetRec", 7),
    FieldDecl(ftLong, "addressRec", 8),
    FieldDecl(ftWord, "addressmoreRec", 9),
    FieldDecl(ftWord, "postboxRec", 10),
    FieldDecl(ftWord, "RubricRec", 11),
    FieldDecl(ftGroup, "PhFax", 0, 32, 0, 5),
    FieldDecl(ftByte, "PhFax.numberType", 14),
    FieldDecl(ftWord, "PhFax.phCodeRec", 15),
    FieldDecl(ftLong, "PhFax.number", 16),
    FieldDecl(ftShortStr, "PhFax.numberadd", 17, 1, 21),
    FieldDecl(ftWord, "PhFax.descriptRec", 18),
    FieldDecl(ftGroup, "Url", 0, 10, 0, 2),
    FieldDecl(ftShortStr, "Url.addr", 20, 1, 61),
    FieldDecl(ftWord, "Url.descriptRec", 21),
    FieldDecl(ftGroup, "Mail", 0, 10, 0, 2),
    FieldDecl(ftShortStr, "Mail.addr", 23, 1, 61),
    FieldDecl(ftWord, "Mail.descriptRec", 24),
    FieldDecl(ftWord, "Dic", 25, 64),
    FieldDecl(ftGroup, "DicRemark", 0, 64, 0, 3),
    FieldDecl(ftByte, "DicRemark.dicIndex", 37),
    FieldDecl(ftByte, "DicRemark.typeRec", 38),
    FieldDecl(ftShortStr, "DicRemark.remark", 39, 1, 71),
    FieldDecl(ftWord, "TimeDic", 26, 16),
    FieldDecl(ftGroup, "Metro", 0, 16, 0, 4),
    FieldDecl(ftWord, "Metro.MetroRec", 27),
    FieldDecl(ftWord, "Metro.Radius", 28),
    FieldDecl(ftByte, "Metro.MetroGroup", 29),
    FieldDecl(ftByte, "Metro.Direct", 30),
    FieldDecl(ftLong, "orderByAddr", 31),
    FieldDecl(ftByte, "infoByte", 32),
    FieldDecl(ftByte, "imageNo", 33),
    FieldDecl(ftWord, "lastUpdate", 34),
    FieldDecl(ftShortStr, "keyWords", 35, 1, 256),
    FieldDecl(ftShortStr, "remark", 36, 1, 256),
    FieldDecl(ftEnd, ""),
};

// Fields lie one after another without padding, so their sizes must add up to map::kSize: 1 + 8 +
// 8 + 4 + 4 + 2 + 2 + 71 + 71 = 171 bytes. Inserting or widening a field moves the ones after it
// and breaks the offsets in the map namespace as well as existing files.
const TFieldDecl kMapDecl[] = {
    FieldDecl(ftByte, "ID", 1),
    FieldDecl(ftQuad, "scaleX", 2),
    FieldDecl(ftQuad, "scaleY", 3),
    FieldDecl(ftLong, "offsetX", 6),
    FieldDecl(ftLong, "offsetY", 7),
    FieldDecl(ftWord, "OrbKoeffX", 8),
    FieldDecl(ftWord, "OrbKoeffY", 9),
    FieldDecl(ftShortStr, "mapPath", 14, 1, 71),
    FieldDecl(ftShortStr, "descript", 15, 1, 71),
    FieldDecl(ftEnd, ""),
};

// The one table without an ID field, so its IdIndex stays null and FindByID on it raises an error.
// The number after a field name becomes the number of an index on that field: mapRec has 2, and so
// has relMapDescriptMap.
const TFieldDecl kMapDescriptDecl[] = {
    FieldDecl(ftByte, "mapRec", 2), FieldDecl(ftShortStr, "name", 3, 1, 71),
    FieldDecl(ftWord, "coordX", 4), FieldDecl(ftWord, "coordY", 5),
    FieldDecl(ftEnd, ""),
};

// The last argument of a short string is its whole slot, so the record takes 2 + 3 * 16 = 50
// bytes.
const TFieldDecl kPhCodeDecl[] = {
    FieldDecl(ftWord, "ID", 1),
    FieldDecl(ftShortStr, "codeCountry", 2, 1, 16),
    FieldDecl(ftShortStr, "codeTown", 3, 1, 16),
    FieldDecl(ftShortStr, "codeLocal", 4, 1, 16),
    FieldDecl(ftEnd, ""),
};

const TFieldDecl kPostcodeDecl[] = {
    FieldDecl(ftWord, "ID", 1),
    FieldDecl(ftShortStr, "PostcodeNo", 2, 1, 9),
    FieldDecl(ftShortStr, "PostcodeMore", 3, 1, 31),
    FieldDecl(ftEnd, ""),
};

const TFieldDecl kRegionDecl[] = {
    FieldDecl(ftByte, "ID", 1),
    FieldDecl(ftShortStr, "name", 2, 1, 71),
    FieldDecl(ftLong, "howChilds", 3),
    FieldDecl(ftEnd, ""),
};

// Childs is an array of up to 255 words and takes one count byte plus 255 * 2 bytes, 511 in all,
// of the 782 in the record. The count has to fit that byte, so 255 is also the highest length it
// could express.
const TFieldDecl kStreetDecl[] = {
    FieldDecl(ftWord, "ID", 1),
    FieldDecl(ftShortStr, "name", 2, 1, 256),
    FieldDecl(ftLong, "howChilds", 3),
    FieldDecl(ftByte, "streetType", 4),
    FieldDecl(ftWord, "Childs", 5, 255),
    FieldDecl(ftByte, "regionRec", 6),
    FieldDecl(ftByte, "mapRec", 7),
    FieldDecl(ftWord, "coordX", 8),
    FieldDecl(ftWord, "coordY", 9),
    FieldDecl(ftWord, "metroDicRec", 10),
    FieldDecl(ftEnd, ""),
};

const TFieldDecl kAddressPosDecl[] = {
    FieldDecl(ftWord, "ID", 1),
    FieldDecl(ftShortStr, "name", 2, 1, 71),
    FieldDecl(ftEnd, ""),
};

// The Metro group announces 16 elements of 4 sub-fields, and exactly those 4 declarations must
// follow it. An element takes 2 + 2 + 1 + 1 = 6 bytes, so the group takes 1 + 16 * 6 = 97 bytes
// with its count.
const TFieldDecl kAddressDecl[] = {
    FieldDecl(ftLong, "ID", 1),
    FieldDecl(ftWord, "streetRec", 2),
    FieldDecl(ftShortStr, "streetMore", 3, 1, 31),
    FieldDecl(ftShortStr, "house", 4, 1, 11),
    FieldDecl(ftShortStr, "fraction", 5, 1, 11),
    FieldDecl(ftShortStr, "building", 6, 1, 11),
    FieldDecl(ftShortStr, "stroen", 7, 1, 11),
    FieldDecl(ftShortStr, "possession", 8, 1, 11),
    FieldDecl(ftWord, "addressposRec", 9),
    FieldDecl(ftWord, "upstreetRec", 10),
    FieldDecl(ftByte, "mapRec", 11),
    FieldDecl(ftLong, "Coords", 12),
    FieldDecl(ftByte, "coordType", 14),
    FieldDecl(ftGroup, "Metro", 0, 16, 0, 4),
    FieldDecl(ftWord, "Metro.MetroRec", 16),
    FieldDecl(ftWord, "Metro.Radius", 17),
    FieldDecl(ftByte, "Metro.MetroGroup", 18),
    FieldDecl(ftByte, "Metro.Direct", 19),
    FieldDecl(ftEnd, ""),
};

const TFieldDecl kDescriptDecl[] = {
    FieldDecl(ftWord, "ID", 1),
    FieldDecl(ftShortStr, "name", 2, 1, 71),
    FieldDecl(ftEnd, ""),
};

const TFieldDecl kRubricDecl[] = {
    FieldDecl(ftWord, "ID", 1),          FieldDecl(ftShortStr, "name", 2, 1, 256),
    FieldDecl(ftLong, "howChilds", 3),   FieldDecl(ftByte, "rubricType", 4),
    FieldDecl(ftWord, "Childs", 5, 255), FieldDecl(ftEnd, ""),
};

const TFieldDecl kNameDecl[] = {
    FieldDecl(ftLong, "ID", 1),
    FieldDecl(ftShortStr, "name", 2, 1, 256),
    FieldDecl(ftLong, "howChilds", 3),
    FieldDecl(ftEnd, ""),
};

// dicTypeRec refers to another record of this same table, which is how relDicTypeParent links a
// type to its parent.
const TFieldDecl kDicTypeDecl[] = {
    FieldDecl(ftByte, "ID", 1),
    FieldDecl(ftByte, "dicTypeRec", 2),
    FieldDecl(ftShortStr, "name", 3, 1, 256),
    FieldDecl(ftLong, "howChilds", 4),
    FieldDecl(ftByte, "whereOut", 5),
    FieldDecl(ftEnd, ""),
};

const TFieldDecl kDicDecl[] = {
    FieldDecl(ftWord, "ID", 1),
    FieldDecl(ftShortStr, "name", 2, 1, 256),
    FieldDecl(ftLong, "howChilds", 3),
    FieldDecl(ftByte, "dicTypeRec", 4),
    FieldDecl(ftEnd, ""),
};

const TFieldDecl kTimeDicDecl[] = {
    FieldDecl(ftWord, "ID", 1),
    FieldDecl(ftShortStr, "timeDescript", 2, 1, 71),
    FieldDecl(ftEnd, ""),
};

const TFieldDecl kAddressMoreDecl[] = {
    FieldDecl(ftWord, "ID", 1),
    FieldDecl(ftShortStr, "Name", 2, 1, 71),
    FieldDecl(ftEnd, ""),
};

const TFieldDecl kPostBoxDecl[] = {
    FieldDecl(ftWord, "ID", 1),
    FieldDecl(ftWord, "postcodeRec", 2),
    FieldDecl(ftShortStr, "PostBoxNo", 3, 1, 71),
    FieldDecl(ftEnd, ""),
};

const TFieldDecl kDicRemarkTypeDecl[] = {
    FieldDecl(ftByte, "ID", 1),
    FieldDecl(ftShortStr, "Descript", 2, 1, 256),
    FieldDecl(ftEnd, ""),
};

// An ordered index on a field the declaration must have.
TvntUsualIndex* Require(TvntUsualIndex* index, const char* field) {
  // CreateUsualIndex answers null for a field it does not find, which is legitimate for ID but not
  // for the ordering fields passed through here. Failing at once names the field instead of
  // leaving a null index for a later search.
  if (index == nullptr) orb::OrbErrorFmt("Field %s not found", field);
  return index;
}

}  // namespace

uint32_t PackPoint(int64_t x, int64_t y) {
  // The test must come before the casts, because an excess bit of x would land in y: (65536, 0)
  // would pack to the same value as (0, 1).
  if (x < 0 || y < 0 || x > 0xFFFF || y > 0xFFFF) {
    // The %lld format takes long long, which int64_t is not on every platform, hence the casts.
    orb::OrbErrorFmt("Point out of range: %lld, %lld", static_cast<long long>(x),
                     static_cast<long long>(y));
  }
  // y is made unsigned before the shift, since 65535 shifted by 16 does not fit a signed 32-bit
  // value. For example (1, 2) gives 0x00020001.
  return static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16);
}

// ---------------------------------------------------------------------------
// Key functions of the computed indexes

bool CompanyNameKeys(void*, const uint8_t* record, int32_t k, int32_t& key) {
  // A company is keyed under its own name and under the name above it, so relCompanyName finds a
  // branch by the name of its head organisation too.
  if (k == 1) {
    key = GetI32(record, book::company::kNameRec);
    return true;
  }
  if (k == 2) {
    key = GetI32(record, book::company::kUpnameRec);
    return true;
  }
  // Ends the enumeration: a company has two keys, even if one of them is 0.
  return false;
}

bool CompanyFlags(void*, const uint8_t* record, int32_t k, int32_t& flag) {
  using namespace book::company;
  // Each k stands for one fixed flag, and a flag that is not set is delivered as 0 with true.
  // Returning false instead would end the enumeration and lose the flags behind it, for example
  // flFax of a company without a web address. The 0 lies outside the range 300 to 399 that
  // DefineSchema gives the index.
  switch (k) {
    case 1:
      flag = kUrl.Count(record) > 0 ? flUrl : 0;
      return true;
    case 2:
      flag = kMail.Count(record) > 0 ? flMail : 0;
      return true;
    case 3:
      // Either kind of entry is enough, and only the counts are looked at, not the records they
      // refer to.
      flag = (kDic.Count(record) > 0 || kTimeDic.Count(record) > 0) ? flInfo : 0;
      return true;
    case 4:
      // Bits 0 and 1 of infoByte carry the fax and advert flags. The remaining bits are masked
      // out, so 0xFC yields neither.
      flag = (GetU8(record, kInfoByte) & 1) != 0 ? flFax : 0;
      return true;
    case 5:
      flag = (GetU8(record, kInfoByte) & 2) != 0 ? flAdvert : 0;
      return true;
    default:
      return false;
  }
}

bool CompanyPhoneText(void*, const uint8_t* record, int32_t k, std::string& text) {
  using namespace book::company;
  // All telephones of a company form one text, so there is just one value, at k = 1.
  if (k != 1) return false;
  text.clear();
  const int32_t count = kPhFax.Count(record);
  for (int32_t i = 0; i < count; ++i) {
    // Element gives the offset of the element in the record, counted from 0; the kPh constants are
    // offsets inside the element and must be added to it.
    const int32_t at = kPhFax.Element(i);
    std::string piece;
    const int32_t number = GetI32(record, at + kPhNumber);
    // A number other than 0 wins and the text slot is then ignored. It is printed as a signed
    // decimal, so -5 becomes "-5".
    if (number != 0) {
      piece = std::to_string(number);
    } else {
      piece = GetStr(record, at + kPhNumberadd, kPhNumberaddSlot);
      // What follows the caret is not indexed: "4321^77" gives "4321", and "^12" gives an empty
      // piece.
      const size_t caret = piece.find('^');
      if (caret != std::string::npos) piece.resize(caret);
    }
    // Skipping empty pieces before the separator is added keeps the text free of leading and
    // double spaces.
    if (piece.empty()) continue;
    if (!text.empty()) text += ' ';
    text += piece;
  }
  // A 256-byte slot with its length byte holds 255 characters, and the index text keeps to the
  // same limit. Thirty-two nine-digit numbers would make 32 * 9 + 31 = 319 characters.
  if (text.size() > 255) text.resize(255);
  return true;
}

bool StreetNameText(void*, const uint8_t* record, int32_t k, std::string& text) {
  if (k != 1) return false;
  // The caller may pass a string that still holds the previous record's text, so it is emptied
  // before the type is tested.
  text.clear();
  // Streets of another type, such as districts, keep an empty text but still answer true, so word
  // searches in strStreetName do not meet them.
  if (GetU8(record, book::street::kStreetType) == 0)
    text = GetStr(record, book::street::kName, book::kSlot256);
  return true;
}

bool RubricNameText(void*, const uint8_t* record, int32_t k, std::string& text) {
  if (k != 1) return false;
  text.clear();
  // Types 0 and 1 are searchable by name; from 2 upwards the text stays empty.
  if (GetU8(record, book::rubric::kRubricType) < 2)
    text = GetStr(record, book::rubric::kName, book::kSlot256);
  return true;
}

bool NameKeyText(void*, const uint8_t* record, int32_t k, std::string& text) {
  if (k != 1) return false;
  text.clear();
  // Full stops are dropped, not replaced by spaces, so the letters around them join into one word:
  // "A.O. \"Roma.shka\"." becomes "AO \"Romashka\"". A name made of full stops alone gives an
  // empty text.
  for (char c : GetStr(record, book::name::kName, book::kSlot256))
    if (c != '.') text += c;
  return true;
}

// ---------------------------------------------------------------------------
// TvntContext

TvntContext::TvntContext(const std::string& base, int32_t mode)
    : orb::TOneFileContextV01(kMainContainer, base + ".db1", mode == -1 ? 0 : mode), FBase(base) {
  RegisterDirectoryClasses();
  // DefineSchema casts the tables it gets from RegisterTable to TvntTable without a check, so this
  // class has to be set before the schema is defined.
  FTableClass = &TvntTable::Class();
  // Checked before the main container is opened (and created).
  FMainExisted = MainFileExists(base, mode);
  RefuseUnfinishedReplacement(base);
}

// The counter moves only while the book is read-only and no point index exists, because the
// conditions are tested from left to right. The first search brings it to 1 and reads
// cacheAddressCoords, the second brings it to 2 and builds the index, and later ones reuse it. A
// writable book goes through the cache each time. Mode -1 counts as read-only, as the constructor
// has turned it into 0.
TBitIDRef TvntContext::AddressesInRadius(int32_t x, int32_t y, int32_t r) {
  orb::OrbGuard guard;
  // Only a read-only book's points stay as they were read.
  if (!FAddressPoints && FMode == 0 && ++FRadiusSearches >= 2)
    FAddressPoints = std::make_shared<TPointIndex>(*cacheAddressCoords);
  if (FAddressPoints) return FAddressPoints->InRadius(x, y, r, book::tnAddress);
  return PointsInRadius(*cacheAddressCoords, x, y, r, book::tnAddress);
}

std::string TvntContext::GetContSignature() {
  return std::string(u8"База ЗОР"_cp);
}

void TvntContext::OpenFurther() {
  orb::TAbstractPacketContainer* main = MainContainer();
  // Mode 6 starts the files empty, and a main file that was just created holds no version either.
  // Comparing in these cases would refuse a book that is merely new.
  if (FMode == 6 || !FMainExisted) {
    main->SetParam(kVersionParam, kBookVersion);
  } else {
    // The version has to be equal, so both older and newer books are refused, and this happens
    // before the other two files are opened.
    const int32_t version = main->GetParam(kVersionParam);
    if (version != kBookVersion)
      orb::OrbErrorFmt("Invalid DB version: %d, but not %d", version, kBookVersion);
  }
  OpenContainer(kIndexContainer, FBase + ".db2", FMode);
  OpenContainer(kThirdContainer, FBase + ".db3", FMode);
}

void TvntContext::DefineSchema() {
  // The pointer to member lets one loop fill the public table pointers, so a new table needs one
  // row here besides its declaration and its member.
  struct TTableEntry {
    TvntTable* TvntContext::*Member;
    const char* Name;
    uint8_t Number;
    const TFieldDecl* Declaration;
    int32_t Size;
  };
  using namespace book;
  // Name and number identify a table in the book's directory, and the size must equal the sum of
  // the declared fields.
  const TTableEntry tables[] = {
      {&TvntContext::dbCompany, "dbCompany", tnCompany, kCompanyDecl, company::kSize},
      {&TvntContext::dbMap, "dbMap", tnMap, kMapDecl, map::kSize},
      {&TvntContext::dbMapDescript, "dbMapDescript", tnMapDescript, kMapDescriptDecl,
       mapdescript::kSize},
      {&TvntContext::dbPhCode, "dbPhCode", tnPhCode, kPhCodeDecl, phcode::kSize},
      {&TvntContext::dbPostcode, "dbPostcode", tnPostcode, kPostcodeDecl, postcode::kSize},
      {&TvntContext::dbRegion, "dbRegion", tnRegion, kRegionDecl, region::kSize},
      {&TvntContext::dbStreet, "dbStreet", tnStreet, kStreetDecl, street::kSize},
      {&TvntContext::dbAddressPos, "dbAddressPos", tnAddressPos, kAddressPosDecl,
       addresspos::kSize},
      {&TvntContext::dbAddress, "dbAddress", tnAddress, kAddressDecl, address::kSize},
      {&TvntContext::dbDescript, "dbDescript", tnDescript, kDescriptDecl, descript::kSize},
      {&TvntContext::dbRubric, "dbRubric", tnRubric, kRubricDecl, rubric::kSize},
      {&TvntContext::dbName, "dbName", tnName, kNameDecl, name::kSize},
      {&TvntContext::dbDicType, "dbDicType", tnDicType, kDicTypeDecl, dictype::kSize},
      {&TvntContext::dbDic, "dbDic", tnDic, kDicDecl, dic::kSize},
      {&TvntContext::dbTimeDic, "dbTimeDic", tnTimeDic, kTimeDicDecl, timedic::kSize},
      {&TvntContext::dbAddressMore, "dbAddressMore", tnAddressMore, kAddressMoreDecl,
       addressmore::kSize},
      {&TvntContext::dbPostBox, "dbPostBox", tnPostBox, kPostBoxDecl, postbox::kSize},
      {&TvntContext::dbDicRemarkType, "dbDicRemarkType", tnDicRemarkType, kDicRemarkTypeDecl,
       dicremarktype::kSize},
  };
  for (const TTableEntry& entry : tables) {
    auto* table = static_cast<TvntTable*>(
        RegisterTable(entry.Name, entry.Number, entry.Declaration, entry.Size, kMainContainer));
    // A read-only book that lacks the table ends up here, for instance one written without any
    // schema. The test must precede the ID index below, which dereferences the pointer.
    if (table == nullptr) orb::OrbErrorFmt("Table %s not found in the database", entry.Name);
    this->*entry.Member = table;
    // Null for a table without an ID field (dbMapDescript).
    table->IdIndex = table->CreateUsualIndex("ID");
  }

  // The indexes, in the order of their creation.
  relCompanyName =
      dbCompany->CreateRelationIndexByCallback(inCompanyName, dbName, &CompanyNameKeys, this);
  // The first argument is the table referred to and the second the field that holds its record
  // number. The loop above must have finished, since the tables named here come from anywhere in
  // the list.
  relCompanyPostcode = dbCompany->CreateRelationIndex(dbPostcode, "postcodeRec");
  relCompanyRegion = dbCompany->CreateRelationIndex(dbRegion, "regionRec");
  relCompanyStreet = dbCompany->CreateRelationIndex(dbStreet, "streetRec");
  // The declaration spells this field Metro.MetroRec; names are matched without regard to letter
  // case, and the index still gets number 27. Metro entries refer to records of dbStreet.
  relCompanyMetro = dbCompany->CreateRelationIndex(dbStreet, "Metro.metroRec");
  relCompanyAddress = dbCompany->CreateRelationIndex(dbAddress, "addressRec");
  relCompanyPostbox = dbCompany->CreateRelationIndex(dbPostBox, "postboxRec");
  relCompanyRubric = dbCompany->CreateRelationIndex(dbRubric, "RubricRec");
  relDicTypeParent = dbDicType->CreateRelationIndex(dbDicType, "DicTypeRec");
  relDicType = dbDic->CreateRelationIndex(dbDicType, "DicTypeRec");
  relCompanyDic = dbCompany->CreateRelationIndex(dbDic, "Dic");
  relCompanyPhCode = dbCompany->CreateRelationIndex(dbPhCode, "PhFax.phCodeRec");
  relStreetRegion = dbStreet->CreateRelationIndex(dbRegion, "regionRec");
  relMapDescriptMap = dbMapDescript->CreateRelationIndex(dbMap, "mapRec");
  relStreetMap = dbStreet->CreateRelationIndex(dbMap, "mapRec");
  relStreetMetroDic = dbStreet->CreateRelationIndex(dbMap, "metroDicRec");
  relAddrMap = dbAddress->CreateRelationIndex(dbMap, "mapRec");
  relAddrStreet = dbAddress->CreateRelationIndex(dbStreet, "streetRec");
  relAddrUpstreet = dbAddress->CreateRelationIndex(dbStreet, "upstreetRec");
  relAddrMetro = dbAddress->CreateRelationIndex(dbStreet, "Metro.metroRec");
  // A relation of the table to itself over an array: each of the up to 255 Childs entries counts
  // as a reference.
  relRubricChilds = dbRubric->CreateRelationIndex(dbRubric, "Childs");
  relPostboxPostcode = dbPostBox->CreateRelationIndex(dbPostcode, "postcodeRec");
  // The last argument says whether the index keeps a word table. The codes and postcodes do
  // without one, while house numbers and names have it.
  strPhCodeCountry = dbPhCode->CreateStringIndex("codeCountry", false);
  strPhCodeTown = dbPhCode->CreateStringIndex("codeTown", false);
  strPostcodeNo = dbPostcode->CreateStringIndex("PostcodeNo", false);
  strAddressHouse = dbAddress->CreateStringIndex("house", true);
  // The number inStreetName is used again for dbRubric and dbName. That works because index
  // numbers are counted per table, so it may appear only once for this class of index in any one
  // of them.
  strStreetName = dbStreet->CreateStringIndexByCallback(inStreetName, true, &StreetNameText, this);
  strMapDescriptName = dbMapDescript->CreateStringIndex("name", true);
  strRubricName = dbRubric->CreateStringIndexByCallback(inStreetName, true, &RubricNameText, this);
  strName = dbName->CreateStringIndexByCallback(inStreetName, true, &NameKeyText, this);
  strCompanyPhone =
      dbCompany->CreateStringIndexByCallback(inCompanyPhone, true, &CompanyPhoneText, this);
  intDicTypeWhereOut = dbDicType->CreateIntegerIndex("whereOut");
  intStreetType = dbStreet->CreateIntegerIndex("streetType");
  intRubricType = dbRubric->CreateIntegerIndex("rubricType");
  // 300 and 399 bound the flags the index takes, so a new flag constant has to lie between them.
  flagCompany = dbCompany->CreateFlagIndex(inCompanyFlags, 300, 399, &CompanyFlags, this);
  ordCompanyParent = Require(dbCompany->CreateUsualIndex("parentID"), "parentID");
  // Has number 11 like relCompanyRubric, as both stand on the same field; they are told apart by
  // their class.
  ordCompanyRubric = Require(dbCompany->CreateUsualIndex("rubricRec"), "rubricRec");
  ordCompanyAddress = Require(dbCompany->CreateUsualIndex("orderByAddr"), "orderByAddr");
  // AddressesInRadius reads the packed points of the addresses from here, so it can work only once
  // the schema is defined.
  cacheAddressCoords = dbAddress->CreateIntCache("Coords");
  cacheCompanyAddress = dbCompany->CreateIntCache("addressRec");
}

}  // namespace zor
