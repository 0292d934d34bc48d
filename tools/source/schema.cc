/*
 * Describes the tables of both database schemas and joins that description to the compiled record
 * declarations. Two arrays list the tables; SchemaTables, TableIndex and FindTable look them up by
 * schema kind and name, and TableOf follows a definition's member pointer to the live table of an
 * open context. TableFields flattens a declaration into TFieldInfo entries, where MakeInfo
 * attaches the packed-point mark and the reference that the arrays give for that field name.
 * Definitions and references have static storage, so pointers to them stay valid while the program
 * runs.
 */
#include "tools/source/schema.h"

#include <array>
#include <stdexcept>

namespace zor::source {

namespace {

using namespace std::string_view_literals;

// Book references. parentID names the head organisation by its firm ID.
constexpr TFieldRef kCompanyRefs[] = {
    {"parentID", "dbCompany", true},
    {"UpnameRec", "dbName"},
    {"nameRec", "dbName"},
    {"postcodeRec", "dbPostcode"},
    {"regionRec", "dbRegion"},
    {"streetRec", "dbStreet"},
    {"addressRec", "dbAddress"},
    {"addressmoreRec", "dbAddressMore"},
    {"postboxRec", "dbPostBox"},
    {"RubricRec", "dbRubric"},
    {"PhFax.phCodeRec", "dbPhCode"},
    {"PhFax.descriptRec", "dbDescript"},
    {"Url.descriptRec", "dbDescript"},
    {"Mail.descriptRec", "dbDescript"},
    {"Dic", "dbDic"},
    {"DicRemark.typeRec", "dbDicRemarkType"},
    {"TimeDic", "dbTimeDic"},
    {"Metro.MetroRec", "dbStreet"},
};
constexpr TFieldRef kMapDescriptRefs[] = {{"mapRec", "dbMap"}};
// Childs points back into dbStreet itself, so these values are checked against the records of the
// same table.
constexpr TFieldRef kStreetRefs[] = {
    {"Childs", "dbStreet"},
    {"regionRec", "dbRegion"},
    {"mapRec", "dbMap"},
    {"metroDicRec", "dbMap"},  // the master of relStreetMetroDic
};
constexpr TFieldRef kAddressRefs[] = {
    {"streetRec", "dbStreet"}, {"addressposRec", "dbAddressPos"}, {"upstreetRec", "dbStreet"},
    {"mapRec", "dbMap"},       {"Metro.MetroRec", "dbStreet"},
};
constexpr TFieldRef kRubricRefs[] = {{"Childs", "dbRubric"}};
constexpr TFieldRef kDicTypeRefs[] = {{"dicTypeRec", "dbDicType"}};
constexpr TFieldRef kDicRefs[] = {{"dicTypeRec", "dbDicType"}};
constexpr TFieldRef kPostBoxRefs[] = {{"postcodeRec", "dbPostcode"}};

// Matched against the full declared name. A point field not listed here would be treated as a
// plain 32-bit number.
constexpr std::string_view kAddressPoints[] = {"Coords"sv};

// Reference-base references. dbFoto.MapID names a map of a book, which the
// reference base cannot check.
constexpr TFieldRef kStateRefs[] = {{"CountryRec", "dbCompany"}};
constexpr TFieldRef kTownRefs[] = {
    {"CountryRec", "dbCompany"},
    {"StateRec", "dbState"},
    {"TarifZone", "dbTarifZone"},
};
constexpr TFieldRef kPostCodeRefs[] = {
    {"PostTownRec", "dbPostTown"},
    {"PostTypeRec", "dbPostType"},
};
constexpr TFieldRef kPostTownRefs[] = {{"StateRec", "dbState"}};
constexpr TFieldRef kPost2StreetRefs[] = {{"PostStreetRec", "dbPostStreet"}};

constexpr std::string_view kFotoPoints[] = {"Coords"sv};

// A dictionary table of a book: record number = ID.
TTableDef BookDict(std::string_view name, uint8_t number, TvntTable* TvntContext::*member,
                   std::span<const TFieldRef> refs = {},
                   std::span<const std::string_view> points = {}) {
  // The three true values are HasId, Dictionary and UniqueIds. The null last member makes TableOf
  // refuse this definition for a TphContext.
  return TTableDef{name, number, true, true, true, refs, points, member, nullptr};
}

TTableDef RefDict(std::string_view name, uint8_t number, TvntTable* TphContext::*member,
                  std::span<const TFieldRef> refs = {},
                  std::span<const std::string_view> points = {}) {
  // Mirror of BookDict: the null goes to BookMember, so only a TphContext can yield the table.
  return TTableDef{name, number, true, true, true, refs, points, nullptr, member};
}

const std::array<TTableDef, 18>& BookTables() {
  using namespace book;
  using C = TvntContext;
  // Built on the first call and kept, so the addresses handed out by FindTable do not change. The
  // position in the array matters too: SchemaTypes returns its types in this order and callers
  // pair the two by index.
  static const std::array<TTableDef, 18> tables = {
      // Several records of one firm (one per rubric) share its ID.
      TTableDef{
          "dbCompany", tnCompany, true, false, false, kCompanyRefs, {}, &C::dbCompany, nullptr},
      BookDict("dbMap", tnMap, &C::dbMap),
      TTableDef{"dbMapDescript",
                tnMapDescript,
                false,
                false,
                false,
                kMapDescriptRefs,
                {},
                &C::dbMapDescript,
                nullptr},
      BookDict("dbPhCode", tnPhCode, &C::dbPhCode),
      BookDict("dbPostcode", tnPostcode, &C::dbPostcode),
      BookDict("dbRegion", tnRegion, &C::dbRegion),
      BookDict("dbStreet", tnStreet, &C::dbStreet, kStreetRefs),
      BookDict("dbAddressPos", tnAddressPos, &C::dbAddressPos),
      BookDict("dbAddress", tnAddress, &C::dbAddress, kAddressRefs, kAddressPoints),
      BookDict("dbDescript", tnDescript, &C::dbDescript),
      BookDict("dbRubric", tnRubric, &C::dbRubric, kRubricRefs),
      BookDict("dbName", tnName, &C::dbName),
      BookDict("dbDicType", tnDicType, &C::dbDicType, kDicTypeRefs),
      BookDict("dbDic", tnDic, &C::dbDic, kDicRefs),
      BookDict("dbTimeDic", tnTimeDic, &C::dbTimeDic),
      BookDict("dbAddressMore", tnAddressMore, &C::dbAddressMore),
      BookDict("dbPostBox", tnPostBox, &C::dbPostBox, kPostBoxRefs),
      BookDict("dbDicRemarkType", tnDicRemarkType, &C::dbDicRemarkType),
  };
  return tables;
}

const std::array<TTableDef, 10>& ReferenceTables() {
  using namespace ref;
  using C = TphContext;
  // The name dbCompany is in both schemas, here with the number tnCountry, which is why a lookup
  // by name also needs the schema kind.
  static const std::array<TTableDef, 10> tables = {
      RefDict("dbCompany", tnCountry, &C::dbCompany),
      RefDict("dbState", tnState, &C::dbState, kStateRefs),
      TTableDef{"dbTarifZone", tnTarifZone, false, false, false, {}, {}, nullptr, &C::dbTarifZone},
      TTableDef{"dbTown", tnTown, false, false, false, kTownRefs, {}, nullptr, &C::dbTown},
      RefDict("dbPostCode", tnPostCode, &C::dbPostCode, kPostCodeRefs),
      RefDict("dbPostTown", tnPostTown, &C::dbPostTown, kPostTownRefs),
      RefDict("dbPostType", tnPostType, &C::dbPostType),
      TTableDef{"dbPost2Street",
                tnPost2Street,
                false,
                false,
                false,
                kPost2StreetRefs,
                {},
                nullptr,
                &C::dbPost2Street},
      RefDict("dbPostStreet", tnPostStreet, &C::dbPostStreet),
      RefDict("dbFoto", tnFoto, &C::dbFoto, {}, kFotoPoints),
  };
  return tables;
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// "PhFax.numberType" gives "numberType"; a name without a dot comes back whole. The result is a
// view into the argument, so MakeInfo copies it into a string.
std::string_view LastPart(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// Serves top-level fields and sub-fields alike; only the meaning of Offset differs, and it is
// copied as declared.
TFieldInfo MakeInfo(const TTableDef& def, const orb::TFieldDecl& decl) {
  TFieldInfo info;
  info.Name = orb::FieldName(decl);
  info.Key = std::string(LastPart(info.Name));
  info.Type = decl.FieldType;
  info.Size = decl.Size;
  // A text is one value whatever its ArrayCount says; a larger Count would make IsArray true and
  // have readers look for a count byte before it. For other types an ArrayCount of 0 becomes 1.
  info.Count = (decl.FieldType == orb::ftShortStr || decl.FieldType == orb::ftZString)
                   ? 1
                   : std::max<int32_t>(decl.ArrayCount, 1);
  info.Offset = decl.Offset;
  for (std::string_view point : def.PackedPoints)
    if (SameName(point, info.Name)) info.PackedPoint = true;
  // The full name is compared, not the key, so PhFax.descriptRec and Url.descriptRec stay apart
  // though both have the key descriptRec. Ref points into the static reference list, not into a
  // copy.
  for (const TFieldRef& ref : def.References)
    if (SameName(ref.Field, info.Name)) info.Ref = &ref;
  return info;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::span<const TTableDef> SchemaTables(TSchemaKind kind) {
  if (kind == TSchemaKind::kBook) return BookTables();
  return ReferenceTables();
}

int32_t TableIndex(TSchemaKind kind, std::string_view name) {
  const auto tables = SchemaTables(kind);
  for (size_t i = 0; i < tables.size(); ++i)
    if (SameName(tables[i].Name, name)) return static_cast<int32_t>(i);
  return -1;
}

// Returns the address of the array element itself, so two lookups of one table give equal
// pointers.
const TTableDef* FindTable(TSchemaKind kind, std::string_view name) {
  const int32_t at = TableIndex(kind, name);
  return at < 0 ? nullptr : &SchemaTables(kind)[static_cast<size_t>(at)];
}

TvntTable& TableOf(const TTableDef& def, TvntContext& context) {
  // The member pointer is tested first, because applying a null one is undefined. The second test
  // catches a context that holds no such table.
  if (def.BookMember == nullptr || context.*def.BookMember == nullptr)
    throw std::invalid_argument(std::string(def.Name) + " is not a table of a book");
  return *(context.*def.BookMember);
}

TvntTable& TableOf(const TTableDef& def, TphContext& context) {
  if (def.ReferenceMember == nullptr || context.*def.ReferenceMember == nullptr)
    throw std::invalid_argument(std::string(def.Name) + " is not a table of the reference base");
  return *(context.*def.ReferenceMember);
}

TvntTable& TableOf(const TTableDef& def, orb::TOneFileContextV01& context) {
  // A context of the wrong schema still matches its class here; the overload called then throws
  // because the definition has no member for it.
  if (auto* book = dynamic_cast<TvntContext*>(&context)) return TableOf(def, *book);
  if (auto* reference = dynamic_cast<TphContext*>(&context)) return TableOf(def, *reference);
  throw std::invalid_argument("not a book or reference context");
}

std::vector<TFieldInfo> TableFields(const TTableDef& def, const orb::TObjType& type) {
  std::vector<TFieldInfo> fields;
  const auto& decls = type.Fields();
  // Stops at the ftEnd entry, or at the end of the list if there is none.
  for (size_t k = 0; k < decls.size() && decls[k].FieldType != orb::ftEnd; ++k) {
    TFieldInfo info = MakeInfo(def, decls[k]);
    if (decls[k].FieldType == orb::ftGroup) {
      // The sub-fields of a group follow it directly in the flat declaration list.
      const size_t subs = decls[k].SubCount;
      // The second condition keeps the index inside a list that ends in the middle of a group.
      for (size_t s = 1; s <= subs && k + s < decls.size(); ++s)
        info.Subs.push_back(MakeInfo(def, decls[k + s]));
      // Steps over the sub-fields so they do not appear as top-level fields too. A group at 5 with
      // 3 sub-fields takes entries 6 to 8; k becomes 8 and the loop goes on at 9.
      k += subs;
    }
    fields.push_back(std::move(info));
  }
  return fields;
}

// Compares keys of top-level fields only and does not descend into Subs. The pointer refers to an
// element of the vector, so it lasts only while the vector is neither changed nor destroyed.
const TFieldInfo* FindFieldInfo(const std::vector<TFieldInfo>& fields, std::string_view key) {
  for (const TFieldInfo& field : fields)
    if (SameName(field.Key, key)) return &field;
  return nullptr;
}

}  // namespace zor::source
