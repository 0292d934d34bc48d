// The tables of the two database schemas as the source tools see them: the
// table list of a book (TvntContext) and of the reference base (TphContext),
// which tables number their records by ID, which IDs must be unique, which
// fields refer to records of which table, and a reflection of a table's
// compiled record declaration for reading and writing JSON.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "directory/book_context.h"
#include "directory/reference.h"
#include "engine/tables/record_type.h"

namespace zor::source {

enum class TSchemaKind : uint8_t { kBook, kReference };

// The largest record number a table can hold: its record directory is one
// virtual file of 4-byte entries indexed by record number.
constexpr int32_t kMaxRecordNumber = orb::kMaxVFileSize / 4 - 1;  // 4 186 111

// A field whose values point at records of another (or the same) table. For
// arrays and group sub-fields every element is a reference; 0 means none.
struct TFieldRef {
  std::string_view Field;   // declared name: "streetRec", "PhFax.phCodeRec", "Dic"
  std::string_view Target;  // table name in the same schema
  // The value is an ID of Target, not its record number. Such references
  // are not checked: parentID may name a head organisation outside the book.
  bool ById = false;
};

struct TTableDef {
  std::string_view Name;  // declared table name; the source file is Name + ".jsonl"
  uint8_t Number;         // table number (the tag of its record sets)
  bool HasId;             // the declaration has an ID field ("ID" or "Id")
  bool Dictionary;        // record number equals ID
  bool UniqueIds;         // no two records share an ID
  std::span<const TFieldRef> References;
  // Fields holding a packed map point (x low 16 bits, y high 16 bits).
  std::span<const std::string_view> PackedPoints;
  // The table member of the open context of this schema (one of the two is set).
  TvntTable* TvntContext::*BookMember = nullptr;
  TvntTable* TphContext::*ReferenceMember = nullptr;
};

// The tables in the order the context registers them (18 for a book, 10 for
// the reference base).
std::span<const TTableDef> SchemaTables(TSchemaKind kind);
// The table of that name, ASCII case ignored; null if none.
const TTableDef* FindTable(TSchemaKind kind, std::string_view name);
// Position of a table in SchemaTables; -1 if the name is unknown.
int32_t TableIndex(TSchemaKind kind, std::string_view name);

// The table of an open context; the context must be of the def's schema.
TvntTable& TableOf(const TTableDef& def, TvntContext& context);
TvntTable& TableOf(const TTableDef& def, TphContext& context);
// As above for a context of either class (std::invalid_argument when the
// context is of neither class or of the other schema).
TvntTable& TableOf(const TTableDef& def, orb::TOneFileContextV01& context);

// One field of a compiled declaration. Top-level fields carry their
// sub-fields (groups); a sub-field's Offset is inside one group element.
struct TFieldInfo {
  std::string Name;    // declared name ("PhFax.numberType")
  std::string Key;     // JSON key: the part after the last "." ("numberType")
  uint8_t Type = 0;    // orb::ftByte ... orb::ftGroup
  int32_t Size = 0;    // value bytes; slot bytes (length byte included) for texts;
                       // element bytes for groups
  int32_t Count = 1;   // declared elements; >1 is an array (count byte before Offset)
  int32_t Offset = 0;  // in the record buffer (top level) or in an element (sub-field)
  bool PackedPoint = false;
  const TFieldRef* Ref = nullptr;  // the reference this field holds, if any
  std::vector<TFieldInfo> Subs;    // sub-fields of a group

  bool IsArray() const { return Count > 1; }
  bool IsText() const { return Type == orb::ftShortStr || Type == orb::ftZString; }
  // Largest text length in bytes (the slot less its length byte).
  int32_t MaxTextLength() const { return Size - 1; }
};

// The top-level fields of a table's compiled declaration, in order.
std::vector<TFieldInfo> TableFields(const TTableDef& def, const orb::TObjType& type);
// The field of that name among top-level fields (ASCII case ignored); null if none.
const TFieldInfo* FindFieldInfo(const std::vector<TFieldInfo>& fields, std::string_view key);

// ASCII case-insensitive equality of names.
bool SameName(std::string_view a, std::string_view b);

}  // namespace zor::source
